// cli/daemon/team/review.h: one agent reviews another's work. The reviewer
// is a new Claude Code or Codex session in the author's folder, asked to
// review the changes without touching a file; the answer with which it ends
// its first turn is the review. An approval becomes a note and a notice; any
// other answer is typed into the author's terminal for it to apply.
//
// Only Claude Code and Codex review, because only their finished turns report
// the answer to the daemon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace review {

// Starts the reviewer of `author` (created by the daemon itself, its
// `review_of` set to the author). Fails with "The reviewed agent no longer
// exists", "Only Claude Code and Codex can send the review back for now", or
// the error of creating the session. Runs on the caller's thread. `id`, when
// given, is the reviewer's (a pipeline stage's, derived so that a restart finds it).
Result<proto::SessionId> start(const vorod::StateHandle& state, const proto::SessionId& author, proto::AgentKind by,
                               std::optional<std::string_view> reason, std::optional<proto::SessionId> id = std::nullopt);

// The automatic review after a turn that changed files: when the session's
// `review_by` names a reviewer, it is taken (one review per request) and
// the review starts on a short-lived thread; a failure is only logged.
void start_asked(const vorod::StateHandle& state, const proto::SessionId& id);

// `session` ended a turn with `answer` (not empty). A pending reviewer
// delivers it to its author, once; any other session is left alone. Takes
// the reviewer's lock and then the author's, never both.
void deliver(vorod::DaemonState& state, vorod::Session& session, std::string_view answer);

// The steps on their own, for tests.
//
// The reviewer's prompt: the author's agent label, its task, and the
// paragraph of the reason when it is not blank.
std::string reviewer_prompt(std::string_view author_label, std::string_view task,
                            std::optional<std::string_view> reason);
// The task line of the author: its prompt (even an empty one), else its
// name, else "(no description)", as one trimmed line of at most 300 characters.
std::string task_of(const std::optional<std::string>& prompt, const std::optional<std::string>& name);
// Short (under 160 characters) and starting with "approved" or "aprovado"
// at character 0, 1 or 2, case and accents ignored.
bool is_approval(std::string_view answer);
// What the author's terminal gets for an answer that is not an approval:
// without escape sequences and control characters other than line feed and
// tab, which could act as keystrokes.
std::string pasted_review(std::string_view reviewer_label, std::string_view answer);

}  // namespace review
