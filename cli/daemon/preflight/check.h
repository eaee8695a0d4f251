// cli/daemon/preflight/check.h: the preflight report on agent requests a
// client is about to send: at most one clarifying question about a single
// unattended request too vague to be carried out alone (asked to the quick
// model, within 3 s), and a note when the chosen agent's provider is about
// to run out of its usage limits. Never fails: what cannot be had is left
// out of the report.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/conflicts.h"
#include "core/proto/create_request.h"
#include "core/proto/limits.h"

namespace preflight {

inline constexpr std::chrono::milliseconds kBudget{3000};
inline constexpr std::chrono::milliseconds kLeastLeft{1500};

inline constexpr std::string_view kSystem =
    "You check requests that a coding agent will carry out alone, with nobody to answer midway. Answer only with "
    "JSON: {\"blocking\": bool, \"questions\": [{\"q\": \"…\", \"options\": [\"…\",\"…\"], \"default\": 0}]}. "
    "blocking is true only if the request allows visibly different results and the code does not decide. Never ask "
    "what the code answers. Ask only about scope, visible behavior, taste or where data goes, and about the expected "
    "result, never about where something lives. At most 1 question, with 2 or 3 short options and a default. Only "
    "ask if each option leads to a result that the person using it sees differently; if one of the options is the "
    "one almost everybody would pick, do not ask and blocking is false. When in doubt, blocking is false.";

intel::PreflightReport check(const std::vector<proto::CreateRequest>& requests, bool unattended);

// Whether a prompt is vague enough to ask the model about.
bool worth_asking(std::string_view prompt);
// Whether a word names code or a file (src/app.ts, camelCase, snake_case, ./x).
bool is_code_reference(std::string_view word);

// The question of the model's answer: none unless it is JSON with
// "blocking": true and a usable first question.
std::optional<intel::Question> parse_answer(std::string_view answer);

// The plain note: for attended requests, the first agent kind (in order,
// repeats dropped) whose limits have a current window used 85 % or more.
std::optional<intel::LimitNote> limit_note(const std::vector<proto::ProviderLimits>& table,
                                           const std::vector<proto::CreateRequest>& requests, std::uint64_t now);

// What the turn log foresees: the low, middle and high minutes of a task of a
// kind in a project, and the points of a window a working minute uses.
struct Forecast {
  std::function<std::optional<std::array<std::uint32_t, 3>>(const std::string&, proto::AgentKind)> minutes;
  std::function<std::optional<float>(const std::string&, proto::AgentKind)> rate;
};

// The note for requests that run unattended: each current window of the first
// kind projected over the forecast minutes of its `n` tasks; a note when one
// reaches 95 %. Without the minutes or a window's rate, the plain note.
std::optional<intel::LimitNote> unattended_note(const std::vector<proto::ProviderLimits>& table,
                                                const std::vector<proto::CreateRequest>& requests,
                                                const std::string& project, std::uint64_t now,
                                                const Forecast& forecast);

}  // namespace preflight
