/*
 * Carries out the device actions a user asks for and sends back one answer per request.
 * device_manager_task() checks that the agent still exists, waits briefly for its operation lock
 * unless the action can do without, then hands over to run_action(). That function first deals
 * with the actions that need no running device, then requires one for the rest. The operation lock
 * keeps whole actions apart, while the table's mutex guards only short reads and writes of the
 * entry.
 */
#include "cli/daemon/devices/manager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/apps.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/life.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/tools/act.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/device/build_output.h"
#include "core/device/host.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/versioned.h"

namespace devices {
namespace {

using device::DeviceAction;
using proto::BrowserOutput;
using Answer = proto::Outcome<BrowserOutput>;

Answer text(std::string t) { return Answer::success(BrowserOutput{BrowserOutput::Text{std::move(t)}}); }
Answer failed(const std::string& t) { return Answer::failure(t); }
Answer failed(const Error& e) { return Answer::failure(e.text()); }

// These three skip the operation lock, so they still answer while the agent is building or using
// the device.
bool runs_unlocked(const DeviceAction& a) {
  return a.is<DeviceAction::ShowOnMac>() || a.is<DeviceAction::Logs>() || a.is<DeviceAction::Screenshot>();
}

// Busy: the op_lock was not free in time.
std::string busy_text(const proto::SessionId& agent) {
  // Looks at the entry after the wait has failed, so the text reflects what the agent is doing
  // now: a build that has not ended gives the building message, anything else the general one.
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  const DeviceEntry* e = find(t, agent);
  if (e && e->build && !e->build->ended) return i18n::tr("The agent is building the app; try again when it finishes.");
  return i18n::tr("The agent is using the device; try again in a moment.");
}

Answer show_on_mac(const vorod::StateHandle& daemon, const proto::SessionId& agent) {
  ToolchainHandle t = cached_or_check(*daemon);
  std::string udid;
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    if (const DeviceEntry* e = find(table_, agent)) udid = e->device_id;
  }
  std::vector<std::string> args;
  std::error_code ec;
  if (t->info.xcode_app) {
    // DeviceHub is preferred when this Xcode contains it. The error code overload keeps an
    // unreadable path from throwing; it just falls through to Simulator.
    const std::filesystem::path hub = *t->info.xcode_app / "Contents/Applications/DeviceHub.app";
    if (std::filesystem::exists(hub, ec)) args = {hub.string()};
  }
  // What follows "--args" is passed by the open tool to Simulator itself, which is how the udid
  // reaches it.
  if (args.empty()) args = {"-a", "Simulator", "--args", "-CurrentDeviceUDID", udid};
  // simctl_run() is used for its error handling, though the command is not simctl: an exit code
  // other than 0 becomes the failure text.
  Result<ToolOutput> ran = ios::simctl_run(xcode_command(*t, device::host::open(), args), std::chrono::seconds(20));
  if (!ran) return failed(ran.error());
  return text(i18n::tr("opened"));
}

// The build log for the user: its error lines when it has any (or only
// those are asked for), else its last 200 lines.
Answer build_log(const vorod::StateHandle& daemon, const proto::SessionId& agent, bool errors_only) {
  // A missing log is treated as an empty one, so the answer is empty text, not a failure.
  const std::string log = versioned::read_bytes_or_none(dir(agent) / "build.log").value_or("");
  std::filesystem::path root;
  if (vorod::SessionHandle s = vorod::session(*daemon, agent)) root = paths::project_root(s->info().cwd);
  const device::build::BuildSummary summary = device::build::summarize_output(log, root);
  std::string out;
  // With errors_only set and no errors found, the answer is empty; it does not fall back to the
  // end of the log.
  if (errors_only || !summary.errors.empty()) {
    for (const std::string& e : summary.errors) out += (out.empty() ? "" : "\n") + e;
    return text(out);
  }
  // The views point into the log string, which must stay unchanged until the output is joined.
  std::vector<std::string_view> lines;
  std::string_view rest = log;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // A final newline leaves nothing over and ends the loop: "a\nb\n" gives two lines, without an
    // empty third.
    rest.remove_prefix(nl + 1);
  }
  // With 250 lines this starts at index 50 and keeps 50 to 249; with 200 or fewer it starts at 0.
  const std::size_t from = lines.size() > 200 ? lines.size() - 200 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += "\n";
    out += lines[i];
  }
  return text(out);
}

}  // namespace

// Returned by reference, so both functions can be replaced. They must agree: if sleeping does not
// move the time on, the wait in device_manager_task() never reaches its deadline.
WaitClock& wait_clock() {
  static WaitClock clock{[] { return std::chrono::steady_clock::now(); },
                         [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

Result<ActiveDevice> running_device(const vorod::StateHandle& daemon, const proto::SessionId& agent) {
  std::optional<ActiveDevice> d = active_of(agent, daemon);
  if (d) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const DeviceEntry* e = find(t, agent);
    // An emulator must also have a living process, since its entry can still say Live after it has
    // died. Simulators have no such check here.
    const bool ok = e && e->phase == proto::LivePhase::Live && !e->device_id.empty() &&
                    (e->platform == device::Platform::Ios || procs::alive(e->emulator_pid));
    if (ok) return std::move(*d);
  }
  return Error(i18n::tr("The device is off"));
}

// Apart from the actions runs_unlocked() names, the caller must hold the agent's operation lock.
// The order of the branches matters: everything below running_device() may rely on a live device.
Answer run_action(const DeviceRequest& r) {
  const proto::SessionId& agent = r.agent;
  const DeviceAction& a = r.action;
  if (auto* on = a.get_if<DeviceAction::TurnOn>()) {
    {
      // The block ends the table lock before with_device() starts its long work.
      DeviceTable& t = table();
      std::lock_guard<std::mutex> lock(t.mu);
      DeviceEntry& e = entry(t, agent);
      e.user_acted_at_ms = times::now_ms();
      e.changed = true;
    }
    const Want want = on->platform == device::Platform::Android ? Want::Android : Want::Ios;
    Result<InHand> hand = with_device(r.daemon, agent, want, on->model);
    if (!hand) return failed(hand.error());
    return text(i18n::tr("on"));
  }
  if (a.is<DeviceAction::TurnOff>()) {
    // park() returns no result, so "off" is also the answer when there was no device; a failed
    // simulator shutdown appears only in the daemon's log.
    park(agent, cached_or_check(*r.daemon), proto::LivePhase::Closed);
    return text(i18n::tr("off"));
  }
  if (a.is<DeviceAction::Relaunch>()) {
    Result<InHand> hand = with_device(r.daemon, agent, Want::Either, std::nullopt);
    if (!hand) return failed(hand.error());
    if (Status opened = device::relaunch_app(hand->device, *cached_or_check(*r.daemon)); !opened) {
      return failed(opened.error());
    }
    return text(i18n::tr("opened"));
  }
  if (a.is<DeviceAction::ShowOnMac>()) return show_on_mac(r.daemon, agent);
  // The build log is a file and can be read with the device off. Other log requests pass on to the
  // branch after the running check.
  if (auto* logs = a.get_if<DeviceAction::Logs>(); logs && logs->build) return build_log(r.daemon, agent, logs->errors_only);
  Result<ActiveDevice> d = running_device(r.daemon, agent);
  if (!d) return failed(d.error());
  ToolchainHandle t = cached_or_check(*r.daemon);
  if (auto* logs = a.get_if<DeviceAction::Logs>()) {
    return text(device::logs_text(device::OnDevice{*d, t}, !logs->errors_only, std::nullopt, false, false));
  }
  const bool android_dev = d->platform == device::Platform::Android;
  if (auto* look = a.get_if<DeviceAction::Appearance>()) {
    Status set = android_dev ? android::set_dark_mode(*t, d->device_id, look->dark)
                             : ios::set_appearance(*t, d->device_id, look->dark);
    if (!set) return failed(set.error());
    // Recorded only after the tool succeeded, so a failed change does not alter the remembered
    // setting.
    set_dark(agent, look->dark);
    return text(i18n::tr(look->dark ? "dark" : "light"));
  }
  if (auto* size = a.get_if<DeviceAction::TextSize>()) {
    // On iOS "large" is the system's default size, so it stands for normal text here; the enlarged
    // setting is "extra-extra-large".
    Status set = android_dev ? android::set_font_scale(*t, d->device_id, size->large ? 1.3F : 1.0F)
                             : ios::set_content_size(*t, d->device_id, size->large ? "extra-extra-large" : "large");
    if (!set) return failed(set.error());
    set_large_text(agent, size->large);
    return text(i18n::tr(size->large ? "large text" : "normal text"));
  }
  if (a.is<DeviceAction::EraseAppData>()) {
    if (Status erased = device::erase_app_data(*d, *t); !erased) return failed(erased.error());
    return text(i18n::tr("app data erased"));
  }
  // Screenshot.
  Result<device::Shot> shot = device::screenshot(device::OnDevice{*d, t}, std::nullopt);
  if (!shot) return failed(shot.error());
  BrowserOutput::Shot out;
  out.text = i18n::tr("Saved to %{path}", {{"path", paths::tildify(shot->path)}});
  out.path = shot->path.string();
  out.jpeg.assign(shot->jpeg.begin(), shot->jpeg.end());
  // Clamped before narrowing to 16 bits: a width of 70000 becomes 65535 instead of wrapping round
  // to 4464.
  out.width = std::uint16_t(std::min<std::uint32_t>(shot->width, 65535));
  out.height = std::uint16_t(std::min<std::uint32_t>(shot->height, 65535));
  return Answer::success(BrowserOutput{std::move(out)});
}

// Each path fills in the answer and ends in the single reply at the bottom. The lock holder is
// declared out here so that the lock, once taken, is kept until the reply has been handed over.
void device_manager_task(const DeviceRequest& r) {
  Answer answer;
  std::unique_lock<std::mutex> held;
  if (!vorod::session(*r.daemon, r.agent) || is_retired(r.agent)) {
    answer = failed(i18n::tr("The agent no longer exists."));
  } else {
    std::shared_ptr<std::mutex> op = op_lock_of(r.agent);
    bool free = true;
    if (!runs_unlocked(r.action)) {
      WaitClock& clock = wait_clock();
      const auto deadline = clock.now() + std::chrono::seconds(3);
      held = std::unique_lock<std::mutex>(*op, std::defer_lock);
      // std::mutex has no timed lock, so it is polled every 50 ms for up to 3 s. Trying before
      // looking at the clock means a free lock is taken without any sleep.
      while (!held.try_lock()) {
        if (clock.now() >= deadline) {
          free = false;
          break;
        }
        clock.sleep(std::chrono::milliseconds(50));
      }
    }
    answer = free ? run_action(r) : failed(busy_text(r.agent));
  }
  // The request's own number goes back with the answer, for failures as well as successes.
  vorod::reply(r.reply, proto::ServerMsg::DeviceResult{r.req, std::move(answer)});
}

}  // namespace devices
