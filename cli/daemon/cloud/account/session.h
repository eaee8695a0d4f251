// cli/daemon/cloud/account/session.h: the one signed-in Voro Cloud session
// of this home folder and the account record that clients are shown.
//
// The session lives in three places: the address and the session id in
// cloud.json, the refresh token in the secret store as "cloud.<sid>"
// (0600), the access token in memory only. Neither token is ever logged,
// shown or put in the account record. cloud::call is the road of every
// authorized call: renew when 5 minutes or less of the access token remain,
// call, and after one refused token renew and call once more; a renewal the
// cloud refuses ends the session (Expired).
//
// Locks, each its own mutex: the stored session, the pending sign-in, the
// account, the token cache, and the renewal lock, the only one held across
// a request to the cloud (renewals run one at a time; the others find the
// new token in the cache). No lock is held while broadcasting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/cloud/account/request.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/cloud.h"

namespace cloud {

struct StoredSession {
  std::string base;
  proto::Uuid sid;
};

struct AccessToken {
  auth::Secret token;
  std::int64_t exp = 0;  // ms since the epoch
};

struct CloudSession {
  std::string base;
  auth::Secret token;
  std::int64_t exp = 0;
};

using Cancel = std::shared_ptr<std::atomic<bool>>;

// Start-up: reads cloud.json (SignedIn with its base, else SignedOut; an
// unreadable file says so in `error`, file and secret left in place),
// installs the session as the quick model's account and keeps `state` for
// the broadcasts. Nothing is asked of the cloud.
void load(const vorod::StateHandle& state);
// Back to no session and a signed-out account, nobody to broadcast to.
void reset_for_tests();

// cloud.json through a "json.tmp" sibling; the system's error.
Status save(const StoredSession& session);
// The refresh-token file "cloud.<sid>" in `secrets` (0600, synced).
Status store_refresh_token(const std::filesystem::path& secrets, const proto::Uuid& sid, std::string_view refresh);
std::string refresh_token_name(const proto::Uuid& sid);

std::optional<StoredSession> stored_session();
void set_stored_session(StoredSession session);
CloudAccount account_snapshot();
bool is_signed_in();
// The cached token when it expires more than 5 minutes from now.
std::optional<AccessToken> cached_access_token();
void set_access_token(AccessToken token);
void drop_access_token();
// Held while a renewal runs, and by the sign-in and the sign-out around
// their switch of session.
std::mutex& renewal_lock();

// The session with a token good for 5 more minutes, renewed when due.
CloudResult<CloudSession> refresh_session();
// An authorized call with the stored session; the answer text.
CloudResult<std::string> call(std::string_view method, std::string_view path,
                              const nlohmann::ordered_json* body = nullptr);
// cloud::call read as T.
template <class T>
CloudResult<T> call_as(std::string_view method, std::string_view path) {
  CloudResult<std::string> text = call(method, path);
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  return parse_answer<T>(std::get<std::string>(text));
}

// The cloud ended the session: Expired with "Your Voro Cloud session has
// ended. Sign in again.".
void end_session();
// Removes the stored session, its token file and cloud.json, empties the
// token cache, resets the record to `to` (keeping `base`), broadcasts.
void forget_session(CloudState to, std::optional<std::string> message);

// Changes the record under its lock, then broadcasts a copy.
void change_account(const std::function<void(CloudAccount&)>& change);
// Broadcasts the record as it is.
void broadcast_account();

// The pending browser sign-in: puts `flag` in the slot and raises the one it
// replaces (none empties the slot).
void replace_pending(Cancel flag);
// Empties the slot when it still holds `flag`; false when another took it.
bool finish_pending(const Cancel& flag);

// The answer to GetAiCredential: Own while signed out, else the session's
// address and token; the error is "Voro Cloud: " and the error's text.
Result<AiCredential> ai_credential();

}  // namespace cloud
