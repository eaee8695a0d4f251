// cli/daemon/oauth/renewal.h: handing out the stored access of a signed-in
// remote tool server, renewing it with its refresh token when it is due, and
// the reaction to a server that refuses it.
//
// An access is due 60 s before it expires. Renewals never overlap (one lock
// for every server), and a server renewed by this daemon less than 5 s ago is
// not renewed again: several bridges refused at once cost one token request.
// A refusal less than 300 s after a renewal does not renew again: the server
// waits for the user's sign-in instead, so a server that refuses every access
// costs at most one token request per 300 s.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/oauth/tokens.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace mcp_oauth {

// The clocks the renewal reads; tests replace them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t wall_ms() = 0;  // since the Unix epoch, 0 before it
  virtual std::int64_t mono_ms() = 0;   // monotonic
};

// Installs `replacement` for the life of the object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Whether `tokens` must be renewed at `now_ms`; never without an expiry.
bool is_due(const Tokens& tokens, std::uint64_t now_ms);

// The access to send to server `id`, renewed first when due. Fails with
// "sign in to this server again" (translated) when there is none, or when
// the renewal failed for any reason.
Result<std::string> refresh_token(const std::string& id);

// Renews the access of server `id` unless it was renewed less than 5 s ago
// and is not due; the new access, or why not (the fetch error, the token
// endpoint's refusal, an unusable answer, the save). A failure leaves the
// stored record as it was.
Result<std::string> renew_access(const std::string& id);

// Server `id` refused its access, with this WWW-Authenticate value. A
// signed-in server is renewed and reconnected, or marked as needing a
// sign-in; any other server is marked so when it asks for a browser sign-in
// and takes no Authorization header from the vault. Logs; returns nothing.
void on_unauthorized(const vorod::StateHandle& state, const std::string& id, const std::string& challenge);

}  // namespace mcp_oauth
