// cli/daemon/ai/oneshot.h: an agent CLI asked one question without a
// terminal and without a session (questions about the agents, questions
// between agents, the plan step of pipelines). The program runs to its end
// within a time limit, in the user's login environment, and its standard
// output is the answer.
//
// Blocks the calling thread for at most the limit plus one polling step;
// holds no daemon lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace oneshot {

// Runs `program` with `args` in `folder`, its environment exactly the
// captured login environment. `input`, when not empty, is written to its
// standard input, which is then closed; else standard input is the null
// device. It runs in a process group of its own, which is killed once it
// ended: nothing it started outlives the answer. Answers its standard output
// as it is when it exits 0, or when it failed but printed something besides
// white space. Errors, each named with `label`: "Could not start …" (the
// system's reason as cause), "… ran past <limit> and was cancelled",
// "… failed: <first non-blank line of standard error, or "no details">".
Result<std::string> run(vorod::DaemonState& state, const std::filesystem::path& program,
                        const std::vector<std::string>& args, const std::filesystem::path& folder,
                        std::chrono::seconds limit, std::string_view label, std::string_view input = {});

// Claude Code in print mode and plan mode (it changes nothing): `claude -p
// --output-format text --effort <effort> --permission-mode plan <extra>`,
// the prompt on standard input with the stored secrets masked. On standard
// input because an argument can be too long (E2BIG), can start with "-" and
// shows in /proc to every user of the machine.
Result<std::string> run_claude(vorod::DaemonState& state, const std::filesystem::path& claude,
                               const std::vector<std::string>& extra, std::string_view effort, std::string_view prompt,
                               const std::filesystem::path& folder, std::chrono::seconds limit);

// The `claude` program on the PATH of the captured login environment.
std::optional<std::filesystem::path> find_claude(const vorod::DaemonState& state);

}  // namespace oneshot
