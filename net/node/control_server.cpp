/*
 * Answers local requests on a Unix socket by passing them to another machine over a QUIC stream. A
 * detached thread accepts connections and gives each its own thread, which reads one JSON request
 * to its end, has control_reply turn it into a stream header and body, and writes back one JSON
 * reply. Failures after the request is read come back as an object with an "error" key. These
 * threads block while the stream's work runs as a coroutine on the connection's executor.
 */
#include "net/node/control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/json.h"
#include "core/proto/codec.h"
#include "core/unique_fd.h"
#include "net/files.h"
#include "net/node/splice.h"
#include "net/node/streams.h"
#include "net/quic/connection.h"

namespace net {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::size_t kAnswerLimit = 64 * 1024;

std::string error_reply(const Error& error) {
  return json::dump(nlohmann::ordered_json{{"error", error.text()}}, json::Layout::Compact);
}

// One stream to the machine: `header` then `body`, the send side finished,
// and the answer read to its end.
Result<std::string> ask(Node& node, const std::string& endpoint, std::string header, std::string body) {
  Result<std::shared_ptr<quic::Connection>> linked = connect_machine(node, endpoint, std::nullopt);
  if (!linked) return std::move(linked).error();
  std::shared_ptr<quic::Connection> c = *linked;
  // What co_spawn hands back must be default-made: the answer or its error.
  struct Answer {
    bool ok = false;
    std::string text;
  };
  // The coroutine holds its own share of the connection and owns header and body, so nothing it
  // uses depends on this stack frame. The get() below blocks until it ends, so ask must not be
  // called from the thread that drives this executor: it would wait for itself.
  std::future<Answer> answered = asio::co_spawn(
      c->executor(),
      [c, header = std::move(header), body = std::move(body)]() mutable -> asio::awaitable<Answer> {
        auto failed = [](const Error& e) { return Answer{false, e.text()}; };
        Result<quic::Stream> stream = co_await c->open_stream();
        if (!stream) co_return failed(stream.error());
        if (Result<void> w = co_await stream->write_all(std::move(header)); !w) co_return failed(w.error());
        if (!body.empty()) {
          if (Result<void> w = co_await stream->write_all(std::move(body)); !w) co_return failed(w.error());
        }
        // Ends the sending side before reading, so the peer can see that the request is complete
        // while the answer still comes back on the same stream.
        if (Result<void> f = co_await stream->finish(); !f) co_return failed(f.error());
        Result<std::string> back = co_await stream->read_to_end(kAnswerLimit);
        if (!back) co_return failed(back.error());
        co_return Answer{true, std::move(*back)};
      },
      asio::use_future);
  Answer answer = answered.get();
  if (!answer.ok) return Error(std::move(answer.text));
  return std::move(answer.text);
}

// The answer is parsed and dumped again rather than passed through, so the local client gets valid
// compact JSON even when the machine sends something else: that becomes an error reply.
std::string reply_of(Result<std::string> answer) {
  if (!answer) return error_reply(answer.error());
  Result<nlohmann::ordered_json> value = json::parse(*answer);
  if (!value) return error_reply(value.error());
  return json::dump(*value, json::Layout::Compact);
}

// Fills from the last byte backwards, independent of the host's byte order: 258 puts 2 in byte 7,
// then 1 in byte 6, and leaves the first six zero.
std::string big_endian(std::uint64_t n) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  return out;
}

// A request has no length or end mark: it ends when the client shuts down its sending side. A
// client that keeps that side open while waiting for the reply waits forever.
Result<std::string> read_request(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("could not read the request", errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The whole file; "read <path>: <the system's text>".
Result<std::string> read_whole(const fs::path& path) {
  auto failed = [&](int err) { return Error(std::strerror(err)).with_code(err).context("read " + path.string()); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  std::string out;
  // The size is only a hint to avoid regrowth; the loop reads until end of file, so a file that
  // changes length meanwhile is still read to its end. A directory opens but fails at the read.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void serve_control(std::shared_ptr<Node> node, UniqueFd fd) {
  Result<std::string> request = read_request(fd.get());
  // No reply is sent here; the client just sees the connection close.
  if (!request) return;
  const std::string reply = control_reply(*node, *request);
  (void)write_local(fd.get(), reply);
  ::shutdown(fd.get(), SHUT_WR);
}

}  // namespace

std::string control_reply(Node& node, std::string_view request) {
  Result<Control> control = proto::from_json_text<Control>(request);
  if (!control) return error_reply(control.error());
  if (const auto* info = control->get_if<Control::Info>()) {
    return reply_of(ask(node, info->endpoint, std::string(1, static_cast<char>(StreamKind::info)), {}));
  }
  // Whatever is not Info is taken as Upload, so a new kind of Control needs its own branch above
  // this line.
  const auto& upload = *control->get_if<Control::Upload>();
  Result<std::string> content = read_whole(upload.path);
  if (!content) return error_reply(content.error());
  // The upload header is the kind byte, the content's size in eight bytes, then its digest. Size
  // and digest must be taken before the content is moved into ask.
  std::string header(1, static_cast<char>(StreamKind::upload));
  header += big_endian(content->size());
  header += digest::sha256(*content);
  return reply_of(ask(node, upload.endpoint, std::move(header), std::move(*content)));
}

void start_control(std::shared_ptr<Node> node) {
  const fs::path where = control_path();
  std::error_code ignored;
  // A socket file left by an earlier run would make bind fail with EADDRINUSE. Errors here are
  // ignored because bind reports whatever still stands in the way.
  fs::remove(where, ignored);
  fs::create_directories(where.parent_path(), ignored);
  const std::string path = where.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int err = 0;
  // Equal length is refused too, since the terminating zero copied below needs a byte of its own.
  if (path.size() >= sizeof address.sun_path) {
    err = ENAMETOOLONG;
  } else if (!fd.valid()) {
    err = errno;
  } else {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) err = errno;
  }
  // The mode is narrowed between bind and listen: until listen, connections are refused, so no
  // client gets in under the wider mode.
  if (err == 0) {
    (void)::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), SOMAXCONN) != 0) err = errno;
  }
  if (err != 0) {
    log_line("[net] control: " + path + ": " + std::strerror(err) + "\n");
    return;
  }
  // The thread owns the listening socket and a share of the node, and its loop has no exit, so
  // both last until the process ends.
  std::thread([node = std::move(node), fd = std::move(fd)] {
    for (;;) {
      const int accepted = ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        // When descriptors run out the pending connection stays queued and accept fails again at
        // once; the pause keeps the loop from spinning until some are closed.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::thread(serve_control, node, UniqueFd(accepted)).detach();
    }
  }).detach();
}

}  // namespace net
