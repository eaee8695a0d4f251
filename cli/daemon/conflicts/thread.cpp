// The forecast thread, its shared state, and the small queries on it.
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>

#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::conflicts {
namespace fs = std::filesystem;

namespace {

// One detached thread takes messages about new tips, changed projects and ended sessions from a
// channel, waits for each project to settle, then has it forecast. Callers reach that thread
// through notify, which does nothing until start has filled the slot, while on_poll decides which
// sessions should be asked for a fresh snapshot. The rest answers queries from the tips, conflicts
// and git results kept in state(). That state is guarded by its own mutex, which is released
// before git runs or a broadcast goes out, so slow work does not hold up other readers.
std::mutex slot_mu;
std::shared_ptr<Channel<ForecastMsg>> slot;  // guarded by slot_mu; filled once
std::atomic<bool> on{false};

constexpr auto kDebounce = std::chrono::seconds(5);
constexpr auto kLongest = std::chrono::seconds(15);
constexpr auto kNoticesEvery = std::chrono::seconds(2);

bool gone_status(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

std::string hex16(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, four bits at a time, and keeps leading zeros: 0x1f becomes
  // "000000000000001f".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xf];
  return out;
}

void run_loop(StateHandle daemon, std::shared_ptr<Channel<ForecastMsg>> channel) {
  DueTable due;
  Memo memo;
  std::uint32_t passes = 0;
  Clock::time_point last_notices = Clock::now();
  for (;;) {
    // The one-second limit keeps the loop turning without messages, so due projects and notices
    // are still looked at on a quiet channel.
    std::optional<ForecastMsg> msg = channel->recv_for(std::chrono::seconds(1));
    if (msg) {
      handle(*daemon, due, std::move(*msg), Clock::now());
    } else if (channel->closed()) {
      return;
    }
    const Clock::time_point now = Clock::now();
    std::vector<fs::path> ready;
    // Due projects leave the table before any forecast runs, so a later mark starts a new waiting
    // period with its own first time.
    for (auto it = due.begin(); it != due.end();) {
      if (it->second.second.due <= now) {
        ready.push_back(it->second.first);
        it = due.erase(it);
      } else {
        ++it;
      }
    }
    for (const fs::path& project : ready) {
      const Clock::time_point began = Clock::now();
      const std::uint32_t count = forecast_project(*daemon, project, memo);
      if (count != 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        log("conflitos: " + std::to_string(count) + " par(es) em " + paths::tildify(project) + " (" +
            std::to_string(ms) + " ms)");
      }
      // The folder is measured on every 20th forecast, counted over all projects, because
      // folder_size walks the whole tree. The memo is emptied together with the folder, so nothing
      // remembered outlives the files.
      if (++passes % 20 == 0 && folder_size(paths::conflicts_dir()) > kFolderCap) {
        remove_conflicts_dir();
        memo.clear();
      }
      if (memo.size() > kMemoCap) memo.clear();
    }
    // Checked after the forecasts, so two seconds is the shortest gap between reports; a long
    // forecast stretches it.
    if (Clock::now() - last_notices >= kNoticesEvery) {
      last_notices = Clock::now();
      report_conflicts(*daemon);
    }
  }
}

}  // namespace

ForecastState& state() {
  // Never freed, so the detached thread can still use it while static objects are being destroyed
  // at exit.
  static ForecastState* s = new ForecastState();
  return *s;
}

// Builds the key from the path's text alone: empty and "." parts are dropped, so "/a/./b/" and
// "/a/b" both give "/a/b". Symbolic links and ".." are not resolved, so two such routes to one
// folder have different keys.
std::string folder_key(const fs::path& folder) {
  std::string key;
  for (const fs::path& part : folder) {
    const std::string& p = part.native();
    if (p.empty() || p == ".") continue;
    if (p == "/") {
      key = "/";
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += p;
  }
  return key;
}

void remove_conflicts_dir() {
  const fs::path dir = paths::conflicts_dir();
  // A relative path would make the recursive delete below depend on the working directory.
  if (!paths::voro_home().is_absolute() || !dir.is_absolute()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void mark_due(DueTable& table, const fs::path& project, Clock::time_point now) {
  // try_emplace leaves an existing entry alone, so d.first stays the time of the first mark since
  // the project was last taken off the table.
  auto [it, added] = table.try_emplace(folder_key(project), project, Due{now, now});
  Due& d = it->second.second;
  // Each mark pushes the forecast back, but never past 15 s after the first. With marks at 0, 4, 8
  // and 12 s, due becomes 5, 9, 13 and then 15 rather than 17.
  d.due = std::min(now + kDebounce, d.first + kLongest);
}

std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_entry& entry : it) {
    std::error_code e;
    // Looks at the link itself, as lstat does below, so linked folders are not entered and a link
    // cycle cannot cause endless recursion. Entries that cannot be read are left out of the total.
    fs::file_status st = entry.symlink_status(e);
    if (e) continue;
    if (fs::is_directory(st)) {
      total += folder_size(entry.path());
    } else {
      struct stat sb;
      if (::lstat(entry.path().c_str(), &sb) == 0) total += static_cast<std::uint64_t>(sb.st_size);
    }
  }
  return total;
}

void handle(DaemonState& daemon, DueTable& due, ForecastMsg msg, Clock::time_point now) {
  ForecastState& st = state();
  if (Tip* t = std::get_if<Tip>(&msg)) {
    SessionHandle s = session(daemon, t->tip.session);
    if (!s) return;
    const fs::path project = s->info().project;
    // Stays true for a session's first tip. A tip with the same commit still replaces the stored
    // one, which refreshes its at_ms for on_poll, but schedules no forecast.
    bool moved = true;
    {
      std::lock_guard<std::mutex> lock(st.mu);
      auto it = st.tips.find(t->tip.session);
      if (it != st.tips.end()) moved = it->second.commit != t->tip.commit;
      st.tips[t->tip.session] = t->tip;
    }
    if (moved) mark_due(due, project, now);
    return;
  }
  if (ProjectChanged* p = std::get_if<ProjectChanged>(&msg)) {
    {
      std::lock_guard<std::mutex> lock(st.mu);
      // Forgetting the base makes the next base_of ask git again for the branch and its commit.
      st.bases.erase(folder_key(p->project));
    }
    mark_due(due, p->project, now);
    return;
  }
  const proto::SessionId id = std::get<SessionGone>(msg).session;
  std::vector<intel::Conflict> copy;
  bool shorter = false;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.tips.erase(id);
    st.snapshot_asked.erase(id);
    st.git_changed.erase(id);
    const std::size_t before = st.conflicts.size();
    // The session may be on either side of a conflict; an empty c.b stands for the base branch.
    // The list is sent again only if this removed something.
    std::erase_if(st.conflicts, [&](const intel::Conflict& c) { return c.a == id || (c.b && *c.b == id); });
    shorter = st.conflicts.size() != before;
    if (shorter) copy = st.conflicts;
  }
  if (shorter) broadcast_to_kind0(daemon, proto::ServerMsg::Conflicts{std::move(copy)});
}

void start(const StateHandle& daemon) {
  auto channel = std::make_shared<Channel<ForecastMsg>>();
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    if (slot) return;
    // Filled before the thread exists, so messages sent while it starts up wait in the channel. It
    // is never emptied, so later calls to start return at once.
    slot = channel;
  }
  try {
    std::thread([daemon, channel] {
      pthread_setname_np(pthread_self(), "conflicts");
      // Runs before the version check, so leftovers of an earlier run go even when forecasting
      // stays off.
      remove_conflicts_dir();
      const auto version = git_version();
      if (!version_ok(version)) {
        log("conflict forecast off: needs git 2.39 or newer (found " + version_text(version) + ")");
        channel->close();
        return;
      }
      on.store(true);
      run_loop(daemon, channel);
    }).detach();
  } catch (const std::system_error&) {
    // With no thread to read the channel, `on` stays false and on_poll returns early.
    channel->close();
  }
}

Points& points() {
  static Points set;
  return set;
}

void notify(ForecastMsg msg) {
  std::lock_guard<std::mutex> lock(slot_mu);
  if (slot) slot->send(std::move(msg));
}

bool forecast_on() { return on.load(); }

// Returns the checked-out branch and its commit, cached per project until a ProjectChanged
// message. A detached HEAD has no branch and gives nullopt. Failures are not cached, so the next
// call tries again.
std::optional<std::pair<std::string, std::string>> base_of(const fs::path& project) {
  ForecastState& st = state();
  const std::string key = folder_key(project);
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (auto it = st.bases.find(key); it != st.bases.end()) return it->second;
  }
  std::optional<std::string> branch = git::output(project, {"symbolic-ref", "--short", "HEAD"});
  if (!branch || branch->empty()) return std::nullopt;
  runner::Command c;
  c.program = "git";
  // --end-of-options keeps a branch name that begins with a dash from being read as an option.
  c.args = {"-C", project.string(), "rev-parse", "--verify", "-q", "--end-of-options", *branch};
  c.env = git::isolated_command(project).env;
  Result<runner::Finished> done = runner::run(c);
  if (!done || done->code != 0) return std::nullopt;
  std::string commit = utf8::sanitize(done->out);
  while (!commit.empty() && std::isspace(static_cast<unsigned char>(commit.back()))) commit.pop_back();
  if (!full_hex(commit)) return std::nullopt;
  std::pair<std::string, std::string> base{*branch, commit};
  std::lock_guard<std::mutex> lock(st.mu);
  st.bases[key] = base;
  return base;
}

std::optional<std::vector<std::string>> changed_files(const fs::path& folder, const fs::path& objects,
                                                      const ForecastTip& tip, const std::string& base_commit) {
  ForecastState& st = state();
  // The result depends on these two commits alone, so a cached entry does not go stale.
  const std::pair<std::string, std::string> key{tip.commit, base_commit};
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (auto it = st.changed.find(key); it != st.changed.end()) return it->second;
  }
  if (!full_hex(tip.commit) || !full_hex(base_commit)) return std::nullopt;
  const std::vector<std::string> alternates{tip.repo_objects, tip.own_objects};
  runner::Command mb = git_command(folder, objects, alternates);
  // Diffing from the merge base lists what the branch itself changed, without what the base gained
  // since they parted.
  mb.args.insert(mb.args.end(), {"merge-base", tip.commit, base_commit});
  std::optional<std::string> merge_base = git_text(mb);
  if (!merge_base || !full_hex(*merge_base)) return std::nullopt;
  runner::Command diff = git_command(folder, objects, alternates);
  // -z ends each name with a NUL and leaves it unquoted; --no-renames reports a renamed file under
  // both its old and new names.
  diff.args.insert(diff.args.end(), {"diff", "--name-only", "-z", "--no-renames", *merge_base, tip.commit});
  Result<runner::Finished> done = runner::run(diff);
  if (!done || done->code != 0) return std::nullopt;
  std::vector<std::string> files;
  std::string_view out = done->out;
  while (!out.empty()) {
    std::size_t nul = out.find('\0');
    std::string_view name = out.substr(0, nul);
    if (!name.empty()) files.push_back(utf8::sanitize(name));
    // An unterminated last name has already been taken whole. Going on would compute npos + 1,
    // which wraps to 0 and removes nothing, so the loop would never end.
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.changed.size() >= kChangedCap) st.changed.clear();
  st.changed[key] = files;
  return files;
}

// Identifies a conflict by its two sides and a 64-bit FNV-1a hash of its paths, in the order
// c.real gives them. A different set of files therefore yields a new key, which an earlier
// dismissal does not match.
std::string signal_key(const intel::Conflict& c) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  bool first = true;
  for (const std::string& path : c.real) {
    if (!first) {
      // The separator keeps "ab","c" and "a","bc" from hashing the same bytes.
      h ^= static_cast<unsigned char>('\n');
      h *= 0x100000001b3ull;
    }
    first = false;
    for (unsigned char ch : path) {
      h ^= ch;
      h *= 0x100000001b3ull;
    }
  }
  return "conflict:" + c.a.text() + ":" + (c.b ? c.b->text() : std::string("base")) + ":" + hex16(h);
}

bool act_on_signal(DaemonState& daemon, std::string_view key, intel::SignalAct act) {
  if (key.size() < 9 || !key.starts_with("conflict:")) return false;
  if (act == intel::SignalAct::Do) return true;
  const std::uint64_t until = act == intel::SignalAct::Later ? times::now_ms() + kLaterMs : 0;
  signals::set_until(key, until);
  std::vector<intel::Conflict> copy;
  {
    ForecastState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    for (intel::Conflict& c : st.conflicts) {
      // Keys are not stored, so each conflict's key is computed again to find the match.
      if (signal_key(c) == key) c.dismissed = true;
    }
    copy = st.conflicts;
  }
  broadcast_to_kind0(daemon, proto::ServerMsg::Conflicts{std::move(copy)});
  return true;
}

std::vector<intel::Conflict> snapshot() {
  ForecastState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  return st.conflicts;
}

std::vector<std::pair<proto::SessionId, std::vector<std::string>>> branch_changes(DaemonState& daemon,
                                                                                   const fs::path& project) {
  std::vector<proto::SessionId> kept;
  for (const SessionHandle& s : sessions(daemon)) {
    proto::SessionInfo info = s->info();
    if (paths::same_path(info.project, project) && !gone_status(info.status)) kept.push_back(info.id);
  }
  std::vector<std::pair<proto::SessionId, std::vector<std::string>>> out;
  std::optional<std::pair<std::string, std::string>> base = base_of(project);
  if (!base) return out;
  // Copied out because changed_files locks the same mutex, which is not recursive. Sessions
  // without a tip, or whose diff fails, are missing from the result.
  std::vector<ForecastTip> tips;
  {
    ForecastState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    for (const proto::SessionId& id : kept) {
      if (auto it = st.tips.find(id); it != st.tips.end()) tips.push_back(it->second);
    }
  }
  for (const ForecastTip& tip : tips) {
    if (auto files = changed_files(project, objects_dir(project), tip, base->second)) {
      out.emplace_back(tip.session, std::move(*files));
    }
  }
  return out;
}

void on_poll(const std::vector<proto::SessionInfo>& live, const std::set<proto::SessionId>& changed_sessions,
             const std::set<fs::path>& changed_projects) {
  if (!forecast_on()) return;
  for (const fs::path& p : changed_projects) notify(ProjectChanged{p});
  const std::uint64_t now = times::now_ms();
  std::vector<const proto::SessionInfo*> candidates;
  std::map<std::string, std::set<std::string>> folders;  // project key -> working folder keys
  for (const proto::SessionInfo& info : live) {
    if (gone_status(info.status)) continue;
    if (info.agent.kind == proto::AgentKind::Shell || info.agent.kind == proto::AgentKind::Custom) continue;
    candidates.push_back(&info);
    // Counts distinct working folders: two sessions sharing one folder add a single entry, and a
    // project with fewer than two is skipped below.
    folders[folder_key(info.project)].insert(folder_key(info.worktree ? info.worktree->path : info.project));
  }
  ForecastState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const proto::SessionInfo* info : candidates) {
    if (folders[folder_key(info->project)].size() < 2) continue;
    // The mark stays until a snapshot is asked for, so a change seen during the waiting time is
    // not lost.
    if (changed_sessions.contains(info->id)) st.git_changed.insert(info->id);
    std::optional<std::uint64_t> heard;
    if (auto it = st.tips.find(info->id); it != st.tips.end()) heard = it->second.at_ms;
    if (auto it = st.snapshot_asked.find(info->id); it != st.snapshot_asked.end()) {
      heard = std::max(heard.value_or(0), it->second);
    }
    // A session never heard from or asked is asked at once, even without a change. Otherwise it
    // needs a change, and while Working also kSnapshotEveryMs since the latest of its tip, last
    // request and status change.
    if (heard) {
      const std::uint64_t since = std::max(*heard, info->status_since);
      if (!st.git_changed.contains(info->id)) continue;
      const std::uint64_t passed = now > since ? now - since : 0;
      if (passed < kSnapshotEveryMs && info->status == proto::Status::Working) continue;
    }
    st.snapshot_asked[info->id] = now;
    st.git_changed.erase(info->id);
    // Called with st.mu held, so the callback must not lock it on this thread.
    if (const auto& snapshot = points().snapshot) snapshot(info->cwd, info->id);
  }
}

}  // namespace vorod::conflicts
