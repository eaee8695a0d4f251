/*
 * Keeps one device entry per agent in a process-wide table and offers small locked operations on
 * it. Most setters go through change_entry, which takes the lock, finds or inserts the entry and
 * marks it changed; entry, find, save and next_action_seq instead expect the caller to hold the
 * lock. Retired agents are given a throwaway entry, so a late call cannot bring their device back.
 * A device call is bracketed by start_call and end_call, whose times show whether the user acted
 * in between. save writes the entries that have a device to disk, and state_view turns an entry
 * into what the apps see.
 */
#include "cli/daemon/devices/table.h"

#include <signal.h>

#include <utility>

#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace devices {
namespace {

// Runs `change` on the agent's entry under the table lock and marks it changed.
template <class Change>
auto change_entry(const proto::SessionId& agent, Change change) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.changed = true;
  // `change` runs with the lock held, and the mutex is not recursive, so it must not call a
  // function that locks the table itself.
  return change(e);
}

std::uint32_t& action_counter() {
  static std::uint32_t n = 0;  // guarded by the table lock
  return n;
}

}  // namespace

// The flag is set before the pid is taken, the reverse of the order in axe_run, so a helper
// starting at this moment is still signalled. Swapping in 0 keeps a second stop from signalling a
// number that may since belong to another process, and the check above 0 matters because kill with
// 0 would hit the daemon's own process group.
void StreamHandle::halt() const {
  stop->store(true);
  const int helper = pid->exchange(0);
  if (helper > 0) ::kill(helper, SIGTERM);
}

// The mutex is shared so that a copy taken by op_lock_of stays valid when the entry goes away. The
// use time starts at now, as 0 would read as a device idle for decades.
DeviceEntry::DeviceEntry() : op_lock(std::make_shared<std::mutex>()), used_at_ms(times::now_ms()) {}

DeviceTable& table() {
  static DeviceTable* t = new DeviceTable();  // never destroyed: device threads may outlive main
  return *t;
}

// The reference is good only while the lock is held: another thread may remove the entry, and the
// scratch is overwritten by the next lookup of a retired agent.
DeviceEntry& entry(DeviceTable& table, const proto::SessionId& agent) {
  if (!table.retired.empty() && table.retired.count(agent)) {
    // Reset on every lookup, so nothing written for one retired agent is seen by the next.
    table.scratch = DeviceEntry();
    return table.scratch;
  }
  auto found = table.entries.find(agent);
  if (found != table.entries.end()) return found->second;
  return table.entries.emplace(agent, DeviceEntry()).first->second;
}

DeviceEntry* find(DeviceTable& table, const proto::SessionId& agent) {
  auto found = table.entries.find(agent);
  return found == table.entries.end() ? nullptr : &found->second;
}

std::string agent_key(const proto::SessionId& agent) { return agent.text(); }

std::optional<SavedDev> saved_of(const DeviceEntry& e) {
  if (e.device_id.empty()) return std::nullopt;
  const bool ios = e.platform == device::Platform::Ios;
  SavedDev s;
  s.platform = ios ? "ios" : "android";
  if (ios) s.udid = e.device_id;
  if (e.model) {
    // An iPhone is saved by its model's id and an Android device by its model's name. While the
    // model is unresolved the text from the file is written back, so a save does not lose it.
    s.model = ios ? e.model->id : e.model->name;
  } else {
    s.model = e.model_text;
  }
  s.runtime = e.runtime;
  s.os = e.os;
  // The app's id goes to `app` on iOS and to `package` on Android. Its pid, state and launch
  // arguments are not saved.
  if (e.app) {
    (ios ? s.app : s.package) = e.app->id;
    if (e.app->path) s.app_path = e.app->path->string();
    s.exec = e.app->exec;
    s.app_name = e.app->name;
    s.launched_at = e.app->launched_at;
  }
  s.avd = e.avd;
  s.port = e.port;
  s.emulator_pid = e.emulator_pid > 0 ? static_cast<std::uint32_t>(e.emulator_pid) : 0;
  // Process ids are reused, so the start time goes along to tell this emulator from a later
  // process with the same number.
  s.emulator_started = e.emulator_pid > 0 ? procs::started_at(e.emulator_pid) : 0;
  s.log_cursor = e.log_cursor;
  s.log_seen = e.log_seen;
  s.log_errors = e.log_errors;
  return s;
}

// The whole file is rewritten from the table each time. The caller's lock also keeps two saves in
// order, so an older state cannot land over a newer one.
void save(DeviceTable& t) {
  Saved saved;
  saved.v = 1;
  saved.goldens = t.goldens;
  for (const auto& [agent, e] : t.entries) {
    if (std::optional<SavedDev> s = saved_of(e)) saved.agents.emplace(agent_key(agent), std::move(*s));
  }
  saved.doomed = t.doomed;
  Status written = versioned::write_atomic(path(), render(saved));
  if (!written) vorod::log("bench: could not write devices.json: " + written.error().text());
}

std::filesystem::path dir(const proto::SessionId& agent) { return paths::voro_home() / "devices" / agent_key(agent); }

std::optional<ActiveDevice> active_of(const proto::SessionId& agent, std::shared_ptr<vorod::DaemonState> daemon) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  const DeviceEntry* e = find(t, agent);
  if (!e || e->device_id.empty()) return std::nullopt;
  // The phase is not consulted: an iPhone counts as soon as it has an id, an Android device only
  // while its emulator process lives.
  if (e->platform == device::Platform::Android && !procs::alive(e->emulator_pid)) return std::nullopt;
  ActiveDevice d;
  d.device_id = e->device_id;
  d.daemon = std::move(daemon);
  d.agent = agent;
  // Without a model the defaults of ActiveDevice stay: 402 × 874 points at scale 1, not the 3 that
  // state_view assumes.
  if (e->model) {
    d.points = {static_cast<float>(e->model->points.first), static_cast<float>(e->model->points.second)};
    d.scale = e->model->scale;
  }
  d.emulator_pid = e->emulator_pid;
  d.platform = e->platform;
  return d;
}

// Threads are told to stop but not waited for, so some may still be finishing when this returns.
void stop_streams() {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto& [agent, e] : t.entries) {
    if (std::optional<StreamHandle> stream = std::exchange(e.stream, std::nullopt)) stream->halt();
  }
  save(t);
}

bool is_retired(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.retired.count(agent) != 0;
}

std::shared_ptr<std::mutex> op_lock_of(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return entry(t, agent).op_lock;
}

void set_dark(const proto::SessionId& agent, bool dark) {
  change_entry(agent, [&](DeviceEntry& e) { e.dark = dark; });
}

void set_large_text(const proto::SessionId& agent, bool large) {
  change_entry(agent, [&](DeviceEntry& e) { e.large_text = large; });
}

std::uint32_t next_action_seq() { return ++action_counter(); }

void set_action(const proto::SessionId& agent, const std::string& text) {
  // The number is taken inside the change, where the lock that guards the counter is already held.
  change_entry(agent, [&](DeviceEntry& e) { e.action = proto::LiveNote{next_action_seq(), text, std::nullopt}; });
}

void set_touch(const proto::SessionId& agent, float x, float y) {
  static std::uint32_t touches = 0;  // guarded by the table lock
  // The running number makes two touches at the same point differ, so the second still shows up as
  // a change.
  change_entry(agent, [&](DeviceEntry& e) { e.touch = device::DeviceTouch{++touches, x, y}; });
}

void mark_build_started(const proto::SessionId& agent) {
  // Replaces the whole record, so the result of the previous build disappears as soon as a new one
  // starts.
  change_entry(agent, [](DeviceEntry& e) { e.build = device::BuildState{times::now_ms(), std::nullopt}; });
}

void mark_build_ended(const proto::SessionId& agent, bool ok, std::uint32_t errors, std::uint32_t warnings,
                      std::uint64_t ms) {
  change_entry(agent, [&](DeviceEntry& e) {
    // An end without a recorded start is dropped.
    if (e.build) e.build->ended = device::BuildEnd{ok, errors, warnings, ms};
  });
}

std::optional<std::string> take_note(const proto::SessionId& agent) {
  // Read and cleared under one lock, so a notice is handed out once even when two calls ask
  // together.
  return change_entry(agent, [](DeviceEntry& e) { return std::exchange(e.notice, std::nullopt); });
}

BusyStart start_call(const proto::SessionId& agent) {
  return change_entry(agent, [](DeviceEntry& e) {
    e.busy = true;
    const bool parked = e.phase == proto::LivePhase::Parked || e.phase == proto::LivePhase::Closed;
    // With the last call ended at 1000, a user action at 1500 counts as touched and one at 800
    // does not. A parked phase without a device id is not reported, as there is nothing to open
    // again.
    return BusyStart{e.user_acted_at_ms > e.agent_done_at_ms, parked && !e.device_id.empty()};
  });
}

void set_handoff(const proto::SessionId& agent, const std::string& id, const std::string& reason) {
  change_entry(agent, [&](DeviceEntry& e) { e.handoff = device::HandoffAsk{id, reason}; });
}

void end_handoff(const proto::SessionId& agent) {
  change_entry(agent, [](DeviceEntry& e) {
    e.handoff.reset();
    // With 0 here the comparison in start_call stays false until the user acts again.
    e.user_acted_at_ms = 0;
  });
}

void clear_handoff(const proto::SessionId& agent, const std::string& id) {
  change_entry(agent, [&](DeviceEntry& e) {
    // The id check keeps a late answer to an old question from removing a newer one.
    if (e.handoff && e.handoff->id == id) e.handoff.reset();
  });
}

void end_call(const proto::SessionId& agent) {
  change_entry(agent, [](DeviceEntry& e) {
    e.busy = false;
    e.agent_done_at_ms = times::now_ms();
    e.used_at_ms = e.agent_done_at_ms;
  });
}

CheckedOutRefs::CheckedOutRefs(const proto::SessionId& agent) : agent_(agent) {
  // Moving the numbering out lets the call render with it at length without the table lock.
  refs_ = change_entry(agent, [](DeviceEntry& e) { return std::exchange(e.refs, tree::RefMap('d')); });
}

// This replaces whatever numbering the entry holds by then, so two guards for one agent must not
// overlap or the earlier one's references are lost.
CheckedOutRefs::~CheckedOutRefs() { put_refs(agent_, std::move(refs_)); }

void put_refs(const proto::SessionId& agent, tree::RefMap refs) {
  change_entry(agent, [&](DeviceEntry& e) { e.refs = std::move(refs); });
}

void set_app_language(const proto::SessionId& agent, const std::string& locale, const std::string& underscored) {
  change_entry(agent, [&](DeviceEntry& e) {
    // For "pt-BR" the list becomes -AppleLanguages (pt-BR) -AppleLocale pt_BR. It replaces all
    // earlier arguments, and without an opened app nothing is kept.
    if (e.app) e.app->args = {"-AppleLanguages", "(" + locale + ")", "-AppleLocale", underscored};
  });
}

bool reset_environment(const proto::SessionId& agent) {
  return change_entry(agent, [](DeviceEntry& e) {
    e.dark = false;
    e.large_text = false;
    if (!e.app) return false;
    // Noted before the clear, because afterwards the list is empty either way.
    const bool had = !e.app->args.empty();
    e.app->args.clear();
    return had;
  });
}

void mark_app_ended(const proto::SessionId& agent, bool crashed) {
  change_entry(agent, [&](DeviceEntry& e) {
    if (!e.app) return;
    // The record itself stays, with its id, path and arguments; only the state, the pid and the
    // told mark change.
    e.app->state = crashed ? device::AppState::Crashed : device::AppState::Exited;
    e.app->pid = 0;
    e.app->end_told = true;
  });
}

device::DeviceState state_view(const DeviceEntry& entry, bool view_only_ios) {
  device::DeviceState view;
  view.phase = entry.phase;
  view.platform = entry.platform;
  view.preparing = entry.preparing;
  view.busy = entry.busy;
  view.dark = entry.dark;
  view.large_text = entry.large_text;
  view.log_errors = entry.log_errors;
  view.model = entry.model ? entry.model->name : std::string();
  // The entry's own version wins, then the model's, then an empty text.
  view.os = !entry.os.empty() ? entry.os : entry.model ? entry.model->os : std::string();
  view.id = entry.device_id;
  if (entry.model) {
    view.points = entry.model->points;
    view.scale = entry.model->scale;
    view.radius = entry.model->radius;
    view.bezel = entry.model->bezel;
  } else {
    // A phone of today's common size until the agent's device has a model.
    view.points = {402, 874};
    view.scale = 3.0F;
    view.radius = 0.0F;
    view.bezel = 12.0F;
  }
  if (entry.app && entry.app->state) view.app = device::DeviceApp{entry.app->id, entry.app->name, *entry.app->state};
  view.build = entry.build;
  view.action = entry.action;
  view.touch = entry.touch;
  view.handoff = entry.handoff;
  view.view_only = view_only_ios && entry.platform == device::Platform::Ios;
  return view;
}

}  // namespace devices
