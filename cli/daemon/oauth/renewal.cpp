/*
 * Keeps the stored access of signed-in tool servers usable. refresh_token answers from the saved
 * record while it is not due and otherwise goes through renew_access, which reloads the record
 * under one lock, posts the refresh token, saves the answer and notes the time. on_unauthorized
 * reaches the same renewal when a server refuses its access, then reconnects the server or marks
 * it for sign-in. Wall time decides expiry; monotonic time, kept in memory per server, decides
 * whether a renewal is too recent to repeat.
 */
#include "cli/daemon/oauth/renewal.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/oauth/forms.h"
#include "cli/daemon/oauth/metadata.h"
#include "cli/daemon/runtime/log.h"
#include "core/central/unicode.h"
#include "core/http/fetch.h"
#include "core/i18n.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace mcp_oauth {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kDueMarginMs = 60'000;
constexpr std::int64_t kJustRenewedMs = 5'000;
constexpr std::int64_t kRefusalWindowMs = 300'000;

class SystemClock : public Clock {
 public:
  std::uint64_t wall_ms() override { return times::now_ms(); }
  std::int64_t mono_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Returns a reference to the pointer itself, so that ScopedClock can swap the clock through it.
// The pointer has no lock: swap it while no other thread reads the clock.
Clock*& installed_clock() {
  static SystemClock system;
  static Clock* clock = &system;
  return clock;
}

Clock& clock() { return *installed_clock(); }

// Held for a whole renewal, whichever server it is for.
std::mutex& renewal_mutex() {
  static std::mutex mu;
  return mu;
}

// Server id to the monotonic time of its last renewal by this daemon.
struct LastRenewals {
  std::mutex mu;
  std::map<std::string, std::int64_t> at;  // guarded by mu
};

// Lock order: renew_access takes this table's lock while it holds the renewal lock, so code that
// holds this one must not ask for the renewal lock.
LastRenewals& last_renewals() {
  static LastRenewals table;
  return table;
}

// How long ago server `id` was renewed; none when never. A clock that went
// backwards counts as a renewal just now.
std::optional<std::int64_t> since_renewal(const std::string& id) {
  const std::int64_t now = clock().mono_ms();
  LastRenewals& t = last_renewals();
  std::lock_guard<std::mutex> lock(t.mu);
  auto found = t.at.find(id);
  if (found == t.at.end()) return std::nullopt;
  // The time is read before the lock is taken, so another thread may have noted a later one in
  // between; that gives 0 here, not a negative age.
  return now < found->second ? 0 : now - found->second;
}

void note_renewal(const std::string& id) {
  const std::int64_t now = clock().mono_ms();
  LastRenewals& t = last_renewals();
  std::lock_guard<std::mutex> lock(t.mu);
  t.at[id] = now;
}

Error sign_in_again() { return Error(i18n::tr("sign in to this server again")); }

bool takes_authorization_from_vault(const proto::McpServer& server) {
  for (const std::string& name : server.stored) {
    if (central::uc::ascii_lower(name) == "authorization") return true;
  }
  return false;
}

}  // namespace

// The initialiser saves the old clock before the body replaces it. Nested objects must end in
// reverse order, or an outer clock is put back too early.
ScopedClock::ScopedClock(Clock& replacement) : previous_(installed_clock()) { installed_clock() = &replacement; }
ScopedClock::~ScopedClock() { installed_clock() = previous_; }

bool is_due(const Tokens& tokens, std::uint64_t now_ms) {
  // With an expiry at 1,000,000 the access is due from 940,000 on, that moment included.
  return tokens.exp && now_ms + kDueMarginMs >= *tokens.exp;
}

Result<std::string> refresh_token(const std::string& id) {
  std::optional<Tokens> tokens = load_tokens(id);
  if (!tokens) return sign_in_again();
  // The usual path takes no renewal lock, so a slow renewal of one server does not hold up another
  // whose access is still good.
  if (!is_due(*tokens, clock().wall_ms())) return tokens->access;
  Result<std::string> renewed = renew_access(id);
  if (!renewed) return sign_in_again();
  return renewed;
}

Result<std::string> renew_access(const std::string& id) {
  std::lock_guard<std::mutex> lock(renewal_mutex());
  // Loaded again under the lock: a caller that waited here sees the record the previous holder
  // saved, not the one it read before waiting.
  std::optional<Tokens> tokens = load_tokens(id);
  if (!tokens) return sign_in_again();
  if (!is_due(*tokens, clock().wall_ms())) {
    std::optional<std::int64_t> since = since_renewal(id);
    // At 4,999 ms the stored access is returned, at 5,000 ms it is renewed. An access that is due
    // skips this test, so one that lives less than 60 s is renewed on each call.
    if (since && *since < kJustRenewedMs) return tokens->access;
  }
  if (!tokens->refresh) return sign_in_again();
  const std::string form = oauth::form_encode({{"grant_type", "refresh_token"},
                                               {"refresh_token", tokens->refresh},
                                               {"client_id", tokens->client_id},
                                               {"client_secret", tokens->client_secret},
                                               {"resource", tokens->resource}});
  Result<fetch::Response> answer =
      fetch::fetch(oauth::with_accept(oauth::post_form(tokens->token_endpoint, form), "application/json"));
  if (!answer) return std::move(answer).error();
  // Parsing without exceptions gives a discarded value for a body that is not JSON; it becomes
  // null below, so that the token check reports it.
  const Json body = Json::parse(answer->body, nullptr, false);
  if (answer->status < 200 || answer->status > 299) {
    return Error(i18n::tr("The sign-in server refused the renewal (%{status})", {{"status", answer->status}}));
  }
  // The answer is read into the loaded copy and that copy is saved whole. The time is noted last,
  // so a failed check or save does not start the 5 s and 300 s windows.
  VORO_TRY_STATUS(oauth::parse_token_response(*tokens, body.is_discarded() ? Json() : body, clock().wall_ms()));
  VORO_TRY_STATUS(save_tokens(id, *tokens));
  note_renewal(id);
  return tokens->access;
}

void on_unauthorized(const vorod::StateHandle& state, const std::string& id, const std::string& challenge) {
  std::optional<proto::McpServer> server = gateway::server_by_name(id);
  if (!server) return;
  if (server->oauth) {
    std::optional<std::int64_t> since = since_renewal(id);
    // Tested before the renewal lock is taken: a caller that gets past while another thread renews
    // waits in renew_access, where the 5 s rule can hand it the new access. The table is empty
    // after a restart, so a first refusal then tries a renewal.
    if (since && *since < kRefusalWindowMs) {
      gateway::mark_needs_login(id);
      return;
    }
    Result<std::string> renewed = renew_access(id);
    if (!renewed) {
      vorod::log("mcp: " + id + " did not renew the access: " + vault::mask_known_secrets(renewed.error().text()));
      gateway::mark_needs_login(id);
      return;
    }
    vorod::log("mcp: access of " + id + " renewed after a refusal");
    gateway::reconnect_server(state, id);
    return;
  }
  std::optional<oauth::Challenge> bearer = oauth::parse_www_authenticate(challenge);
  if (!bearer || !bearer->resource_metadata || takes_authorization_from_vault(*server)) return;
  vorod::log("mcp: " + id + " asks for a browser sign-in");
  gateway::mark_needs_login(id);
}

}  // namespace mcp_oauth
