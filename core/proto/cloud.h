// core/proto/cloud.h: the machine's cloud account as clients see it
// (`Cloud`), the credential for model calls (`AiCredential`), the daily
// usage lines (`UsageDays`) and the account's machines (`AccountMachines`),
// with the cloud API records they carry. The JSON forms are those of the
// cloud's answers: keys are the field names, unknown keys skipped.
//
// Secrets: auth::Secret never shows its text in a debug text or log.
// Amounts (credits::Micros) are signed millionths of a credit; cloud time
// stamps are signed milliseconds since the Unix epoch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace credits {

// An amount of credits in millionths (one credit is 1000000); debug Micros(n).
struct Micros {
  std::int64_t value = 0;
  VORO_RECORD(Micros) { v(value); }
};

}  // namespace credits

namespace catalog {

// A feature on whose behalf the cloud's model proxy is used.
VORO_ENUM(Feature, Dictation, Format, Name, Summary, Ask, Chat, Live, Preflight, Memory, Image, Artifact);
constexpr auto voro_json_names(Feature) {
  return std::array<std::string_view, 11>{"dictation", "format", "name",   "summary", "ask",     "chat",
                                          "live",      "preflight", "memory", "image",  "artifact"};
}

}  // namespace catalog

namespace auth {

// A text never shown: its debug text is Secret(***) whatever it holds.
struct Secret {
  std::string text;
  VORO_RECORD(Secret) { v(text); }
  void voro_debug(proto::DebugWriter& d) const { d.atom("Secret(***)"); }
};

VORO_ENUM(SessionKind, Mac, Web, Phone);
constexpr auto voro_json_names(SessionKind) { return std::array<std::string_view, 3>{"mac", "web", "phone"}; }
VORO_ENUM(SessionScope, Full, Pairing);
constexpr auto voro_json_names(SessionScope) { return std::array<std::string_view, 2>{"full", "pairing"}; }
VORO_ENUM(OAuthProvider, Google, Github);
constexpr auto voro_json_names(OAuthProvider) { return std::array<std::string_view, 2>{"google", "github"}; }

// One signed-in session of the account (this Mac, a browser, a phone).
struct Device {
  proto::Uuid sid;
  SessionKind kind = SessionKind::Mac;
  SessionScope scope = SessionScope::Full;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  bool online = false;
  bool current = false;  // the session making the request

  VORO_RECORD(Device) {
    v("sid", sid);
    v("kind", kind);
    v("scope", scope);
    v("name", name);
    v("created_at", created_at);
    v("last_seen_at", last_seen_at);
    v("online", online);
    v("current", current);
  }
};

// An outside sign-in identity linked to the account.
struct Identity {
  OAuthProvider provider = OAuthProvider::Google;
  std::string email;

  VORO_RECORD(Identity) {
    v("provider", provider);
    v("email", email);
  }
};

}  // namespace auth

namespace account {

VORO_ENUM(PlanSource, Paddle, Manual, Comp);
constexpr auto voro_json_names(PlanSource) { return std::array<std::string_view, 3>{"paddle", "manual", "comp"}; }
VORO_ENUM(PlanStatus, Active, Trialing, PastDue, Paused, Canceled);
constexpr auto voro_json_names(PlanStatus) {
  return std::array<std::string_view, 5>{"active", "trialing", "past_due", "paused", "canceled"};
}

// JSON: `source` and `status` may be missing (Paddle, Active).
struct Plan {
  std::string id;
  std::string name;
  PlanSource source = PlanSource::Paddle;
  PlanStatus status = PlanStatus::Active;
  std::int64_t period_start = 0;
  std::int64_t until = 0;

  VORO_RECORD(Plan) {
    v("id", id);
    v("name", name);
    v("source", source, proto::or_default);
    v("status", status, proto::or_default);
    v("period_start", period_start);
    v("until", until);
  }
};

// The signed-in person. JSON: a missing `has_password` is false, missing
// `identities` empty and a missing `usage_stats` true.
struct Me {
  proto::Uuid id;
  std::string email;
  std::optional<std::string> name;
  std::optional<Plan> plan;
  std::vector<catalog::Feature> features;
  credits::Micros balance;
  bool has_password = false;
  std::vector<auth::Identity> identities;
  bool usage_stats = true;

  VORO_RECORD(Me) {
    v("id", id);
    v("email", email);
    v("name", name);
    v("plan", plan);
    v("features", features);
    v("balance", balance);
    v("has_password", has_password, proto::or_default);
    v("identities", identities, proto::or_default);
    v("usage_stats", usage_stats, proto::or_default);
  }
};

// Optional day and month amounts; both JSON keys must be there, each may be null.
struct Caps {
  std::optional<credits::Micros> day;
  std::optional<credits::Micros> month;

  VORO_RECORD(Caps) {
    v("day", day, proto::key_required);
    v("month", month, proto::key_required);
  }
};

struct DayMonth {
  credits::Micros day;
  credits::Micros month;

  VORO_RECORD(DayMonth) {
    v("day", day);
    v("month", month);
  }
};

struct Wallet {
  credits::Micros plan;  // credits that come with the plan
  credits::Micros paid;  // credits bought
  credits::Micros held;
  Caps caps;             // the spending limits
  Caps ceiling;
  DayMonth spend;        // spent today and this month

  VORO_RECORD(Wallet) {
    v("plan", plan);
    v("paid", paid);
    v("held", held);
    v("caps", caps);
    v("ceiling", ceiling);
    v("spend", spend);
  }
};

VORO_ENUM(MachinePlatform, Mac, Linux, Phone);
constexpr auto voro_json_names(MachinePlatform) { return std::array<std::string_view, 3>{"mac", "linux", "phone"}; }

// One machine of the account, as the cloud lists it (`AccountMachines`).
struct Machine {
  std::string endpoint;  // its network identity
  std::string name;
  MachinePlatform platform = MachinePlatform::Mac;
  std::string version;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  bool online = false;

  VORO_RECORD(Machine) {
    v("endpoint", endpoint);
    v("name", name);
    v("platform", platform);
    v("version", version);
    v("created_at", created_at);
    v("last_seen_at", last_seen_at);
    v("online", online);
  }
};

}  // namespace account

namespace cloud {

VORO_ENUM(CloudState, SignedOut, SigningIn, SignedIn, Expired);

// The machine's cloud account state.
struct CloudAccount {
  CloudState state = CloudState::SignedOut;
  std::optional<std::string> base;  // the cloud service address in use
  std::optional<account::Me> me;
  std::optional<account::Wallet> wallet;
  std::vector<std::pair<catalog::Feature, credits::Micros>> month;  // this month's spending by feature
  std::vector<auth::Device> devices;
  std::optional<std::string> error;
  std::optional<std::uint64_t> updated_at;  // the last successful refresh
  std::optional<std::string> login_url;     // while SigningIn

  VORO_RECORD(CloudAccount) {
    v("state", state);
    v("base", base);
    v("me", me);
    v("wallet", wallet);
    v("month", month);
    v("devices", devices);
    v("error", error);
    v("updated_at", updated_at);
    v("login_url", login_url);
  }
};

// Where model calls go: through the cloud, or the user's own keys.
VORO_ENUM(AiSource, Cloud, Own);

struct AiCredential {
  AiSource source = AiSource::Cloud;
  std::optional<std::string> base;
  std::optional<auth::Secret> token;  // the bearer token
  std::optional<std::int64_t> exp;

  // One line of JSON for the desktop helper: {"t":"auth","mode":"cloud",
  // "base":...,"token":...,"client":"mac/1.0.0"}, or the "own" form when the
  // source is Own or the base or the token is missing.
  std::string line() const;

  VORO_RECORD(AiCredential) {
    v("source", source);
    v("base", base);
    v("token", token);
    v("exp", exp);
  }
};

// The translated name of a feature ("Dictation", "Automatic names", ...).
std::string feature_label(catalog::Feature feature);
// The name of a device's session kind: "Mac", "Browser" or "Phone".
std::string device_kind_label(auth::SessionKind kind);
// An amount in credits with two decimals, ".00" left off ("12", "12.50"),
// "< 0.01" or "> −0.01" for a sliver, and a decimal comma outside English.
std::string credits_text(credits::Micros amount);

}  // namespace cloud

namespace stats {

// Usage of one agent CLI with one model in one project on one day.
struct UsageDay {
  std::string day;
  std::string cli;
  std::string model;
  std::string project;
  std::uint64_t sessions = 0;
  std::uint64_t turns = 0;
  std::uint64_t active_minutes = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;

  VORO_RECORD(UsageDay) {
    v("day", day);
    v("cli", cli);
    v("model", model);
    v("project", project);
    v("sessions", sessions);
    v("turns", turns);
    v("active_minutes", active_minutes);
    v("input_tokens", input_tokens);
    v("output_tokens", output_tokens);
    v("cache_read_tokens", cache_read_tokens);
    v("cache_write_tokens", cache_write_tokens);
  }
};

}  // namespace stats

VORO_EXTERN_CODEC(credits::Micros);
VORO_EXTERN_CODEC(auth::Secret);
VORO_EXTERN_CODEC(auth::Device);
VORO_EXTERN_CODEC(auth::Identity);
VORO_EXTERN_CODEC(account::Plan);
VORO_EXTERN_CODEC(account::Me);
VORO_EXTERN_CODEC(account::Caps);
VORO_EXTERN_CODEC(account::DayMonth);
VORO_EXTERN_CODEC(account::Wallet);
VORO_EXTERN_CODEC(cloud::CloudAccount);
VORO_EXTERN_CODEC(cloud::AiCredential);
VORO_EXTERN_CODEC(account::Machine);
VORO_EXTERN_CODEC(stats::UsageDay);
