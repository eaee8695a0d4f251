// net/node/node.h: the network node, `voro net serve`: the long-running
// process that links this machine to the machines and devices paired with
// it. The daemon starts it and starts it again when it ends; the two share
// only the files and sockets of <home>/net.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/result.h"
#include "net/node/machines.h"
#include "net/records.h"

namespace net::quic {
class Connection;
class Endpoint;
}

namespace net {

// The node's shared state, made once its endpoint is bound and held by
// every task it starts. Only `status` changes, under its lock, which is held
// for a change or a copy and never across a write or a wait.
struct Node {
  std::shared_ptr<quic::Endpoint> endpoint;
  std::mutex status_lock;
  Status status;
  std::unique_ptr<ConnectionCache> connections;
  // An update is being received: another is refused meanwhile.
  std::atomic<bool> uploading{false};
  // The status task has written its first record (the relay, once online or
  // after 20 s); the dials loop writes the file only from then on.
  std::atomic<bool> relay_recorded{false};
};

// One line of the node's log (standard error), written at once.
void log_line(std::string_view line);
// Where log_line writes instead, for tests; none: standard error again.
void set_log_sink(std::function<void(std::string_view)> sink);

// The open connection to a machine, or a new one (machines.h).
Result<std::shared_ptr<quic::Connection>> connect_machine(Node& node, const std::string& endpoint,
                                                          const std::optional<std::string>& relay);

// Builds the node's runtime, runs the node on it until its endpoint closes
// and gives the result: a start-up failure (the machine key, the bind) is
// an error, and nothing is logged for it.
Result<void> run();

// The status task: the relay, once the endpoint is online or 20 s have
// passed, and again at each change until the endpoint closes.
void record_relay(const std::shared_ptr<Node>& node);

// Node::status copied under its lock and written to status.json.
void write_status(Node& node);

}  // namespace net
