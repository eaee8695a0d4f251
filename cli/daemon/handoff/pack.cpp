// Packing a session: the work-in-progress commit is written through a
// private index in a private temporary folder, so the project's index and
// working tree are never touched; the commit lands in the project's object
// store, referenced only while the bundle is written.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli/daemon/chat/locate.h"
#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/handoff/handoff.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_adopt.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace vorod::handoff {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr std::string_view kWipMessage = "voro: work in progress carried to another machine";

// The text git gives for a failure: the first argument names the step.
std::string step_of(const std::vector<std::string>& args) { return args.empty() ? std::string() : args.front(); }

// A missing file arrives as a successful read with no content; it becomes an ENOENT error here, so
// callers have a single failure to test.
Result<std::string> read_file(const fs::path& path) {
  Result<std::optional<std::string>> bytes = versioned::read_bytes(path);
  if (!bytes) return std::move(bytes).error();
  if (!*bytes) return errno_error(path.string(), ENOENT);
  return std::move(**bytes);
}

// `folder` relative to `root` when `root` is a whole-component prefix of it.
fs::path relative_in(const fs::path& folder, const fs::path& root) {
  // Compares whole components: with root "/p/app", the folder "/p/app/src/x" gives "src/x", while
  // "/p/app2" differs at the third component and gives an empty path. The root itself gives an
  // empty path too, so the result cannot tell the two cases apart.
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *r) return {};
  }
  fs::path rel;
  for (; f != folder.end(); ++f) {
    if (!f->empty()) rel /= *f;
  }
  return rel;
}

std::string size_text(std::uint64_t bytes) {
  // The largest 64-bit size prints as "17592186044416.0 MiB", 20 characters, so the buffer is wide
  // enough for every input.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

// The limit itself still passes: 251658240 bytes is accepted, one more is refused. pack applies
// this to the bundle file first and to the whole package at the end.
Status check_size(std::uint64_t bytes) {
  if (bytes > kMaxPackage) return Error(tr("the work is too large to carry (%{size})", {{"size", size_text(bytes)}}));
  return {};
}

// The work-in-progress tree: HEAD, the tracked changes, and the untracked
// files a restore point takes; `left_out` gets the untracked files it leaves.
Result<std::string> wip_tree(const fs::path& root, const fs::path& index, std::vector<std::string>& left_out) {
  // Sends every index step below to the private file. A git call here without this environment
  // would read or change the project's real index.
  const std::vector<std::pair<std::string, std::string>> env = {{"GIT_INDEX_FILE", index.string()}};
  // Has to come first: "add -u" only updates paths the index already knows, so on an empty index
  // it would record nothing and the tree would lose the tracked files.
  VORO_TRY_STATUS(git(root, {"read-tree", "HEAD"}, env));
  VORO_TRY_STATUS(git(root, {"add", "-u"}, env));
  Result<fs::path> objects = checkpoint::common_objects_dir(root);
  if (!objects) return std::move(objects).error();
  // The store is the project's own object folder: the commit must be there
  // for the bundle.
  const checkpoint::RepoPaths repo{root.string(), *objects, *objects};
  checkpoint::Untracked untracked = checkpoint::collect_untracked(root);
  if (!untracked.files.empty()) VORO_TRY_STATUS(checkpoint::add_untracked(repo, index, untracked.files));
  // What is still untracked against the private index is what stayed out.
  Result<std::string> rest = git(root, {"ls-files", "--others", "--exclude-standard", "-z"}, env);
  // A failed listing does not stop the pack; the briefing just names no files left behind.
  if (rest) left_out = checkpoint::split_nul(*rest);
  for (std::string& name : left_out) name = utf8::sanitize(name);
  // Writes the private index as a tree object and returns its id, which pack turns into a commit.
  return git(root, {"write-tree"}, env);
}

// On a detached HEAD git exits with an error, which here means no branch; pack then bundles only
// its temporary ref.
std::optional<std::string> branch_of(const fs::path& root) {
  Result<std::string> b = git(root, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (!b || b->empty()) return std::nullopt;
  return *b;
}

}  // namespace

// Each caller gets text: the output passes through sanitize and trim, so this suits ids, paths and
// lists but not binary data. A nonzero exit code is an error too, which branch_of relies on.
Result<std::string> git(const fs::path& dir, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& envs) {
  runner::Command c = git::isolated_command(dir);
  c.args.insert(c.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : envs) c.env->emplace_back(name, value);
  Result<runner::Finished> done = runner::run(c);
  if (!done) return std::move(done).error().context(tr("git not found"));
  if (done->code != 0) {
    return Error(tr("git %{command}: %{error}",
                    {{"command", step_of(args)}, {"error", std::string(proto::trim(utf8::sanitize(done->err)))}}));
  }
  return std::string(proto::trim(utf8::sanitize(done->out)));
}

Result<TempFolder> TempFolder::make() {
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real folder name. The folder is created for the current user only.
  std::string pattern = (fs::temp_directory_path() / "voro-handoff-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return errno_error(pattern, errno);
  return TempFolder(fs::path(pattern));
}

TempFolder::~TempFolder() {
  // A moved-from object has an empty path, so only the final owner removes the folder. The error
  // code overload keeps a failed removal from throwing out of the destructor.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string briefing(proto::AgentKind kind, const std::vector<proto::ActivityEntry>& activity,
                     const std::vector<std::string>& left_out) {
  std::vector<std::string> prompts;
  std::optional<std::string> answer;
  std::size_t turns = 0;
  for (const proto::ActivityEntry& e : activity) {
    if (auto* p = e.kind.get_if<proto::ActivityKind::Prompt>()) prompts.push_back(p->text);
    if (auto* t = e.kind.get_if<proto::ActivityKind::TurnDone>()) {
      ++turns;
      // Later turns overwrite earlier ones, so the last message wins; a turn without a message
      // counts but keeps the previous answer.
      if (t->message) answer = *t->message;
    }
  }
  std::string out = tr("You are continuing, on this machine, a job that an agent (%{agent}) was doing on another. "
                       "The files are as it left them, with what was not committed as uncommitted changes. It took "
                       "%{turns} turn(s).",
                       {{"agent", proto::label(kind)}, {"turns", turns}}) +
                    "\n";
  if (!prompts.empty()) {
    out += "\n" + tr("What was asked:") + "\n";
    // Shows the last five prompts: with 8, `i` starts at 3. The size test comes first because the
    // unsigned subtraction would wrap around with fewer than five.
    for (std::size_t i = prompts.size() > 5 ? prompts.size() - 5 : 0; i < prompts.size(); ++i) {
      out += "- " + proto::truncate(prompts[i], 600) + "\n";
    }
  }
  if (answer) out += "\n" + tr("Its last answer:") + "\n" + proto::truncate(*answer, 1500) + "\n";
  if (!left_out.empty()) {
    out += "\n" + tr("These untracked files stayed on the other machine (secrets, very large or unreadable names):") +
           "\n";
    for (std::size_t i = 0; i < left_out.size() && i < kLeftOutNamed; ++i) out += "- " + left_out[i] + "\n";
    // With 23 files left out, 20 are named and this line adds "and 3 more".
    if (left_out.size() > kLeftOutNamed) {
      out += tr("- and %{n} more", {{"n", left_out.size() - kLeftOutNamed}}) + "\n";
    }
  }
  out += "\n" + tr("Check the state (git status, git diff) and carry on from where it stopped.");
  return out;
}

// Runs in stages: refuse early if the session, folder, repository or first commit is missing,
// write the uncommitted work as a commit, bundle it, then add the conversation and the briefing.
// An error at any stage returns no package, and `temp` removes the private index and the bundle
// file on every way out.
Result<::handoff::Package> pack(const StateHandle& state, const proto::SessionId& id) {
  SessionHandle s = session(*state, id);
  if (!s) return Error(tr("that session does not exist here"));
  const proto::SessionInfo info = s->info();
  const fs::path folder = info.cwd;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Error(tr("the folder %{path} no longer exists", {{"path", paths::tildify(folder)}}));
  }
  Result<std::string> top = git(folder, {"rev-parse", "--show-toplevel"});
  if (!top) {
    return std::move(top).error().context(
        tr("the folder is not a git repository: only git carries work from one machine to another"));
  }
  const fs::path root = *top;
  // Both the private index and the new commit's parent are taken from HEAD, so a repository
  // without commits is refused here with a clear message.
  if (Result<std::string> head = git(root, {"rev-parse", "--verify", "HEAD"}); !head) {
    return std::move(head).error().context(tr("the repository needs at least one commit"));
  }

  ::handoff::Package package;
  // git prints the top level resolved; the folder must be too for the prefix.
  package.rel = relative_in(fs::weakly_canonical(folder, ec), root);
  package.branch = branch_of(root);

  Result<TempFolder> temp = TempFolder::make();
  if (!temp) return std::move(temp).error();
  std::vector<std::string> left_out;
  Result<std::string> tree = wip_tree(root, temp->path() / "index", left_out);
  if (!tree) return std::move(tree).error();
  // Author and committer are both set through the environment, so the commit works even where git
  // has no user name configured.
  std::vector<std::pair<std::string, std::string>> identity;
  for (const char* who : {"AUTHOR", "COMMITTER"}) {
    identity.emplace_back(std::string("GIT_") + who + "_NAME", std::string(checkpoint::kAuthorName));
    identity.emplace_back(std::string("GIT_") + who + "_EMAIL", std::string(checkpoint::kAuthorEmail));
  }
  // commit-tree only stores an object with HEAD as its parent; unlike "git commit" it moves no
  // branch and leaves the index alone.
  Result<std::string> wip = git(root, {"commit-tree", *tree, "-p", "HEAD", "-m", std::string(kWipMessage)}, identity);
  if (!wip) return std::move(wip).error();
  package.wip = *wip;

  // A bundle records refs, so the bare commit needs a name for a moment. Part of its own id goes
  // into the name, which keeps packs of different commits apart.
  const std::string ref = "refs/voro/handoff/" + package.wip.substr(0, 12);
  VORO_TRY_STATUS(git(root, {"update-ref", ref, package.wip}));
  const fs::path bundle_file = temp->path() / "bundle";
  std::vector<std::string> bundle_args = {"bundle", "create", bundle_file.string(), ref};
  // The branch's commits already come along as ancestors of the new commit; naming the branch also
  // records its ref in the bundle.
  if (package.branch) bundle_args.push_back("refs/heads/" + *package.branch);
  // The result is tested only after the temporary ref is deleted, so a failed bundle does not
  // leave the ref in the project.
  Result<std::string> bundled = git(root, bundle_args);
  (void)git(root, {"update-ref", "-d", ref});
  if (!bundled) return std::move(bundled).error();

  struct stat st {};
  if (::stat(bundle_file.c_str(), &st) != 0) return errno_error(bundle_file.string(), errno);
  // Checked from the file size, before the bundle is read into memory.
  VORO_TRY_STATUS(check_size(static_cast<std::uint64_t>(st.st_size)));
  Result<std::string> bytes = read_file(bundle_file);
  if (!bytes) return std::move(bytes).error();
  package.bundle.assign(bytes->begin(), bytes->end());

  package.agent_session = info.agent_session;
  // Without a recorded conversation id, a Claude session falls back to the one derived from the
  // session's own id.
  if (!package.agent_session && info.agent.kind == proto::AgentKind::Claude) package.agent_session = launch::session_uuid(id);
  if (info.agent.kind == proto::AgentKind::Claude && package.agent_session) {
    std::optional<chat::Located> located = chat::locate(*state, id);
    fs::path file = located ? located->path
                            : chat::claude_transcript(paths::home_dir(), folder, *package.agent_session);
    // An unreadable conversation is not an error: the package goes without a transcript and the
    // briefing still tells what was asked.
    if (Result<std::string> conversation = read_file(file)) {
      package.transcript.emplace(conversation->begin(), conversation->end());
    }
  }

  package.name = info.display_name();
  package.repo_name = root.has_filename() ? utf8::sanitize(root.filename().native()) : "projeto";
  package.agent = info.agent;
  package.old_root = root;
  package.briefing = briefing(info.agent.kind, load_activity(id), left_out);
  // The parts can pass alone and fail together: a 200 MiB bundle with a 50 MiB transcript is over
  // the 240 MiB limit.
  const std::uint64_t total = package.bundle.size() + (package.transcript ? package.transcript->size() : 0) +
                              package.briefing.size();
  VORO_TRY_STATUS(check_size(total));
  if (!left_out.empty()) {
    log(package.name + ": " + std::to_string(left_out.size()) + " untracked file(s) left out of the package");
  }
  return package;
}

}  // namespace vorod::handoff
