/*
 * Asks the network node one question per connection over a Unix stream socket, and separately
 * reads the node's status file. The request becomes JSON before a socket is opened; then come
 * connecting, setting the receive limit, sending, closing the sending half and reading to the end
 * of the stream. A failing step returns its error at once, and UniqueFd closes the socket on the
 * way out. Nothing is kept between calls.
 */
#include "net/control.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "core/versioned.h"
#include "net/files.h"

namespace net {
namespace {

Result<UniqueFd> connect_control() {
  const std::string where = control_path().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The `>=` keeps one byte for the terminating NUL that the copy below includes: with a 108-byte
  // sun_path the longest usable path has 107 characters.
  if (where.size() >= sizeof address.sun_path) {
    return Error("the Voro network is not running").context("socket path too long: " + where);
  }
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error("could not make a socket", errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno_error(where, errno).context("the Voro network is not running");
  return fd;
}

Result<void> set_receive_limit(int fd, std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) return Error("the time limit must be longer than zero");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(std::min<std::int64_t>(seconds.count(), std::numeric_limits<time_t>::max()));
  tv.tv_usec = static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds).count());
  // SO_RCVTIMEO takes a zero timeval as no limit at all, so a positive limit below one microsecond
  // is raised: 300 ns gives 0 s and 0 us here, then 1 us.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return errno_error("could not set the time limit", errno);
  }
  return {};
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a peer that has gone away gives an EPIPE error here; without it SIGPIPE
    // could end the whole process. A partial send is normal and the loop goes on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("could not send the request", errno);
    if (n == 0) return Error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The receive limit starts anew at each recv, so an answer that arrives in pieces may take longer
// in total than the limit.
Result<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return errno_error("the network node did not answer in time", errno);
    }
    if (n < 0) return errno_error("could not read the answer", errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<nlohmann::ordered_json> control(const Control& request, std::chrono::nanoseconds limit) {
  Result<std::string> text = proto::to_json_text(request);
  if (!text) return std::move(text).error();
  Result<UniqueFd> fd = connect_control();
  if (!fd) return std::move(fd).error();
  if (Result<void> set = set_receive_limit(fd->get(), limit); !set) return std::move(set).error();
  if (Result<void> sent = send_all(fd->get(), *text); !sent) return std::move(sent).error();
  // The end of the stream marks the end of the request: no length or terminator is added here, and
  // the socket must stay open for reading the answer.
  if (::shutdown(fd->get(), SHUT_WR) != 0) return errno_error("could not end the request", errno);
  Result<std::string> answer = read_to_end(fd->get());
  if (!answer) return std::move(answer).error();
  Result<nlohmann::ordered_json> value = json::parse(*answer);
  if (!value) return std::move(value).error().context("the network node's answer does not read");
  if (value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end() && error->is_string()) return Error(error->get<std::string>());
  }
  return value;
}

std::optional<Status> read_status() {
  Result<std::optional<std::string>> read = versioned::read_file(status_path());
  if (!read || !*read) return std::nullopt;
  Result<Status> status = proto::from_json_text<Status>(**read);
  if (!status) return std::nullopt;
  return std::move(*status);
}

}  // namespace net
