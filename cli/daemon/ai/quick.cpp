/*
 * Answers one short prompt, choosing the source at the moment of the call: the cloud account's
 * session, an OpenRouter key or the on-device helper. quick_complete masks both texts, lets
 * network_pass turn the account into a route and an endpoint, and sends the chat, with one retry
 * after a refused token. ask_quick_model tries the on-device model first and hands over to
 * quick_complete when that gives nothing acceptable. The account and its listeners are
 * process-wide, each behind its own mutex, and neither mutex is held while a model or a listener
 * runs.
 */
#include "cli/daemon/ai/quick.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "cli/daemon/ai/chat.h"
#include "cli/daemon/ai/local.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "core/central/secret.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/vault/store.h"

namespace ai {
namespace {

using i18n::tr;

std::mutex account_mu;
std::shared_ptr<Account> account_slot;  // guarded by account_mu

// Hands out a counted reference, so a call in progress keeps its account alive after
// install_account has replaced it.
std::shared_ptr<Account> account() {
  std::lock_guard<std::mutex> lock(account_mu);
  return account_slot;
}

bool signed_in(const std::shared_ptr<Account>& a) { return a && a->signed_in(); }

// Steps 3 to 5 of a call: the route, its endpoint and the chat call.
Outcome<std::string> network_pass(const std::shared_ptr<Account>& a, Feature feature, const std::string& system,
                                  const std::string& user, std::uint32_t max_tokens, std::chrono::milliseconds limit) {
  // Signed out, the route stays as constructed and openrouter_endpoint works from that. A failed
  // refresh ends the pass instead of falling back to the key.
  Route route;
  if (signed_in(a)) {
    Result<Route> session = a->refresh_session();
    if (!session) {
      Outcome<std::string> out;
      out.error.message = "Voro Cloud: " + session.error().text();
      return out;
    }
    route = std::move(*session);
    route.cloud = true;
  }
  Outcome<Endpoint> endpoint = openrouter_endpoint(route);
  if (!endpoint) {
    Outcome<std::string> out;
    out.error = std::move(endpoint.error);
    return out;
  }
  return chat_completion(*endpoint.value, feature, system, user, max_tokens, limit);
}

}  // namespace

static std::mutex account_listeners_mu;
static std::vector<std::function<void()>> account_listeners;  // guarded by account_listeners_mu

void install_account(std::shared_ptr<Account> account) {
  {
    std::lock_guard<std::mutex> lock(account_mu);
    account_slot = std::move(account);
  }
  // The slot is already replaced here, so a listener that asks for the account sees the new one.
  // Running a copy lets a listener call on_account_change without deadlock; one added that way
  // first runs at the next install.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::mutex> lock(account_listeners_mu);
    listeners = account_listeners;
  }
  for (const auto& listener : listeners) listener();
}

std::shared_ptr<Account> current_account() { return account(); }

bool cloud_signed_in() { return signed_in(account()); }

void on_account_change(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(account_listeners_mu);
  account_listeners.push_back(std::move(listener));
}

bool quick_model_available() {
  if (settings::flag("local_ai", false) && helper_status() == "available") return true;
  if (signed_in(account())) return true;
  return vault::has_provider_key("openrouter");
}

bool remote_model_available() { return signed_in(account()) || vault::has_provider_key("openrouter"); }

std::string mask_for_network(std::string_view text) {
  std::string known = vault::mask_known_secrets(text);
  // The spans are offsets into `known`, not into `text`, whose length the first pass may have
  // changed. The loop needs them ascending and without overlap, because s.start - at is unsigned.
  // A span 5 to 12 copies bytes 0 to 4, adds the mask and goes on at byte 12.
  std::vector<secret::Span> spans = secret::find_secrets(known);
  if (spans.empty()) return known;
  std::string out;
  std::size_t at = 0;
  for (const secret::Span& s : spans) {
    out.append(known, at, s.start - at);
    out += secret::kMask;
    at = s.end;
  }
  out.append(known, at);
  return out;
}

std::uint64_t local_estimate(std::string_view system, std::string_view user, std::uint32_t max_tokens) {
  // Ten characters in all and a limit of 100 give (10 + 2) / 3 + 100 = 104.
  const std::uint64_t chars = utf8::count(system) + utf8::count(user);
  return (chars + 2) / 3 + max_tokens;
}

Result<std::string> quick_complete(Feature feature, std::string_view system, std::string_view user,
                                   std::uint32_t max_tokens, std::chrono::milliseconds limit) {
  std::shared_ptr<Account> a = account();
  if (!signed_in(a) && !vault::has_provider_key("openrouter") && settings::flag("local_ai", false) &&
      helper_status() == "available") {
    // An estimate of exactly kLocalBudget still goes through.
    if (local_estimate(system, user, max_tokens) > kLocalBudget) {
      return Error(tr("only the Mac's own AI is on, and this is too big for it. Sign in to Voro Cloud or add the "
                      "OpenRouter key in Settings so it can run"));
    }
    // A caller's limit of 60 s is cut to 20 s here, while a shorter one is kept.
    std::optional<std::string> answer = local_answer(feature, system, user, max_tokens, std::min(limit, kLocalLimit));
    if (!answer) return Error(tr("the Mac's own AI could not answer"));
    return std::move(*answer);
  }
  const std::string masked_system = mask_for_network(system);
  const std::string masked_user = mask_for_network(user);
  Outcome<std::string> answer = network_pass(a, feature, masked_system, masked_user, max_tokens, limit);
  if (!answer && answer.error.kind == CallErrorKind::Unauthorized) {
    // The cloud refused the access token: renew once, or fall back to
    // OpenRouter when the account signed out meanwhile.
    if (a) a->drop_access_token();
    // Reads the account afresh, since it may have been replaced during the first pass. The masked
    // texts are reused, and a second refusal is returned as the error.
    answer = network_pass(account(), feature, masked_system, masked_user, max_tokens, limit);
  }
  if (!answer) return Error(answer.error.message);
  return std::move(*answer.value);
}

Result<std::string> ask_quick_model(Feature feature, std::string_view system, std::string_view user,
                                    std::uint32_t max_tokens, const std::function<bool(std::string_view)>& accept) {
  return ask_quick_model(feature, system, user, max_tokens, accept, kCloudLimit);
}

Result<std::string> ask_quick_model(Feature feature, std::string_view system, std::string_view user,
                                    std::uint32_t max_tokens, const std::function<bool(std::string_view)>& accept,
                                    std::chrono::milliseconds limit) {
  if (settings::flag("local_ai", false) && helper_status() == "available") {
    // `limit` does not apply here: even with a limit of 5 s the on-device model gets its full
    // kLocalLimit first.
    std::optional<std::string> answer = local_answer(feature, system, user, max_tokens, kLocalLimit);
    if (answer && accept(*answer)) return std::move(*answer);
    if (answer) vorod::log("Mac model: answer discarded (" + proto::truncate(*answer, 80) + "); going through the cloud");
  }
  if (signed_in(account()) || vault::has_provider_key("openrouter")) {
    // With a remote source at hand quick_complete passes over its own on-device branch, so a model
    // that was just refused is not asked again.
    return quick_complete(feature, system, user, max_tokens, limit);
  }
  return Error(tr("no model in the cloud"));
}

}  // namespace ai
