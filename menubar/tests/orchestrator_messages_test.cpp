/*
 * Opens a new client connection to the daemon on each call, asks for the Orchestrator of `folder`
 * and returns the messages in its state.
 */
#include "menubar/tests/orchestrator_messages.h"

#include <optional>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace menubar_test {

std::vector<proto::ChatMessage> orchestrator_messages(const std::filesystem::path& folder) {
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  // A failed connection, like a failed request below, looks to the caller like an Orchestrator
  // without messages.
  if (!conn) return {};
  Result<proto::OrchestratorState> state = conn->request<proto::OrchestratorState>(
      proto::ClientMsg(proto::ClientMsg::GetOrchestrator{folder}),
      [](proto::ServerMsg& reply) -> std::optional<proto::OrchestratorState> {
        if (auto* o = reply.get_if<proto::ServerMsg::Orchestrator>()) return o->state;
        return std::nullopt;
      });
  return state ? state->messages : std::vector<proto::ChatMessage>{};
}

}  // namespace menubar_test
