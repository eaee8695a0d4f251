// net/node/streams.h: the streams on machine links. Each begins with its
// kind byte: 1 this machine's daemon, 2 a TCP port here (then the port, 2
// bytes big-endian), 3 an update (net/node/upload.h), 4 this node's
// description, 5 the daemon's phone link. The opening side of daemon and
// port streams serves the local connections of the forwarded sockets and
// ports; the serving side is serve_stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "core/unique_fd.h"
#include "net/node/node.h"
#include "net/quic/connection.h"
#include "net/records.h"

namespace net {

enum class StreamKind : std::uint8_t { daemon = 1, port = 2, upload = 3, info = 4, phone = 5 };

// The frame the node writes to the daemon before a peer's first byte: the
// daemon protocol's FleetOp136 {endpoint, name, full}, length first.
std::string daemon_introduction(const Peer& peer);
// The frame it writes to the companion socket: the JSON length, the frame
// kind 0, then {"endpoint","name","kind","full"}.
std::string phone_introduction(const Peer& peer);
// This node's description, compact, the name read now.
NodeInfo node_info();

// One local connection of a forwarded port, or of a machine socket, as
// one stream to the machine; a failure before the splice closes the local
// connection untouched and logs "[net] port <remote>: ..." or
// "[net] <id>: ...". Each runs on a thread of its own until the splice has
// started on the connection's executor.
void port_stream(UniqueFd local, std::shared_ptr<Node> node, std::string endpoint, std::uint16_t remote);
void socket_stream(UniqueFd local, std::shared_ptr<Node> node, std::string id, std::string endpoint,
                   std::optional<std::string> relay);

// Serves one stream an admitted peer opened, on its connection's executor;
// a refused or failed stream is logged "[net] <peer name>: <error>" and
// given up.
boost::asio::awaitable<void> serve_stream(std::shared_ptr<Node> node, std::shared_ptr<quic::Connection> connection,
                                          quic::Stream stream, Peer peer);

// Writes `introduction` to the local socket, then splices; the write's
// error, the splice's never.
boost::asio::awaitable<Result<void>> serve_socket(std::string introduction, UniqueFd local, quic::Stream stream);

}  // namespace net
