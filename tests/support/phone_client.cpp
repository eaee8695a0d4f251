/*
 * Carries length-prefixed frames over a Unix stream socket, either directly or through a forked
 * relay that copies bytes both ways. A frame is a four-byte big-endian payload length, one kind
 * byte and the payload; the senders build it and finish in send_raw. Frames are read by
 * next_frame, which keeps surplus bytes in pending_ for the following call, while ends() reads the
 * socket itself and drops what it gets. Closing lets go of the descriptor first and then reaps the
 * relay.
 */
#include "tests/support/phone_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/paths.h"

namespace test_support {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

Result<sockaddr_un> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, hence >= and not >: with Linux's 108-byte
  // sun_path, 107 characters fit and 108 are refused.
  if (socket.native().size() >= sizeof address.sun_path) return Error("socket path too long: " + socket.string());
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  return address;
}

// Only what is safe between fork and exec in a process with threads: the
// relay never allocates, locks or returns.
bool write_whole(int fd, const char* data, ssize_t size) {
  // send may take only part of the data, so the pointer and the count advance together until
  // nothing is left.
  while (size > 0) {
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

[[noreturn]] void relay_child(int phone, int go, const sockaddr_un& address) {
  char byte;
  // Blocks until connect() writes its byte, which it does after the pid callback has returned; the
  // daemon therefore can't see this peer before its pid is published.
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  const int daemon = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (daemon < 0 || ::connect(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(3);
  // Keep only the two ends: inherited copies of the daemon's own
  // connections would keep them open past their end.
  const int a = ::fcntl(phone, F_DUPFD, 1000);
  const int b = ::fcntl(daemon, F_DUPFD, 1001);
  // F_DUPFD gives the lowest free number at or above its argument, so exactly 1000 and 1001 are
  // needed here: the two close_range calls spare those numbers and close the rest from 3 up.
  if (a != 1000 || b != 1001) _exit(4);
  ::close_range(3, 999, 0);
  ::close_range(1002, ~0U, 0);
  static char buffer[1 << 16];
  // The phone's end of its stream is passed on as a half close; the
  // relay ends when the daemon's side ends, as the node's does.
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(5);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (!write_whole(i == 0 ? b : a, buffer, n)) _exit(0);
        continue;
      }
      if (i == 1 || n < 0) _exit(0);
      ::shutdown(b, SHUT_WR);
      // poll ignores a negative descriptor and clears its revents, so the finished phone side no
      // longer wakes the loop while the daemon's remaining records are still copied.
      fds[0].fd = -1;
    }
  }
}

// Each cast keeps the low eight bits of its shift: 258 (0x00000102) becomes the bytes 00 00 01 02.
std::string big_endian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

}  // namespace

Result<PhoneClient> PhoneClient::connect(const std::filesystem::path& socket,
                                         const std::function<void(pid_t)>& before_connect) {
  Result<sockaddr_un> address = address_of(socket);
  if (!address) return std::move(address).error();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Error(std::strerror(errno));
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return Error(std::strerror(errno));
  }
  const pid_t child = ::fork();
  // relay_child never returns, so all that follows runs in the parent. A failed fork also passes
  // through the closes below before it is reported, which keeps the pipe and the socket pair from
  // leaking on that path.
  if (child == 0) relay_child(pair[1], go[0], *address);
  ::close(pair[1]);
  ::close(go[0]);
  UniqueFd mine(pair[0]);
  UniqueFd start(go[1]);
  if (child < 0) return Error(std::strerror(errno));
  if (before_connect) before_connect(child);
  const char byte = 1;
  (void)::write(start.get(), &byte, 1);
  return PhoneClient(std::move(mine), child);
}

Result<PhoneClient> PhoneClient::connect_direct(const std::filesystem::path& socket) {
  Result<sockaddr_un> address = address_of(socket);
  if (!address) return std::move(address).error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Error(std::strerror(errno));
  }
  return PhoneClient(std::move(fd), -1);
}

// The source is left with relay_ at -1, so its destructor waits for no child and the relay is
// reaped only once, by the new object.
PhoneClient::PhoneClient(PhoneClient&& other) noexcept
    : fd_(std::move(other.fd_)), relay_(std::exchange(other.relay_, -1)), pending_(std::move(other.pending_)) {}

PhoneClient::~PhoneClient() { close(); }

// Dropping fd_ must come first, as it is what gives the relay its end of stream. The child is then
// polled every millisecond for about ten seconds before SIGKILL. Direct and adopted connections
// have relay_ at -1 and skip the wait, and setting it to -1 here lets the destructor run after an
// explicit close().
void PhoneClient::close() {
  fd_.reset();
  if (relay_ > 0) {
    // The relay ends with its phone side; a relay stuck on the daemon's
    // side is ended all the same.
    int status = 0;
    if (::waitpid(relay_, &status, WNOHANG) == 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (::waitpid(relay_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(relay_, SIGKILL);
          (void)::waitpid(relay_, &status, 0);
          break;
        }
        ::usleep(1000);
      }
    }
    relay_ = -1;
  }
}

bool PhoneClient::send_raw(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL makes a closed peer a false return instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = ::send(fd_.get(), data, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PhoneClient::send_frame(std::uint8_t kind, std::string_view payload) {
  std::string frame = big_endian(static_cast<std::uint32_t>(payload.size()));
  frame.push_back(static_cast<char>(kind));
  frame.append(payload);
  return send_raw(frame);
}

bool PhoneClient::send_json(const Json& value) { return send_frame(0, value.dump()); }

// The payload holds a second length of its own, then the header text, then the raw bytes. A
// 20-byte header with 100 bytes gives a payload of 4 + 20 + 100 = 124 and a frame of 129.
bool PhoneClient::send_binary(const Json& header, std::string_view bytes) {
  const std::string text = header.dump();
  return send_frame(1, big_endian(static_cast<std::uint32_t>(text.size())) + text + std::string(bytes));
}

bool PhoneClient::identify(const std::string& endpoint, const std::string& name, const std::string& kind, bool full) {
  return send_json(Json{{"endpoint", endpoint}, {"name", name}, {"kind", kind}, {"full", full}});
}

bool PhoneClient::hello(std::optional<std::string> mode) {
  return send_json(mode ? Json{{"mode", *mode}} : Json::object());
}

std::optional<PhoneFrame> PhoneClient::next(std::chrono::milliseconds patience) { return next_frame(patience, true); }

std::optional<PhoneFrame> PhoneClient::next_unread(std::chrono::milliseconds patience) {
  return next_frame(patience, false);
}

std::optional<PhoneFrame> PhoneClient::next_frame(std::chrono::milliseconds patience, bool read_json) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Whole frames already buffered are handed out before the clock or the socket is looked at, so
    // several frames that came in one read are returned by successive calls, even with no patience
    // left.
    if (pending_.size() >= 5) {
      const auto* h = reinterpret_cast<const unsigned char*>(pending_.data());
      const std::uint32_t length = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                   (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
      // A length of 10 needs 15 buffered bytes; with fewer the loop reads on. The sum is made in
      // size_t so that, where that is 64 bits, a length near 4 GiB doesn't wrap round to a small
      // number.
      if (pending_.size() >= 5 + std::size_t{length}) {
        PhoneFrame frame;
        frame.kind = h[4];
        frame.payload = pending_.substr(5, length);
        pending_.erase(0, 5 + std::size_t{length});
        if (!read_json) return frame;
        if (frame.kind == 0) {
          // With exceptions turned off, bad text gives a discarded value: the frame is still
          // returned, with json left empty.
          Json value = Json::parse(frame.payload, nullptr, false);
          if (!value.is_discarded()) frame.json = std::move(value);
        } else if (frame.payload.size() >= 4) {
          const auto* p = reinterpret_cast<const unsigned char*>(frame.payload.data());
          const std::uint32_t size = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
          // A header size that reaches past the payload leaves header and bytes unset; the caller
          // still has the whole payload.
          if (frame.payload.size() >= 4 + std::size_t{size}) {
            Json value = Json::parse(frame.payload.substr(4, size), nullptr, false);
            if (!value.is_discarded()) frame.header = std::move(value);
            frame.bytes = frame.payload.substr(4 + size);
          }
        }
        return frame;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // On a timeout the part of a frame read so far stays in pending_, and a later call carries on
    // from it.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[1 << 16];
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<Json> PhoneClient::wait_for(std::string_view t, std::chrono::milliseconds patience) {
  // One deadline covers every frame passed over, since next() gets only the time that is left.
  // Skipped frames are consumed and can't be waited for afterwards.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<PhoneFrame> frame = next(left);
    if (!frame) return std::nullopt;
    if (frame->json && frame->json->is_object() && frame->json->value("t", std::string()) == t) return frame->json;
  }
}

// Incoming bytes are thrown away until the stream ends, so frames can't be read reliably after
// this call. A read error other than an interruption, such as a reset, counts as an end; a timeout
// or a failed poll gives false.
bool PhoneClient::ends(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// Given a size taken earlier with daemon_log_size(), returns what was logged since. A log that
// can't be opened, or is no longer than `skip`, gives an empty string.
std::string daemon_log_since(std::size_t skip) {
  std::ifstream in(paths::log_path(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return skip < text.size() ? text.substr(skip) : std::string();
}

std::size_t daemon_log_size() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(paths::log_path(), ec);
  // A log that doesn't exist yet counts as empty, so a later daemon_log_since starts at its first
  // byte.
  return ec ? 0 : static_cast<std::size_t>(size);
}

}  // namespace test_support
