// cli/daemon/push/store.h: the phones' web push subscriptions, kept in
// net/push.json (one per paired phone, by its peer identifier), the push
// endpoints the relay reported gone (a phone cannot store those again), and
// which phone connections said lately that the app is in front. The push
// sender reads both before it sends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace push {

// One browser push subscription, its texts as the phone sent them (trimmed).
struct Subscription {
  std::string endpoint;  // "https://…", at most 2048 bytes
  std::string p256dh;    // base64url of the phone's 65-byte P-256 key
  std::string auth;      // base64url of its 16-byte secret
  bool operator==(const Subscription&) const = default;
};

struct PushStore {
  std::map<std::string, Subscription> subs;  // by peer identifier
  std::vector<std::string> gone;             // oldest first, at most kMaxGone
  bool operator==(const PushStore&) const = default;
};

inline constexpr std::size_t kMaxGone = 32;
// A foreground report counts for this long.
inline constexpr std::uint64_t kForegroundMs = 90'000;

// <home>/net/push.json.
std::filesystem::path store_path();

// The file's text for `store` (two-space indent, "subs" before "gone"), and
// back; nothing for text that is not a sound store.
std::string store_text(const PushStore& store);
std::optional<PushStore> read_store(std::string_view text);

// The subscription in a phone's "push-sub" message, or nothing when any of
// its three texts is missing or not as a subscription must be.
std::optional<Subscription> parse_subscription(const nlohmann::ordered_json& message);

enum class Subscribed : std::uint8_t { Subscribed, Gone };
// Stores `sub` for the phone `peer`, replacing its earlier one; an endpoint
// reported gone is refused. Writes the file only when something changed.
Subscribed subscribe(const std::string& peer, const Subscription& sub);
// Drops the subscription of the phone `peer` (a phone removed from the
// account or the pairings); saves when there was one.
void forget_peer(const std::string& peer);
// The stored subscriptions, in peer order.
std::vector<std::pair<std::string, Subscription>> subscriptions();
// Removes every subscription to each of `endpoints` and moves each to the end
// of the gone list (at most kMaxGone kept), then saves.
void apply_gone(const std::vector<std::string>& endpoints);

// The foreground table: a "here" or "visible" report of a phone's companion
// connection `conn` at `now_ms` (on), or its leaving the front (off).
void set_foreground(std::uint64_t conn, bool on, std::uint64_t now_ms);
void forget_connection(std::uint64_t conn);
// Whether any connection reported being in front less than kForegroundMs
// before `now_ms`.
bool any_in_foreground(std::uint64_t now_ms);

// Tests: forget the store read so far (the next use reads the file again) and
// the foreground table.
void reset_for_tests();

}  // namespace push
