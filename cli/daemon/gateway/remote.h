// cli/daemon/gateway/remote.h: the gateway's side of remote tool servers.
// A server configured with a `url` runs as `voro mcp-bridge`, which carries
// it over standard input and output like a local server; its first input
// line is the configuration {"url", "headers"} made here, with the stored
// keys and, for a server that signs in with OAuth, its current access.
//
// The access itself belongs to the sign-in feature (cli/daemon/oauth/),
// which builds on the gateway: remote_access and remote_refused are where
// the gateway asks it and tells it, through the points it sets as the daemon
// starts.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"
#include "core/runner.h"

namespace proto {
struct McpServer;
}

namespace gateway {

// The sign-in feature's part, set once as the daemon starts (wire_features,
// cli/daemon/features.h): the access to send to a server, and what follows a
// refusal. Until then no server has an access and a refusal changes nothing.
struct SignIn {
  std::function<Result<std::string>(const std::string& id)> access;
  std::function<void(const vorod::StateHandle& state, const std::string& id, const std::string& challenge)> refused;
};
SignIn& sign_in();

// The access token of a remote server whose record has `oauth` set, renewed
// first when due; the error text "sign in to this server again" (translated)
// when there is none to use, which the caller turns into NeedsLogin.
Result<std::string> remote_access(const std::string& id);

// The bridge of server `id` reported that the server refused its access
// ("voro/unauthorized", with the answer's WWW-Authenticate value). Runs on a
// thread of its own; renews and reconnects, or asks the user to sign in.
void remote_refused(const std::string& id, const std::string& www_authenticate);

// How to start the bridge of a remote server and what to write first.
struct BridgeStart {
  runner::Command command;
  std::string config_line;  // one compact JSON object, without "\n"
};

// The bridge of `server` (which has a url): this very program with the one
// argument "mcp-bridge", in `env`; the headers are the record's, then the
// stored `keys` of the server, then "Authorization" with the OAuth access
// when the record has `oauth` set. Errors are translated texts naming no
// key or token.
Result<BridgeStart> bridge_start(const proto::McpServer& server, const std::map<std::string, std::string>& keys,
                                 const runner::Env& env);

}  // namespace gateway
