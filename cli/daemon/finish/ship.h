// cli/daemon/finish/ship.h: opening a pull request for an agent's worktree
// with git and the GitHub command-line client `gh`. The agent's uncommitted
// work is committed, its branch pushed to `origin`, a description written
// from its conversation and the pull request created (or the open one of the
// branch found again). Runs on the caller's thread; the session's lock is
// taken only to read it and to note the address.
//
// Nothing secret leaves the machine: a branch that adds an environment file,
// or whose diff holds what the secret finder takes for a secret, is refused
// before the push, naming the file; the description is masked before `gh`
// reads it. `gh` is only ever given addresses that start with "https://".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"
#include "core/runner.h"

namespace finish {

// What an outside program did.
struct Ran {
  int code = -1;  // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs `command` with exactly the login environment plus GIT_TERMINAL_PROMPT=0
// and GH_PROMPT_DISABLED=1, `input` on its standard input (the null device
// without one). Fails with "Could not run %{cmd}" and the system's error when
// the program cannot start.
Result<Ran> run_with_login_env(const std::map<std::string, std::string>& login_env, runner::Command command,
                               const std::optional<std::string>& input);

// The first line of `bytes` (trimmed) that starts with "https://".
std::optional<std::string> first_https_line(std::string_view bytes);

// The pull request's description from the agent's requests (oldest first),
// its last answer, the diff summary and its agent's label.
std::string pr_body(const std::vector<std::string>& requests, const std::optional<std::string>& last_answer,
                    std::string_view diff_summary, std::string_view label);

// The address of the open pull request of `branch`, asked of `gh` in `folder`.
std::optional<std::string> find_open_pr(const std::map<std::string, std::string>& login_env, const std::string& gh,
                                        const std::filesystem::path& folder, const std::string& branch);

// The first file the diff `base...branch` adds or changes that is an
// environment file, or in whose added lines a secret is found.
std::optional<std::string> secret_file_in(const std::filesystem::path& folder, const std::string& base,
                                          const std::string& branch);

// Opens the pull request of the session's worktree; its address. See the
// header's paragraph; fails with one translated sentence ("Nothing to ship:
// the agent changed nothing", "git push failed: %{e}", ...).
Result<std::string> open_pull_request(vorod::DaemonState& daemon, const proto::SessionId& id, bool draft);

}  // namespace finish
