// The browser sign-in to Voro Cloud: the cloud's page gets the PKCE
// challenge, a `state` and the port of a loopback listener, and sends the
// browser back to /cb with a code, which is exchanged for the session's
// tokens. The tokens are stored under the renewal lock, so no renewal
// interleaves with the switch to the new session.
#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/oauth/loopback.h"
#include "cli/daemon/oauth/pkce.h"
#include "cli/daemon/runtime/log.h"
#include "core/http/percent_encode.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/vault/store.h"
#include "net/identity.h"

namespace cloud {
namespace {

using i18n::tr;

// The name shown at the cloud: no control characters (U+0000 to U+001F,
// U+007F to U+009F), at most 64 characters.
std::string shown_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  utf8::for_each(name, [&](const utf8::Decoded& d, std::size_t) {
    if (d.value <= 0x1F || (d.value >= 0x7F && d.value <= 0x9F) || count == 64) return;
    utf8::append(kept, d.value);
    ++count;
  });
  return kept;
}

// Steps 2 to 11 of the finish: the exchange of the code, the stored
// session, the account's address; the success page's text or the failure.
Result<std::string> exchange(const std::string& base, const std::string& verifier, const std::string& code) {
  const nlohmann::ordered_json body = {{"code", code}, {"verifier", verifier}};
  CloudResult<std::string> answer = request(base, "POST", "/v1/auth/token", std::nullopt, &body);
  if (auto* e = std::get_if<CloudError>(&answer)) return Error(e->fmt());
  CloudResult<TokenResponse> read = parse_answer<TokenResponse>(std::get<std::string>(answer));
  if (auto* e = std::get_if<CloudError>(&read)) return Error(e->fmt());
  const TokenResponse& tokens = std::get<TokenResponse>(read);
  std::lock_guard<std::mutex> renewal(renewal_lock());
  if (Status stored = store_refresh_token(vault::secrets_dir(), tokens.sid, tokens.refresh.text); !stored) {
    return Error(tr("Could not store the session on this Mac: %{error}", {{"error", stored.error().text()}}));
  }
  if (Status saved = save(StoredSession{base, tokens.sid}); !saved) {
    return Error(tr("Could not save %{path}: %{error}",
                    {{"path", paths::tildify(paths::cloud_path())}, {"error", saved.error().text()}}));
  }
  set_stored_session(StoredSession{base, tokens.sid});
  set_access_token(AccessToken{tokens.access, tokens.access_exp});
  std::string email = tr("your account");
  CloudResult<std::string> me = request(base, "GET", "/v1/me", tokens.access.text, nullptr);
  if (auto* text = std::get_if<std::string>(&me)) {
    CloudResult<account::Me> read_me = parse_answer<account::Me>(*text);
    if (auto* m = std::get_if<account::Me>(&read_me)) email = m->email;
  }
  mark_signed_in();
  vorod::log("Mac connected to Voro Cloud");
  return tr("This Mac is connected to Voro Cloud as %{email}. You can close this tab.", {{"email", email}});
}

// The sign-in's end when it could not run: the account back to what the
// stored session says, with the failure shown.
void fail(const std::string& why) {
  vorod::log("Voro Cloud sign-in: " + why);
  const bool stored = stored_session().has_value();
  change_account([&](CloudAccount& a) {
    a.state = stored ? CloudState::SignedIn : CloudState::SignedOut;
    a.login_url.reset();
    a.error = why;
  });
}

}  // namespace

std::string sign_in_address(std::string_view base, std::string_view challenge, std::string_view state,
                            std::uint16_t port, std::string_view machine_name) {
  return std::string(base) + "/entrar?cc=" + std::string(challenge) + "&state=" + std::string(state) +
         "&port=" + std::to_string(port) + "&name=" + http_query::percent_encode(shown_name(machine_name)) +
         "&lang=" + std::string(i18n::code(i18n::current()));
}

void browser_sign_in(const vorod::StateHandle&, std::string base, Cancel cancel) {
  Status result = [&]() -> Status {
    Result<oauth::Pkce> pkce = oauth::pkce_pair();
    if (!pkce) return std::move(pkce).error();
    Result<std::string> state = oauth::random_token(32);
    if (!state) return std::move(state).error();
    Result<UniqueFd> listener = oauth::open_loopback();
    if (!listener) return Error(tr("Could not open the sign-in return: %{error}", {{"error", listener.error().text()}}));
    Result<std::uint16_t> port = oauth::bound_port(listener->get());
    if (!port) return Error(tr("Could not open the sign-in return: %{error}", {{"error", port.error().text()}}));
    const std::string address = sign_in_address(base, pkce->challenge, *state, *port, net::machine_name());
    change_account([&](CloudAccount& a) {
      a.state = CloudState::SigningIn;
      a.base = base;
      a.login_url = address;
      a.error.reset();
    });
    oauth::open_browser(address);
    return oauth::await_callback(
        listener->get(), "/cb", *state, *cancel,
        [&](const std::string& code) { return exchange(base, pkce->verifier, code); }, oauth::unreserved_code);
  }();
  // A newer sign-in or a sign-out took the slot: this one's report is dropped.
  if (!finish_pending(cancel)) return;
  if (result) {
    refresh_account();
    return;
  }
  fail(result.error().text());
}

}  // namespace cloud
