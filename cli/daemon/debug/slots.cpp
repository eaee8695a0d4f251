/*
 * Turns adapter events into a stored state per agent and passes it to waiting tool calls and the
 * connected apps. on_event drops an event whose generation is not the live one and updates the
 * slot; for a stop it releases the lock and runs refresh_paused, which stores the details, moves
 * the version and publishes. Tool calls sleep in wait_for_stop until the version moves, then build
 * their answer with status_text. A finished adapter is first taken out of its slot and then shut
 * down in the background. The table's mutex is not recursive, so functions that lock it, such as
 * publish_state, must be called without it.
 */
#include "cli/daemon/debug/slots.h"

#include <thread>

#include "cli/daemon/runtime/broadcast.h"
#include "core/debug/text.h"
#include "core/proto/server_msg.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace debug {
namespace {

constexpr std::size_t kOutputKept = 40;
constexpr std::size_t kViewOutput = 6;
constexpr std::size_t kOutputLineChars = 400;

// Needs the table lock. Frames and locals hold just for one stop, so they go when the program runs
// on or ends; the exit code stays.
void clear_stop(DebugState& s) {
  s.stop.reset();
  s.frames.clear();
  s.locals.clear();
}

// Output lines of one "output" event, as stored.
void add_output(DebugSlot& slot, const nlohmann::json& body) {
  // An event without a category is kept.
  auto category = body.is_object() ? body.find("category") : body.end();
  if (body.is_object() && category != body.end() && category->is_string() &&
      (*category == "telemetry" || *category == "important")) {
    return;
  }
  std::string text;
  if (body.is_object()) {
    auto out = body.find("output");
    if (out != body.end() && out->is_string()) text = out->get<std::string>();
  }
  std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  std::size_t at = 0;
  // Traced for "a\r\nb": the newline is at 2, the piece "a\r" loses its \r, and at becomes 3; then
  // "b" has no newline after it and is stored as a line of its own.
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (clip(line, 1).empty()) continue;  // only white space
    if (secrets) {
      // Masked before it is clipped, so that the cut cannot split a secret and hide it from the
      // mask.
      if (std::optional<std::string> masked = vault::mask(*secrets, line)) line = std::move(*masked);
    }
    slot.output.push_back(clip(line, kOutputLineChars));
    // Counts on even when old lines fall out of the deque; status_text works out the unreported
    // lines from it.
    ++slot.output_count;
    if (slot.output.size() > kOutputKept) slot.output.pop_front();
  }
}

// An empty state tells the apps that the agent's debug slot is gone.
void broadcast_state(vorod::DaemonState& daemon, const SessionId& agent, std::optional<DebugState> state) {
  vorod::broadcast_to_kind0(daemon, proto::ServerMsg::DebugState{agent, std::move(state)});
}

struct StopToRefresh {
  SessionId agent;
  std::uint64_t generation = 0;
  std::uint64_t stop_count = 0;
  nlohmann::json body;
};

// The reader thread refreshes each stop itself, its calls reading their own
// replies. A stop met while a refresh's call reads waits for that refresh to
// return (which then changes nothing, being older), instead of nesting one
// refresh in another.
thread_local bool t_refreshing = false;
thread_local std::optional<StopToRefresh> t_next_stop;

void refresh_here(vorod::DaemonState& daemon, const SessionId& agent, std::uint64_t generation, std::uint64_t count,
                  const nlohmann::json& body) {
  if (t_refreshing) {
    // There is room for one stop. A later one replaces it, since a refresh of the replaced stop
    // would be dropped as outdated anyway.
    t_next_stop = StopToRefresh{agent, generation, count, body};
    return;
  }
  // Resets the flag on an exception too; otherwise later stops on this thread would be parked here
  // and not refreshed.
  struct Refreshing {
    Refreshing() { t_refreshing = true; }
    ~Refreshing() {
      t_refreshing = false;
      t_next_stop.reset();
    }
  } refreshing;
  refresh_paused(daemon, agent, generation, count, body);
  while (t_next_stop) {
    const StopToRefresh next = std::move(*t_next_stop);
    // Emptied before the refresh, because that refresh may read a further stop and park it here; a
    // reset afterwards would lose it.
    t_next_stop.reset();
    refresh_paused(daemon, next.agent, next.generation, next.stop_count, next.body);
  }
}

}  // namespace

SlotTable& slots() {
  static SlotTable* table = new SlotTable;  // lives past exit: threads may still use it
  return *table;
}

// The reference survives the insertion of other slots, as map nodes do not move, but it ends when
// this slot is erased.
DebugSlot& slot_entry(SlotTable& table, const SessionId& agent) { return table.slots[agent]; }

std::vector<std::filesystem::path> DebugSlot::breakpoint_files() const {
  std::vector<std::filesystem::path> files;
  for (const auto& [file, list] : breakpoints) files.push_back(file);
  return files;
}

DebugState DebugSlot::view() const {
  DebugState v = state;
  v.breakpoints.clear();
  // Without a live adapter there is no base folder, so the breakpoints appear with their full
  // paths.
  const std::optional<std::filesystem::path> base = live ? std::optional(live->cwd) : std::nullopt;
  for (const auto& [file, list] : breakpoints) {
    for (const PendingBreakpoint& b : list) v.breakpoints.push_back(display_path(base, file) + ":" + std::to_string(b.line));
  }
  // With 10 lines stored, from is 4 and the last six are shown; with 3 it is 0, where the bare
  // subtraction would wrap.
  const std::size_t from = output.size() > kViewOutput ? output.size() - kViewOutput : 0;
  v.output.assign(output.begin() + static_cast<std::ptrdiff_t>(from), output.end());
  v.taken = taken;
  v.busy = busy;
  return v;
}

// Tells a slot that had a program, which still names its adapter, from one that merely holds
// breakpoints or does not exist. The handle is a copy: its client stays alive after the lock is
// released, but phase and frame ids may be outdated by then.
std::variant<LiveHandle, std::string> live_session(const SessionId& agent) {
  SlotTable& t = slots();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.slots.find(agent);
  if (it == t.slots.end()) return std::string(kNoSession);
  const DebugSlot& slot = it->second;
  if (!slot.live) {
    if (!slot.names_adapter()) return std::string(kNoSession);
    const std::string ended = slot.state.exit_code ? "The session already ended (the program exited with code " +
                                                         std::to_string(*slot.state.exit_code) + ")."
                                                   : std::string("The session already ended.");
    return ended + " Begin another with start.";
  }
  return LiveHandle{slot.live->client, slot.live->thread, slot.live->generation, slot.state.phase,
                    slot.live->frame_ids, slot.live->language};
}

std::string status_text(const SessionId& agent, std::uint64_t frame,
                        const std::optional<std::pair<std::vector<DebugVar>, std::uint32_t>>& vars) {
  SlotTable& t = slots();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.slots.find(agent);
  if (it == t.slots.end()) return kNoSession;
  DebugSlot& slot = it->second;
  // With 50 lines counted and 47 seen, 3 are fresh. With 100 counted and 20 seen, 80 are
  // unreported but at most 40 are still stored; without the min the iterator below would start
  // before the deque.
  const std::uint64_t fresh = std::min<std::uint64_t>(slot.output_count - slot.output_seen, slot.output.size());
  std::vector<std::string> lines(slot.output.end() - static_cast<std::ptrdiff_t>(fresh), slot.output.end());
  // Marks the lines as reported, so the next status does not repeat them.
  slot.output_seen = slot.output_count;
  if (vars) return render_answer(slot.state, frame, vars->first, vars->second, lines);
  return render_answer(slot.state, frame, slot.state.locals, slot.state.more_locals, lines);
}

// Compares whole path components, not characters: with base /work/app, /work/app/src/a.cpp becomes
// src/a.cpp, while /work/app2/a.cpp is not taken for a path inside it.
std::string display_path(const std::optional<std::filesystem::path>& base, const std::filesystem::path& path) {
  auto rest_after = [&](const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
      if (f->empty()) continue;  // a trailing separator
      if (p == path.end() || *p != *f) return std::nullopt;
      ++p;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
  };
  if (base && !base->empty()) {
    if (auto rest = rest_after(*base)) return utf8::sanitize(rest->string());
    std::error_code ec;
    // The path may have its links resolved already, as resolve_path does, while the base still
    // goes through a link; the second comparison uses the resolved base.
    const std::filesystem::path canonical = std::filesystem::canonical(*base, ec);
    if (!ec) {
      if (auto rest = rest_after(canonical)) return utf8::sanitize(rest->string());
    }
  }
  return utf8::sanitize(path.string());
}

void wait_for_stop(const SessionId& agent, std::uint64_t seen, std::chrono::nanoseconds wait) {
  SlotTable& t = slots();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(t.mu);
  // The slot is looked up again on each wake, because it may have been erased during the sleep and
  // a kept reference would dangle. Wakes meant for other agents fail this test and sleep on until
  // the same deadline.
  t.cv.wait_until(lock, deadline, [&] {
    auto it = t.slots.find(agent);
    return it == t.slots.end() || !it->second.live || it->second.version > seen;
  });
}

void wake_slot_waiters() {
  SlotTable& t = slots();
  // Taken once, so that no waiter is between its look and its sleep.
  { std::lock_guard<std::mutex> lock(t.mu); }
  t.cv.notify_all();
}

std::uint64_t version_of(const SessionId& agent) {
  SlotTable& t = slots();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.slots.find(agent);
  return it == t.slots.end() ? 0 : it->second.version;
}

// Neither moves the version nor notifies, so setting Running does not release an agent that waits
// for the next stop.
void set_phase(const SessionId& agent, DebugPhase phase) {
  SlotTable& t = slots();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.slots.find(agent);
  if (it == t.slots.end()) return;
  it->second.state.phase = phase;
  if (phase == DebugPhase::Running) clear_stop(it->second.state);
}

void send_all_states(const vorod::FrameSender& to) {
  SlotTable& t = slots();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const auto& [agent, slot] : t.slots) {
    if (slot.names_adapter()) vorod::reply(to, proto::ServerMsg::DebugState{agent, slot.view()});
  }
}

void stop_all() {
  std::map<SessionId, DebugSlot> taken;
  std::vector<std::shared_ptr<DapClient>> ending;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    // Both collections are swapped out under the lock and killed outside it. An adapter end
    // reported afterwards finds no slot in adapter_gone and returns there, so it publishes
    // nothing.
    taken.swap(t.slots);
    ending.swap(t.ending);
  }
  slots().cv.notify_all();
  for (auto& [agent, slot] : taken) {
    if (slot.live && slot.live->client) slot.live->client->kill();
  }
  for (const std::shared_ptr<DapClient>& client : ending) client->kill();
}

void publish_state(vorod::DaemonState& daemon, const SessionId& agent) {
  // The view is copied under the lock and sent after it, so a broadcast does not hold up the
  // table.
  std::optional<DebugState> view;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it != t.slots.end() && it->second.names_adapter()) view = it->second.view();
  }
  if (view) broadcast_state(daemon, agent, std::move(view));
}

void shutdown_in_background(LiveDebug live) {
  if (!live.client) return;
  std::shared_ptr<DapClient> client = std::move(live.client);
  const bool terminate = live.supports_terminate;
  SlotTable& t = slots();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    // Entered before the thread starts, so that stop_all can find the client for as long as the
    // shutdown runs.
    t.ending.push_back(client);
  }
  try {
    // The detached thread holds its own shared pointer, which keeps the client alive after this
    // function returns.
    std::thread([client, terminate] {
      client->shutdown(terminate);
      SlotTable& table = slots();
      std::lock_guard<std::mutex> lock(table.mu);
      std::erase(table.ending, client);
    }).detach();
  } catch (const std::system_error&) {
    client->kill();  // no thread to wait on the polite end: end it now
    std::lock_guard<std::mutex> lock(t.mu);
    std::erase(t.ending, client);
  }
}

void on_event(const vorod::StateHandle& daemon, const SessionId& agent, std::uint64_t generation,
              const std::string& name, const nlohmann::json& body) {
  SlotTable& t = slots();
  std::unique_lock<std::mutex> lock(t.mu);
  auto it = t.slots.find(agent);
  if (it == t.slots.end() || !it->second.live || it->second.live->generation != generation) return;
  DebugSlot& slot = it->second;
  // An exit records the code and leaves the adapter attached; it is the terminated event that ends
  // the session.
  if (name == "exited") {
    auto code = body.is_object() ? body.find("exitCode") : body.end();
    if (body.is_object() && code != body.end() && code->is_number_integer()) {
      slot.state.exit_code = static_cast<std::int32_t>(code->get<std::int64_t>());
    } else {
      slot.state.exit_code.reset();
    }
  } else if (name == "output") {
    add_output(slot, body);
  } else if (name == "stopped") {
    // Must be set before the refresh, which stores its results only while the phase is Paused.
    slot.state.phase = DebugPhase::Paused;
    const std::uint64_t count = ++slot.stop_count;
    auto thread = body.is_object() ? body.find("threadId") : body.end();
    if (body.is_object() && thread != body.end() && thread->is_number_integer()) {
      // A stop that names no thread keeps the one known from before.
      slot.live->thread = thread->get<std::int64_t>();
    }
    // refresh_here locks the table itself and waits for adapter replies, so the lock has to be
    // released first.
    lock.unlock();
    refresh_here(*daemon, agent, generation, count, body);
  } else if (name == "continued") {
    // After resume the phase is already Running, so the adapter's own continued event changes
    // nothing.
    if (slot.state.phase != DebugPhase::Paused) return;
    slot.state.phase = DebugPhase::Running;
    clear_stop(slot.state);
    lock.unlock();
    publish_state(*daemon, agent);
  } else if (name == "terminated") {
    lock.unlock();
    adapter_gone(*daemon, agent, generation);
  } else if (name == "initialized") {
    // The version stays as it is, so wait_for_stop sleeps on; a waiter for this has to look at the
    // flag itself.
    slot.live->initialized = true;
    lock.unlock();
    t.cv.notify_all();
  }
}

// A second call for the same start finds live empty and returns, so the shutdown begins once. The
// slot itself stays, with its exit code, output and breakpoints, and live_session can still say
// that the session ended.
void adapter_gone(vorod::DaemonState& daemon, const SessionId& agent, std::uint64_t generation) {
  SlotTable& t = slots();
  std::optional<LiveDebug> live;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it == t.slots.end() || !it->second.live || it->second.live->generation != generation) return;
    DebugSlot& slot = it->second;
    slot.state.phase = DebugPhase::Ended;
    clear_stop(slot.state);
    ++slot.version;
    // Taken out under the lock, so a concurrent caller cannot shut down the same adapter.
    live = std::exchange(slot.live, std::nullopt);
  }
  t.cv.notify_all();
  shutdown_in_background(std::move(*live));
  publish_state(daemon, agent);
}

void end_session(vorod::DaemonState& daemon, const SessionId& agent) {
  SlotTable& t = slots();
  std::optional<DebugSlot> removed;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it != t.slots.end()) {
      removed = std::move(it->second);
      t.slots.erase(it);
    }
  }
  // Waiters see that the slot is missing and return instead of sleeping until their deadline.
  t.cv.notify_all();
  if (!removed) return;
  if (removed->live) shutdown_in_background(std::move(*removed->live));
  // The apps are told just for a slot that named an adapter, the same condition under which
  // publish_state had sent it.
  if (removed->names_adapter()) broadcast_state(daemon, agent, std::nullopt);
}

void end_session(const SessionId& agent) {
  std::shared_ptr<vorod::DaemonState> daemon;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.slots.find(agent) == t.slots.end()) return;
    // The lock ends with this block because the other end_session takes it again. If the daemon is
    // already gone, nothing more is done.
    daemon = t.daemon.lock();
  }
  if (daemon) end_session(*daemon, agent);
}

}  // namespace debug
