// cli/exchange.h: one command's conversation with the daemon. A handler
// connects once (connect), writes its requests one at a time and reads until
// each one's answer (client::Connection::request), dropping events and
// replies it does not await. A request without an answer of its own is
// confirmed by a Ping: the daemon serves one connection in order, so a
// refusal arrives as its Error before the Pong.
//
// Reads have no time limit; only connecting has its 20 s.
#pragma once

#include <filesystem>
#include <optional>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/handshake.h"
#include "core/result.h"

namespace cli {

// A command-line connection (client kind 1) to the current daemon, started
// from `program` when none answers, within 20 s from now; with VORO_MACHINE
// set, to that machine's forwarded socket only. The connection layer's
// error otherwise.
Result<client::Connection> connect(const std::filesystem::path& program);

// Writes `request`, then a Ping, and reads until the Pong: the daemon's
// Error text, "the daemon closed the connection" or a read error otherwise.
Status confirmed(client::Connection& connection, const proto::ClientMsg& request);

// What is found at this home's daemon socket without ever starting a
// daemon: a handshaken connection; or, when a daemon of another protocol
// answers, its Welcome beside the mismatch error; or the connection error
// ("the daemon is not running" over the system's reason).
struct Found {
  Result<client::Connection> connection = Error("");
  std::optional<proto::Welcome> other_version;
};
Found open_here();

}  // namespace cli
