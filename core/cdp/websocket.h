// core/cdp/websocket.h: the DevTools connection over a WebSocket, as Node's
// inspector serves it on a 127.0.0.1 port. The connection itself is the same
// Connection as over the browser's holder socket (core/cdp/connection.h); only
// the framing differs: each message is one text frame (fragments joined), the
// client's frames masked as the WebSocket protocol wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cdp/connection.h"
#include "core/result.h"

namespace cdp {

// One message of the peer: a data message (text or binary, fragments joined)
// or a control frame (ping 9, pong 10, close 8).
struct WsMessage {
  std::uint8_t opcode = 1;
  std::string payload;
};

// Splits the bytes of the server's side into messages. Not thread-safe.
class WsFrameBuffer {
 public:
  void append(std::string_view bytes) { data_.append(bytes); }
  // The next whole message, or none until more bytes come (or once broken).
  std::optional<WsMessage> next();
  // True once the peer sent something that is no WebSocket framing, or a
  // message larger than kMaxMessageBytes.
  bool broken() const { return broken_; }

 private:
  std::string data_;
  std::size_t start_ = 0;
  std::string partial_;  // fragments of a data message so far
  std::uint8_t partial_opcode_ = 0;
  bool broken_ = false;
};

// One client frame (FIN set, masked) with `payload`; opcode 1 is text.
std::string ws_client_frame(std::string_view payload, std::uint8_t opcode = 1);

// Connects to 127.0.0.1:`port` (at most 2 s), turns on TCP_NODELAY, opens the
// WebSocket at `path` (which starts with "/"; the handshake waits at most 5 s)
// and starts the connection's writer. The reader is the caller's to start
// (cdp_start_reader). Fails with "could not talk to the browser: " and the
// cause.
Result<std::shared_ptr<Connection>> cdp_connect_websocket(std::uint16_t port, std::string_view path);

}  // namespace cdp
