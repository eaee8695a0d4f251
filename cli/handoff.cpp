/*
 * Hands the task of one session to another agent and prints who took over. One connection serves
 * both to resolve the session text and to send the Handoff request, whose Created reply gives the
 * id shown at the end. A failing step returns its error at once, so nothing is requested unless
 * the session and any agent name were understood.
 */
#include "cli/handoff.h"

#include <utility>

#include "cli/agent_name.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/words.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace cli {

using i18n::tr;

proto::AgentKind handoff_default(proto::AgentKind from) {
  return from == proto::AgentKind::Claude ? proto::AgentKind::Codex : proto::AgentKind::Claude;
}

Status handoff(const std::filesystem::path& program, std::string_view session, const std::optional<std::string>& to,
               const std::vector<std::string>& note) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  // The default depends on the agent of the resolved session, so it cannot be chosen before the
  // lookup.
  proto::AgentKind kind = handoff_default(target->agent.kind);
  if (to) {
    // Only the kind counts: a model or arguments in the name are not used.
    Result<proto::AgentSpec> spec = agent_name::parse(*to);
    if (!spec) return std::move(spec).error();
    kind = spec->kind;
  }
  // Stays nullopt without note words, which keeps "no note" distinct from an empty text.
  std::optional<std::string> text;
  if (!note.empty()) text = words::join(note);
  Result<proto::SessionId> created = connection->request<proto::SessionId>(
      proto::ClientMsg::Handoff{target->id, kind, text}, [](proto::ServerMsg& reply) -> std::optional<proto::SessionId> {
        if (auto* c = reply.get_if<proto::ServerMsg::Created>()) return c->id;
        return std::nullopt;
      });
  if (!created) return std::move(created).error();
  return output::write(tr("%{agent} took over the task of %{name} (%{session}).",
                          {{"agent", proto::label(kind)}, {"name", target->display_name()}, {"session", created->short_id()}}) +
                       "\n");
}

}  // namespace cli
