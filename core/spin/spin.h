// core/spin/spin.h: how runs of the same shell command are recognised. The
// chat view and the memory learner compare a command that failed with one
// that worked later under a short key that names the program and its
// subcommand ("npm run test", "cargo test"), whatever set-up steps,
// wrappers and options surround it. Commands that only look, wait or serve
// (grep, ls, git status, npm run dev) get no key: rerunning them is no retry.
// Pure functions of their text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session.h"

namespace spin {

// The key of a shell command line; none for a command that is not compared.
std::optional<std::string> command_key(std::string_view command);

// The lines of a command's output that tell what went wrong (at most 5, in
// order, trimmed, each cut to 300 characters); empty when none does.
std::vector<std::string> error_lines(std::string_view output);

// Whether the chat of this session feeds the learner: a Claude Code or
// Codex session that is working.
bool is_tracked(const proto::SessionInfo& info);

}  // namespace spin
