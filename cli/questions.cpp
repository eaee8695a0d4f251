/*
 * Lists the open questions or answers one of them over a single daemon connection. Both actions
 * start by fetching the current list; an answer then picks its question and option from that list,
 * so ids and option numbers are checked here before anything is sent. Errors go back to the caller
 * as a Status, and only results are written out.
 */
#include "cli/questions.h"

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace cli {

using output::tr;

std::string questions_text(const std::vector<ask::Question>& questions) {
  if (questions.empty()) return tr("no open questions") + "\n";
  std::string out;
  for (const ask::Question& q : questions) {
    out += "[" + q.id + "] " + q.text + "\n";
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      out += "    " + std::to_string(i + 1) + ". " + q.options[i].label + "\n";
    }
  }
  return out;
}

// A short tail of the id is enough: "f3" finds "a1f3". When several match, the earliest in the
// list wins. The pointer leads into `questions`, which has to outlive it.
const ask::Question* find_question(const std::vector<ask::Question>& questions, const std::string& id) {
  for (const ask::Question& q : questions) {
    if (q.id == id || q.id.ends_with(id)) return &q;
  }
  return nullptr;
}

Status questions(const std::filesystem::path& program, const std::optional<std::string>& action,
                 const std::optional<std::string>& id, std::optional<std::size_t> option) {
  // Checked before connecting, so a refused call never reaches the daemon.
  if (session_from_env()) {
    return Error(tr("answer the questions from a terminal outside the agents: an agent does not answer for the user"));
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<ask::Question>> open = connection->request<std::vector<ask::Question>>(
      proto::ClientMsg::ListOpenQuestions{},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<ask::Question>> {
        if (auto* list = reply.get_if<proto::ServerMsg::Questions>()) return std::move(list->questions);
        return std::nullopt;
      });
  if (!open) return std::move(open).error();
  const std::string verb = action.value_or("ls");
  if (verb == "ls" || verb == "list") return output::write(questions_text(*open));
  if (verb != "answer") return Error(tr("unknown action: %{action} (use answer)", {{"action", verb}}));
  if (!id) return Error(tr("missing the question id"));
  const ask::Question* q = find_question(*open, *id);
  if (q == nullptr) return Error(tr("no open question %{id}", {{"id", *id}}));
  if (!option) return Error(tr("missing the option number"));
  // Zero is ruled out first because the number is unsigned and 1 is subtracted below.
  if (*option == 0 || *option > q->options.size()) {
    return Error(tr("option %{n} does not exist (1 to %{count})", {{"n", *option}, {"count", q->options.size()}}));
  }
  // The listing counts from 1 and the reply from 0: option 2 is sent as index 1.
  VORO_TRY_STATUS(confirmed(*connection, proto::ClientMsg::AnswerQuestion{q->id, ask::Reply{*option - 1, std::nullopt}}));
  return output::write(tr("answered: %{label}", {{"label", q->options[*option - 1].label}}) + "\n");
}

}  // namespace cli
