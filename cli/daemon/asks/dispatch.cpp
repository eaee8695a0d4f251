// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_asks(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::AnswerQuestion>()) {
    // The browser step for questions that open their agent's page comes with the agent's browser.
    if (!asks::answer_question(*r.state, m->id, m->reply)) return Error(i18n::tr("That answer does not fit the question"));
    return Status{};
  }
  if (msg.is<proto::ClientMsg::ListOpenQuestions>()) {
    reply(r.reply, proto::ServerMsg::Questions{asks::open_questions()});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
