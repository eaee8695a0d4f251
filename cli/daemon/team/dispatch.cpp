// The arms of reviews between agents and of questions about them.
#include <thread>

#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/board/board.h"
#include "cli/daemon/team/fleet.h"
#include "cli/daemon/team/review.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

namespace {

// A refusal is the reply; the arm itself succeeded.
Status start_review(const RequestContext& r, const proto::ClientMsg::Review& m) {
  Result<proto::SessionId> reviewer = review::start(r.state, m.id, m.by, std::nullopt);
  if (reviewer) {
    reply(r.reply, proto::ServerMsg::Created{*reviewer});
  } else {
    reply(r.reply, proto::ServerMsg::Error{reviewer.error().text()});
  }
  return {};
}

// The question may take minutes; the reading thread goes on meanwhile.
Status ask_fleet(const RequestContext& r, const proto::ClientMsg::AskFleet& m) {
  std::thread([state = r.state, to = r.reply, question = m.question] {
    Result<std::string> answer = ask::fleet(*state, question);
    proto::ServerMsg::Answered answered{question, std::nullopt, std::nullopt};
    if (answer) {
      answered.answer = std::move(*answer);
    } else {
      answered.error = answer.error().text();
    }
    reply(to, proto::ServerMsg{std::move(answered)});
  }).detach();
  return {};
}

// A note from an Orchestrator turn names no agent; it goes on the board of
// the turn's own project only.
Status post_to_board(const RequestContext& r, const proto::ClientMsg::PostToBoard& m) {
  if (!m.agent && r.who.kind == caller::Kind::Orchestrator) {
    return board::post_for_orchestrator(*r.state, ::orchestrator::turn_project(r.who.turn), m.project, m.text);
  }
  return board::post_as(*r.state, m.project, m.agent, m.text);
}

}  // namespace

std::optional<Status> dispatch_team(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::Review>()) return start_review(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::AskFleet>()) return ask_fleet(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::PostToBoard>()) return post_to_board(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::ReadBoard>()) {
    reply(r.reply, proto::ServerMsg::Board{m->project, board::load(m->project)});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
