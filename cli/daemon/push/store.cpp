#include "cli/daemon/push/store.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/versioned.h"
#include "core/webpush/encrypt.h"

namespace push {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Store {
  std::mutex lock;
  bool loaded = false;
  PushStore value;
};
Store& store() {
  static Store s;
  return s;
}

struct Foreground {
  std::mutex lock;
  std::map<std::uint64_t, std::uint64_t> last_report;
};
Foreground& foreground() {
  static Foreground f;
  return f;
}

std::optional<std::string> string_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A subscription whose texts are as a phone's must be.
bool sound(const Subscription& sub) {
  if (sub.endpoint.rfind("https://", 0) != 0 || sub.endpoint.size() > 2048) return false;
  const std::optional<std::string> auth = b64url_decode(sub.auth);
  return auth && auth->size() == 16 && is_phone_key(sub.p256dh);
}

// The store, read on first use; called with the lock held.
PushStore& loaded(Store& s) {
  if (!s.loaded) {
    s.loaded = true;
    Result<std::optional<std::string>> text = versioned::read_file(store_path());
    if (text && *text) {
      if (std::optional<PushStore> read = read_store(**text)) s.value = std::move(*read);
    }
  }
  return s.value;
}

// Writes the store; called with the lock held. A failure leaves memory as is.
void save(const PushStore& value) {
  const fs::path file = store_path();
  Result<fs::path> temporary = versioned::write_atomic_mode(file.parent_path(), file.filename().string(), store_text(value));
  std::error_code ec;
  if (temporary) fs::rename(*temporary, file, ec);
  if (!temporary || ec) {
    vorod::log("could not save the phone notices: " + (temporary ? ec.message() : temporary.error().text()));
    if (temporary) fs::remove(*temporary, ec);
  }
}

void push_gone(PushStore& value, const std::string& endpoint) {
  std::erase(value.gone, endpoint);
  value.gone.push_back(endpoint);
  if (value.gone.size() > kMaxGone) value.gone.erase(value.gone.begin(), value.gone.end() - kMaxGone);
}

}  // namespace

fs::path store_path() { return paths::voro_home() / "net" / "push.json"; }

std::string store_text(const PushStore& value) {
  Json subs = Json::object();
  for (const auto& [peer, sub] : value.subs) {
    subs[peer] = Json{{"endpoint", sub.endpoint}, {"p256dh", sub.p256dh}, {"auth", sub.auth}};
  }
  Json gone = Json::array();
  for (const std::string& endpoint : value.gone) gone.push_back(endpoint);
  return json::dump(Json{{"subs", std::move(subs)}, {"gone", std::move(gone)}}, json::Layout::Indented) + "\n";
}

std::optional<PushStore> read_store(std::string_view text) {
  Result<Json> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  PushStore out;
  if (const auto subs = parsed->find("subs"); subs != parsed->end()) {
    if (!subs->is_object()) return std::nullopt;
    for (const auto& [peer, entry] : subs->items()) {
      if (!entry.is_object()) return std::nullopt;
      std::optional<std::string> endpoint = string_of(entry, "endpoint"), p256dh = string_of(entry, "p256dh"),
                                 auth = string_of(entry, "auth");
      if (!endpoint || !p256dh || !auth) return std::nullopt;
      out.subs[peer] = Subscription{std::move(*endpoint), std::move(*p256dh), std::move(*auth)};
    }
  }
  if (const auto gone = parsed->find("gone"); gone != parsed->end()) {
    if (!gone->is_array()) return std::nullopt;
    for (const Json& endpoint : *gone) {
      if (!endpoint.is_string()) return std::nullopt;
      push_gone(out, endpoint.get<std::string>());
    }
  }
  return out;
}

std::optional<Subscription> parse_subscription(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const std::optional<std::string> endpoint = string_of(message, "endpoint"), p256dh = string_of(message, "p256dh"),
                                   auth = string_of(message, "auth");
  if (!endpoint || !p256dh || !auth) return std::nullopt;
  Subscription sub{std::string(proto::trim(*endpoint)), std::string(proto::trim(*p256dh)), std::string(proto::trim(*auth))};
  if (!sound(sub)) return std::nullopt;
  return sub;
}

Subscribed subscribe(const std::string& peer, const Subscription& sub) {
  Store& s = store();
  std::lock_guard guard(s.lock);
  PushStore& value = loaded(s);
  if (const auto it = value.subs.find(peer); it != value.subs.end() && it->second == sub) return Subscribed::Subscribed;
  if (std::find(value.gone.begin(), value.gone.end(), sub.endpoint) != value.gone.end()) return Subscribed::Gone;
  value.subs[peer] = sub;
  save(value);
  return Subscribed::Subscribed;
}

void forget_peer(const std::string& peer) {
  Store& s = store();
  std::lock_guard guard(s.lock);
  PushStore& value = loaded(s);
  if (value.subs.erase(peer) > 0) save(value);
}

std::vector<std::pair<std::string, Subscription>> subscriptions() {
  Store& s = store();
  std::lock_guard guard(s.lock);
  const PushStore& value = loaded(s);
  return {value.subs.begin(), value.subs.end()};
}

void apply_gone(const std::vector<std::string>& endpoints) {
  if (endpoints.empty()) return;
  Store& s = store();
  std::lock_guard guard(s.lock);
  PushStore& value = loaded(s);
  for (const std::string& endpoint : endpoints) {
    std::erase_if(value.subs, [&](const auto& entry) { return entry.second.endpoint == endpoint; });
    push_gone(value, endpoint);
  }
  save(value);
}

void set_foreground(std::uint64_t conn, bool on, std::uint64_t now_ms) {
  Foreground& f = foreground();
  std::lock_guard guard(f.lock);
  if (on) {
    f.last_report[conn] = now_ms;
  } else {
    f.last_report.erase(conn);
  }
}

void forget_connection(std::uint64_t conn) {
  Foreground& f = foreground();
  std::lock_guard guard(f.lock);
  f.last_report.erase(conn);
}

bool any_in_foreground(std::uint64_t now_ms) {
  Foreground& f = foreground();
  std::lock_guard guard(f.lock);
  for (const auto& [conn, at] : f.last_report) {
    if (now_ms < at + kForegroundMs) return true;
  }
  return false;
}

void reset_for_tests() {
  {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.loaded = false;
    s.value = {};
  }
  Foreground& f = foreground();
  std::lock_guard guard(f.lock);
  f.last_report.clear();
}

}  // namespace push
