#include "cli/daemon/push/sender.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/cloud/account/request.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/phones/app_url.h"
#include "cli/daemon/push/store.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/cloud/records.h"
#include "core/http/percent_encode.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/push/relay.h"
#include "core/times.h"
#include "core/webpush/encrypt.h"

namespace push {
namespace {

using Json = nlohmann::ordered_json;

struct Deliveries {
  std::mutex lock;
  std::deque<std::uint64_t> times;
};
Deliveries& deliveries() {
  static Deliveries d;
  return d;
}

// Counts one delivery at `now_ms` unless the last hour holds the most.
bool take_delivery(std::uint64_t now_ms) {
  Deliveries& d = deliveries();
  std::lock_guard guard(d.lock);
  while (!d.times.empty() && d.times.front() + 3'600'000 < now_ms) d.times.pop_front();
  if (d.times.size() >= kDeliveriesPerHour) return false;
  d.times.push_back(now_ms);
  return true;
}

struct KeyCache {
  std::mutex lock;
  std::optional<std::string> base;
  std::optional<std::string> key;
  std::uint64_t read_at = 0;
};
KeyCache& key_cache() {
  static KeyCache c;
  return c;
}

}  // namespace

std::string asker_name(vorod::DaemonState* state, const PhoneNote& note) {
  if (state != nullptr && note.session) {
    if (vorod::SessionHandle session = vorod::session(*state, *note.session)) return session->info().display_name();
  }
  return "Voro";
}

std::optional<Notification> notification_of(vorod::DaemonState* state, std::vector<PhoneNote> batch,
                                             const std::function<bool(const std::string& question)>& is_open) {
  std::erase_if(batch, [&](const PhoneNote& n) { return n.question && !is_open(*n.question); });
  std::stable_partition(batch.begin(), batch.end(), [](const PhoneNote& n) { return !n.question; });
  std::vector<PhoneNote> kept;
  for (PhoneNote& note : batch) {
    add_to_batch(kept, std::move(note), [](const PhoneNote& n) { return n.session; });
  }
  if (kept.empty()) return std::nullopt;
  Notification out;
  std::vector<std::string> parameters;
  if (kept.size() == 1) {
    const PhoneNote& note = kept.front();
    if (note.question) {
      out.title = i18n::tr("%{who} asks", {{"who", asker_name(state, note)}});
    } else {
      out.title = note.title.empty() ? asker_name(state, note) : note.title;
    }
    out.body = note.body;
    if (note.session) parameters.push_back("s=" + note.session->text());
    if (note.question) parameters.push_back("q=" + http_query::percent_encode(*note.question));
    out.tag = note.session ? note.session->hex() : "voro";
    out.urgent = note.question.has_value();
  } else {
    std::string names;
    for (const PhoneNote& note : kept) names += (names.empty() ? "" : ", ") + asker_name(state, note);
    out.title = i18n::tr("%{n} requests waiting for you", {{"n", std::to_string(kept.size())}});
    out.body = i18n::tr("%{names}: each one waits for an answer from you.", {{"names", names}});
    out.tag = "voro";
    out.urgent = true;
  }
  out.navigate = phones::app_url() + "/";
  for (std::size_t i = 0; i < parameters.size(); ++i) out.navigate += (i == 0 ? "?" : "&") + parameters[i];
  return out;
}

std::string payload_of(const Notification& n) {
  const Json notification{{"title", proto::truncate(n.title, 80)},
                          {"body", proto::truncate(n.body, 240)},
                          {"navigate", n.navigate},
                          {"lang", std::string(i18n::code(i18n::current()))},
                          {"tag", n.tag}};
  return json::dump(Json{{"web_push", 8030}, {"notification", notification}}, json::Layout::Compact);
}

void send_batch(vorod::DaemonState* state, std::vector<PhoneNote> batch, std::uint64_t now_ms) {
  const std::vector<std::pair<std::string, Subscription>> subs = subscriptions();
  if (subs.empty() || !cloud::is_signed_in() || any_in_foreground(now_ms)) return;
  const std::optional<Notification> notification =
      notification_of(state, std::move(batch), [](const std::string& id) {
        const std::vector<ask::Question> open = asks::open_questions();
        return std::any_of(open.begin(), open.end(), [&](const ask::Question& q) { return q.id == id; });
      });
  if (!notification) return;
  // The texts leave through two outside services: masked as every text that
  // goes to a model is.
  Notification masked = *notification;
  masked.title = ai::mask_for_network(masked.title);
  masked.body = ai::mask_for_network(masked.body);
  const std::string payload = payload_of(masked);
  const Urgency urgency = notification->urgent ? Urgency::High : Urgency::Normal;
  std::vector<std::string> gone;
  for (const auto& [peer, sub] : subs) {
    if (!take_delivery(now_ms)) break;
    const std::optional<std::string> message = encrypt(payload, sub.p256dh, sub.auth);
    if (!message) continue;
    const Json body = relay_request(sub.endpoint, 3600, urgency, notification->tag, b64url_encode(*message));
    cloud::CloudResult<std::string> answer = cloud::call("POST", "/v1/push", &body);
    std::optional<cloud::CloudError> error;
    if (const std::string* text = std::get_if<std::string>(&answer)) {
      cloud::CloudResult<cloud::PushResponse> read = cloud::parse_answer<cloud::PushResponse>(*text);
      if (const cloud::PushResponse* response = std::get_if<cloud::PushResponse>(&read)) {
        if (response->push_gone) gone.push_back(sub.endpoint);
        continue;
      }
      error = std::get<cloud::CloudError>(std::move(read));
    } else {
      error = std::get<cloud::CloudError>(std::move(answer));
      if (error->refused_session()) break;
    }
    vorod::log("phone notices (" + proto::truncate(peer, 8) + "): " + error->fmt());
  }
  if (!gone.empty()) {
    apply_gone(gone);
    vorod::log("phone notices: " + std::to_string(gone.size()) + " expired subscription(s) removed");
  }
}

void start(const vorod::StateHandle& daemon) {
  set_sender_running(true);
  std::weak_ptr<vorod::DaemonState> weak = daemon;
  const Status started = vorod::start_detached("push", [weak] {
    for (;;) {
      std::vector<PhoneNote> batch = take_notes(60'000);
      if (batch.empty()) {
        if (weak.expired()) return;
        continue;
      }
      // The batch window: what comes within it goes with the first note.
      std::this_thread::sleep_for(std::chrono::milliseconds(kBatchWindowMs));
      for (PhoneNote& more : take_notes(0)) batch.push_back(std::move(more));
      std::shared_ptr<vorod::DaemonState> state = weak.lock();
      if (!state) return;
      send_batch(state.get(), std::move(batch), times::now_ms());
    }
  });
  if (!started) vorod::log("could not start the push thread: " + started.error().text());
}

std::optional<std::string> vapid_key(std::uint64_t now_ms) {
  if (!cloud::is_signed_in()) return std::nullopt;
  const std::optional<std::string> given = cloud::account_snapshot().base;
  if (!given || given->empty()) return std::nullopt;
  const std::string base = *given;
  KeyCache& cache = key_cache();
  {
    std::lock_guard guard(cache.lock);
    if (cache.base == base && (cache.key || now_ms < cache.read_at + 600'000)) return cache.key;
  }
  std::optional<std::string> key;
  cloud::CloudResult<std::string> answer = cloud::request(base, "GET", "/v1/config", std::nullopt, nullptr);
  std::optional<cloud::CloudError> error;
  if (const std::string* text = std::get_if<std::string>(&answer)) {
    cloud::CloudResult<cloud::ConfigResponse> read = cloud::parse_answer<cloud::ConfigResponse>(*text);
    if (cloud::ConfigResponse* config = std::get_if<cloud::ConfigResponse>(&read)) {
      key = config->vapid_public_key;
    } else {
      error = std::get<cloud::CloudError>(std::move(read));
    }
  } else {
    error = std::get<cloud::CloudError>(std::move(answer));
  }
  if (error) vorod::log("phone notices: could not read the Voro Cloud configuration: " + error->fmt());
  std::lock_guard guard(cache.lock);
  cache.base = base;
  cache.key = key;
  cache.read_at = now_ms;
  return key;
}

void reset_sender_for_tests() {
  {
    Deliveries& d = deliveries();
    std::lock_guard guard(d.lock);
    d.times.clear();
  }
  KeyCache& cache = key_cache();
  std::lock_guard guard(cache.lock);
  cache.base.reset();
  cache.key.reset();
  cache.read_at = 0;
}

}  // namespace push
