/*
 * Opens the daemon connections for command-line handlers and confirms requests that have no reply
 * of their own. connect may start a daemon, while open_here only looks at the socket and reports
 * what answered.
 */
#include "cli/exchange.h"

#include <utility>

#include "core/i18n.h"
#include "core/proto/server_msg.h"

namespace cli {

Result<client::Connection> connect(const std::filesystem::path& program) {
  return client::connect_current_until(proto::ClientKind::Cli, program, client::Clock::now() + client::kDefaultWait);
}

Status confirmed(client::Connection& connection, const proto::ClientMsg& request) {
  VORO_TRY_STATUS(connection.send(request));
  // An Error reply must end this wait as a failure; the matcher itself accepts nothing but the
  // Pong.
  Result<proto::Unit> pong = connection.request<proto::Unit>(
      proto::ClientMsg::Ping{}, [](const proto::ServerMsg& reply) -> std::optional<proto::Unit> {
        if (reply.is<proto::ServerMsg::Pong>()) return proto::Unit{};
        return std::nullopt;
      });
  if (!pong) return std::move(pong).error();
  return {};
}

Found open_here() {
  Found found;
  Result<UniqueFd> fd = client::Connection::connect();
  if (!fd) {
    found.connection = std::move(fd).error().context(i18n::translate("the daemon is not running"));
    return found;
  }
  proto::Welcome other;
  Result<proto::Welcome> welcome =
      client::handshake_until(fd->get(), proto::ClientKind::Cli, client::Clock::now() + client::kDefaultWait, &other);
  if (!welcome) {
    // `other` is handed on only for a version mismatch; after other handshake failures
    // other_version stays empty.
    if (welcome.error().code() == client::kVersionMismatch) found.other_version = other;
    found.connection = std::move(welcome).error();
    return found;
  }
  // The descriptor changes owner only after the handshake; on the earlier return UniqueFd closes
  // it.
  found.connection = client::Connection(std::move(*fd), *welcome);
  return found;
}

}  // namespace cli
