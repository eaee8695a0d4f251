/*
 * Turns recorded restore points into new sessions and brings a session's files back to the one it
 * came from. A fork settles two values, a commit for the files and a time for the history, then
 * fills a fresh worktree from the first and writes the opening prompt from the second. Keeping
 * runs the other way and finds its source through the Forked entry that forking logged in both
 * sessions. Points are taken and restored by posting a job to the worker and blocking on a channel
 * with a time limit, so callers need a thread that can wait for minutes.
 */
#include "cli/daemon/fork/fork.h"

#include <unistd.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/session/worktree.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/proto/codec.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace timeline {
namespace {

namespace fs = std::filesystem;
namespace cp = vorod::checkpoint;
using i18n::tr;

// The short wait suits a question that has a fallback in the activity history; the long one covers
// jobs whose result the caller cannot do without.
constexpr auto kPointWait = std::chrono::seconds(2);
constexpr auto kWorkerWait = std::chrono::seconds(120);

// Times are unsigned, so 0 stays 0 instead of wrapping round to the largest value.
std::uint64_t before(std::uint64_t at) { return at == 0 ? 0 : at - 1; }

// The time of the last Prompt at or before `at` among entries [0, end), minus
// one; none when there is no such prompt.
std::optional<std::uint64_t> before_prompt(const std::vector<proto::ActivityEntry>& entries, std::size_t end,
                                           std::uint64_t at) {
  // Walks backwards so that the latest matching prompt wins. The one millisecond taken off keeps
  // that prompt out of timeline_prompt, which includes entries up to and including its time: a
  // prompt at 5000 gives 4999.
  for (std::size_t i = end; i-- > 0;) {
    if (entries[i].kind.is<proto::ActivityKind::Prompt>() && entries[i].at <= at) return before(entries[i].at);
  }
  return std::nullopt;
}

// The point of the turn in progress and when it was taken, from the worker.
std::optional<std::pair<std::string, std::uint64_t>> ask_current_point(const proto::SessionId& id) {
  // The job holds the channel too, so an answer that comes after the wait has ended still has
  // somewhere to go.
  auto reply = std::make_shared<Channel<std::optional<std::pair<std::string, std::uint64_t>>>>();
  if (!cp::post(cp::job::TurnStartPoint{id, reply})) return std::nullopt;
  auto answer = reply->recv_for(kPointWait);
  // A timeout and a worker that knows no point both end as none, and choose_point then turns to
  // the history.
  if (!answer) return std::nullopt;
  return *answer;
}

// Has the worker record the folder's present files as a point of session `id` and waits for the
// commit id. The worker's own error passes through unchanged; a refused post and a timeout share
// one message.
Result<std::string> take_point_now(const proto::SessionId& id, const fs::path& folder) {
  auto reply = std::make_shared<Channel<Result<std::string>>>();
  if (!cp::post(cp::job::RestorePointNow{folder, id, reply})) return Error(tr("the restore point was not ready in time"));
  auto answer = reply->recv_for(kWorkerWait);
  if (!answer) return Error(tr("the restore point was not ready in time"));
  return std::move(*answer);
}

Result<std::uint32_t> restore_point_into(const fs::path& folder, const std::string& point, const fs::path& store,
                                         const proto::SessionId& owner) {
  auto reply = std::make_shared<Channel<Result<std::uint32_t>>>();
  // The callback owns a reference to the channel, which therefore outlives this call if the
  // restore finishes after the wait.
  cp::job::Restore job{folder, point, store, owner, [reply](Result<std::uint32_t> r) { reply->send(std::move(r)); }};
  if (!cp::post(std::move(job))) return Error(tr("the restore did not finish in time"));
  auto answer = reply->recv_for(kWorkerWait);
  if (!answer) return Error(tr("the restore did not finish in time"));
  return std::move(*answer);
}

// `rev-parse --verify -q <revision>` in `folder`, in the session's store too
// when `store` is given.
std::optional<std::string> resolve_rev(const fs::path& folder, const std::string& revision,
                                       const std::optional<cp::RepoPaths>& store) {
  runner::Command c = store ? cp::store_command(*store) : git::isolated_command(folder);
  // `--end-of-options` makes git read the revision as a revision even if it begins with a dash.
  c.args.insert(c.args.end(), {"rev-parse", "--verify", "-q", "--end-of-options", revision});
  Result<std::string> out = cp::run_git(c);
  if (!out || out->empty()) return std::nullopt;
  return std::string(proto::trim(*out));
}

// Compares whole path components, so "a/../b" and "/a" are refused while "a..b" passes. An empty
// name is refused as well, since it would stand for the worktree itself.
bool safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const fs::path& part : fs::path(std::string(name))) {
    if (part == "..") return false;
  }
  return true;
}

// Local wall-clock time as HH:MM. localtime_r fills a struct of this call's own, because forks can
// run on several threads at once.
std::string clock_text(std::uint64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string random_group_id() {
  return proto::Uuid::random().hex();
}

void set_session_group(vorod::DaemonState& daemon, const vorod::SessionHandle& session, const proto::Group& group) {
  {
    // The change and its broadcast share one lock, so clients are sent the info just written; the
    // lock is released before the save is asked for.
    vorod::Session::Guard core = session->lock();
    core->info.group = group;
    vorod::broadcast_session(daemon, core->info);
  }
  vorod::save_soon(daemon);
}

// Appends an entry under the session's lock. A session that has gone in the meantime is passed
// over without an error.
void push_to(vorod::DaemonState& daemon, const proto::SessionId& id, proto::ActivityKind kind) {
  if (vorod::SessionHandle s = vorod::session(daemon, id)) {
    vorod::Session::Guard core = s->lock();
    vorod::push_activity(*core, daemon, std::move(kind));
  }
}

// The point and history time of a fork without a named point.
Result<std::pair<std::string, std::uint64_t>> choose_point(const proto::SessionId& source,
                                                           const std::vector<proto::ActivityEntry>& entries) {
  if (auto current = ask_current_point(source)) {
    // The prompt may be logged a little after its point was taken, so the search reaches 5 seconds
    // past it. A point at 100000 and a prompt at 101200 give 101199; with no prompt found the time
    // is 105000.
    const std::uint64_t t = current->second + 5000;
    return std::pair{current->first, before_prompt(entries, entries.size(), t).value_or(t)};
  }
  for (std::size_t i = entries.size(); i-- > 0;) {
    auto* changes = entries[i].kind.get_if<proto::ActivityKind::Changes>();
    // Entries made by a restore are skipped, as they do not describe a turn. The newest remaining
    // entry gives its `from`, the files as they were before that turn, and the time just before
    // the turn's prompt.
    if (!changes || changes->restore) continue;
    return std::pair{changes->from, before_prompt(entries, i, entries[i].at).value_or(entries[i].at)};
  }
  return Error(tr("This agent has no restore points yet: no turn has started since Voro opened."));
}

}  // namespace

std::vector<proto::ActivityEntry> read_since(const proto::SessionId& id, std::uint64_t since) {
  std::vector<proto::ActivityEntry> out;
  for (const nlohmann::ordered_json& line : activity::read_file(id.text(), since)) {
    Result<proto::ActivityEntry> entry = proto::from_json<proto::ActivityEntry>(line);
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

// The earliest entry that names the point decides. A point that ends one turn and starts the next
// is met first as `to`, so the finished turn's answer is included. With a prompt at 1000 and a
// change from A to B at 5000, B gives 5000 and A gives 999.
std::optional<std::uint64_t> point_time(const std::vector<proto::ActivityEntry>& entries, std::string_view point) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* changes = entries[i].kind.get_if<proto::ActivityKind::Changes>();
    if (!changes) continue;
    if (changes->to == point) return entries[i].at;
    if (changes->from == point) return before_prompt(entries, i, entries[i].at).value_or(entries[i].at);
  }
  return std::nullopt;
}

std::string timeline_prompt(proto::AgentKind source_kind, const std::vector<proto::ActivityEntry>& entries,
                            std::uint64_t time, const std::optional<std::string>& instruction) {
  std::vector<std::string> prompts;
  std::optional<std::string> answer;
  std::uint32_t turns = 0;
  for (const proto::ActivityEntry& entry : entries) {
    // Stopping here relies on the entries being in time order.
    if (entry.at > time) break;
    if (auto* p = entry.kind.get_if<proto::ActivityKind::Prompt>()) prompts.push_back(p->text);
    if (auto* done = entry.kind.get_if<proto::ActivityKind::TurnDone>()) {
      ++turns;
      // A turn that ended without a message still counts, but leaves the previous answer standing.
      if (done->message) answer = done->message;
    }
  }
  const std::string moment = turns == 0 ? "before its first turn" : "after its turn " + std::to_string(turns);
  std::string out = "You will continue, in an alternative timeline, a job that another agent (" +
                    std::string(proto::label(source_kind)) + ") started. The files in this worktree are exactly as " +
                    "they were at " + clock_text(time) + ", " + moment + "; what it did after that is not here.\n";
  if (!prompts.empty()) {
    out += "\nOriginal task: " + prompts.front() + "\n";
    // At most six prompts are quoted: the first and the last five. With 8 prompts the loop starts
    // at index 3, leaving out indexes 1 and 2; with 6 or fewer it starts at 1 and leaves out none.
    const std::size_t from = prompts.size() > 6 ? prompts.size() - 5 : 1;
    for (std::size_t i = from; i < prompts.size(); ++i) out += "Following request: " + prompts[i] + "\n";
  }
  if (answer) out += "\nIts last answer up to that point:\n" + proto::clip_text(*answer, 1500) + "\n";
  // An instruction of white space alone trims to nothing and gets the default sentence, just like
  // a missing one.
  const std::string_view what = instruction ? proto::trim(*instruction) : std::string_view();
  out += "\nWhat to do now: " + (what.empty() ? std::string("continue the task from here.") : std::string(what)) +
         "\n\nCheck the state of the files before changing anything.";
  return out;
}

Status write_point_files(const fs::path& store, const fs::path& objects, const std::string& point,
                         const std::string& base, const fs::path& worktree) {
  const cp::RepoPaths repo{worktree.string(), store, objects};
  const fs::path index = cp::temporary_index(repo);
  // Removes the index on the early error returns too. It holds a reference, so it must be declared
  // after `index` to be destroyed before it.
  struct Cleanup {
    const fs::path& index;
    ~Cleanup() { cp::remove_index(index); }
  } cleanup{index};
  auto git = [&](std::vector<std::string> args) {
    runner::Command c = cp::store_command(repo);
    // Points git at the private index, so the worktree's own index stays as it was at `base` and
    // the point's differences show there as uncommitted changes.
    c.env->emplace_back("GIT_INDEX_FILE", index.string());
    c.args.insert(c.args.end(), args.begin(), args.end());
    return cp::run_git(c);
  };
  if (Result<std::string> read = git({"read-tree", point}); !read) {
    return std::move(read).error().context(tr("restore point not found"));
  }
  // Writes all files of the index over what is there, but removes nothing; files that exist only
  // at `base` are left for the diff below.
  if (Result<std::string> out = git({"checkout-index", "-a", "-f"}); !out) {
    return Error(tr("could not write the point's files")).context(out.error().text());
  }
  // `--no-renames` matters: a file renamed from a.txt to b.txt would otherwise be listed as a
  // rename, not a deletion, and a.txt would stay behind. `-z` gives the names unquoted, so unusual
  // characters survive.
  Result<std::string> gone = git({"diff", "--name-only", "-z", "--no-renames", "--diff-filter=D", base, point});
  if (!gone) return std::move(gone).error();
  for (const std::string& name : cp::split_nul(*gone)) {
    if (safe_name(name)) cp::remove_with_empty_parents(worktree, name);
  }
  return {};
}

Result<proto::SessionId> fork_session(const vorod::StateHandle& daemon, const proto::SessionId& source_id,
                                      const std::optional<std::string>& point, const proto::AgentSpec& agent,
                                      const std::optional<std::string>& instruction,
                                      const std::optional<proto::SessionId>& parent_given) {
  if (agent.kind == proto::AgentKind::Shell || agent.kind == proto::AgentKind::Custom) {
    return Error(tr("an alternative timeline needs a coding agent"));
  }
  // A point reaches git as a revision: only a full commit id is one.
  if (point && !git::full_commit_id(*point)) return Error(tr("that restore point no longer exists"));
  vorod::SessionHandle source = vorod::session(*daemon, source_id);
  if (!source) return Error(i18n::translate("the agent no longer exists"));
  const proto::SessionInfo info = source->info();
  // Without a given parent the new line becomes a sibling of its source, and the spawn limits are
  // checked against that same parent.
  const std::optional<proto::SessionId> parent = parent_given ? parent_given : info.parent;
  if (parent) {
    if (Status allowed = vorod::check_spawn_limits(*daemon, *parent); !allowed) return std::move(allowed).error();
  }
  const std::string no_repo = tr("This agent has no restore points: the folder is not a git repository.");
  Result<fs::path> objects = cp::common_objects_dir(info.cwd);
  if (!objects) return std::move(objects).error().context(no_repo);
  const std::vector<proto::ActivityEntry> entries = read_since(source_id, 0);

  std::string p;
  std::uint64_t t = 0;
  if (point) {
    p = *point;
    // A point the history does not name gets the present time, so the prompt then covers the whole
    // history.
    t = point_time(entries, p).value_or(times::now_ms());
  } else {
    Result<std::pair<std::string, std::uint64_t>> chosen = choose_point(source_id, entries);
    if (!chosen) return std::move(chosen).error();
    std::tie(p, t) = *chosen;
  }
  const fs::path store = cp::store_dir(source_id);
  const cp::RepoPaths in_store{info.cwd.string(), store, *objects};
  // `^{commit}` makes git look the object up and check that it is a commit; a full id alone would
  // resolve even if the object were missing.
  if (!resolve_rev(info.cwd, p + "^{commit}", in_store)) return Error(tr("that restore point no longer exists"));
  std::optional<std::string> base;
  if (std::optional<std::string> first = resolve_rev(info.cwd, p + "^", in_store)) {
    // The parent serves as base only if the repository finds it without the private store, because
    // the new branch has to start from a commit the repository itself can reach. Otherwise HEAD is
    // the base, and write_point_files makes up the difference.
    if (resolve_rev(info.cwd, *first + "^{commit}", std::nullopt)) base = *first;
  }
  if (!base) base = resolve_rev(info.cwd, "HEAD", std::nullopt);
  if (!base) return Error(no_repo);

  const std::string name = info.display_name() + " · " + std::string(proto::label(agent.kind));
  const std::string seed = proto::first_line(info.display_name(), 50) + " alt";
  Result<proto::Worktree> wt = worktree::create(info.cwd, std::nullopt, seed, *base);
  if (!wt) return std::move(wt).error();
  // The worktree goes before the branch, since git refuses to delete a branch that is still
  // checked out. The removal hook may be unset and runs only when the removal succeeded.
  auto undo_worktree = [&] {
    if (git::worktree_remove(*wt, true)) {
      if (const auto& gone = vorod::life::points().worktree_removed) gone(wt->path);
    }
    git::delete_branch(wt->repo, wt->branch);
  };
  // The files must be in place before the session starts, as its first prompt tells the agent that
  // they match the point.
  if (Status wrote = write_point_files(store, *objects, p, *base, wt->path); !wrote) {
    undo_worktree();
    return std::move(wrote).error();
  }
  // The source's group is reused when it has one, so further forks gather in the same group;
  // otherwise the source joins a new one here.
  proto::Group group = info.group ? *info.group : proto::Group{random_group_id(), proto::GroupKind::Compare};
  if (!info.group) set_session_group(*daemon, source, group);

  proto::CreateRequest request;
  request.agent = agent;
  request.cwd = wt->repo;
  request.prompt = timeline_prompt(info.agent.kind, entries, t, instruction);
  request.name = name;
  request.group = group;
  request.cols = info.cols;
  request.rows = info.rows;
  request.parent = parent;
  Result<vorod::SessionHandle> started = vorod::start_session(daemon, std::move(request), *wt, proto::Typist::Voro{});
  if (!started) {
    undo_worktree();
    return std::move(started).error();
  }
  const proto::SessionId into = (*started)->id();
  // Both sessions get the same entry. keep_line depends on the copy in the new line, the only link
  // it follows back to the source.
  const proto::ActivityKind::Forked forked{source_id, into, p, t};
  push_to(*daemon, source_id, forked);
  push_to(*daemon, into, forked);
  vorod::log(source_id.short_id() + " forked into " + into.short_id() + " from " + p.substr(0, 10));
  return into;
}

Result<std::pair<proto::SessionId, std::uint32_t>> keep_line(const vorod::StateHandle& daemon,
                                                             const proto::SessionId& line_id) {
  vorod::SessionHandle line = vorod::session(*daemon, line_id);
  if (!line) return Error(tr("that line no longer exists"));
  const proto::SessionInfo info = line->info();
  if (!info.worktree) return Error(tr("that line is not in its own worktree"));
  std::optional<proto::SessionId> source_id;
  for (const proto::ActivityEntry& entry : read_since(line_id, info.created_at)) {
    auto* forked = entry.kind.get_if<proto::ActivityKind::Forked>();
    // A line that was itself forked also holds entries naming other sessions as `into`; only the
    // one naming this line tells where it came from.
    if (forked && forked->into == line_id) {
      source_id = forked->from;
      break;
    }
  }
  if (!source_id) return Error(tr("that line did not come from a fork"));
  vorod::SessionHandle source = vorod::session(*daemon, *source_id);
  if (!source) return Error(tr("the original agent no longer exists"));
  const proto::SessionInfo from = source->info();
  if (from.worktree) {
    return Error(tr("%{name} has its own worktree: choose the line through the duel", {{"name", from.display_name()}}));
  }
  // Neither side may be in a turn, since its agent could be changing files while they are recorded
  // or overwritten.
  for (const proto::SessionInfo* busy : {&from, &info}) {
    if (busy->status == proto::Status::Working) {
      return Error(tr("%{name} is in the middle of a turn; wait for it to finish", {{"name", busy->display_name()}}));
    }
  }
  // What the keep overwrites can come back: the source's files as they are now.
  Result<std::string> safety = take_point_now(*source_id, from.cwd);
  if (!safety) return std::move(safety).error();
  // Noted before anything is overwritten, so the point's id can be found in the source's activity
  // even if a later step fails.
  push_to(*daemon, *source_id,
          proto::ActivityKind::Note{tr("Restore point before keeping a line: %{point}", {{"point", *safety}})});
  // Records the line's folder as it is now, so work the agent did not commit is kept as well.
  Result<std::string> kept = take_point_now(line_id, info.cwd);
  if (!kept) return std::move(kept).error();
  // The commit was taken for the line, so it is read from the line's store, while the folder and
  // the owner are the source's.
  Result<std::uint32_t> files = restore_point_into(from.cwd, *kept, cp::store_dir(line_id), *source_id);
  if (!files) return std::move(files).error();
  // Comes after the restore has succeeded: a failure in any earlier step returns with the line
  // still there to be kept again.
  if (Status removed = vorod::remove_session(daemon, line_id, vorod::RemoveMode::Forced); !removed) {
    return std::move(removed).error();
  }
  push_to(*daemon, *source_id,
          proto::ActivityKind::Note{tr("Kept the files of the %{agent} line",
                                       {{"agent", std::string(proto::label(info.agent.kind))}})});
  vorod::log(source_id->short_id() + " adopted the line " + line_id.short_id() + " (" + std::to_string(*files) +
             " files)");
  return std::pair{*source_id, *files};
}

}  // namespace timeline
