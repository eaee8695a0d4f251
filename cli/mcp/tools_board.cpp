// The tools that coordinate agents around a project: its board, the live
// plans, the orchestrator's reply, reviews and the git tools that combine
// agents' branches. Unlike the tools aimed at one agent, these look sessions
// up on this daemon only.
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/agent_name.h"
#include "cli/exchange.h"
#include "cli/mcp/tools_frame.h"
#include "cli/session_target.h"
#include "cli/words.h"
#include "core/proto/board.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace mcp {
namespace {

using nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionInfo;

const char* const kNotAnAgent = "only works inside an Voro agent";

// The calling agent's own record, from this daemon's list.
Result<SessionInfo> caller_session(client::Connection& connection, const proto::SessionId& caller) {
  Result<std::vector<SessionInfo>> sessions = cli::fetch_sessions(connection);
  if (!sessions) return std::move(sessions).error();
  for (SessionInfo& s : *sessions) {
    // Moving out of the list is fine here, because the list is local and dropped on return.
    if (s.id == caller) return std::move(s);
  }
  return Error("current session not found");
}

// Whose board: the calling agent's project, or the orchestrator's.
struct BoardCaller {
  // The key of every board request below, so an agent and an orchestrator with the same project
  // path work on the same board.
  std::filesystem::path project;
  std::optional<proto::SessionId> agent;  // none for the orchestrator
};

// Tries the agent's session id first and the orchestrator mark second. When a session id is
// present the mark is never read, and a failed lookup of that session is returned rather than
// falling back to the mark.
Result<BoardCaller> board_caller(client::Connection& connection) {
  if (std::optional<proto::SessionId> caller = cli::session_from_env()) {
    Result<SessionInfo> own = caller_session(connection, *caller);
    if (!own) return std::move(own).error();
    return BoardCaller{own->project, caller};
  }
  // The mark's value is itself the project path, so no session lookup is needed on this branch.
  if (std::optional<std::string> mark = orchestrator_mark()) return BoardCaller{*mark, std::nullopt};
  return Error(kNotAnAgent);
}

// With branches a and b merged into main this gives "Merged into main: a, b." Both tools that
// combine branches answer with it.
std::string merged_text(const ServerMsg::Merged& merged) {
  return "Merged into " + merged.into + ": " + words::join(merged.branches, ", ") + ".";
}

// Turns one element of the `steps` array into a step and never fails. An element that is not an
// object comes back as a default step instead of being dropped, so the published plan has as many
// steps as the array has elements.
proto::PlanStep plan_step(client::Connection& connection, const ordered_json& element) {
  proto::PlanStep step;
  if (!element.is_object()) return step;
  if (std::optional<std::string> title = plain_string_arg(element, "title")) {
    step.title = std::string(proto::trim(*title));
  }
  // An absent state compares unequal to all three words, so an absent or unknown state leaves the
  // step with its default.
  const std::optional<std::string> state = plain_string_arg(element, "state");
  if (state == "doing") step.state = proto::StepState::Doing;
  if (state == "done") step.state = proto::StepState::Done;
  if (state == "blocked") step.state = proto::StepState::Blocked;
  // A step whose agent cannot be found is still a step, only without one.
  if (std::optional<std::string> agent = plain_string_arg(element, "agent")) {
    // Each named agent costs a lookup on the connection, made while the plan is still being built
    // and before anything of it is sent.
    if (Result<SessionInfo> found = cli::resolve_session(connection, *agent)) step.agent = found->id;
  }
  return step;
}

}  // namespace

Result<std::string> board_post(Call& call) {
  Result<BoardCaller> caller = board_caller(call.connection);
  if (!caller) return std::move(caller).error();
  std::optional<std::string> text = str_arg(call.arguments, "text");
  // A blank text is refused here, before anything is sent to the daemon.
  if (!text) return required("text");
  // Confirmed, so that a refusal reaches the agent instead of "posted".
  VORO_TRY_STATUS(cli::confirmed(call.connection, ClientMsg::PostToBoard{caller->project, caller->agent, *text}));
  Result<ServerMsg::Board> board = ask<ServerMsg::Board>(call.connection, ClientMsg::ReadBoard{caller->project});
  if (!board) return std::move(board).error();
  return std::string("Note posted to the board.");
}

// Gives the posts one per line in the order the daemon returned them, each as "[time] author:
// text". A post whose text has line breaks takes up more than one line.
Result<std::string> board_read(Call& call) {
  Result<BoardCaller> caller = board_caller(call.connection);
  if (!caller) return std::move(caller).error();
  Result<ServerMsg::Board> board = ask<ServerMsg::Board>(call.connection, ClientMsg::ReadBoard{caller->project});
  if (!board) return std::move(board).error();
  // Without this an empty board would give the agent an empty result with nothing to explain it.
  if (board->posts.empty()) return std::string("The board is empty.");
  std::string lines;
  for (const proto::BoardPost& p : board->posts) {
    if (!lines.empty()) lines += "\n";
    lines += "[" + times::clock(p.at) + "] " + p.author + ": " + p.text;
  }
  return lines;
}

// Publishes a whole plan in one request, for the calling agent or for the orchestrator. Unlike the
// board tools it needs only the caller's id, so it doesn't fetch the session list first.
Result<std::string> plan_set(Call& call) {
  const std::optional<proto::SessionId> caller = cli::session_from_env();
  if (!caller && !orchestrator_mark()) return Error(kNotAnAgent);
  // An empty array passes this test: an empty plan is then sent and the answer reads "0 of 0 steps
  // done".
  const ordered_json* elements = array_arg(call.arguments, "steps");
  if (elements == nullptr) return required("steps");
  std::vector<proto::PlanStep> steps;
  std::size_t done = 0;
  for (const ordered_json& element : *elements) {
    steps.push_back(plan_step(call.connection, element));
    // Counted from the parsed step, so only the exact word "done" adds to it. States done, doing,
    // done give "2 of 3 steps done".
    if (steps.back().state == proto::StepState::Done) ++done;
  }
  // Taken before either branch below moves `steps` away, since the answer still needs the size
  // afterwards.
  const std::size_t total = steps.size();
  if (caller) {
    VORO_TRY_STATUS(cli::confirmed(call.connection, ClientMsg::SetPlan{*caller, std::move(steps)}));
  } else {
    // The orchestrator has no session id to attach the plan to, so its request carries the steps
    // alone, and a Pong is the acknowledgement.
    Result<ServerMsg::Pong> pong = ask<ServerMsg::Pong>(call.connection, ClientMsg::OrchestratorPlan{std::move(steps)});
    if (!pong) return std::move(pong).error();
  }
  return "Plan published: " + std::to_string(done) + " of " + std::to_string(total) + " steps done.";
}

Result<std::string> reply(Call& call) {
  std::optional<std::string> text = str_arg(call.arguments, "text");
  if (!text) return required("text");
  // The daemon takes it only during the orchestrator's own turn.
  Result<ServerMsg::Pong> pong = ask<ServerMsg::Pong>(call.connection, ClientMsg::OrchestratorSay{*text});
  if (!pong) return std::move(pong).error();
  return std::string("Sent to the user.");
}

// Only an agent can ask, because the request names the session under review; the orchestrator mark
// is not enough. It returns as soon as the reviewer is created, without waiting for the review.
Result<std::string> request_review(Call& call) {
  const std::optional<proto::SessionId> caller = cli::session_from_env();
  if (!caller) return Error(kNotAnAgent);
  Result<SessionInfo> own = caller_session(call.connection, *caller);
  if (!own) return std::move(own).error();
  // The other model reviews: a second opinion from the same one adds little.
  proto::AgentKind by = own->agent.kind == proto::AgentKind::Claude ? proto::AgentKind::Codex : proto::AgentKind::Claude;
  // An explicit `by` overrides the choice above and may name the caller's own kind. Only the kind
  // is taken from the parsed name, and a name that doesn't parse ends the call before a reviewer
  // is created.
  if (std::optional<std::string> asked = str_arg(call.arguments, "by")) {
    Result<proto::AgentSpec> spec = agent_name::parse(*asked);
    if (!spec) return std::move(spec).error();
    by = spec->kind;
  }
  // The id in the reply belongs to the new reviewer session, not to the caller; its short form
  // goes into the answer.
  Result<ServerMsg::Created> created = ask<ServerMsg::Created>(call.connection, ClientMsg::Review{*caller, by});
  if (!created) return std::move(created).error();
  return std::string(proto::label(by)) + " (" + created->id.short_id() +
         ") is reviewing your changes. The review arrives as a new message when it finishes; until then, carry on "
         "with something else or end your turn.";
}

// Resolves the winner and then each loser before sending anything, so a reference that can't be
// resolved ends the call with no pick requested.
Result<std::string> pick_winner(Call& call) {
  std::optional<std::string> reference = str_arg(call.arguments, "winner");
  if (!reference) return required("winner");
  Result<SessionInfo> winner = cli::resolve_session(call.connection, *reference);
  if (!winner) return std::move(winner).error();
  // The array must be present but may be empty, in which case the winner is sent with no losers.
  Result<std::vector<proto::SessionId>> losers = session_list_arg(call.arguments, call.connection, "losers");
  if (!losers) return std::move(losers).error();
  Result<ServerMsg::Merged> merged =
      ask<ServerMsg::Merged>(call.connection, ClientMsg::Pick{winner->id, std::move(*losers)});
  if (!merged) return std::move(merged).error();
  return merged_text(*merged);
}

// The ids go out in the order the agent listed them. One reference that fails to resolve stops the
// whole merge before it is requested.
Result<std::string> merge_agents(Call& call) {
  Result<std::vector<proto::SessionId>> ids = session_list_arg(call.arguments, call.connection, "sessions");
  if (!ids) return std::move(ids).error();
  Result<ServerMsg::Merged> merged = ask<ServerMsg::Merged>(call.connection, ClientMsg::Merge{std::move(*ids)});
  if (!merged) return std::move(merged).error();
  return merged_text(*merged);
}

// Asks the daemon to bring the base's commits into one agent's branch and words the answer by
// outcome: nothing to bring, a clean update, or conflicts.
Result<std::string> update_from_base(Call& call) {
  std::optional<std::string> reference = str_arg(call.arguments, "session");
  if (!reference) return required("session");
  Result<SessionInfo> target = cli::resolve_session(call.connection, *reference);
  if (!target) return std::move(target).error();
  Result<ServerMsg::Synced> synced = ask<ServerMsg::Synced>(call.connection, ClientMsg::SyncSession{target->id});
  if (!synced) return std::move(synced).error();
  // The name comes from the lookup made before the sync, as the reply is read only for its
  // commits, base and conflicts.
  const std::string name = target->display_name();
  // Zero commits ends the answer here, so the conflict list is read only when something was
  // received.
  if (synced->commits == 0) return name + " is already up to date with " + synced->base + ".";
  // The shared start of both remaining answers, for example "x received 3 commit(s) from main",
  // completed below by the conflict outcome.
  const std::string received = name + " received " + std::to_string(synced->commits) + " commit(s) from " + synced->base;
  if (synced->conflicts.empty()) return received + ", with no conflicts.";
  return received + " with a conflict in " + words::join(synced->conflicts, ", ") +
         "; the request to resolve it was delivered to it.";
}

}  // namespace mcp
