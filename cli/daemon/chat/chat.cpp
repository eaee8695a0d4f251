#include "cli/daemon/chat/chat.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/chat/corrections.h"
#include "cli/daemon/chat/locate.h"
#include "cli/daemon/chat/watch.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/spin/spin.h"
#include "core/chat/echo.h"
#include "core/draft/draft.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"

namespace vorod::chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ServerMsg;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = 350ms;
constexpr std::uint64_t kScanEvery = 6;
// An unwatched session whose transcript was not found is looked for again
// only this long after the last try: the Codex search reads folders.
constexpr auto kLocateRetry = 10s;
constexpr std::size_t kSubagentIdMax = 80;

struct SessionWatches {
  std::mutex mu;
  std::map<proto::SessionId, ChatWatch> watches;  // guarded by mu
};

using SubagentKey = std::pair<proto::SessionId, std::string>;
struct SubagentWatches {
  std::mutex mu;
  std::map<SubagentKey, ChatWatch> watches;  // guarded by mu
};

// The chat thread reads the tables until the process ends: they are never
// destroyed, so that no exit pulls them from under it.
SessionWatches& chat_watches() {
  static auto* table = new SessionWatches();
  return *table;
}

SubagentWatches& subagent_watches() {
  static auto* table = new SubagentWatches();
  return *table;
}

std::uint8_t format_of(proto::AgentKind kind) { return kind == proto::AgentKind::Codex ? kCodexFormat : kClaudeFormat; }

// Encodes once and queues on every watcher; a watcher whose connection is
// gone leaves the watch.
void send(std::vector<Watcher>& watchers, const ServerMsg& msg) {
  if (watchers.empty()) return;
  std::optional<SharedFrame> frame = encode_shared(msg);
  if (!frame) return;
  std::erase_if(watchers, [&](const Watcher& w) { return !w.queue.send(*frame); });
}

void drop_connection(std::vector<Watcher>& watchers, ConnectionId connection) {
  std::erase_if(watchers, [&](const Watcher& w) { return w.connection == connection; });
}


// New items of a tracked session go to the learner and the spin watch.
void hand_on(DaemonState& state, const proto::SessionId& id, const std::vector<Item>& fresh, bool reset) {
  learn_corrections(id, fresh, reset);
  spin::observe(state, id, fresh, reset);
}

bool has_agent_session(DaemonState& state, const proto::SessionId& id) {
  SessionHandle found = session(state, id);
  if (!found) return false;
  Session::Guard core = found->lock();
  return core->info.agent_session.has_value();
}

// The session's terminal screen, secrets masked, without the scrollback.
struct Screen {
  std::string text;
  std::size_t cols = 0;
};

// None when the session is gone. Takes the session's lock; call it with no
// chat table locked.
std::optional<Screen> screen(DaemonState& state, const proto::SessionId& id) {
  SessionHandle found = session(state, id);
  if (!found) return std::nullopt;
  Screen out;
  out.text = found->screen_lines(state, false);
  out.cols = found->info().cols;
  return out;
}

// The reply the screen shows, for a Claude Code watch: the draft shown
// before when the screen cannot tell, none once the transcript holds it.
std::string next_draft(const ChatWatch& w, const std::optional<Screen>& shown) {
  if (!shown) return {};
  draft::ScreenDraft read = draft::read(shown->text, shown->cols);
  std::string text;
  switch (read.kind) {
    case draft::ScreenDraft::Kind::None:
      return {};
    case draft::ScreenDraft::Kind::Unknown:
      text = w.draft;
      break;
    case draft::ScreenDraft::Kind::Text:
      // The screen was masked line by line; the joined text once more.
      text = vault::mask_known_secrets(read.text);
      break;
  }
  return ::chat::assistant_said(text, w.items) ? std::string() : text;
}

bool reads_drafts(const ChatWatch& w) { return !w.watchers.empty() && w.kind == kClaudeFormat; }

enum class Work { None, Locate, CheckId };

// What one session watch needs this tick besides its read, decided under
// the table's lock with no more input or output than one metadata read.
Work decide(const ChatWatch& w, bool scan, Clock::time_point now) {
  const bool watched = !w.watchers.empty();
  if (!watched && w.located_at && (now < *w.located_at || now - *w.located_at < kLocateRetry)) return Work::None;
  std::error_code ec;
  if (!w.path || !fs::exists(*w.path, ec)) return Work::Locate;
  return scan && !w.exact ? Work::CheckId : Work::None;
}

// One session's share of a tick: locate when needed (without the table's
// lock), then read and send; the learner gets the new items last.
void tick_one(DaemonState& state, const proto::SessionId& id, bool scan) {
  SessionWatches& table = chat_watches();
  Work work = Work::None;
  bool drafts = false;
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.watches.find(id);
    if (it == table.watches.end()) return;
    if (it->second.watchers.empty() && !scan) return;
    work = decide(it->second, scan, Clock::now());
    drafts = reads_drafts(it->second);
  }
  const std::optional<Screen> shown = drafts ? screen(state, id) : std::nullopt;
  bool located = false;
  std::optional<Located> found;
  if (work == Work::Locate || (work == Work::CheckId && has_agent_session(state, id))) {
    found = locate(state, id);
    located = true;
  }
  Polled polled;
  bool reset_batch = false;
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.watches.find(id);
    if (it == table.watches.end()) return;
    ChatWatch& w = it->second;
    if (located) w.located_at = Clock::now();
    bool moved = false;
    if (found) {
      w.exact = found->exact;
      if (!w.path || !paths::same_path(*w.path, found->path)) {
        w.path = found->path;
        w.reset();
        w.high_water = 0;
        w.reset_pending = true;
        moved = true;
      }
    }
    if (!scan && w.watchers.empty()) return;
    polled = w.poll();
    if (w.reset_pending && w.offset != 0) {
      w.reset_pending = false;
      reset_batch = true;
    }
    if (moved) {
      send(w.watchers, ServerMsg::Chat{id, w.items, true});
    } else if (!polled.changed.empty()) {
      send(w.watchers, ServerMsg::Chat{id, std::move(polled.changed), false});
    }
    // The screen was taken before this lock: a watch whose watchers came or
    // went meanwhile waits for the next tick.
    if (drafts && reads_drafts(w)) {
      std::string next = next_draft(w, shown);
      if (next != w.draft) {
        w.draft = std::move(next);
        send(w.watchers, ServerMsg::ChatDraft{id, w.draft});
      }
    }
  }
  if (!polled.fresh.empty()) hand_on(state, id, polled.fresh, reset_batch);
}

// Watches that are neither tracked nor watched go; the spin watch forgets
// the sessions it no longer gets.
void retire(std::map<proto::SessionId, ChatWatch>& watches, const std::vector<proto::SessionId>& tracked) {
  for (auto& [id, w] : watches) {
    if (w.live && std::find(tracked.begin(), tracked.end(), id) == tracked.end()) {
      w.live = false;
      spin::forget(id);
    }
  }
  std::erase_if(watches, [](const auto& entry) { return !entry.second.live && entry.second.watchers.empty(); });
}

// Every working Claude Code and Codex session, and every one the spin watch
// still follows, gets a live watch, so that its new items reach the learner
// and the spin watch whether or not anybody watches.
void scan(DaemonState& state) {
  std::vector<proto::SessionId> tracked;
  std::vector<proto::AgentKind> kinds;
  for (const SessionHandle& s : sessions(state)) {
    proto::SessionInfo info = s->info();
    if (!spin::is_watched(info)) continue;
    tracked.push_back(info.id);
    kinds.push_back(info.agent.kind);
  }
  std::vector<std::pair<proto::SessionId, std::vector<Item>>> back_fill;
  SessionWatches& table = chat_watches();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    for (std::size_t i = 0; i < tracked.size(); ++i) {
      ChatWatch& w = table.watches.try_emplace(tracked[i], format_of(kinds[i])).first->second;
      if (w.live) continue;
      w.live = true;
      if (!w.items.empty()) {
        back_fill.emplace_back(tracked[i], w.items);
        w.reset_pending = false;
      }
      w.high_water = w.offset;
    }
    retire(table.watches, tracked);
  }
  for (const auto& [id, items] : back_fill) hand_on(state, id, items, true);
}

void poll_subagents() {
  SubagentWatches& table = subagent_watches();
  std::lock_guard<std::mutex> lock(table.mu);
  for (auto it = table.watches.begin(); it != table.watches.end();) {
    ChatWatch& w = it->second;
    Polled polled = w.poll();
    if (!polled.changed.empty()) {
      send(w.watchers, ServerMsg::SubagentChat{it->first.first, it->first.second, std::move(polled.changed), false});
    }
    it = w.watchers.empty() ? table.watches.erase(it) : std::next(it);
  }
}

[[noreturn]] void run(const StateHandle& state) {
  for (std::uint64_t tick = 1;; ++tick) {
    std::this_thread::sleep_for(kTick);
    const bool scan_tick = tick % kScanEvery == 0;
    if (scan_tick) {
      // Before the scan: a session that exited still has its watch, whose
      // end the tick shows before the scan forgets it.
      spin::tick(*state);
      scan(*state);
    }
    std::vector<proto::SessionId> ids;
    {
      SessionWatches& table = chat_watches();
      std::lock_guard<std::mutex> lock(table.mu);
      for (const auto& entry : table.watches) ids.push_back(entry.first);
    }
    for (const proto::SessionId& id : ids) tick_one(*state, id, scan_tick);
    poll_subagents();
  }
}

bool valid_subagent_id(const std::string& agent) {
  return !agent.empty() && agent.size() <= kSubagentIdMax && std::all_of(agent.begin(), agent.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The sub-agent's transcript beside the session's: <transcript without its
// extension>/subagents/agent-<id>.jsonl. None when the session is not a
// Claude Code session running that sub-agent, or its transcript is unknown.
std::optional<fs::path> subagent_path(DaemonState& state, const proto::SessionId& id, const std::string& agent) {
  SessionHandle found = session(state, id);
  if (!found) return std::nullopt;
  const proto::SessionInfo info = found->info();
  const bool runs = std::any_of(info.subagent_runs.begin(), info.subagent_runs.end(),
                                [&](const proto::SubagentRun& run) { return run.id == agent; });
  if (!runs || info.agent.kind != proto::AgentKind::Claude) return std::nullopt;
  std::optional<Located> transcript = locate(state, id);
  if (!transcript) return std::nullopt;
  return fs::path(transcript->path).replace_extension() / "subagents" / ("agent-" + agent + ".jsonl");
}

}  // namespace

void start(const StateHandle& state) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Without the thread the view only answers from what the tables hold.
    (void)start_detached("chat", [state] { run(state); });
  });
}

void get_chat(const StateHandle& state, ConnectionId connection, const FrameSender& queue, const proto::SessionId& id,
              bool watch) {
  start(state);
  Polled polled;
  bool reset_batch = false;
  {
    SessionWatches& table = chat_watches();
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.watches.find(id);
    if (!watch) {
      if (it == table.watches.end()) return;
      ChatWatch& w = it->second;
      drop_connection(w.watchers, connection);
      if (!w.watchers.empty()) return;
      w.draft.clear();
      if (!w.live) {
        table.watches.erase(it);
        return;
      }
      w.items.clear();
      w.index.clear();
      return;
    }
    SessionHandle found = session(*state, id);
    if (!found) return;
    const proto::AgentKind kind = found->info().agent.kind;
    if (kind != proto::AgentKind::Claude && kind != proto::AgentKind::Codex) return;
    ChatWatch& w = table.watches.try_emplace(id, format_of(kind)).first->second;
    if (!w.path) {
      if (std::optional<Located> located = locate(*state, id)) {
        w.path = located->path;
        w.exact = located->exact;
      }
    }
    if (!w.watchers.empty()) {
      drop_connection(w.watchers, connection);
    } else if (w.live) {
      // A live watch without watchers kept no items: read it all again.
      w.reset();
    }
    w.watchers.push_back(Watcher{connection, queue});
    polled = w.poll();
    reset_batch = std::exchange(w.reset_pending, false);
    reply(queue, ServerMsg::Chat{id, w.items, true});
    reply(queue, ServerMsg::ChatDraft{id, w.draft});
  }
  if (!polled.fresh.empty()) hand_on(*state, id, polled.fresh, reset_batch);
}

void watch_subagent(const StateHandle& state, ConnectionId connection, const FrameSender& queue,
                    const proto::SessionId& id, const std::string& agent, bool watch) {
  start(state);
  SubagentWatches& table = subagent_watches();
  std::lock_guard<std::mutex> lock(table.mu);
  const SubagentKey key{id, agent};
  auto it = table.watches.find(key);
  if (!watch) {
    if (it == table.watches.end()) return;
    drop_connection(it->second.watchers, connection);
    if (it->second.watchers.empty()) table.watches.erase(it);
    return;
  }
  if (it == table.watches.end()) {
    if (!valid_subagent_id(agent)) return;
    std::optional<fs::path> path = subagent_path(*state, id, agent);
    if (!path) return;
    it = table.watches.try_emplace(key, kSubagentFormat).first;
    it->second.path = std::move(*path);
  }
  ChatWatch& w = it->second;
  drop_connection(w.watchers, connection);
  w.watchers.push_back(Watcher{connection, queue});
  (void)w.poll();
  reply(queue, ServerMsg::SubagentChat{id, agent, w.items, true});
}

void connection_closed(ConnectionId connection) {
  {
    SubagentWatches& table = subagent_watches();
    std::lock_guard<std::mutex> lock(table.mu);
    for (auto it = table.watches.begin(); it != table.watches.end();) {
      drop_connection(it->second.watchers, connection);
      it = it->second.watchers.empty() ? table.watches.erase(it) : std::next(it);
    }
  }
  SessionWatches& table = chat_watches();
  std::lock_guard<std::mutex> lock(table.mu);
  for (auto it = table.watches.begin(); it != table.watches.end();) {
    ChatWatch& w = it->second;
    drop_connection(w.watchers, connection);
    if (w.watchers.empty()) {
      w.items.clear();
      w.index.clear();
      w.draft.clear();
    }
    it = w.watchers.empty() && !w.live ? table.watches.erase(it) : std::next(it);
  }
}

void note_transcript(const SessionHandle& session, const nlohmann::ordered_json& body) {
  auto at = body.find("transcript_path");
  if (at == body.end() || !at->is_string() || at->get_ref<const std::string&>().empty()) return;
  Session::Guard core = session->lock();
  core->transcript_path = fs::path(at->get<std::string>());
}

}  // namespace vorod::chat
