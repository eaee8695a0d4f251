/*
 * Opens, reopens and resets the app on an agent's device, hiding the difference between Android
 * and iOS tools. relaunch_app and erase_app_data read the last AppRecord from the shared device
 * table and end in launch_app, which starts the app and writes a new record. The table lock is
 * held for the read and for the write but not while tools run, so a slow device does not block
 * other users of the table.
 */
#include "cli/daemon/devices/apps.h"

#include <filesystem>
#include <mutex>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/ios.h"
#include "core/times.h"

namespace device {
namespace {

using devices::ActiveDevice;
using devices::Toolchain;

// Returns a copy, so callers can go on using the record after the lock is released.
std::optional<devices::AppRecord> last_app(const proto::SessionId& agent) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  const devices::DeviceEntry* e = devices::find(t, agent);
  if (!e) return std::nullopt;
  return e->app;
}

AppToOpen again(const devices::AppRecord& app) { return AppToOpen{app.id, app.name, app.exec, app.args, app.path}; }

}  // namespace

Status launch_app(const ActiveDevice& d, const Toolchain& t, const AppToOpen& app) {
  const std::filesystem::path folder = devices::dir(d.agent);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::int32_t pid = 0;
  if (d.platform == Platform::Android) {
    // Stopping the app first makes the launch a fresh start instead of bringing a running copy to
    // the front.
    android::force_stop(t, d.device_id, app.id);
    if (Status opened = android::launch(t, d.device_id, app.id); !opened) return opened;
    // Without a pid the launch still counts, and the record then holds 0.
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
  // The log position and error count belonged to the previous run, so they start over with the new
  // one.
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
  // Checked before the uninstall below, because on iOS erasing means removing the app and
  // installing it again from this bundle.
  if (!app->path || !std::filesystem::exists(*app->path, ec)) {
    return Error("only the data of an app that Voro built can be erased (voro_device_run)");
  }
  ios::terminate_app(t, d.device_id, app->id);
  if (Status gone = ios::uninstall_app(t, d.device_id, app->id); !gone) return gone;
  if (Status back = ios::install_app(t, d.device_id, *app->path); !back) return back;
  return launch_app(d, t, again(*app));
}

}  // namespace device
