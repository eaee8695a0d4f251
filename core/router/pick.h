// core/router/pick.h: choosing the agent CLI for a task when the user lets
// Voro choose. A task's text gives its kind; each installed CLI is weighed by
// how it did on earlier tasks of that kind, whether it is signed in and how
// much of its provider's limit is used; the answer says why in one sentence.
// Pure functions: the caller copies the history out from under its lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/router.h"

namespace router {

// The kind of task a text describes, from the first words that name one
// (in English, Portuguese or Spanish); `Feature` when none does.
TaskKind task_kind(std::string_view text);

// The word for a kind ("fix", "refactoring", …) in the current language.
std::string label(TaskKind kind);

enum class SignedIn : std::uint8_t { Yes, No, Unknown };

// One installed agent CLI that may take the task.
struct Candidate {
  std::optional<std::string> window;  // its provider's limit window; none when no limit is known
  float used_percent = 0;             // of that window
  bool blocked = false;               // the provider's limit was hit
  SignedIn signed_in = SignedIn::Unknown;
  proto::AgentKind agent = proto::AgentKind::Claude;
};

// The CLI for a task of `kind` among `candidates` (in the order the caller
// lists installed CLIs), from `history` and the user's default agent; none
// when no candidate is signed in (or may be) with room under its limit.
std::optional<Pick> pick_agent(TaskKind kind, const std::vector<Candidate>& candidates,
                               const std::vector<Outcome>& history, proto::AgentKind default_agent);

}  // namespace router
