#include "net/node/node.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "net/identity.h"
#include "net/node/link.h"
#include "net/node/status.h"
#include "net/quic/endpoint.h"

namespace net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kFirstRelayWait = 20s;

// Start-up and the accept loop; the tasks go to `io`.
Result<void> serve(asio::io_context& io) {
  const std::vector<std::string> alpns{std::string(kAlpnLink), std::string(kAlpnPair)};
  Result<MachineKey> key = machine_key();
  if (!key) return std::move(key).error();
  quic::EndpointConfig config{*key, alpns, relay_mode().relays, std::getenv("VORO_NET_RELAY_ONLY") != nullptr};
  Result<std::shared_ptr<quic::Endpoint>> endpoint = quic::Endpoint::bind(std::move(config));
  if (!endpoint) return std::move(endpoint).error();

  auto node = std::make_shared<Node>();
  node->endpoint = *endpoint;
  node->status = Status{(*endpoint)->id(), std::nullopt, static_cast<std::uint32_t>(::getpid()), {}};
  const std::string up = up_line((*endpoint)->id());
  std::fputs(up.c_str(), stderr);
  std::fflush(stderr);

  // Waiting on the endpoint blocks, so the status task has a thread of its
  // own rather than one of the two workers.
  std::thread status([node] { record_relay(node); });
  status.detach();
  (void)io;
  // No link is carried yet, so nothing arrives to accept: the loop's end is
  // the endpoint's close.
  node->endpoint->wait_closed();
  return {};
}

}  // namespace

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
    std::optional<std::string> seen = relay;
    while (relay == seen) {
      if (endpoint.closed()) return;
      relay = endpoint.wait_relay_change(seen, 60s);
    }
  }
}

Result<void> run() {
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
