// net/node/splice.h: bytes both ways between a local socket (TCP or Unix)
// and one QUIC stream, with half-close: each direction, at the end of its
// input, ends only its own destination (the stream's send side, or the
// socket's writing half) while the other goes on, and the splice is done
// once both are.
#pragma once

#include <memory>
#include <string>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/result.h"
#include "net/quic/connection.h"

namespace net {

using LocalSocket = boost::asio::posix::stream_descriptor;

// Runs on the stream's connection's executor, as `local` does. A stream
// the peer resets or a connection that ends also ends the other direction:
// nothing written to it could arrive.
boost::asio::awaitable<void> splice(std::shared_ptr<LocalSocket> local, quic::Stream stream);

// Writes `bytes` whole to a blocking local socket; the write error.
Result<void> write_local(int fd, std::string_view bytes);

}  // namespace net
