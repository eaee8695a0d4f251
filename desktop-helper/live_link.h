// desktop-helper/live_link.h: the live voice session's WebSocket: Beast's
// client over TCP, or over OpenSSL for wss, on a network thread of its own.
// Every callback runs on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace live_link {

inline constexpr std::size_t kMaxMessage = 16u << 20;

struct Callbacks {
  std::function<void()> opened;
  std::function<void(std::string text)> message;
  // The service closed the socket with a close frame.
  std::function<void(int code, std::string reason)> closed;
  // The connection failed or ended without a close frame; `status` is the
  // handshake's HTTP status when the service answered with one.
  std::function<void(std::optional<int> status, std::optional<std::string> error)> failed;
};

class Link {
 public:
  virtual ~Link() = default;
  // One text message, in order; dropped when the socket is not open.
  virtual void send(std::string text) = 0;
  // Closes with 1000 and no reason (waiting briefly for the frame to go);
  // no callback runs after it.
  virtual void cancel() = 0;
};

// The service's address: VORO_AI_LIVE_URL when it names wss://, or ws:// on
// this machine (127.0.0.1, localhost, ::1); else the built-in one.
std::string url();

// Connects to `url` with "Authorization: Bearer <key>" and nothing else.
std::shared_ptr<Link> connect(const std::string& url, const std::string& key, Callbacks callbacks);

}  // namespace live_link
