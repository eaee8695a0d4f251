// cli/daemon/access/request_rules.h: what each of the 174 request kinds demands of
// its caller. One row per request, at its wire index: the request's name, its
// rule, the refusal sentence of its user-only form, which payload fields name
// the sessions it is checked against, and how a refusal is answered.
//
// Most rules are fixed; nine depend on a field of the request, and each has
// its own small function below taking that field as a plain value. The
// dispatcher turns a decoded request into a Requirement with these, and
// authorize() (authorize.h) decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/ids.h"

namespace vorod {

// What a request demands, by code: 0 anyone; 1 only its target sessions (an
// agent: itself and the agents it created); 2 the session it speaks for must
// be the calling agent (the user may name any); 3 a hook of the calling
// session, from inside that agent only; 4 the user only; 5 the Orchestrator's
// own turn.
enum class Code : std::uint8_t { Anyone, Targets, SelfOnly, OwnHook, UserOnly, OrchestratorTurn };

struct Requirement {
  Code code = Code::Anyone;
  std::vector<proto::SessionId> sessions;  // Targets: all; SelfOnly, OwnHook: one
  std::string text;                  // UserOnly, and SelfOnly when set: the refusal, translated
};

// A row's rule: one of the codes, or Depends (a function below decides).
enum class Rule : std::uint8_t { Anyone, Targets, SelfOnly, OwnHook, UserOnly, OrchestratorTurn, Depends };

// How the connection answers a refused request.
enum class Refusal : std::uint8_t {
  Error,       // Error with the sentence
  Silent,      // no answer; a log line
  Permission,  // the permission-answer explanation (authorize.h)
  OwnReply,    // the request's own reply (`reply`) carrying the sentence
};

struct RequestRow {
  std::string_view name;       // the ClientMsg variant
  Rule rule;
  std::string_view user_only;  // English refusal of the user-only form; "" when none
  std::string_view targets;    // payload fields naming the checked sessions; "" when none
  Refusal refusal = Refusal::Error;
  std::string_view reply;      // for Refusal::OwnReply: the ServerMsg that carries it
};

inline constexpr std::size_t kRequestKinds = 174;

// Every row, in wire index order.
std::span<const RequestRow> request_rows();
// The row of one wire index; none beyond the last.
const RequestRow* request_row(std::uint32_t index);

// The requirement of a request whose row has a fixed rule, with the sessions
// its `targets` fields name, in order (the kept session of Pick first). The
// user-only text is translated in the current language.
// Requires: the row's rule is not Depends.
Requirement fixed_requirement(std::uint32_t index, std::vector<proto::SessionId> sessions = {});

// The requests whose rule depends on their payload.
Requirement set_phone_access_rule(bool has_value);                               // 20
Requirement post_to_board_rule(std::optional<proto::SessionId> agent);                 // 39
Requirement set_awake_rule(bool recheck);                                         // 69
Requirement service_call_rule(std::optional<proto::SessionId> agent);                  // 74
Requirement share_panel_rule(std::optional<bool> share, bool new_key);           // 78
Requirement run_pipeline_rule(bool queue, std::optional<proto::SessionId> follow);     // 97
Requirement control_pipeline_rule(bool cancel);                                   // 99
Requirement bench_rule(bool install);                                             // 103
Requirement artifact_call_rule(std::uint32_t call_index, bool allow_secrets);    // 165

// Wire indices the connection and the check treat apart.
inline constexpr std::uint32_t kListSessions = 1, kHookEvent = 13, kHistory = 15, kPing = 18,
                               kAnswerPermission = 38, kPostToBoard = 39;

}  // namespace vorod
