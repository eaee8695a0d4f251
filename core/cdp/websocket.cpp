#include "core/cdp/websocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/base64.h"
#include "core/cdp/frames.h"
#include "core/random.h"
#include "core/unique_fd.h"

namespace cdp {
namespace {

Error talk_error(std::string cause) { return Error(std::move(cause)).context("could not talk to the browser"); }

std::string system_text() { return std::strerror(errno); }

// Connects `fd` (non-blocking meanwhile) within `limit`.
bool connect_within(int fd, const sockaddr_in& addr, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
    rc = 0;
  }
  if (rc != 0) return false;
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

std::string random_bytes(std::size_t n) {
  std::mt19937_64& engine = random_engine::this_thread();
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFF);
  return out;
}

}  // namespace

std::optional<WsMessage> WsFrameBuffer::next() {
  while (!broken_) {
    const std::string_view rest = std::string_view(data_).substr(start_);
    if (rest.size() < 2) break;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    const bool fin = byte(0) & 0x80;
    const std::uint8_t opcode = byte(0) & 0x0F;
    const bool masked = byte(1) & 0x80;
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
      if (rest.size() < 4) break;
      length = (std::uint64_t{byte(2)} << 8) | byte(3);
      at = 4;
    } else if (length == 127) {
      if (rest.size() < 10) break;
      length = 0;
      for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
      at = 10;
    }
    if (length > kMaxMessageBytes || partial_.size() + length > kMaxMessageBytes) {
      broken_ = true;
      break;
    }
    const std::size_t mask_at = at;
    if (masked) at += 4;
    if (rest.size() < at + length) break;
    std::string payload(rest.substr(at, static_cast<std::size_t>(length)));
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ rest[mask_at + i % 4]);
    start_ += at + static_cast<std::size_t>(length);
    if (start_ > (1u << 20) && start_ * 2 > data_.size()) {
      data_.erase(0, start_);
      start_ = 0;
    }
    if (opcode >= 8) return WsMessage{opcode, std::move(payload)};  // control frames come whole
    if (opcode != 0) {
      partial_opcode_ = opcode;
      partial_.clear();
    } else if (partial_opcode_ == 0) {
      broken_ = true;
      break;
    }
    partial_ += payload;
    if (fin) {
      WsMessage message{partial_opcode_, std::move(partial_)};
      partial_.clear();
      partial_opcode_ = 0;
      return message;
    }
  }
  return std::nullopt;
}

std::string ws_client_frame(std::string_view payload, std::uint8_t opcode) {
  std::string out;
  out.reserve(payload.size() + 14);
  out += static_cast<char>(0x80 | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  const std::string mask = random_bytes(4);
  out += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

Result<std::shared_ptr<Connection>> cdp_connect_websocket(std::uint16_t port, std::string_view path) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return talk_error(system_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connect_within(fd.get(), addr, std::chrono::milliseconds(2000)))
    return talk_error("127.0.0.1:" + std::to_string(port) + ": " + system_text());
  const int on = 1;
  timeval limit{5, 0};
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
    return talk_error(system_text());

  const std::string key = base64::encode(random_bytes(16));
  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return talk_error(system_text());
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The answer's head, byte by byte up to its empty line, so that no frame
  // that follows it is taken from the socket here.
  std::string head;
  while (head.size() < 16384 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    char c;
    const ssize_t n = ::recv(fd.get(), &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return talk_error(errno == EAGAIN || errno == EWOULDBLOCK ? "the handshake timed out" : system_text());
    if (n == 0) return talk_error("the connection closed during the handshake");
    head += c;
  }
  const std::string status = head.substr(0, head.find("\r\n"));
  if (status.rfind("HTTP/1.1 101", 0) != 0) return talk_error("the handshake was refused: " + status);
  timeval none{0, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none) != 0) return talk_error(system_text());
  Result<std::shared_ptr<Connection>> connection = cdp_wrap_socket(std::move(fd));
  if (!connection) return connection;
  (*connection)->websocket_ = true;  // the writer never reads it; the reader starts later
  return connection;
}

}  // namespace cdp
