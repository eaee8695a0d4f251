// cli/daemon/oauth/sign_in.h: the browser sign-in of a remote tool server
// (OAuth 2.1 authorization code with PKCE S256). The server is probed; its
// protected-resource metadata and its sign-in server's metadata are found at
// the addresses it names or the well-known ones (a redirect is an answer
// like any other, never followed); Voro registers a client for this sign-in,
// sends the user's browser to the authorization address and waits for it on
// 127.0.0.1 at "/callback"; the code is traded for an access, which is saved
// (tokens.h) before the server is started with it.
//
// One sign-in per server at a time: a newer one cancels an older one still
// waiting for the browser. No request of a sign-in carries the server's
// configured headers or any stored access, and no progress, log line or error
// text carries a token.
#pragma once

#include <functional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/market.h"
#include "core/result.h"

namespace mcp_oauth {

// Called on the sign-in's thread with each step: Working, then Browser with
// the address the user opens, then Working again while the server starts.
using ProgressFn = std::function<void(const market::Progress&)>;

// The arm of a user's sign-in request: runs the sign-in of server `id` on a
// thread of its own and reports each step, then Done or Failed (with the
// text, also logged), to the following clients. Returns at once.
void start_sign_in(const vorod::StateHandle& state, const std::string& id);

// The whole sign-in of server `id` on the calling thread, registered as the
// server's sign-in in progress (cancelling an older one) while it runs.
Status run_sign_in(const vorod::StateHandle& state, const std::string& id, const ProgressFn& progress);

}  // namespace mcp_oauth
