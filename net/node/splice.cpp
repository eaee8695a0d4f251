#include "net/node/splice.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace net {
namespace {

namespace asio = boost::asio;

// What one read takes from either side: a bulk transfer then moves in
// pieces that fill a few dozen datagrams, sent in one batch, rather than
// six at a time, and the local socket is read and written a tenth as often.
constexpr std::size_t kBuffer = 64 * 1024;

asio::awaitable<void> outbound(std::shared_ptr<LocalSocket> local, quic::Stream stream) {
  std::array<char, kBuffer> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await local->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    if (!co_await stream.write_all(std::string(buffer.data(), n))) break;
  }
  (void)co_await stream.finish();
}

asio::awaitable<void> inbound(std::shared_ptr<LocalSocket> local, quic::Stream stream) {
  bool broken = false;
  for (;;) {
    Result<std::string> some = co_await stream.read_some(kBuffer);
    if (!some) {
      broken = true;
      break;
    }
    if (some->empty()) break;
    boost::system::error_code ec;
    co_await asio::async_write(*local, asio::buffer(*some), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  ::shutdown(local->native_handle(), SHUT_WR);
  if (broken) {
    boost::system::error_code ignored;
    local->cancel(ignored);
  }
}

}  // namespace

asio::awaitable<void> splice(std::shared_ptr<LocalSocket> local, quic::Stream stream) {
  auto executor = co_await asio::this_coro::executor;
  struct Join {
    explicit Join(const asio::any_io_executor& ex) : done(ex, std::chrono::steady_clock::time_point::max()) {}
    asio::steady_timer done;
    int left = 2;
  };
  auto join = std::make_shared<Join>(executor);
  auto ended = [join](std::exception_ptr) {
    if (--join->left == 0) join->done.cancel();
  };
  asio::co_spawn(executor, outbound(local, stream), ended);
  asio::co_spawn(executor, inbound(local, stream), ended);
  while (join->left > 0) {
    boost::system::error_code ec;
    co_await join->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

Result<void> write_local(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("could not write to the local socket", errno);
    if (n == 0) return Error("write zero");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace net
