/*
 * Turns the work in an agent's worktree into a pull request. open_pull_request() takes a snapshot
 * of the session, commits the work, looks at what the branch adds, pushes it, and hands a title
 * and body to gh. The order matters: the checks on the branch need the commit, and they come
 * before the push because pushed work has left the machine. The push and gh go through
 * run_with_login_env(), which gives them the user's login environment with prompts turned off and
 * collects both output streams.
 */
#include "cli/daemon/finish/ship.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "cli/daemon/finish/finish.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/git.h"
#include "core/git_work.h"
#include "core/i18n.h"
#include "core/memory/guards.h"
#include "core/memory/secret_spans.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/unique_fd.h"

namespace finish {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

std::string trimmed(std::string_view bytes) { return std::string(proto::trim(text::lossy_utf8(bytes))); }

// write() may take only part of the text, so the rest is offered again; a call that a signal
// interrupted before any byte went is repeated.
void write_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went away: the exit status tells
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads both streams to their end together, so that neither pipe fills up.
void drain(int out, int err, std::string& out_text, std::string& err_text) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {&out_text, &err_text};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // poll() passes over negative descriptors, so a stream that ended is set to -1 and open
      // counts the ones left. Any event leads to a read, not only POLLIN: a closed pipe may report
      // POLLHUP alone, and read() then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
}

// The two variables are left out of the copy and then added with fixed values, so each name occurs
// once. They make git and gh fail instead of asking a question that nobody at a daemon could
// answer.
runner::Env environment_of(const std::map<std::string, std::string>& login_env) {
  runner::Env env;
  for (const auto& [name, value] : login_env) {
    if (name != "GIT_TERMINAL_PROMPT" && name != "GH_PROMPT_DISABLED") env.emplace_back(name, value);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GH_PROMPT_DISABLED", "1");
  return env;
}

std::string login_path(const std::map<std::string, std::string>& login_env) {
  auto it = login_env.find("PATH");
  return it == login_env.end() ? std::string() : it->second;
}

// The snapshot a description is written from: the session and the prompts
// and last answer its activity ring keeps.
struct AgentSnapshot {
  proto::SessionInfo info;
  std::vector<std::string> prompts;
  std::optional<std::string> last_answer;
};

AgentSnapshot snapshot_of(const vorod::SessionHandle& session) {
  AgentSnapshot snap{session->info(), {}, std::nullopt};
  for (const proto::ActivityEntry& entry : session->activity()) {
    if (auto* p = entry.kind.get_if<proto::ActivityKind::Prompt>()) snap.prompts.push_back(p->text);
    // A later answer replaces an earlier one, and a turn that ended without a message leaves the
    // one before it in place.
    if (auto* t = entry.kind.get_if<proto::ActivityKind::TurnDone>(); t && t->message) snap.last_answer = t->message;
  }
  return snap;
}

// Prefers the name, unlike task_line(), which starts with the prompt. The result is the pull
// request's title and also the line of the commit made before the push.
std::string title_of(const AgentSnapshot& snap) {
  const proto::SessionInfo& info = snap.info;
  std::string source;
  if (info.name && !proto::trim(*info.name).empty()) {
    source = *info.name;
  } else if (info.prompt) {
    source = *info.prompt;
  } else if (!snap.prompts.empty()) {
    source = snap.prompts.front();
  } else {
    source = info.display_name();
  }
  return proto::first_line(source, 72);
}

void note_opened(vorod::DaemonState& daemon, const vorod::SessionHandle& session, const std::string& branch,
                 const std::string& url) {
  proto::SessionInfo info = session->info();
  vorod::log("PR of " + info.display_name() + " (" + branch + "): " + url);
  {
    // The session's lock covers only the note in its activity; the event is queued after it is
    // released.
    vorod::Session::Guard core = session->lock();
    vorod::push_activity(*core, daemon, proto::ActivityKind::Note{tr("PR opened: %{url}", {{"url", url}})});
  }
  automation::Event event = events::session_event(automation::Trigger::PrOpened, info);
  event.detail = url;
  events::enqueue(std::move(event));
}

}  // namespace

// Without input the runner does the whole job; with input the streams are connected and read here.
// The code is -1 when there is no exit status, as after a signal, so callers need only compare it
// with 0.
Result<Ran> run_with_login_env(const std::map<std::string, std::string>& login_env, runner::Command command,
                               const std::optional<std::string>& input) {
  command.env = environment_of(login_env);
  auto cannot_run = [&](Error cause) {
    return Error(tr("Could not run %{cmd}", {{"cmd", command.program}})).context(cause.text());
  };
  if (!input) {
    Result<runner::Finished> done = runner::run(command);
    if (!done) return cannot_run(std::move(done).error());
    return Ran{done->code.value_or(-1), std::move(done->out), std::move(done->err)};
  }
  int err_pipe[2];
  // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile. A stray copy of
  // the write end would keep stderr from ever reaching its end.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return cannot_run(errno_error("pipe", errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  runner::SpawnOptions streams;
  streams.in = runner::Stdio::Pipe;
  streams.out = runner::Stdio::Pipe;
  streams.err_fd = err_write.get();
  Result<runner::Child> child = runner::spawn(command, streams);
  if (!child) return cannot_run(std::move(child).error());
  // The child has its own copy by now. The daemon's must be closed, or drain() would wait for an
  // end of stderr that cannot come.
  err_write.reset();
  UniqueFd in(child->take_stdin()), out(child->take_stdout());
  // A program that stops reading early must not end the daemon.
  std::thread writer([fd = std::move(in), text = *input]() mutable {
    write_all(fd.get(), text);
    // Closing the pipe is what tells the program that its input is complete.
    fd.reset();
  });
  Ran ran;
  // Reading goes on here while the writer feeds stdin, so the program cannot block on a full
  // output pipe with its input half read. The join comes after, since the writer may finish only
  // once the program has read its input or closed it.
  drain(out.get(), err_read.get(), ran.out, ran.err);
  writer.join();
  const int status = child->wait();
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::optional<std::string> first_https_line(std::string_view bytes) {
  const std::string text = text::lossy_utf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // On a last line without a newline nl is npos: substr() then takes all that is left, and the
    // loop ends after looking at it.
    std::string_view line = proto::trim(rest.substr(0, nl));
    if (line.starts_with("https://")) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// Builds Markdown from the first request, the later ones, the last answer and the changed files. A
// part with nothing in it is left out together with its heading, and each text is cut to its own
// length, so one long prompt cannot crowd out the rest.
std::string pr_body(const std::vector<std::string>& requests, const std::optional<std::string>& last_answer,
                    std::string_view diff_summary, std::string_view label) {
  std::string body;
  if (!requests.empty()) {
    body += "## " + tr("Request") + "\n\n" + proto::clip_text(proto::trim(requests.front()), 2000) + "\n";
  }
  if (requests.size() >= 2) {
    body += "\n" + tr("Then:") + "\n";
    // Lists at most the last eight requests after the first. With 9 in all it starts at 1 and
    // shows 1 to 8; with 12 it starts at 4 and shows 4 to 11.
    const std::size_t from = requests.size() > 9 ? requests.size() - 8 : 1;
    for (std::size_t i = from; i < requests.size(); ++i) body += "- " + proto::first_line(requests[i], 300) + "\n";
  }
  if (last_answer && !proto::trim(*last_answer).empty()) {
    body += "\n## " + tr("Last answer from %{label}", {{"label", label}}) + "\n\n" +
            proto::clip_text(proto::trim(*last_answer), 3000) + "\n";
  }
  if (!proto::trim(diff_summary).empty()) {
    // Only the end is trimmed. Trimming the start as well would shift the first line against the
    // others in the code block.
    std::string_view stat = diff_summary;
    while (!stat.empty() && std::isspace(static_cast<unsigned char>(stat.back()))) stat.remove_suffix(1);
    body += "\n## " + tr("Files") + "\n\n```\n" + std::string(stat) + "\n```\n";
  }
  body += "\n---\n" + tr("Made by %{label} in Voro", {{"label", label}}) + "\n";
  return body;
}

// Serves a branch that already has an open pull request, for which gh refuses to create a second:
// shipping again then gives the address of the first. The filter prints nothing for a merged or
// closed one, and the answer is none.
std::optional<std::string> find_open_pr(const std::map<std::string, std::string>& login_env, const std::string& gh,
                                        const fs::path& folder, const std::string& branch) {
  runner::Command c{gh, {"pr", "view", branch, "--json", "url,state", "-q", "select(.state == \"OPEN\") | .url"}};
  // gh works out the repository from the folder it runs in.
  c.cwd = folder;
  Result<Ran> ran = run_with_login_env(login_env, std::move(c), std::nullopt);
  if (!ran || ran->code != 0) return std::nullopt;
  return first_https_line(ran->out);
}

// Gives the first file that must not be shipped, looking at the names first and then at each
// file's added lines.
std::optional<std::string> secret_file_in(const fs::path& folder, const std::string& base, const std::string& branch) {
  // Three dots compare the branch with the point where it left the base, so later changes on the
  // base do not count as the agent's.
  const std::string range = base + "..." + branch;
  // With --no-renames a renamed file appears under its new name as a newly added one. In the
  // second diff all its lines then count as added and are looked at.
  if (std::optional<std::string> names = git::output(folder, {"diff", "--name-only", "-z", "--no-renames", range})) {
    std::string_view rest = *names;
    while (!rest.empty()) {
      std::size_t nul = rest.find('\0');
      std::string_view name = rest.substr(0, nul);
      if (!name.empty() && git::is_env_name(fs::path(std::string(name)).filename().string())) {
        return std::string(name);
      }
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  std::optional<std::string> diff = git::output(folder, {"-c", "core.quotePath=false", "diff", "--no-color",
                                                         "--no-ext-diff", "--no-renames", range});
  if (!diff) return std::nullopt;
  std::string file, added;
  // Judges the added lines of one file as a single text; before the first file header there is no
  // file to name.
  auto check = [&]() -> bool { return !file.empty() && !memory::secret_spans(added).empty(); };
  std::string_view rest = *diff;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Tested before the plain "+" case, which would match it too. A header closes the file before
    // it: its lines are checked, then collecting starts anew. For a deleted file git writes
    // /dev/null without the "b/", hence the two lengths.
    if (line.starts_with("+++ ")) {
      if (check()) return file;
      file = std::string(line.starts_with("+++ b/") ? line.substr(6) : line.substr(4));
      added.clear();
    } else if (line.starts_with("+")) {
      added.append(line.substr(1));
      added += '\n';
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // No header follows the last file, so its lines are checked here.
  if (check()) return file;
  return std::nullopt;
}

Result<std::string> open_pull_request(vorod::DaemonState& daemon, const proto::SessionId& id, bool draft) {
  vorod::SessionHandle session = vorod::session(daemon, id);
  if (!session) return Error(tr("The agent no longer exists"));
  // The title, the body and the checks all use this one snapshot, so they agree with each other
  // even if the session changes meanwhile.
  const AgentSnapshot snap = snapshot_of(session);
  const proto::SessionInfo& info = snap.info;
  if (Status busy = not_working(info); !busy) return std::move(busy).error();
  if (!info.worktree) return Error(tr("This agent is not in its own worktree; its work is already in the project folder"));
  const proto::Worktree& wt = *info.worktree;
  std::string base;
  // Without a recorded base, the branch checked out in the main folder is taken. symbolic-ref
  // fails on a detached HEAD, which leaves base empty for the refusal below.
  if (wt.base) {
    base = *wt.base;
  } else if (std::optional<std::string> head = git::output(wt.repo, {"symbolic-ref", "--short", "HEAD"})) {
    base = *head;
  }
  if (base.empty()) return Error(tr("Unknown base branch: the main repository has no branch (detached HEAD)"));
  // Masked before its first use, because it goes into the commit as well as the pull request.
  const std::string title = memory::mask_secrets(title_of(snap));
  const std::map<std::string, std::string> login_env = daemon.login_env;
  // Looked for before the commit, so that a missing gh leaves the worktree untouched.
  std::optional<fs::path> gh = paths::find_executable("gh", login_path(login_env));
  if (!gh) return Error(tr("Install the GitHub CLI (gh) and run gh auth login"));
  // The name becomes a bare argument of git push below, where one starting with a dash would be
  // read as an option.
  if (!git::valid_branch_name(wt.repo, wt.branch)) {
    return Error(i18n::translate("%{name} is not a valid branch name", {{"name", wt.branch}}));
  }
  // Must come before the count and the secret check: both compare commits and would miss work not
  // yet committed.
  if (Result<bool> committed = commit_worktree(wt, title); !committed) return std::move(committed).error();
  std::optional<std::uint32_t> ahead = git::count_commits(wt.path, base, wt.branch);
  if (!ahead) return Error(tr("Base branch %{base} not found to compare against", {{"base", base}}));
  if (*ahead == 0) return Error(tr("Nothing to ship: the agent changed nothing"));
  if (std::optional<std::string> file = secret_file_in(wt.path, base, wt.branch)) {
    return Error(tr("%{file} holds a secret or is an environment file; take it out of %{branch} before shipping",
                    {{"file", *file}, {"branch", wt.branch}}));
  }

  runner::Command push{"git", {"-C", wt.path.string(), "push", "-u", "origin", wt.branch}};
  Result<Ran> pushed = run_with_login_env(login_env, std::move(push), std::nullopt);
  if (!pushed) return std::move(pushed).error();
  if (pushed->code != 0) return Error(tr("git push failed: %{e}", {{"e", trimmed(pushed->err)}}));

  std::vector<std::string> requests = snap.prompts;
  // When the activity holds no prompt, the one in the session's record stands in as the request.
  if (requests.empty() && info.prompt) requests.push_back(*info.prompt);
  const std::string label(proto::label(info.agent.kind));
  // Masked once it is put together, so the requests, the answer and the file list are all covered.
  const std::string body =
      memory::mask_secrets(pr_body(requests, snap.last_answer, git::diff_stat(wt.path, base, wt.branch), label));
  // "--body-file -" makes gh read the body from stdin, so a long text does not run into the limit
  // on arguments or show in the process list.
  runner::Command create{gh->string(),
                         {"pr", "create", "--head", wt.branch, "--base", base, "--title", title, "--body-file", "-"}};
  if (draft) create.args.push_back("--draft");
  create.cwd = wt.path;
  Result<Ran> created = run_with_login_env(login_env, std::move(create), body);
  if (!created) return std::move(created).error();
  std::optional<std::string> url = created->code == 0 ? first_https_line(created->out) : std::nullopt;
  // A failed create is not the end, nor is a success that printed no address: an open pull request
  // of the branch is looked up first. The error is given only when there is none.
  if (!url) url = find_open_pr(login_env, gh->string(), wt.path, wt.branch);
  if (!url) return Error(tr("gh pr create failed: %{e}", {{"e", trimmed(created->err)}}));
  note_opened(daemon, session, wt.branch, *url);
  return *url;
}

}  // namespace finish
