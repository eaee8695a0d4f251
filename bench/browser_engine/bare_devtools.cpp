/*
 * Talks to a browser's holder over a Unix socket in NUL-ended JSON texts, and knows a reply by its
 * first bytes instead of parsing it. Client writes and reads on the caller's thread and keeps
 * bytes beyond the current message in pending_. Handed adds a reader thread: the caller registers
 * an id and writes, the reader passes the matching reply back under mutex_. It has room for one
 * waiting id and one reply, so its calls must come one at a time.
 */
#include "bench/browser_engine/bare_devtools.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bare_devtools {
namespace {

// Reads errno as it stands, so it must directly follow the call that failed.
Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// Whether `message` is the reply whose head is `head`: the browser writes
// the id first in every reply.
bool is_reply(std::string_view message, const std::string& head) {
  if (message.size() <= head.size() || message.compare(0, head.size(), head) != 0) return false;
  // The head alone is not enough: {"id":12 also begins the reply to 123, where the next character
  // is 3 and is refused.
  const char after = message[head.size()];
  return after == ',' || after == '}';
}

}  // namespace

bool is_reply_to(std::string_view message, std::uint64_t id) {
  return is_reply(message, "{\"id\":" + std::to_string(id));
}

Result<Client> Client::dial(const std::filesystem::path& socket) {
  sockaddr_un address{};
  const std::string path = socket.string();
  // The >= keeps one byte of sun_path for the NUL that the copy below takes along.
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
  // The limit holds for each read, not for a whole call: when it runs out, read fails with EAGAIN,
  // and any bytes that arrive start it afresh.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return system_error("setsockopt");
  return Client(std::move(fd));
}

Status Client::write_command(std::uint64_t id, std::string_view session, std::string_view method,
                             std::string_view params) {
  // The parts are pasted in unescaped, so `params` must already be JSON. Id 7, "DOM.enable", "{}"
  // and no session give {"id":7,"method":"DOM.enable","params":{}} and a NUL.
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
    // One read can bring several messages, so those already held are given out before the socket
    // is read again.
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
  // The bytes of pending_ before this position are known to hold no NUL, so a long reply arriving
  // in many reads is not searched from its start each time.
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
    // Drops the messages passed over and keeps the unfinished one. With an 80-byte event, its NUL
    // and 20 more bytes, 81 go and the next search begins at 20.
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

void Client::shut_reading() { ::shutdown(fd_.get(), SHUT_RD); }

// reader_ is the last member, so the lock, the condition and the slots exist before the thread
// runs.
Handed::Handed(Client& client) : client_(client), reader_([this] { read(); }) {}

Handed::~Handed() {
  // Must precede the join, which would otherwise wait on a read still blocked.
  client_.shut_reading();
  reader_.join();
}

void Handed::read() {
  for (;;) {
    // Read without the lock, so a call can register its id while the reader is blocked.
    Result<std::string> message = client_.next_message();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!message) {
      ended_ = message.error().text();
      came_.notify_all();
      return;
    }
    if (waiting_ && is_reply_to(*message, *waiting_)) {
      waiting_.reset();
      reply_ = std::move(*message);
      came_.notify_all();
    }
  }
}

Result<std::string> Handed::call(std::string_view session, std::string_view method, std::string_view params) {
  const std::uint64_t id = next_id_++;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registered before the command goes out: a reply that came sooner would match no id and be
    // dropped.
    waiting_ = id;
  }
  VORO_TRY_STATUS(client_.write_command(id, session, method, params));
  std::unique_lock<std::mutex> lock(mutex_);
  if (!came_.wait_for(lock, kReplyLimit, [&] { return reply_ || ended_; })) return Error(std::string(method) + ": no reply");
  if (!reply_) return Error(std::string(method) + ": " + *ended_);
  std::string reply = std::move(*reply_);
  // Moving the text out leaves the optional engaged; without the reset the next call would return
  // at once with a stale reply.
  reply_.reset();
  return reply;
}

}  // namespace bare_devtools
