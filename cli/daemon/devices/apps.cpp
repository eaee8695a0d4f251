#include "cli/daemon/devices/apps.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/live/live.h"
#include "core/paths.h"
#include "core/times.h"

namespace device {
namespace {

using devices::ActiveDevice;
using devices::Toolchain;

std::optional<devices::AppRecord> last_app(const proto::SessionId& agent) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  const devices::DeviceEntry* e = devices::find(t, agent);
  if (!e) return std::nullopt;
  return e->app;
}

AppToOpen again(const devices::AppRecord& app) { return AppToOpen{app.id, app.name, app.exec, app.args, app.path}; }

// A file name no earlier capture has taken.
std::filesystem::path capture_path(const proto::SessionId& agent) {
  const std::filesystem::path folder = paths::captures_dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string base = "device-" + agent.short_id() + "-" + std::to_string(times::now_ms());
  std::filesystem::path path = folder / (base + ".jpg");
  for (int n = 2; std::filesystem::exists(path, ec); ++n) path = folder / (base + "-" + std::to_string(n) + ".jpg");
  return path;
}

}  // namespace

Status launch_app(const ActiveDevice& d, const Toolchain& t, const AppToOpen& app) {
  const std::filesystem::path folder = devices::dir(d.agent);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::int32_t pid = 0;
  if (d.platform == Platform::Android) {
    android::force_stop(t, d.device_id, app.id);
    if (Status opened = android::launch(t, d.device_id, app.id); !opened) return opened;
    pid = android::pid_of(t, d.device_id, app.id).value_or(0);
  } else {
    Result<std::int32_t> launched =
        ios::launch_app(t, d.device_id, app.id, folder / "app.out", folder / "app.err", app.args);
    if (!launched) return std::move(launched).error();
    pid = *launched;
  }
  devices::DeviceTable& table = devices::table();
  std::lock_guard<std::mutex> lock(table.mu);
  devices::DeviceEntry& e = devices::entry(table, d.agent);
  devices::AppRecord record;
  record.id = app.id;
  record.name = app.name;
  record.exec = app.exec;
  record.args = app.args;
  record.path = app.bundle;
  record.pid = pid;
  record.launched_at = times::now_ms();
  record.state = AppState::Running;
  e.app = std::move(record);
  e.log_errors = 0;
  e.log_cursor = 0;
  e.log_seen.clear();
  e.changed = true;
  devices::save(table);
  return {};
}

Status relaunch_app(const ActiveDevice& d, const Toolchain& t) {
  std::optional<devices::AppRecord> app = last_app(d.agent);
  if (!app) return Error("no app has been opened on this device yet");
  return launch_app(d, t, again(*app));
}

Status erase_app_data(const ActiveDevice& d, const Toolchain& t) {
  std::optional<devices::AppRecord> app = last_app(d.agent);
  if (!app) return Error("no app has been opened on this device yet");
  if (d.platform == Platform::Android) {
    if (Status cleared = android::clear_data(t, d.device_id, app->id); !cleared) return cleared;
    return launch_app(d, t, again(*app));
  }
  std::error_code ec;
  if (!app->path || !std::filesystem::exists(*app->path, ec)) {
    return Error("only the data of an app that Voro built can be erased (voro_device_run)");
  }
  ios::terminate_app(t, d.device_id, app->id);
  if (Status gone = ios::uninstall_app(t, d.device_id, app->id); !gone) return gone;
  if (Status back = ios::install_app(t, d.device_id, *app->path); !back) return back;
  return launch_app(d, t, again(*app));
}

Result<Capture> capture_screen(const ActiveDevice& d, const Toolchain& t) {
  Capture c;
  c.path = capture_path(d.agent);
  if (d.platform == Platform::Android) {
    Result<std::string> png = android::screencap(t, d.device_id);
    if (!png) return std::move(png).error();
    Result<android::Jpeg> jpeg = android::png_to_jpeg(*png);
    if (!jpeg) return std::move(jpeg).error();
    c.jpeg = std::move(jpeg->bytes);
    c.width = jpeg->width;
    c.height = jpeg->height;
    std::ofstream(c.path, std::ios::binary) << c.jpeg;
  } else {
    if (Status shot = ios::screenshot(t, d.device_id, c.path); !shot) return std::move(shot).error();
    std::ifstream in(c.path, std::ios::binary);
    c.jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.jpeg.data());
    if (auto size = vorod::live::jpeg_size({bytes, c.jpeg.size()})) {
      c.width = size->first;
      c.height = size->second;
    }
  }
  std::error_code ec;
  if (!std::filesystem::exists(c.path, ec)) return Error("could not save the screenshot");
  return c;
}

Result<std::string> app_log_text(const ActiveDevice& d, const Toolchain& t, bool all_levels) {
  std::optional<devices::AppRecord> app = last_app(d.agent);
  if (d.platform == Platform::Android) {
    std::optional<std::int32_t> pid;
    if (app) pid = android::pid_of(t, d.device_id, app->id);
    return android::logcat(t, d.device_id, pid, all_levels);
  }
  if (!app) return Error("no app has been opened on this device yet");
  return ios::app_log(t, d.device_id, app->exec.empty() ? app->name : app->exec, 300);
}

}  // namespace device
