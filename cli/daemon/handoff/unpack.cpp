// Unpacking a package from another machine. Every field that becomes a path,
// a ref or a file name is checked first; a local branch the package would
// overwrite keeps its commits under refs/voro/backup/ when it has some the
// package lacks.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "cli/daemon/chat/locate.h"
#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/handoff/handoff.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_run.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::handoff {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// How often resume_carried looks at its placeholder session, and below it when it gives up: 10 s
// of looks 100 ms apart is about a hundred.
constexpr auto kReadyPeriod = std::chrono::milliseconds(100);
constexpr auto kReadyLimit = std::chrono::seconds(10);

Error invalid(std::string_view field) { return Error(tr("not a valid package: %{field}", {{"field", field}})); }

// True for a name that adds exactly one level to a path. default_target appends repo_name to a
// folder under the home, so "../x" or "a/b" would land elsewhere, and a NUL would cut the name
// short in system calls.
bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// An empty path passes and stands for the top of the target. Parts are compared whole, so "..a/b"
// passes while "a/../b" is refused although it stays inside. This looks at the text alone; links
// are resolved in unpack once the tree is on disk.
bool safe_relative(const fs::path& rel) {
  if (rel.empty()) return true;
  if (rel.is_absolute() || rel.native().find('\0') != std::string::npos) return false;
  for (const fs::path& part : rel) {
    if (part == "..") return false;
  }
  return true;
}

// Letters, digits, "-" and "_", 1 to 80 bytes. With no dot or slash the id cannot change the
// folder of the transcript path built from it.
bool id_text(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// git's own rule for branch names, asked outside any repository so that
// "@{-1}" and the like cannot stand for another branch.
bool valid_branch(const std::string& branch) {
  // A leading "-" would be read by git as an option, and a NUL would end the argument early.
  if (branch.empty() || branch.front() == '-' || branch.find('\0') != std::string::npos) return false;
  // With --branch git prints the name it resolved, so the comparison below holds when nothing was
  // expanded on the way.
  Result<std::string> checked = git("/", {"check-ref-format", "--branch", branch});
  return checked && *checked == branch;
}

// Whether a byte next to a match continues a file name, for replace_root. Bytes from 0x80 up
// belong to multi-byte UTF-8 characters and count as such. "/" is left out, so that paths below
// the old root still match.
bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '+' || c == '@' || c == '%' || c == '=' || c == ',';
}

Status write_private(const fs::path& file, std::string_view text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Error(ec.message()).context(file.parent_path().string());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return errno_error(file.string(), errno);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so a full disk may show only in the check that
  // follows.
  out.close();
  if (!out) return errno_error(file.string(), errno);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  return {};
}

// The folder the work goes to: created and made a repository when missing,
// else the top of a repository with a clean working tree.
Status prepare_target(const fs::path& target) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one counts as existing and goes on to the
  // repository checks.
  if (!fs::exists(fs::symlink_status(target, ec))) {
    fs::create_directories(target, ec);
    if (ec) return Error(ec.message()).context(target.string());
    VORO_TRY_STATUS(git(target, {"init", "-q"}));
    return {};
  }
  const std::string shown = paths::tildify(target);
  // git prints this path with links resolved, which is why the target is resolved too before they
  // are compared. For a target ~/w/sub inside the repository ~/w the two differ and the target is
  // refused.
  Result<std::string> top = git(target, {"rev-parse", "--show-toplevel"});
  if (!top) return std::move(top).error().context(tr("%{path} already exists and is not a git repository", {{"path", shown}}));
  // A folder inside another repository would have that one's branch
  // switched under it.
  if (fs::path(*top) != fs::weakly_canonical(target, ec)) {
    return Error(tr("it lies inside the repository %{top}", {{"top", paths::tildify(*top)}}))
        .context(tr("%{path} already exists and is not a git repository", {{"path", shown}}));
  }
  // By default this lists untracked files as well, so one of those is enough to refuse the folder.
  // The forced checkout and read-tree in lay_out_work rely on nothing uncommitted being there.
  Result<std::string> status = git(target, {"status", "--porcelain"});
  if (!status) return std::move(status).error();
  if (!status->empty()) {
    return Error(tr("%{path} has uncommitted changes: pick another folder or clean this one", {{"path", shown}}));
  }
  return {};
}

// Keeps a local branch's commits that `wip` does not hold before the
// package's branch replaces it.
Status keep_local_commits(const fs::path& target, const std::string& branch, const std::string& wip) {
  // With -q a missing branch is a silent failure, which here means there is nothing to keep.
  Result<std::string> local = git(target, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
  if (!local || local->empty()) return {};
  // Asks for one commit reachable from the local branch but not from `wip`; no output means the
  // package holds them all. The objects of `wip` must already be in the repository.
  Result<std::string> extra = git(target, {"rev-list", "-n", "1", *local, "--not", wip});
  if (!extra) return std::move(extra).error();
  if (extra->empty()) return {};
  // The time in the name keeps a later unpacking from replacing an earlier backup.
  const std::string backup = "refs/voro/backup/" + branch + "/" + std::to_string(times::now_ms());
  VORO_TRY_STATUS(git(target, {"update-ref", backup, *local}));
  log("carried branch " + branch + " replaces local commits; kept as " + backup);
  return {};
}

// Leaves HEAD on the package's branch, or detached at the parent of `wip`, with the tree of `wip`
// in the working folder as uncommitted changes. `wip` itself never becomes HEAD.
Status lay_out_work(const fs::path& target, const ::handoff::Package& package) {
  // The bundle must hold the commit under this same name, since the fetch below asks for it.
  const std::string ref = "refs/voro/handoff/" + package.wip.substr(0, 12);
  Result<TempFolder> temp = TempFolder::make();
  if (!temp) return std::move(temp).error();
  const fs::path bundle = temp->path() / "bundle";
  VORO_TRY_STATUS(write_private(
      bundle, std::string_view(reinterpret_cast<const char*>(package.bundle.data()), package.bundle.size())));
  VORO_TRY_STATUS(git(target, {"fetch", "-q", "--update-head-ok", bundle.string(), "+" + ref + ":" + ref}));
  if (package.branch) {
    const std::string heads = "refs/heads/" + *package.branch;
    // Sits between the two fetches: the first brought in `wip` to compare with, the second
    // overwrites the local branch.
    VORO_TRY_STATUS(keep_local_commits(target, *package.branch, package.wip));
    // git refuses to fetch into the current branch without --update-head-ok, and that may be this
    // one, even in a repository just initialised. The index and files then lag behind the branch
    // until the forced checkout.
    VORO_TRY_STATUS(git(target, {"fetch", "-q", "--update-head-ok", bundle.string(), "+" + heads + ":" + heads}));
    VORO_TRY_STATUS(git(target, {"checkout", "-q", "-f", *package.branch, "--"}));
  } else {
    VORO_TRY_STATUS(git(target, {"checkout", "-q", "-f", "--detach", package.wip + "^", "--"}));
  }
  // Makes index and files match `wip`, removing tracked files it lacks, while HEAD stays put.
  VORO_TRY_STATUS(git(target, {"read-tree", "-u", "--reset", package.wip}));
  // Takes the index back to HEAD but leaves the files: edits show as unstaged, and files new in
  // `wip` as untracked.
  VORO_TRY_STATUS(git(target, {"reset", "-q"}));
  (void)git(target, {"update-ref", "-d", ref});
  return {};
}

proto::CreateRequest carried_request(const ::handoff::Package& package, const fs::path& folder) {
  proto::CreateRequest request;
  request.agent = package.agent;
  request.cwd = folder;
  request.name = package.name;
  request.cols = 120;
  request.rows = 40;
  return request;
}

Result<proto::SessionId> start_carried(const StateHandle& state, const ::handoff::Package& package,
                                       const fs::path& folder) {
  proto::CreateRequest request = carried_request(package, folder);
  const proto::AgentKind kind = package.agent.kind;
  // The briefing opens the new conversation; a shell or custom command starts without it.
  if (kind != proto::AgentKind::Shell && kind != proto::AgentKind::Custom) request.prompt = package.briefing;
  Result<SessionHandle> created = create_session(state, std::move(request), proto::Typist{proto::Typist::Voro{}});
  if (!created) return std::move(created).error();
  return (*created)->id();
}

// Under the session's lock: the carried agent and conversation replace the
// placeholder's, and every client hears of it.
void adopt_agent(const SessionHandle& s, DaemonState& state, const proto::AgentSpec& agent,
                 const std::optional<std::string>& agent_session) {
  {
    // The inner block ends the lock before save_soon is called.
    auto core = s->lock();
    core->info.agent = agent;
    core->info.agent_session = agent_session;
    broadcast_session(state, core->info);
  }
  save_soon(state);
}

// A placeholder that ends at once takes the carried agent and resumes its
// conversation, which Claude Code then finds in the new folder.
Result<proto::SessionId> resume_carried(const StateHandle& state, const ::handoff::Package& package,
                                        const fs::path& folder) {
  proto::CreateRequest request = carried_request(package, folder);
  // Clears the whole spec, so that none of the carried agent's settings reach the placeholder.
  request.agent = proto::AgentSpec{};
  // A login shell would wait for input; the command "true" ends at once.
  request.agent.kind = proto::AgentKind::Custom;
  request.agent.command = "true";
  Result<SessionHandle> created = create_session(state, std::move(request), proto::Typist{proto::Typist::Voro{}});
  if (!created) return std::move(created).error();
  const SessionHandle s = *created;
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  // The pid is gone once the command has ended, and the session can then be resumed.
  while (s->info().pid) {
    if (std::chrono::steady_clock::now() >= deadline) return Error(tr("the new session was not ready to resume"));
    std::this_thread::sleep_for(kReadyPeriod);
  }
  // Must come before resume_session, which would otherwise find the placeholder's command in the
  // session.
  adopt_agent(s, *state, package.agent, package.agent_session);
  VORO_TRY_STATUS(resume_session(s, state));
  return s->id();
}

}  // namespace

// Names the first field that fails. unpack calls it before touching the disk, and later steps lean
// on it: lay_out_work puts `wip` and the branch into git arguments as they are.
Status check_package(const ::handoff::Package& package) {
  if (!plain_component(package.repo_name)) return invalid("repo_name");
  if (!safe_relative(package.rel)) return invalid("rel");
  if (package.agent_session && !id_text(*package.agent_session)) return invalid("agent_session");
  if (!git::full_commit_id(package.wip)) return invalid("wip");
  if (package.branch && !valid_branch(*package.branch)) return invalid("branch");
  // An empty or relative old root would match inside any text of the conversation.
  if (package.transcript && !package.old_root.is_absolute()) return invalid("old_root");
  return {};
}

// `from` marks the end of what has been copied or replaced. With old root "/p/app" and new root
// "/q/x", "/p/app/src" becomes "/q/x/src", while "/p/app2" stays.
std::string replace_root(std::string_view text, std::string_view old_root, std::string_view new_root) {
  if (old_root.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(old_root); at != std::string_view::npos; at = text.find(old_root, at + 1)) {
    // The search moves on by one byte, so it can find a match inside a stretch just replaced:
    // "/a/a" in "/a/a/a" is found at 0 and again at 2, and the second is passed over.
    if (at < from) continue;
    const std::size_t end = at + old_root.size();
    if (end < text.size() && name_char(static_cast<unsigned char>(text[end]))) continue;
    // Nor the tail of a longer path: "/home/p/app" does not hold "/p/app".
    if (at > 0 && name_char(static_cast<unsigned char>(text[at - 1]))) continue;
    out.append(text.substr(from, at - from));
    out.append(new_root);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

fs::path default_target(std::string_view repo_name) { return paths::home_dir() / "projects" / std::string(repo_name); }

Result<std::pair<proto::SessionId, fs::path>> unpack(const StateHandle& state, const ::handoff::Package& package,
                                                     const std::optional<fs::path>& target_arg) {
  VORO_TRY_STATUS(check_package(package));
  fs::path target = target_arg ? expand_tilde(*target_arg) : default_target(package.repo_name);
  // A relative target is taken from the home folder, not from the daemon's working directory.
  if (target.is_relative()) target = paths::home_dir() / target;
  target = target.lexically_normal();
  VORO_TRY_STATUS(prepare_target(target));
  VORO_TRY_STATUS(lay_out_work(target, package));

  std::error_code ec;
  const fs::path top = fs::weakly_canonical(target, ec);
  // Joining an empty `rel` would leave a trailing slash on the path.
  fs::path folder = package.rel.empty() ? target : target / package.rel;
  // The carried tree may hold a link that takes `rel` out of the target.
  const fs::path real = fs::weakly_canonical(folder, ec);
  // The slash keeps a sibling out: "/w/app2" starts with "/w/app" but not with "/w/app/".
  const std::string inside = top.native() + "/";
  if (ec || (real != top && real.native().rfind(inside, 0) != 0)) return invalid("rel");
  // Comes after the check because creating folders follows links. `rel` may be missing from the
  // tree, as git does not store empty folders.
  fs::create_directories(folder, ec);
  if (ec) return Error(ec.message()).context(folder.string());

  // Replaced in both branches below.
  Result<proto::SessionId> id = Error("");
  // Resuming needs all three; otherwise a new session starts from the briefing.
  if (package.agent.kind == proto::AgentKind::Claude && package.transcript && package.agent_session) {
    const std::string conversation = utf8::sanitize(
        std::string_view(reinterpret_cast<const char*>(package.transcript->data()), package.transcript->size()));
    // The roots go through the same sanitizing as the text, so that a root changed by it still
    // matches.
    const std::string moved =
        replace_root(conversation, utf8::sanitize(package.old_root.native()), utf8::sanitize(target.native()));
    // Written before the session resumes, and filed under `folder` rather than `target`, since
    // that is where the agent runs.
    VORO_TRY_STATUS(write_private(chat::claude_transcript(paths::home_dir(), folder, *package.agent_session), moved));
    id = resume_carried(state, package, folder);
  } else {
    id = start_carried(state, package, folder);
  }
  if (!id) return std::move(id).error();
  return std::pair{*id, folder};
}

}  // namespace vorod::handoff
