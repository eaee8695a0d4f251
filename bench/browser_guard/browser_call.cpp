/*
 * Sends one snapshot request over an open client connection and blocks, reading messages, until a
 * result, an error or the connection's end decides the returned status.
 */
#include "bench/browser_guard/browser_call.h"

#include <optional>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace browser_guard {

Status browser_call(client::Connection& connection, const proto::SessionId& agent, std::uint64_t request) {
  using S = proto::ServerMsg;
  VORO_TRY_STATUS(connection.send(proto::ClientMsg::BrowserCall{request, agent, proto::BrowserCall{proto::BrowserCall::Snapshot{}}}));
  // Messages of other kinds are dropped. The reply's request number is not compared, so the caller
  // keeps one call outstanding per connection.
  for (;;) {
    Result<std::optional<S>> got = connection.read();
    if (!got) return std::move(got).error();
    if (!*got) return Error("the daemon closed the connection");
    if (auto* result = (*got)->get_if<S::BrowserResult>()) {
      if (!result->result.ok()) return Error(result->result.error());
      return {};
    }
    if (auto* error = (*got)->get_if<S::Error>()) return Error(error->message);
  }
}

}  // namespace browser_guard
