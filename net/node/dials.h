// net/node/dials.h: the forwarded sockets and ports that dials.json lists,
// each served by a listener of its own, and the dials loop that every 2 s
// brings the listeners in line with the list, keeps the listed machines
// connected and records their links in status.json.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "core/unique_fd.h"
#include "net/node/node.h"
#include "net/records.h"

namespace net {

// A listening socket accepted on by a thread of its own until it fails or
// is stopped; each accepted connection goes to a stream job.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Closes the listening socket; the stream jobs it started run on.
  void stop();

  // 127.0.0.1:<local>; a failed bind or accept ends it with
  // "[net] port <remote>@<machine>: <error>".
  static std::unique_ptr<Listener> port(const DialPort& entry, std::shared_ptr<Node> node);
  // A Unix socket at entry.socket (a file there is removed first, the
  // folder made), mode 0600; a failed bind ends it with
  // "[net] <path>: <error>", failed accepts are passed over.
  static std::unique_ptr<Listener> socket(const DialMachine& entry, std::shared_ptr<Node> node);

 private:
  Listener() = default;
  UniqueFd fd_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

bool same_entry(const DialMachine& a, const DialMachine& b);
bool same_entry(const DialPort& a, const DialPort& b);

// The dials loop, on a thread of its own for the node's life.
void start_dials(std::shared_ptr<Node> node);

}  // namespace net
