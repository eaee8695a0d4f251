/*
 * Resolves the session argument over one connection, settles which kind of agent is to review it
 * and asks the daemon for a reviewer session. The first failing step returns its error, so nothing
 * is requested unless both the session and the reviewer kind are known. The id in the reply serves
 * only the printed sentence; the command does not wait for the review itself.
 */
#include "cli/review.h"

#include "cli/agent_name.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace cli {

using i18n::tr;

proto::AgentKind default_reviewer(proto::AgentKind author) {
  return author == proto::AgentKind::Claude ? proto::AgentKind::Codex : proto::AgentKind::Claude;
}

Status review(const std::filesystem::path& program, std::string_view session, const std::optional<std::string>& by) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  // Only a fallback: `by` replaces it without being compared with the author, so a session can be
  // given a reviewer of its own kind.
  proto::AgentKind kind = default_reviewer(target->agent.kind);
  if (by) {
    Result<proto::AgentSpec> spec = agent_name::parse(*by);
    if (!spec) return std::move(spec).error();
    kind = spec->kind;
  }
  Result<proto::SessionId> reviewer = connection->request<proto::SessionId>(
      proto::ClientMsg::Review{target->id, kind}, [](proto::ServerMsg& reply) -> std::optional<proto::SessionId> {
        if (auto* created = reply.get_if<proto::ServerMsg::Created>()) return created->id;
        return std::nullopt;
      });
  if (!reviewer) return std::move(reviewer).error();
  return output::write(tr("%{label} is reviewing %{name} (%{id}); the review goes straight to it when done.",
                          {{"label", proto::label(kind)}, {"name", target->display_name()}, {"id", reviewer->short_id()}}) +
                       "\n");
}

}  // namespace cli
