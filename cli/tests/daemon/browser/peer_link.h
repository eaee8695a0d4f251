// cli/tests/daemon/browser/peer_link.h: the daemon's side of a scripted
// DevTools peer: a connection to it, and a wait until it has every command
// sent so far, and what it was sent for one paused request.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder_socket.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace browser_test {

// A connection to the peer, as the daemon holds one to a browser; none when
// it cannot be made.
inline std::shared_ptr<cdp::Connection> peer_connection(const test_support::FakeDevtools& peer) {
  Result<UniqueFd> socket = holder::connect_unix(peer.socket_path());
  if (!socket) return nullptr;
  Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(std::move(*socket));
  return wrapped ? *wrapped : nullptr;
}

// Writes reach the peer in order: once it has a marker sent now, it has
// everything sent before. `count` numbers the markers of one test.
inline bool peer_caught_up(cdp::Connection& connection, const test_support::FakeDevtools& peer, int& count) {
  const std::string marker = "Test.marker" + std::to_string(++count);
  (void)cdp::cdp_send(connection, "", marker, nlohmann::json::object());
  return test_support::wait_until(
      [&] {
        for (const auto& c : peer.commands()) {
          if (c.method == marker) return true;
        }
        return false;
      },
      test_support::kPatience);
}

// The params of the first `method` command the peer got for the
// paused request `id`; null when none came.
inline nlohmann::ordered_json sent_for_request(const test_support::FakeDevtools& peer, const std::string& method,
                                               const std::string& id) {
  for (const auto& c : peer.commands()) {
    const nlohmann::ordered_json m = nlohmann::ordered_json::parse(c.text);
    if (c.method == method && m["params"].value("requestId", std::string()) == id) return m["params"];
  }
  return nullptr;
}

}  // namespace browser_test
