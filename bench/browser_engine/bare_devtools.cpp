#include "bench/browser_engine/bare_devtools.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bare_devtools {
namespace {

Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// Whether `message` is the reply to command `id`: the browser writes the id
// first in every reply.
bool is_reply(std::string_view message, const std::string& head) {
  if (message.size() <= head.size() || message.compare(0, head.size(), head) != 0) return false;
  const char after = message[head.size()];
  return after == ',' || after == '}';
}

}  // namespace

Result<Client> Client::dial(const std::filesystem::path& socket) {
  sockaddr_un address{};
  const std::string path = socket.string();
  if (path.size() >= sizeof(address.sun_path)) return Error("socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error("socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return system_error("connect " + path);
  }
  // A blocking read with a limit: one system call per reply, as a bare
  // client makes it.
  timeval limit{kReplyLimit.count(), 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return system_error("setsockopt");
  return Client(std::move(fd));
}

Status Client::write_command(std::uint64_t id, std::string_view session, std::string_view method,
                             std::string_view params) {
  std::string command = "{\"id\":" + std::to_string(id);
  command.append(",\"method\":\"").append(method).append("\",\"params\":").append(params);
  if (!session.empty()) command.append(",\"sessionId\":\"").append(session).append("\"");
  command.append("}").push_back('\0');
  for (std::size_t sent = 0; sent < command.size();) {
    // No SIGPIPE when the holder went: that would end this program before it
    // ends the browsers it started.
    const ssize_t n = ::send(fd_.get(), command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return system_error("send");
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Status Client::send(std::string_view session, std::string_view method, std::string_view params) {
  return write_command(next_id_++, session, method, params);
}

Result<std::string> Client::next_message() {
  for (;;) {
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    char buf[65536];
    const ssize_t n = ::read(fd_.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Error("no message");
    if (n < 0) return system_error("read");
    if (n == 0) return Error("the holder closed the connection");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> Client::call(std::string_view session, std::string_view method, std::string_view params) {
  const std::uint64_t id = next_id_++;
  const std::string head = "{\"id\":" + std::to_string(id);
  VORO_TRY_STATUS(write_command(id, session, method, params));
  std::size_t scanned = 0;
  for (;;) {
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\0', scanned)) != std::string::npos; scanned = start = end + 1) {
      const std::string_view message(pending_.data() + start, end - start);
      if (is_reply(message, head)) {
        std::string reply(message);
        pending_.erase(0, end + 1);
        return reply;
      }
    }
    pending_.erase(0, start);
    scanned = pending_.size();
    char buf[65536];
    const ssize_t n = ::read(fd_.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Error(std::string(method) + ": no reply");
    if (n < 0) return system_error("read");
    if (n == 0) return Error(std::string(method) + ": the holder closed the connection");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace bare_devtools
