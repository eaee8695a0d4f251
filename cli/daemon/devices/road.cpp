/*
 * Brings an agent from a request to a running device. with_device has run_request choose the
 * platform and model and keep, replace or create the device, then calls boot if it is off; when
 * that boot fails because the iPhone's simulator is gone, it makes another and tries once more. An
 * iPhone is a clone of a mold shared per model and runtime, while an Android device gets its id
 * from the emulator port chosen in boot. The steps share the device table, locked in short blocks
 * and released around slow tool calls.
 */
#include "cli/daemon/devices/road.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/apps.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/life.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/device/android_text.h"
#include "core/device/models.h"
#include "core/device/project.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"

namespace devices {
namespace {

using device::Platform;

// Serializes the making of molds across agents. It is taken before the table's mu, so code that
// holds mu must not wait for it.
std::mutex& mold_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Covers an Android start from the choice of port until the port is in the table. This lock comes
// first and the table's mu second.
std::mutex& start_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

const char* word_of(Platform p) { return p == Platform::Ios ? "iPhone" : "Android"; }

bool ready(const Toolchain& t, Platform p) {
  return p == Platform::Ios ? t.info.ios.is<device::IosReadiness::Ready>()
                            : t.info.android.is<device::AndroidReadiness::Ready>();
}

// An explicit want wins, then the platform of the device the agent already has, then the project's
// folder. A project with both platforms or neither gives iPhone, as does an agent without a
// session.
Platform decide_platform(const vorod::StateHandle& daemon, const proto::SessionId& agent, Want want) {
  if (want == Want::Ios) return Platform::Ios;
  if (want == Want::Android) return Platform::Android;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (const DeviceEntry* e = find(t, agent); e && !e->device_id.empty()) return e->platform;
  }
  vorod::SessionHandle session = vorod::session(*daemon, agent);
  if (!session) return Platform::Ios;
  const device::project::MobileProject found = device::project::detect(paths::project_root(session->info().cwd));
  return found.android && !found.ios ? Platform::Android : Platform::Ios;
}

// Records the refusal for the user; the agent is told `text`.
Error refuse(const proto::SessionId& agent, Platform platform, const std::string& text) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  const std::uint32_t seq = next_action_seq();
  DeviceEntry& e = entry(t, agent);
  // An agent that already has a device keeps its platform and phase; the refusal then shows as a
  // note alone.
  if (e.device_id.empty()) {
    e.platform = platform;
    e.phase = proto::LivePhase::Missing;
  }
  e.action = proto::LiveNote{seq, i18n::tr("tried to use the %{device}", {{"device", word_of(platform)}}), std::nullopt};
  e.changed = true;
  return Error(text);
}

void set_crashed(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.phase = proto::LivePhase::Crashed;
  e.preparing = false;
  e.changed = true;
}

void set_preparing(const proto::SessionId& agent, bool preparing) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.preparing = preparing;
  e.changed = true;
}

std::string display_name_of(vorod::DaemonState& daemon, const proto::SessionId& agent) {
  if (vorod::SessionHandle s = vorod::session(daemon, agent)) return s->info().display_name();
  return agent.short_id();
}

// The mold of `model` on `runtime`, made now when there is none.
Result<std::string> mold_for(vorod::DaemonState& daemon, const proto::SessionId& agent, const Toolchain& t,
                             const device::DeviceModel& model, const readiness::SimRuntime& runtime) {
  // Held through creation, boot and shutdown: a second agent asking for the same model waits here,
  // then finds the key in goldens instead of making a duplicate. Agents asking for other models
  // wait too.
  std::lock_guard<std::mutex> molds(mold_lock());
  const std::string key = model.id + "@" + runtime.identifier;
  // Pruning comes before the lookup, so an entry it drops is not handed out. If the listing fails,
  // the table is used as it stands.
  if (Result<readiness::SimList> listed = ios::list_simulators(t)) prune_molds(daemon, *listed);
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    auto found = table_.goldens.find(key);
    if (found != table_.goldens.end()) return found->second;
  }
  // Each way out below has to clear this flag, or the agent would stay marked as preparing.
  set_preparing(agent, true);
  Result<std::string> made = ios::create_simulator(t, "Voro \u00b7 molde \u00b7 " + model.name, model.id,
                                                   runtime.identifier);
  if (!made) {
    set_preparing(agent, false);
    return made;
  }
  // The mold is recorded after one boot and shutdown, so clones copy a simulator that has been
  // through its first boot and is off. If either step fails, the simulator is discarded and that
  // step's error is returned.
  Status settled = ios::boot_simulator(t, *made);
  if (settled) settled = ios::shutdown_simulator(t, *made);
  if (!settled) {
    (void)ios::shutdown_simulator(t, *made);
    (void)ios::delete_simulator(t, *made);
    set_preparing(agent, false);
    return std::move(settled).error();
  }
  set_preparing(agent, false);
  DeviceTable& table_ = table();
  std::lock_guard<std::mutex> lock(table_.mu);
  table_.goldens[key] = *made;
  save(table_);
  vorod::log("bench: mold of " + model.name + " ready (" + *made + ")");
  return made;
}

// Fills in the entry before the slow part, so the model and the Starting phase can be seen while
// mold and clone are made. device_id is set once the clone exists; on an error run_request marks
// the entry crashed.
Status new_iphone(vorod::DaemonState& daemon, const proto::SessionId& agent, const Toolchain& t,
                  const device::DeviceModel& model) {
  if (!t.simulators) return Error("the simulator did not respond");
  std::optional<readiness::SimRuntime> runtime = readiness::latest_ios_runtime(*t.simulators);
  if (!runtime) {
    return Error(readiness::agent_text(device::IosReadiness{device::IosReadiness::NoRuntime{}})
                     .value_or("the simulator has no iOS runtime"));
  }
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    DeviceEntry& e = entry(table_, agent);
    e.platform = Platform::Ios;
    e.model = model;
    e.os = runtime->name;
    e.runtime = runtime->identifier;
    e.phase = proto::LivePhase::Starting;
    e.changed = true;
  }
  Result<std::string> mold = mold_for(daemon, agent, t, model, *runtime);
  if (!mold) return std::move(mold).error();
  Result<std::string> clone = ios::clone_simulator(t, *mold, "Voro \u00b7 " + display_name_of(daemon, agent));
  if (!clone) return std::move(clone).error();
  vorod::log("bench: " + model.name + " of " + agent.short_id() + " cloned (" + *clone + ")");
  DeviceTable& table_ = table();
  std::lock_guard<std::mutex> lock(table_.mu);
  entry(table_, agent).device_id = *clone;
  save(table_);
  return {};
}

void mark(const proto::SessionId& agent, proto::LivePhase phase) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.phase = phase;
  e.changed = true;
}

}  // namespace

Error no_model_error(Platform platform) {
  return Error(i18n::machine_words("this Mac has no ") + word_of(platform) + " model for the simulator");
}

// Decides between reusing and creating. For a new Android device the result comes back before any
// emulator exists, since boot starts it. Refusals and an unknown model name return before the
// present device is touched.
Result<Requested> run_request(const vorod::StateHandle& daemon, const proto::SessionId& agent, Want want,
                              const std::optional<std::string>& model_name) {
  const Platform platform = decide_platform(daemon, agent, want);
  ToolchainHandle t = cached_or_check(*daemon);
  if (!ready(*t, platform)) t = bench_info(*daemon);
  if (platform == Platform::Android) {
    if (std::optional<std::string> refusal = readiness::agent_text(t->info.android)) {
      return refuse(agent, platform, *refusal);
    }
  } else if (std::optional<std::string> refusal = readiness::agent_text(t->info.ios)) {
    return refuse(agent, platform, *refusal);
  }
  std::optional<device::DeviceModel> wanted;
  if (model_name) {
    wanted = device::pick_model(t->info.models, platform, model_name);
    if (!wanted) {
      std::string names;
      for (const device::DeviceModel& m : t->info.models) {
        if (m.platform != platform) continue;
        if (!names.empty()) names += ", ";
        names += m.name;
      }
      return Error("I do not know the model \"" + *model_name + "\"; available: " + names);
    }
  }
  std::optional<Detached> old;
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    DeviceEntry* e = find(table_, agent);
    // An entry may carry its model as text alone. It is matched to a known model before the
    // comparison below, because an entry without a model counts as different from any named one
    // and its device would be destroyed.
    if (e && !e->model && !e->model_text.empty()) {
      for (const device::DeviceModel& m : t->info.models) {
        const bool match = e->platform == Platform::Ios ? m.id == e->model_text
                                                        : (m.name == e->model_text || m.id == e->avd);
        if (match && m.platform == e->platform) {
          e->model = m;
          e->changed = true;
          break;
        }
      }
    }
  }
  bool keep = true;
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    DeviceEntry* e = find(table_, agent);
    if (e && !e->device_id.empty()) {
      // Without a model name the platform alone decides. Asking for the model the agent already
      // has keeps the device; another model or another platform replaces it.
      keep = e->platform == platform && (!wanted || (e->model && e->model->id == wanted->id));
    }
  }
  if (!keep) {
    old = detach(agent);
    if (old) destroy(*daemon, old->platform, old->device_id, old->emulator_pid);
  }
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    if (DeviceEntry* e = find(table_, agent); e && !e->device_id.empty()) return Requested{t, true};
  }
  std::optional<device::DeviceModel> model = wanted ? wanted : device::pick_model(t->info.models, platform, std::nullopt);
  if (!model) return no_model_error(platform);
  if (platform == Platform::Android) {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    DeviceEntry& e = entry(table_, agent);
    e.platform = Platform::Android;
    // The model's id doubles as the AVD name that boot passes to the emulator. device_id stays
    // empty until boot has chosen a port.
    e.avd = model->id;
    e.os = model->os;
    e.model = model;
    e.phase = proto::LivePhase::Starting;
    e.changed = true;
    return Requested{t, false};
  }
  if (Status made = new_iphone(*daemon, agent, *t, *model); !made) {
    set_crashed(agent);
    return std::move(made).error();
  }
  return Requested{t, false};
}

// Copies what it needs from the entry under the lock, then works without it. The phase goes to
// Starting first, to Live at the very end and to Crashed through fail. The returned time includes
// any wait for start_lock.
Result<std::uint64_t> boot(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                           const ToolchainHandle& toolchain) {
  (void)daemon;
  const auto began = std::chrono::steady_clock::now();
  std::string id, avd;
  bool dark = false;
  Platform platform = Platform::Ios;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry& e = entry(t, agent);
    e.changed = true;
    e.phase = proto::LivePhase::Starting;
    id = e.device_id;
    avd = e.avd;
    dark = e.dark;
    platform = e.platform;
  }
  auto fail = [&](Error error) -> Result<std::uint64_t> {
    mark(agent, proto::LivePhase::Crashed);
    return error;
  };
  const Toolchain& tc = *toolchain;
  if (platform == Platform::Android) {
    std::int32_t old = 0;
    {
      DeviceTable& t = table();
      std::lock_guard<std::mutex> lock(t.mu);
      DeviceEntry& e = entry(t, agent);
      e.changed = true;
      // Reading and clearing the pid in one locked step keeps later readers from finding an
      // emulator that is being stopped.
      old = std::exchange(e.emulator_pid, 0);
    }
    android::stop_emulator(old);
    std::error_code ec;
    std::filesystem::create_directories(dir(agent), ec);
    std::string serial;
    std::int32_t pid = 0;
    {
      // Without this lock two agents could read the same list and pick the same port, since a port
      // counts as used once it is written to the table below.
      std::unique_lock<std::mutex> starting(start_lock());
      std::vector<std::uint16_t> in_use;
      {
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        for (const auto& [other, e] : t.entries) {
          // An entry that is neither Starting nor Live does not reserve its port, and the agent's
          // own entry is skipped because its emulator was just stopped.
          const bool running = e.phase == proto::LivePhase::Starting || e.phase == proto::LivePhase::Live;
          if (other != agent && e.platform == Platform::Android && running && e.port) in_use.push_back(e.port);
        }
      }
      Result<std::uint16_t> port = android::free_port(tc, in_use);
      if (!port) return fail(std::move(port).error());
      Result<std::int32_t> started = android::start_emulator(tc, avd, *port, dir(agent) / "emulator.log");
      if (!started) return fail(std::move(started).error());
      pid = *started;
      // Port 5554, for example, gives emulator-5554, the serial adb uses for that emulator.
      serial = "emulator-" + std::to_string(*port);
      DeviceTable& t = table();
      std::lock_guard<std::mutex> lock(t.mu);
      DeviceEntry& e = entry(t, agent);
      e.port = *port;
      e.device_id = serial;
      e.emulator_pid = pid;
      e.changed = true;
      save(t);
    }
    // start_lock is already released, so other agents can start emulators during this wait. On
    // failure the process is stopped and its pid cleared before the entry is marked crashed.
    if (Status booted = android::boot_emulator(tc, serial, avd, pid); !booted) {
      android::stop_emulator(pid);
      {
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        DeviceEntry& e = entry(t, agent);
        e.changed = true;
        e.emulator_pid = 0;
      }
      return fail(std::move(booted).error());
    }
    Result<android::ScreenSize> size = android::screen_size(tc, serial);
    if (!size) return fail(std::move(size).error());
    {
      DeviceTable& t = table();
      std::lock_guard<std::mutex> lock(t.mu);
      DeviceEntry& e = entry(t, agent);
      e.changed = true;
      if (e.model) {
        // The measured screen replaces the listed size in this agent's copy of the model; the
        // toolchain's own list is unchanged.
        e.model->points = {android::points_of(size->width, size->scale), android::points_of(size->height, size->scale)};
        e.model->scale = size->scale;
      }
    }
    if (dark) (void)android::set_dark_mode(tc, serial, true);
  } else {
    if (Status booted = ios::boot_simulator(tc, id); !booted) return fail(std::move(booted).error());
    ios::override_status_bar(tc, id, dark);
  }
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry& e = entry(t, agent);
    e.phase = proto::LivePhase::Live;
    e.used_at_ms = times::now_ms();
    e.changed = true;
    update_android(e, agent);  // viewers that waited see it now
  }
  vorod::log("bench: device of " + agent.short_id() + " on in " + std::to_string(ms) + " ms");
  return ms;
}

// Returns true after the old device has been detached, and the caller must then request a new one.
// Android, an empty id, a failed listing or a simulator that is_lost does not report give false,
// so the caller returns the boot error it already has.
bool replace_lost_iphone(vorod::DaemonState& daemon, const proto::SessionId& agent, const ToolchainHandle& toolchain) {
  std::string udid;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const DeviceEntry* e = find(t, agent);
    if (!e || e->platform != Platform::Ios || e->device_id.empty()) return false;
    udid = e->device_id;
  }
  Result<readiness::SimList> listed = ios::list_simulators(*toolchain);
  if (!listed) return false;
  bool ios_removed = false;
  if (!is_lost(*listed, udid, &ios_removed)) return false;
  vorod::log("bench: simulator " + udid + " of " + agent.short_id() + " is gone; cloning another");
  (void)detach(agent);
  // When the iOS was removed, the simulator's remains still have to be destroyed; one deleted
  // outside has nothing left to remove.
  if (ios_removed) destroy(daemon, Platform::Ios, udid, 0);
  prune_molds(daemon, *listed);
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry& e = entry(t, agent);
    e.changed = true;
    e.notice = ios_removed ? "this agent's iPhone iOS was removed from Xcode, so I created another one"
                           : "this agent's iPhone had been deleted outside Voro, so I created another one";
  }
  set_action(agent, ios_removed ? i18n::tr("created another iPhone: the iOS of the previous one was removed from Xcode")
                                : i18n::tr("created another iPhone: the previous one was deleted outside Voro"));
  return true;
}

Result<InHand> with_device(const vorod::StateHandle& daemon, const proto::SessionId& agent, Want platform,
                           const std::optional<std::string>& model) {
  Result<Requested> requested = run_request(daemon, agent, platform, model);
  if (!requested) return std::move(requested).error();
  bool running = false;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const DeviceEntry& e = entry(t, agent);
    // An iPhone is judged by its phase alone; an Android device also needs its emulator process
    // alive, so one whose process died is booted again.
    running = e.phase == proto::LivePhase::Live && !e.device_id.empty() &&
              (e.platform == Platform::Ios || procs::alive(e.emulator_pid));
  }
  InHand hand;
  hand.new_device = !requested->reused;
  if (!running) {
    Result<std::uint64_t> booted = boot(daemon, agent, requested->toolchain);
    if (!booted) {
      // There is one retry: a failure of the second request or boot is returned as it is.
      if (!replace_lost_iphone(*daemon, agent, requested->toolchain)) return std::move(booted).error();
      (void)bench_info(*daemon);
      requested = run_request(daemon, agent, platform, model);
      if (!requested) return std::move(requested).error();
      hand.new_device = !requested->reused;
      booted = boot(daemon, agent, requested->toolchain);
      if (!booted) return std::move(booted).error();
    }
    hand.booted_now = true;
    hand.boot_ms = *booted;
  }
  // The table was unlocked after boot, so the device may have been removed in the meantime.
  std::optional<ActiveDevice> active = active_of(agent, daemon);
  if (!active) return Error("the device is gone");
  bool has_app = false;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry& e = entry(t, agent);
    e.changed = true;
    e.used_at_ms = times::now_ms();
    has_app = e.app.has_value();
  }
  // Relaunching needs three things: the device was booted in this call, it was reused, and an app
  // is recorded. A device already on is left alone, and a failed relaunch does not fail the call.
  if (hand.booted_now && requested->reused && has_app) (void)device::relaunch_app(*active, *requested->toolchain);
  hand.device = std::move(*active);
  return hand;
}

}  // namespace devices
