/*
 * Holds the process-wide table of per-agent window slots and the mutex around it. Functions handed
 * a Table or a Slot count on the caller's lock; note, the action marks and the refs pair take the
 * lock themselves, change one slot and mark it dirty for the tick. The mutex is not recursive, so
 * a caller must let go of its Locked before calling one of those.
 */
#include "cli/daemon/window/table.h"

#include <signal.h>

namespace windows {
namespace {

std::mutex& table_mutex() {
  static std::mutex mu;
  return mu;
}

Table& the_table() {
  static Table* t = new Table();
  return *t;
}

}  // namespace

Locked::Locked() : lock_(table_mutex()), table_(&the_table()) {}

Locked table() { return Locked(); }

Slot& slot(Table& table, const proto::SessionId& agent) {
  if (table.gone.contains(agent)) {
    table.throwaway = Slot{};
    return table.throwaway;
  }
  return table.slots.try_emplace(agent).first->second;
}

std::optional<window::WindowInfo> granted(const proto::SessionId& agent) {
  Locked t = table();
  auto it = t->slots.find(agent);
  if (it == t->slots.end()) return std::nullopt;
  return it->second.window;
}

std::optional<proto::SessionId> holder_of(const Table& table, std::uint32_t id,
                                          const std::optional<proto::SessionId>& skip) {
  for (const auto& [agent, s] : table.slots) {
    if (skip && agent == *skip) continue;
    if (s.window && s.window->id == id) return agent;
  }
  return std::nullopt;
}

void note(const proto::SessionId& agent, const std::string& text) {
  Locked t = table();
  Slot& s = slot(*t, agent);
  proto::LiveNote n;
  // One counter numbers the notes and the window requests of the whole table, so a slot's own
  // numbers may skip.
  n.seq = ++t->changes;
  n.text = text;
  s.action = std::move(n);
  s.dirty = true;
}

// Hands out a shared owner, so the mutex can be held through a long action without the table lock.
std::shared_ptr<std::mutex> action_lock(const proto::SessionId& agent) {
  Locked t = table();
  return slot(*t, agent).action_lock;
}

void begin_action(const proto::SessionId& agent) {
  Locked t = table();
  Slot& s = slot(*t, agent);
  s.busy = true;
  s.dirty = true;
}

void end_action(const proto::SessionId& agent) {
  Locked t = table();
  Slot& s = slot(*t, agent);
  s.busy = false;
  s.dirty = true;
}

// Moves the numbering out and leaves an empty one; put_refs has to bring it back or the numbers
// given so far are lost.
WindowRefs take_refs(const proto::SessionId& agent) {
  Locked t = table();
  Slot& s = slot(*t, agent);
  WindowRefs out = std::move(s.refs);
  s.refs = WindowRefs::make('w');
  s.dirty = true;
  return out;
}

void put_refs(const proto::SessionId& agent, WindowRefs refs) {
  Locked t = table();
  Slot& s = slot(*t, agent);
  s.refs = std::move(refs);
  s.dirty = true;
}

std::uint32_t access_flags(const window::WindowAccess& a) {
  return (a.screen ? 1u : 0u) | (a.accessibility ? 1u << 8 : 0u) | (a.checked ? 1u << 16 : 0u);
}

void set_access(std::uint32_t flags) {
  window::WindowAccess a;
  a.screen = (flags & 1u) != 0;
  a.accessibility = (flags & (1u << 8)) != 0;
  a.checked = (flags & (1u << 16)) != 0;
  Locked t = table();
  // An unchecked permission counts as allowed: flags 0 lets streams run, 65536 (checked, no
  // screen) does not.
  t->stream_allowed = a.checked ? a.screen : true;
  const window::WindowAccess old = t->access;
  t->access = a;
  if (old.screen != a.screen || old.accessibility != a.accessibility || old.checked != a.checked) {
    for (auto& [agent, s] : t->slots) s.dirty = true;
  }
}

window::WindowState state_of(const Slot& s, const window::WindowAccess& access) {
  window::WindowState st;
  st.phase = s.phase;
  st.window = s.window;
  st.access = access;
  st.taken = s.taken;
  st.busy = s.busy;
  st.action = s.action;
  st.asked = s.asked;
  st.drive = s.drive;
  return st;
}

bool stream_allowed() { return the_table().stream_allowed; }

void stop_stream(Slot& s) {
  if (!s.stream) return;
  s.stream->stop->store(true);
  // The exchange leaves 0 behind, so whoever shares this pid cannot signal it again. The test
  // matters because kill with 0 would reach the daemon's own process group.
  const int pid = s.stream->pid->exchange(0);
  if (pid > 0) ::kill(pid, SIGTERM);
  s.stream.reset();
}

}  // namespace windows
