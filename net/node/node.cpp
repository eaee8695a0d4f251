#include "net/node/node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crash.h"
#include "net/identity.h"
#include "net/node/control_server.h"
#include "net/node/dials.h"
#include "net/node/link.h"
#include "net/node/streams.h"
#include "core/proto/codec.h"
#include "net/node/status.h"
#include "net/peers.h"
#include "net/quic/endpoint.h"

namespace net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kFirstRelayWait = 20s;
constexpr auto kWatchEvery = 2s;
// How long a stopping node waits for its closes to go out.
constexpr auto kStopLimit = 2s;

void log(const std::string& line) { log_line(line); }

// The host's side of pairing: one request, one answer, then the joiner
// closes.
asio::awaitable<void> answer_pair(std::shared_ptr<quic::Connection> connection) {
  Result<quic::Stream> stream = co_await connection->accept_stream();
  if (!stream) co_return;
  // One byte past the limit, so that an oversized request reads and is
  // refused as such.
  Result<std::string> request = co_await stream->read_to_end(kPairLimit + 1);
  if (!request) {
    log(refused_line(request.error().text()));
    connection->close(kCloseOk.code, "");
    co_return;
  }
  PairingOutcome outcome = answer_pairing(*request);
  if (!outcome.log.empty()) log(outcome.log);
  if (!outcome.reply) {
    connection->close(kCloseOk.code, "");
    co_return;
  }
  Result<std::string> reply = proto::to_json_text(*outcome.reply, json::Layout::Compact);
  if (reply && co_await stream->write_all(std::move(*reply))) co_await stream->finish();
  co_await connection->wait_closed();
}

// Cuts the link once its peer has left the list.
asio::awaitable<void> watch_peer(std::shared_ptr<quic::Connection> connection, std::string remote) {
  asio::steady_timer timer(connection->executor());
  for (;;) {
    timer.expires_after(kWatchEvery);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (connection->close_info()) co_return;
    if (find_peer(remote)) continue;
    connection->close(kCloseRemoved.code, kCloseRemoved.reason);
    log(left_list_line(remote));
    co_return;
  }
}

asio::awaitable<void> handle_connection(std::shared_ptr<Node> node, std::shared_ptr<quic::Connection> connection) {
  if (Result<void> up = co_await connection->established(); !up) {
    log(refused_line(up.error().text()));
    co_return;
  }
  if (connection->alpn() == kAlpnPair) {
    co_await answer_pair(connection);
    co_return;
  }
  const std::string remote = connection->remote_key();
  std::optional<Peer> peer = find_peer(remote);
  if (!peer) {
    connection->close(kCloseNotPaired.code, kCloseNotPaired.reason);
    log(not_listed_line(remote));
    co_return;
  }
  asio::co_spawn(connection->executor(), watch_peer(connection, remote), asio::detached);
  // Every stream is a job of its own; the peer's entry as it was admitted.
  for (;;) {
    Result<quic::Stream> stream = co_await connection->accept_stream();
    if (!stream) co_return;
    asio::co_spawn(connection->executor(), serve_stream(node, connection, std::move(*stream), *peer), asio::detached);
  }
}

// A machine that is not registered yet (its node is starting again, after
// an update say) is asked again each second until the dial's limit: its
// callers give up then with "the machine did not answer in time".
Result<std::shared_ptr<quic::Connection>> dial_machine(quic::Endpoint& endpoint, const MachineAddr& addr) {
  // Past the callers' own limit, so that they give up first.
  const auto deadline = std::chrono::steady_clock::now() + kDialLimit + 2s;
  for (;;) {
    Result<std::shared_ptr<quic::Connection>> linked = endpoint.connect(addr.key, kAlpnLink, addr.relay);
    if (linked || linked.error().text() != quic::kNotOnline || std::chrono::steady_clock::now() + 1s >= deadline) {
      return linked;
    }
    std::this_thread::sleep_for(1s);
  }
}

// SIGTERM (the daemon's stop, a new daemon ending a leftover node) and
// SIGINT end the node once it has closed its links with "ok": without the
// close, a peer keeps its cached link to a node that is gone and sends its
// next streams into it until the idle time-out.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

void close_links_on_stop(std::shared_ptr<quic::Endpoint> endpoint) {
  // Without the pipe the signals keep their default action.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  std::thread([endpoint = std::move(endpoint)] {
    crash::set_thread_name("net-stop");
    unsigned char signo = 0;
    while (::read(stop_pipe[0], &signo, 1) != 1) {
      if (errno != EINTR) return;
    }
    endpoint->close_connections(kCloseOk.code, kCloseOk.reason, kStopLimit);
    // Ends as the signal would have, for whoever waits on the node.
    std::signal(signo, SIG_DFL);
    std::raise(signo);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGTERM, SIGINT}) ::sigaction(signo, &action, nullptr);
}

// Start-up and the accept loop; the tasks go to `io`.
Result<void> serve(asio::io_context& io) {
  const std::vector<std::string> alpns{std::string(kAlpnLink), std::string(kAlpnPair)};
  Result<MachineKey> key = machine_key();
  if (!key) return std::move(key).error();
  quic::EndpointConfig config{*key, alpns, relay_mode().relays, std::getenv("VORO_NET_RELAY_ONLY") != nullptr};
  config.log = log;
  Result<std::shared_ptr<quic::Endpoint>> endpoint = quic::Endpoint::bind(std::move(config));
  if (!endpoint) return std::move(endpoint).error();

  auto node = std::make_shared<Node>();
  node->endpoint = *endpoint;
  close_links_on_stop(*endpoint);
  node->connections = std::make_unique<ConnectionCache>(
      [endpoint = *endpoint](const MachineAddr& addr) { return dial_machine(*endpoint, addr); });
  node->status = Status{(*endpoint)->id(), std::nullopt, static_cast<std::uint32_t>(::getpid()), {}};
  const std::string up = up_line((*endpoint)->id());
  std::fputs(up.c_str(), stderr);
  std::fflush(stderr);

  // Waiting on the endpoint blocks, so the status task has a thread of its
  // own rather than one of the two workers.
  std::thread status([node] { record_relay(node); });
  status.detach();
  start_dials(node);
  start_control(node);
  (void)io;
  // Each connection's task runs on the connection's own strand.
  while (std::shared_ptr<quic::Connection> connection = node->endpoint->accept()) {
    asio::co_spawn(connection->executor(), handle_connection(node, connection), asio::detached);
  }
  return {};
}

}  // namespace

namespace {

std::mutex& sink_mutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::function<void(std::string_view)>& sink() {
  static auto* s = new std::function<void(std::string_view)>();
  return *s;
}

}  // namespace

void set_log_sink(std::function<void(std::string_view)> replacement) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(replacement);
}

void log_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  // One write, so that lines of two threads never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<std::shared_ptr<quic::Connection>> connect_machine(Node& node, const std::string& endpoint,
                                                          const std::optional<std::string>& relay) {
  return node.connections->connect(endpoint, relay);
}

void write_status(Node& node) {
  Status copy;
  {
    std::lock_guard lock(node.status_lock);
    copy = node.status;
  }
  write_status(copy);
}

void record_relay(const std::shared_ptr<Node>& node) {
  const quic::Endpoint& endpoint = *node->endpoint;
  endpoint.wait_online(kFirstRelayWait);
  std::optional<std::string> relay = endpoint.relay_url();
  for (;;) {
    {
      std::lock_guard lock(node->status_lock);
      node->status.relay = relay;
    }
    write_status(*node);
    node->relay_recorded.store(true);
    std::optional<std::string> seen = relay;
    while (relay == seen) {
      if (endpoint.closed()) return;
      relay = endpoint.wait_relay_change(seen, 60s);
    }
  }
}

Result<void> run() {
  // A local program that goes away mid-write must not end the node.
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(2);
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  try {
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
  } catch (const std::system_error& e) {
    work.reset();
    io.stop();
    for (auto& w : workers) w.join();
    return Error(e.what()).context("could not start the network node's runtime");
  }
  Result<void> served = serve(io);
  work.reset();
  io.stop();
  for (auto& w : workers) w.join();
  return served;
}

}  // namespace net
