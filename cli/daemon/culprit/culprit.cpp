/*
 * Turns error lines from pages and service logs into cards that offer to send the error to the one
 * live session whose changes its stack frames point to. Events enter a bounded queue through
 * report; a detached thread drains it, adds new service lines once a cycle and passes each to
 * find_culprit, which makes a card or counts a repeat. record_touched supplies the evidence of who
 * changed which file, and act carries out the user's choice. Cards, evidence and timers share one
 * mutex, which this code does not hold while it takes a session lock.
 */
#include "cli/daemon/culprit/culprit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/i18n.h"
#include "core/memory/utilities.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/spin/failure.h"
#include "core/spin/lines.h"
#include "core/times.h"

namespace vorod::culprit {
namespace {

// Whether lexical normalisation would leave the text as it is: no empty,
// "." or ".." part and no "/" at the end.
bool plainly_normal(std::string_view s) {
  if (s.empty() || s.back() == '/') return false;
  // A leading slash is stepped over so that it does not count as an empty part. "/a//b" gives "a",
  // then an empty name, and fails; "/a/b" gives "a" and "b", then i is 5 and the loop ends.
  for (std::size_t i = s.front() == '/' ? 1 : 0; i <= s.size();) {
    const std::size_t slash = std::min(s.find('/', i), s.size());
    const std::string_view name = s.substr(i, slash - i);
    if (name.empty() || name == "." || name == "..") return false;
    i = slash + 1;
  }
  return true;
}

// Paths as keys: component-equal spellings ("/a//b", "/a/b") are one key.
std::string path_key(const std::filesystem::path& p) {
  // Paths already in normal form skip the costlier normalisation. Neither way looks at the disk,
  // so links are not resolved here; record_touched resolves its folder beforehand.
  if (plainly_normal(p.native())) return p.native();
  return p.lexically_normal().generic_string();
}

// The sessions that touched one file, with the time of each one's turn.
using Touches = std::vector<std::pair<proto::SessionId, std::uint64_t>>;

struct State {
  std::mutex mu;
  std::vector<PendingCulprit> pending;  // guarded by mu
  // Touched files by path, so that a frame finds its sessions in one look;
  // each session lists the paths it touched (keys of `touched`) so that its
  // record can be emptied.
  std::unordered_map<std::string, Touches> touched;                  // guarded by mu
  // The pointers stay good when `touched` rehashes, because an unordered_map does not move its
  // elements; they end only when their entry is erased.
  std::map<proto::SessionId, std::vector<const std::string*>> files;  // guarded by mu
  // Error fingerprint to the time until which that error is turned away.
  std::map<std::uint64_t, std::uint64_t> suppressed;                 // guarded by mu
  // Project path to the time its latest card was made.
  std::map<std::string, std::uint64_t> last_ask;                     // guarded by mu
};

// Empties the session's record of touched files; the lock is held.
void drop_touches(State& st, const proto::SessionId& session) {
  auto mine = st.files.find(session);
  if (mine == st.files.end()) return;
  for (const std::string* path : mine->second) {
    // Used without a check: an entry is erased only when its last session leaves, so a path listed
    // for this session still has one.
    auto it = st.touched.find(*path);
    std::erase_if(it->second, [&](const auto& t) { return t.first == session; });
    // Erasing the entry also frees the string `path` points to, so `path` must not be used after
    // this.
    if (it->second.empty()) st.touched.erase(it);
  }
  st.files.erase(mine);
}

State& shared() {
  // Not freed, since the detached thread may still be using it when the process exits.
  static State* const instance = new State;
  return *instance;
}

struct Queue {
  Channel<CulpritEvent> channel;
  // Kept by hand beside the channel: report adds before it sends, and whoever receives an event
  // subtracts one.
  std::atomic<std::size_t> waiting{0};
};
// Null until open_queue installs a queue, which is then not replaced. Until that happens, report
// and take_queued return empty-handed.
std::atomic<Queue*> queue_cell{nullptr};

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Compares whole components, so "/a/bc" is not inside "/a/b", while a path is inside itself.
bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path a = inner.lexically_normal();
  const std::filesystem::path b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    // An outer path with a slash at its end has an empty last component, which must not take part
    // in the comparison.
    if (bi->empty()) continue;
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return true;
}

std::uint64_t hash_with(std::string_view signature, std::string_view path) {
  std::uint64_t h = ::memory::fnv1a(signature);
  // The zero byte keeps the two parts apart: without it, "ab" with "c" would hash the same as "a"
  // with "bc".
  h = ::memory::fnv1a(std::string_view("\0", 1), h);
  return ::memory::fnv1a(path, h);
}

// Removes the prefix as often as it repeats at the start. It must not be empty, or the loop would
// not end.
std::string strip_leading(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

// Takes the text before the first colon as the error's name if it looks like one: "Uncaught
// app.TypeError: x is null" gives "app.TypeError", then "TypeError" after the last dot. A name
// with other characters or another ending gives the translated word "Error".
std::string kind_of(std::string_view line) {
  std::string s = strip_leading(trim(line), "Uncaught ");
  s = strip_leading(s, "Unhandled Runtime Error ");
  std::string_view part = trim(std::string_view(s).substr(0, s.find(':')));
  const bool plain = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  });
  const bool named = (part.size() > 4 && part.ends_with("Error")) || (part.size() > 8 && part.ends_with("Exception"));
  if (!plain || !named) return i18n::tr("Error");
  const std::size_t dot = part.rfind('.');
  return std::string(dot == std::string_view::npos ? part : part.substr(dot + 1));
}

std::string last_segment(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

std::string error_kind(std::string_view line) { return kind_of(line); }

// Only the first frame's path goes in, not its line, so an error keeps its fingerprint when it
// moves within the file. The card key in find_culprit uses the deciding frame's path instead.
std::uint64_t fingerprint(std::string_view signature, const std::vector<ErrorFrame>& frames) {
  return hash_with(signature, frames.empty() ? std::string_view() : std::string_view(frames.front().path));
}

std::string frame_label(const ErrorFrame& frame) {
  std::string out = frame.line != 0 ? frame.file + ":" + std::to_string(frame.line) : frame.file;
  if (frame.function) out += " (<" + *frame.function + ">)";
  return out;
}

std::string agent_message(const PendingCulprit& q) {
  std::string where;
  std::string repro;
  if (const auto* page = std::get_if<PageOrigin>(&q.origin)) {
    const std::string url = noticed::quoted_text(page->url);
    where = "in the console of the page " + url;
    repro = "To reproduce it, open " + url + " in Voro's browser. ";
  } else {
    const auto& service = std::get<ServiceOrigin>(q.origin);
    where = "in the log of the service " + noticed::quoted_text(service.name) + " (`" +
            noticed::quoted_text(service.command) + "`)";
  }
  std::string frames;
  // Three frames at most. find_culprit puts the frame that decided the culprit first, so it is
  // among them.
  for (std::size_t i = 0; i < q.frames.size() && i < 3; ++i) {
    frames += (i ? "\n" : "") + std::string("    at ") + noticed::quoted_text(frame_label(q.frames[i]));
  }
  const std::string at = times::clock(q.card.first_at);
  const std::string when = q.card.count <= 1
                               ? "It happened at " + at + "."
                               : "It happened " + std::to_string(q.card.count) + " times since " + at + ".";
  return "An error appeared " + where + ", in code you changed:\n```\n" + noticed::quoted_text(q.line_text) + "\n" + frames + "\n```\n" +
         repro + when + "\nFind the cause, fix it and confirm the error is gone.";
}

// Call with the state's lock held. The same signature counts as a repeat only if one of its frames
// lies in the card's file; the same message from another file can get a card of its own.
bool merge_repeat(std::vector<PendingCulprit>& pending, const CulpritEvent& event, std::string_view signature) {
  for (PendingCulprit& q : pending) {
    if (q.signature != signature) continue;
    const bool among = std::any_of(event.frames.begin(), event.frames.end(),
                                   [&](const ErrorFrame& f) { return paths::same_path(f.path, q.file_path); });
    if (!among) continue;
    ++q.card.count;
    q.card.last_at = event.time;
    // The request states the count, so it has to be built again whenever the count rises.
    q.card.request = agent_message(q);
    return true;
  }
  return false;
}

std::vector<LiveSession> live_sessions(DaemonState& state) {
  std::vector<LiveSession> out;
  const std::vector<SessionHandle> all = sessions(state);
  out.reserve(all.size());
  for (const SessionHandle& s : all) {
    std::optional<std::filesystem::path> worktree;
    {
      // Only the few fields asked for are copied, under the session's lock.
      Session::Guard core = s->lock();
      const proto::SessionInfo& info = core->info;
      if (info.status == proto::Status::Exited || info.status == proto::Status::Lost) continue;
      if (info.agent.kind == proto::AgentKind::Shell) continue;
      if (info.worktree) worktree = info.worktree->path;
      out.push_back({info.display_name(), info.project, std::nullopt, info.id});
    }
    // Resolved after the session's lock is released; back() is the entry just added, since skipped
    // sessions do not get this far.
    if (worktree) out.back().worktree = procs::resolve_path(*worktree);
  }
  return out;
}

bool find_culprit(DaemonState& daemon, CulpritEvent event) {
  return find_culprit(daemon, std::move(event), nullptr);
}

// Returns true when a card was added or its count rose, so the caller knows to broadcast. A list
// given in `sessions_now` replaces reading the live sessions and must outlive the call.
bool find_culprit(DaemonState& daemon, CulpritEvent event, const std::vector<LiveSession>* sessions_now) {
  const std::optional<std::string> found = spin::error_lines(event.text);
  if (!found) return false;
  const std::string& line = *found;
  const std::string_view trimmed = trim(line);
  // These checks need only the text, so lines that do not qualify leave before a lock is taken or
  // a session is read.
  if (trimmed.empty() || spin::error_excerpt(trimmed) || !spin::has_error_word(trimmed) ||
      spin::says_no_errors(trimmed)) {
    return false;
  }
  // Without frames there is no file to connect with a session.
  if ((line.size() >= 8 && line.starts_with("Warning:")) || event.frames.empty()) return false;
  const std::string signature = spin::error_signature(line);
  if (signature.empty()) return false;
  State& st = shared();
  const std::uint64_t print = fingerprint(signature, event.frames);
  {
    std::lock_guard<std::mutex> lock(st.mu);
    // Tried before the suppression check, so a repeat of an open card is counted even while its
    // fingerprint is held back.
    if (merge_repeat(st.pending, event, signature)) return true;
    if (auto it = st.suppressed.find(print); it != st.suppressed.end() && it->second > event.time) return false;
  }
  // Runs with the state's lock released, because live_sessions takes session locks. What was
  // checked above can change meanwhile, which is why merge_repeat runs again below.
  const std::vector<LiveSession> read = sessions_now ? std::vector<LiveSession>() : live_sessions(daemon);
  // Refers to one of the two lists without copying it, so `read` has to stay in scope as long as
  // `live` is used.
  const std::vector<LiveSession>& live = sessions_now ? *sessions_now : read;
  // Agents in worktrees count as having changed what their branch changed.
  std::map<proto::SessionId, std::vector<std::string>> branch_files;
  std::vector<std::filesystem::path> projects;
  for (const LiveSession& s : live) {
    if (!s.worktree) continue;
    const bool holds = std::any_of(event.frames.begin(), event.frames.end(),
                                   [&](const ErrorFrame& f) { return inside(f.path, *s.worktree); });
    const bool known = std::any_of(projects.begin(), projects.end(),
                                   [&](const std::filesystem::path& p) { return paths::same_path(p, s.project); });
    // Only projects with a worktree that holds one of the frames are asked for their branch
    // changes, and each of them once.
    if (holds && !known) projects.push_back(s.project);
  }
  for (const std::filesystem::path& project : projects) {
    for (const auto& [id, files] : conflicts::branch_changes(daemon, project)) {
      auto s = std::find_if(live.begin(), live.end(), [&](const LiveSession& l) { return l.id == id; });
      if (s == live.end() || !s->worktree) continue;
      // Branch files are joined to the session's worktree and keyed like the frames, so that the
      // search below can compare plain strings.
      for (const std::string& f : files) branch_files[id].push_back(path_key(*s->worktree / f));
    }
  }
  auto live_entry = [&](const proto::SessionId& id) -> const LiveSession* {
    auto it = std::find_if(live.begin(), live.end(), [&](const LiveSession& l) { return l.id == id; });
    return it == live.end() ? nullptr : &*it;
  };

  std::lock_guard<std::mutex> lock(st.mu);
  std::optional<proto::SessionId> culprit;
  std::size_t deciding = 0;
  // Goes through the frames in order and stops at the first that some live session has changed.
  // Later frames are not consulted, even when that one ends in a tie.
  for (std::size_t i = 0; i < event.frames.size(); ++i) {
    const std::string key = path_key(event.frames[i].path);
    std::map<proto::SessionId, std::uint64_t> best;
    if (auto touches = st.touched.find(key); touches != st.touched.end()) {
      for (const auto& [id, at] : touches->second) {
        if (live_entry(id)) best[id] = std::max(best[id], at);
      }
    }
    for (const auto& [id, files] : branch_files) {
      // A branch change has no time and counts as 0, so a recorded touch beats it; try_emplace
      // leaves a time already found alone. If A touched the file at 500 and B only has it in its
      // branch, A is chosen.
      if (std::find(files.begin(), files.end(), key) != files.end() && live_entry(id)) best.try_emplace(id, 0);
    }
    if (best.empty()) continue;
    deciding = i;
    std::uint64_t top = 0;
    for (const auto& [id, t] : best) top = std::max(top, t);
    std::size_t at_top = 0;
    for (const auto& [id, t] : best) {
      if (t != top) continue;
      ++at_top;
      culprit = id;
    }
    // Two sessions with the same latest time, such as two that both have only a branch change at
    // 0, leave no single culprit, and the event is refused.
    if (at_top != 1) culprit.reset();
    break;
  }
  // An event stamped ahead of the clock must not get a suppression or spacing that starts before
  // the event itself.
  const std::uint64_t now = std::max(event.time, times::now_ms());
  // Another caller may have added this card while the lock was released.
  if (merge_repeat(st.pending, event, signature)) return true;
  auto refuse = [&] {
    // Every refusal holds the fingerprint back for a while, so the same error leaves early next
    // time without the sessions being read again.
    st.suppressed[print] = now + kSuppressMs;
    return false;
  };
  if (!culprit) return refuse();
  // Not null: `best` takes in only sessions that live_entry has found, and `live` does not change.
  const LiveSession& g = *live_entry(*culprit);
  const ErrorFrame& frame = event.frames[deciding];
  // Every refusal below does the same, so the cheap ones go first: most
  // errors of a busy project meet the spacing before anything else.
  if (const auto* page = std::get_if<PageOrigin>(&event.origin); page && !page->mark && page->session == *culprit) {
    return refuse();
  }
  const std::string project = path_key(g.project);
  // New cards of one project keep a minimum distance. The time is set only when a card is made, so
  // refused errors do not extend the wait.
  if (auto it = st.last_ask.find(project); it != st.last_ask.end() && now < it->second + kAskSpacingMs) {
    return refuse();
  }
  const auto open = std::count_if(st.pending.begin(), st.pending.end(), [&](const PendingCulprit& q) {
    return paths::same_path(q.card.project, g.project);
  });
  if (open >= static_cast<std::ptrdiff_t>(kOpenPerProject)) return refuse();
  // Sixteen hex digits and the terminating zero.
  char hash[17];
  // Built from the deciding file, so errors with the same signature but different first frames
  // share a key, and with it the mute that act sets.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(hash_with(signature, frame.path)));
  const std::string key = "culprit:" + paths::project_key(g.project) + ":" + hash;
  if (signals::is_active(key)) return refuse();
  PendingCulprit q;
  q.card.key = key;
  q.card.project = g.project;
  q.card.source = intel::Source::Culprit;
  q.card.title = i18n::tr("%{kind} in %{file}: send it to the agent %{agent}?",
                          {{"kind", error_kind(line)}, {"file", last_segment(frame.file)}, {"agent", g.name}});
  q.card.detail = proto::truncate(line + " · " + frame_label(frame), 200);
  q.card.count = 1;
  q.card.first_at = q.card.last_at = event.time;
  q.card.owner = *culprit;
  q.signature = signature;
  q.file_path = frame.path;
  q.line_text = line;
  // The deciding frame goes first and the others keep their order: with frames 0, 1, 2 and the
  // last one deciding, the list is 2, 0, 1. agent_message shows only the start of it.
  q.frames.push_back(frame);
  for (std::size_t i = 0; i < event.frames.size(); ++i) {
    if (i != deciding) q.frames.push_back(event.frames[i]);
  }
  q.origin = event.origin;
  q.culprit = *culprit;
  q.card.request = agent_message(q);
  st.last_ask[project] = now;
  st.pending.push_back(std::move(q));
  log("error-to-culprit: " + st.pending.back().card.title);
  return true;
}

void record_touched(const proto::SessionId& session, const std::filesystem::path& folder,
                    const std::vector<std::string>& files) {
  record_touched(session, folder, files, times::now_ms());
}

void record_touched(const proto::SessionId& session, const std::filesystem::path& folder,
                    const std::vector<std::string>& files, std::uint64_t now) {
  std::error_code ec;
  // Links in the folder are resolved so that the keys match the real paths of frames; a folder
  // that cannot be resolved is used as given.
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec) real = folder;
  std::vector<std::string> keys;
  keys.reserve(files.size());
  // Done before the lock is taken. An absolute name in `files` replaces the folder when joined, as
  // path joining does.
  for (const std::string& f : files) keys.push_back(path_key(real / f));
  State& st = shared();
  std::lock_guard<std::mutex> lock(st.mu);
  // A record that would pass the limit is emptied as a whole and starts again with the new files.
  // The check for a non-empty record lets one large batch through in full.
  if (auto mine = st.files.find(session);
      mine != st.files.end() && !mine->second.empty() && mine->second.size() + files.size() > kTouchedLimit) {
    drop_touches(st, session);
  }
  // Taken only after the possible drop above, which erases this very entry and would leave the
  // reference dangling.
  std::vector<const std::string*>& mine = st.files[session];
  for (std::string& key : keys) {
    auto it = st.touched.try_emplace(std::move(key)).first;
    Touches& touches = it->second;
    auto own = std::find_if(touches.begin(), touches.end(), [&](const auto& t) { return t.first == session; });
    if (own != touches.end()) {
      own->second = now;  // a later turn of the same path
      continue;
    }
    touches.emplace_back(session, now);
    // Reached only for a new touch, so a path is listed once per session. Listed twice, it would
    // make drop_touches look up an entry it had already erased.
    mine.push_back(&it->first);
  }
}

void forget_session(const proto::SessionId& session) {
  State& st = shared();
  std::lock_guard<std::mutex> lock(st.mu);
  drop_touches(st, session);
}

std::vector<intel::Suggestion> cards() {
  State& st = shared();
  std::lock_guard<std::mutex> lock(st.mu);
  std::vector<intel::Suggestion> out;
  for (const PendingCulprit& q : st.pending) out.push_back(q.card);
  return out;
}

bool report(CulpritEvent event) {
  Queue* q = queue_cell.load();
  if (q == nullptr) return false;
  // Counted before the send, so that 64 waiting events turn the next away
  // however many senders race.
  if (q->waiting.fetch_add(1) >= kQueueRoom) {
    q->waiting.fetch_sub(1);
    return false;
  }
  // An event that was not sent gives its place back, or the count would creep up until nothing got
  // in.
  if (!q->channel.send(std::move(event))) {
    q->waiting.fetch_sub(1);
    return false;
  }
  return true;
}

std::optional<CulpritEvent> take_queued() {
  Queue* q = queue_cell.load();
  if (q == nullptr) return std::nullopt;
  std::optional<CulpritEvent> e = q->channel.try_recv();
  if (e) q->waiting.fetch_sub(1);
  return e;
}

void end_cycle(DaemonState& daemon, std::uint64_t now, bool changed) {
  // Read before the state's lock is taken, since it takes each session's lock.
  const std::vector<LiveSession> live = live_sessions(daemon);
  State& st = shared();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    const std::size_t before = st.pending.size();
    // A card goes when its session is no longer live or its last repeat is too old; each repeat
    // therefore prolongs its life.
    std::erase_if(st.pending, [&](const PendingCulprit& q) {
      const std::uint64_t age = now > q.card.last_at ? now - q.card.last_at : 0;
      const bool alive = std::any_of(live.begin(), live.end(), [&](const LiveSession& l) { return l.id == q.culprit; });
      return age >= kPendingLifeMs || !alive;
    });
    // Timers that have run out would no longer hold anything back; removing them keeps the two
    // maps from growing without end.
    std::erase_if(st.suppressed, [&](const auto& s) { return s.second <= now; });
    std::erase_if(st.last_ask, [&](const auto& a) { return now >= a.second + kAskSpacingMs; });
    changed = changed || st.pending.size() != before;
  }
  if (changed) noticed::broadcast(daemon);
}

namespace {

[[noreturn]] void culprit_loop(const StateHandle& daemon, Queue& q) {
  // Lives across cycles, so that lines seen in one cycle can be told from new ones in the next.
  std::map<proto::SessionId, std::uint64_t> seen;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCycleMs);
    bool changed = false;
    // Waits only for what is left of the cycle, so a stream of events does not restart the wait
    // and keep the service logs from their turn.
    for (auto left = deadline - std::chrono::steady_clock::now(); left > left.zero();
         left = deadline - std::chrono::steady_clock::now()) {
      std::optional<CulpritEvent> e = q.channel.recv_for(left);
      if (!e) continue;
      q.waiting.fetch_sub(1);
      // find_culprit stands on the left of `||` so that it runs even when `changed` is already
      // true.
      changed = find_culprit(*daemon, std::move(*e)) || changed;
    }
    const std::uint64_t now = times::now_ms();
    for (CulpritEvent& e : service_events(new_service_lines(seen, services::running()), now)) {
      changed = find_culprit(*daemon, std::move(e)) || changed;
    }
    // Broadcasts at most once, however many events the cycle handled.
    end_cycle(*daemon, now, changed);
  }
}

}  // namespace

bool open_queue() {
  auto* fresh = new Queue;
  Queue* none = nullptr;
  // Only the first caller installs its queue; any other deletes its own and gets false, which
  // keeps start from launching a second thread.
  if (queue_cell.compare_exchange_strong(none, fresh)) return true;
  delete fresh;
  return false;
}

void start(const StateHandle& daemon) {
  if (!open_queue()) return;
  Queue* q = queue_cell.load();
  // The thread holds its own copy of the daemon handle for as long as it runs.
  if (Status ok = start_detached("culprit", [daemon, q] { culprit_loop(daemon, *q); }); !ok) {
    log("error-to-culprit did not start: " + ok.error().text());
  }
}

// False only for a key that is not of this kind. A card that is already gone still returns true,
// and the key's mute is still set.
bool act(DaemonState& daemon, std::string_view key, intel::SignalAct act) {
  if (key.size() < 8 || !key.starts_with("culprit:")) return false;
  std::optional<PendingCulprit> taken;
  {
    State& st = shared();
    std::lock_guard<std::mutex> lock(st.mu);
    auto it = std::find_if(st.pending.begin(), st.pending.end(),
                           [&](const PendingCulprit& q) { return q.card.key == key; });
    if (it != st.pending.end()) {
      // Taken out under the lock, so two choices made at the same time cannot both send the
      // request.
      taken = std::move(*it);
      st.pending.erase(it);
    }
  }
  const std::uint64_t now = times::now_ms();
  switch (act) {
    case intel::SignalAct::Do:
      signals::set_until(key, now + kDoMuteMs);
      break;
    case intel::SignalAct::Later:
      signals::set_until(key, now + kLaterMuteMs);
      break;
    case intel::SignalAct::Dismiss:
      signals::set_until(key, 0);
      break;
  }
  if (act == intel::SignalAct::Do && taken) {
    SessionHandle s = session(daemon, taken->culprit);
    // A session that no longer exists is treated like a lost one: the request is logged as
    // undeliverable and not sent.
    const proto::Status status = s ? s->info().status : proto::Status::Lost;
    if (!s || status == proto::Status::Exited || status == proto::Status::Lost) {
      log("error-to-culprit: " + taken->culprit.short_id() + " is no longer active");
    } else {
      bool queued = false;
      {
        Session::Guard core = s->lock();
        if (!core->send_input(taken->card.request)) {
          // Joins the end of the queue, behind what already waits, when the terminal does not take
          // it now.
          core->info.queue.push_back(taken->card.request);
          broadcast_session(daemon, core->info);
          queued = true;
        }
      }
      // Only a changed queue needs saving, and this happens after the session's lock is released.
      if (queued) save_soon(daemon);
      log("error-to-culprit: sent to " + taken->culprit.short_id() + " (" + taken->card.title + ")");
    }
  }
  // Sent for all three choices, since each of them takes the card off the list.
  noticed::broadcast(daemon);
  return true;
}

}  // namespace vorod::culprit
