// The choice between the cloud account and OpenRouter, the cloud's offers
// read in the background, and the availability byte the tool list follows.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/endpoint.h"
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/runtime/log.h"
#include "core/http/client.h"
#include "core/i18n.h"
#include "core/vault/store.h"

namespace image {
namespace {

using OffersClock = std::chrono::steady_clock;

struct CloudOffers {
  // Measured on the steady clock, so setting the computer's time does not shorten or extend it.
  OffersClock::time_point expiry;
  std::vector<std::string> features;
  bool image = false;  // "image" is among the features
};

CloudOffers offers_of(OffersClock::time_point expiry, std::vector<std::string> features) {
  // Has to be worked out before the list is moved into the result, which would leave nothing to
  // search.
  const bool image = std::find(features.begin(), features.end(), "image") != features.end();
  return CloudOffers{expiry, std::move(features), image};
}

std::mutex offers_mu;
std::optional<CloudOffers> offers_cache;  // guarded by offers_mu
// 255 means not worked out yet, 0 that no provider is available, 1 the cloud and 2 OpenRouter.
std::atomic<std::uint8_t> availability{255};

// The wait before another catalogue read once one has been started; a successful read replaces it
// with kOffersLife.
constexpr std::chrono::seconds kRetryAfter{300};
constexpr std::chrono::seconds kOffersLife{86400};
constexpr std::chrono::seconds kCatalogueLimit{30};

// Goes through provider, so asking for the code can itself start a background read of the
// catalogue.
std::uint8_t availability_code() {
  Result<Provider> p = provider();
  if (!p) return 0;
  return *p == Provider::Cloud ? 1 : 2;
}

Result<std::string> read_catalogue() {
  std::shared_ptr<ai::Account> account = ai::current_account();
  // Only a token already in the cache is used; without one the read ends here as if nobody were
  // signed in.
  std::optional<std::string> token = account ? account->cached_access_token() : std::nullopt;
  if (!token) return Error(i18n::translate("No Voro Cloud session."));
  std::optional<std::string> address = account->address();
  std::optional<std::string> base = address ? ai::normalize_cloud_address(*address) : std::nullopt;
  if (!base) return Error(i18n::translate("Invalid Voro Cloud address."));
  http_client::Headers headers = {{"Authorization", "Bearer " + *token},
                                  {"X-Voro-Client", std::string(ai::kCloudClient)},
                                  {"X-Voro-Feature", "image"},
                                  {"Accept-Language", std::string(i18n::code(i18n::current()))},
                                  {"Content-Type", "application/json"}};
  http_client::Agent client = http_client::agent(kCatalogueLimit, kCatalogueLimit);
  Result<http_client::Answer> answer = http_client::request(client, "GET", *base + "/v1/models", headers, std::nullopt);
  if (!answer) return std::move(answer).error();
  // The body is read before the status is judged, because a refusal carries its message there.
  Result<std::string> body = answer->body.read_all(ai::kBodyLimit);
  if (!body) return std::move(body).error();
  if (answer->status < 200 || answer->status > 299) {
    nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
    // Each level is tested before it is entered, so an error body of another shape falls through
    // to the plain status text.
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
      return Error(parsed["error"]["message"].get<std::string>());
    }
    return Error("Voro Cloud answered " + std::to_string(answer->status));
  }
  return std::move(*body);
}

}  // namespace

Result<std::vector<std::string>> read_model_features(std::string_view body) {
  auto unexpected = [](std::string_view why) {
    return Error(i18n::translate("Unexpected answer from Voro Cloud: %{error}", {{"error", std::string(why)}}));
  };
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  // A list holding exactly one element is read as that element.
  if (value.is_array() && value.size() == 1) value = value[0];
  if (!value.is_object()) return unexpected("expected struct ModelList");
  auto models = value.find("models");
  if (models == value.end()) return unexpected("missing field `models`");
  if (!models->is_array()) return unexpected("`models` is not a list");
  std::vector<std::string> features;
  for (const nlohmann::json& model : *models) {
    if (!model.is_object()) return unexpected("expected struct CatalogModel");
    auto list = model.find("features");
    // A model without features is skipped, whereas a features value of the wrong type rejects the
    // whole answer.
    if (list == model.end() || list->is_null()) continue;
    if (!list->is_array()) return unexpected("`features` is not a list");
    for (const nlohmann::json& f : *list) {
      if (f.is_string()) features.push_back(f.get<std::string>());
    }
  }
  // std::unique only drops equal neighbours, so the sort has to come first.
  std::sort(features.begin(), features.end());
  features.erase(std::unique(features.begin(), features.end()), features.end());
  return features;
}

Result<Provider> provider() {
  // Without a cloud session the OpenRouter key decides alone. A signed-in user gets the cloud or
  // an error, even when such a key exists.
  if (!ai::cloud_signed_in()) {
    if (vault::has_provider_key("openrouter")) return Provider::OpenRouter;
    return Error(i18n::translate("Sign in to Voro Cloud or add your OpenRouter key in Settings › AI."));
  }
  // Only what the answer needs leaves the lock: whether the cache is there,
  // when it expires and whether it offers images.
  bool cached = false;
  bool offers_image = false;
  OffersClock::time_point expiry{};
  {
    std::lock_guard<std::mutex> lock(offers_mu);
    if (offers_cache) {
      cached = true;
      offers_image = offers_cache->image;
      expiry = offers_cache->expiry;
    }
  }
  const OffersClock::time_point now = OffersClock::now();
  // Nothing here waits for the network: a missing or expired cache only starts a read, and this
  // call answers from what it already has.
  if (!cached || expiry <= now) {
    {
      std::lock_guard<std::mutex> lock(offers_mu);
      if (offers_cache) {
        // The expiry is moved forward before the thread starts, so calls in the next 300 seconds
        // do not start another read. If the read fails, this is also when the next attempt falls
        // due.
        offers_cache->expiry = now + kRetryAfter;
      } else {
        offers_cache = offers_of(now + kRetryAfter, {});
      }
    }
    std::thread(refresh_cloud_offers).detach();
  }
  // Uses the values copied before the refresh, so expired offers still count until new ones
  // arrive. The very first call has none and reports an error, and the finished read then updates
  // the availability.
  if (cached && offers_image) return Provider::Cloud;
  return Error(i18n::translate("Voro Cloud does not generate images yet."));
}

void refresh_cloud_offers() {
  Result<std::string> body = read_catalogue();
  Result<std::vector<std::string>> features =
      body ? read_model_features(*body) : Result<std::vector<std::string>>(std::move(body).error());
  if (!features) {
    vorod::log("images: could not read what Voro Cloud offers: " + features.error().text());
    // The earlier offers stay in place, so a failed read does not take away a provider that was
    // available.
    return;
  }
  {
    std::lock_guard<std::mutex> lock(offers_mu);
    // The new lifetime is counted from the end of the read and replaces the short retry time set
    // by provider.
    offers_cache = offers_of(OffersClock::now() + kOffersLife, std::move(*features));
  }
  // Called after the lock is released, because it reaches provider, which takes offers_mu again;
  // locking a std::mutex twice on one thread is undefined and would typically hang.
  note_availability();
}

std::string quality() {
  const char* value = std::getenv("VORO_IMAGE_QUALITY");
  if (value == nullptr) return "medium";
  const std::string_view v(value);
  if (v == "low" || v == "medium" || v == "high") return std::string(v);
  return "medium";
}

void note_availability() {
  const std::uint8_t code = availability_code();
  // exchange stores the new code and returns the old one in a single step, so two threads noting
  // the same change do not both see the old value.
  const std::uint8_t old = availability.exchange(code);
  // The first known value is not a change, so it causes no bump.
  if (old == 255 || old == code) return;
  (void)gateway::bump_generation();
}

bool listing_available() {
  const std::uint8_t code = availability_code();
  // Storing the code also gives note_availability a known value to compare with, so a change after
  // this listing is noticed.
  availability.store(code);
  return code != 0;
}

void start() {
  static std::once_flag registered;
  // Repeated starts register the listener once; a second one would recompute the availability
  // twice for each account change.
  std::call_once(registered, [] { ai::on_account_change([] { note_availability(); }); });
}

void reset_provider_state() {
  {
    std::lock_guard<std::mutex> lock(offers_mu);
    // With the cache gone, the next call to provider while signed in starts a new catalogue read.
    offers_cache.reset();
  }
  availability.store(255);
}

}  // namespace image
