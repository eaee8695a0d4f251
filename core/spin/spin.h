// core/spin/spin.h: how runs of the same shell command are recognised. The
// chat view and the memory learner compare a command that failed with one
// that worked later under a short key that names the program and its
// subcommand ("npm run test", "cargo test"), whatever set-up steps,
// wrappers and options surround it. Commands that only look, wait or serve
// (grep, ls, git status, npm run dev) get no key: rerunning them is no retry.
// The spin tracker keys every tool call the same way (action_of). Pure
// functions of their text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session.h"

namespace chat {
struct ToolCall;
}

namespace spin {

// What a tool call does, briefly: its action key, and for a shell command the
// command as typed (trimmed, at most 300 characters).
struct Action {
  std::string key;
  std::optional<std::string> command;
  friend bool operator==(const Action&, const Action&) = default;
};

// The action key of a tool call; none for calls that only look at things
// (reads, searches, listings, screenshots, inspection commands).
std::optional<Action> action_of(const chat::ToolCall& call);

// The key of a shell command line; none for a command that is not compared.
std::optional<std::string> command_key(std::string_view command);

// `name` and `next` joined by a space when `next` reads as a subcommand
// (an ASCII letter, then ASCII letters, digits, "-", ":" and "_"), else `name`.
std::string script_word(std::string_view name, std::optional<std::string_view> next);

// Not empty, not an option, and holding a "/" or a ".".
bool looks_like_path(std::string_view word);

// The key of `python -m module`: the module alone for the tools that take
// files rather than subcommands (pytest, mypy, ...), else script_word.
std::string python_module_key(std::string_view module, std::optional<std::string_view> next);

// The action named in a tool call's summary ("action: left_click, ..."
// gives "left_click"); none without a non-empty "action: " piece.
std::optional<std::string> computer_action(std::string_view summary);

// Whether the chat of this session feeds the learner: a Claude Code or
// Codex session that is working.
bool is_tracked(const proto::SessionInfo& info);

}  // namespace spin
