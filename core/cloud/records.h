// core/cloud/records.h: the cloud API's answers that only the daemon reads
// (the account records that clients see are core/proto/cloud.h), the error
// body, the request bodies, and the one strict reader of them all.
//
// Reading (cloud::read_answer): keys by exact spelling in any order; a key
// the record does not know is skipped with its value, also when it repeats;
// a known key given twice, a required key missing, null for a key with a
// default, an unknown enumeration spelling, a fraction or an integer out of
// range fail the whole answer. The one leniency: a feature name that this
// build does not know is left out of `Me.features`, so a daemon still reads
// the account after the cloud adds a feature. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/cloud.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace cloud {

// A dotted version of three unsigned 32-bit numbers; JSON: "1.2.3" (one
// leading "+" allowed per number), anything else fails with "expected a
// version like 1.2.3".
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  static constexpr std::string_view voro_name = "Version";
  bool operator==(const Version&) const = default;
};
// The version in `text`; none when it is not exactly three numbers.
std::optional<Version> parse_version(std::string_view text);

// The cloud's error codes, `Unknown` last; any other code string reads as it.
enum class ErrorCode : std::uint8_t {
  Unauthorized,
  ReauthRequired,
  InsufficientCredits,
  Locked,
  Scope,
  ModelUnavailable,
  Busy,
  TooLarge,
  UpgradeRequired,
  SpendCap,
  RateLimited,
  CatalogPaused,
  Unavailable,
  BadRequest,
  NotFound,
  UpstreamError,
  Internal,
  StepupRequired,
  EmailTaken,
  Conflict,
  QuotaExceeded,
  Unknown,
};
inline constexpr std::size_t kErrorCodes = 22;
// The code of a wire spelling ("rate_limited"); Unknown for any other.
ErrorCode error_code(std::string_view spelling);
std::string_view error_code_name(ErrorCode code);

// The cloud's error record.
struct ApiError {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;  // the cloud's own sentence
  std::optional<std::int64_t> needed;
  std::optional<std::int64_t> balance;
  std::optional<Version> min_version;
  bool operator==(const ApiError&) const = default;
};

// The error body {"error": {...}}, or none when it does not read.
std::optional<ApiError> parse_error_body(std::string_view text);

// Answer of POST /v1/auth/token and /v1/auth/refresh.
struct TokenResponse {
  auth::Secret access;
  std::int64_t access_exp = 0;
  auth::Secret refresh;
  proto::Uuid sid;

  VORO_RECORD(TokenResponse) {
    v("access", access);
    v("access_exp", access_exp);
    v("refresh", refresh);
    v("sid", sid);
  }
};

struct DeviceList {
  std::vector<auth::Device> devices;
  VORO_RECORD(DeviceList) { v("devices", devices); }
};

VORO_ENUM(LedgerKind, Grant, Topup, Charge, Refund, Expire, Adjust, Chargeback);
constexpr auto voro_json_names(LedgerKind) {
  return std::array<std::string_view, 7>{"grant", "topup", "charge", "refund", "expire", "adjust", "chargeback"};
}

struct Buckets {
  credits::Micros plan;
  credits::Micros paid;
  VORO_RECORD(Buckets) {
    v("plan", plan);
    v("paid", paid);
  }
};

struct LedgerEntry {
  proto::Uuid id;
  std::int64_t at = 0;
  LedgerKind type = LedgerKind::Grant;
  credits::Micros amount;  // charges are negative
  Buckets split;
  Buckets after;
  std::optional<catalog::Feature> feature;
  std::optional<std::string> model;

  VORO_RECORD(LedgerEntry) {
    v("id", id);
    v("at", at);
    v("type", type);
    v("amount", amount);
    v("split", split);
    v("after", after);
    v("feature", feature);
    v("model", model);
  }
};

// One page of the ledger, newest first; `next` is the cursor of the older page.
struct LedgerPage {
  std::vector<LedgerEntry> entries;
  std::optional<proto::Uuid> next;
  VORO_RECORD(LedgerPage) {
    v("entries", entries);
    v("next", next);
  }
};

VORO_ENUM(ClientRequestKind, Browser, Mac);
constexpr auto voro_json_names(ClientRequestKind) { return std::array<std::string_view, 2>{"browser", "mac"}; }
VORO_ENUM(ClientRequestState, Waiting, Claimed, Revealed, Approved, Denied, Cancelled);
constexpr auto voro_json_names(ClientRequestState) {
  return std::array<std::string_view, 6>{"waiting", "claimed", "revealed", "approved", "denied", "cancelled"};
}

// A client's request to join the account.
struct ClientRequest {
  std::string id;
  ClientRequestKind kind = ClientRequestKind::Browser;
  std::string endpoint;
  std::string name;
  std::optional<std::string> country;
  std::string commit;
  ClientRequestState state = ClientRequestState::Waiting;
  std::optional<std::string> approver;
  std::optional<std::string> approver_name;
  std::optional<std::string> approver_nonce;
  std::optional<std::string> nonce;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;

  VORO_RECORD(ClientRequest) {
    v("id", id);
    v("kind", kind, proto::or_default);
    v("endpoint", endpoint);
    v("name", name);
    v("country", country);
    v("commit", commit);
    v("state", state);
    v("approver", approver);
    v("approver_name", approver_name);
    v("approver_nonce", approver_nonce);
    v("nonce", nonce);
    v("created_at", created_at);
    v("expires_at", expires_at);
  }
};

struct ClientRequestList {
  std::vector<ClientRequest> requests;
  VORO_RECORD(ClientRequestList) { v("requests", requests); }
};

struct MachineList {
  std::vector<account::Machine> machines;
  VORO_RECORD(MachineList) { v("machines", machines); }
};

// The data of the events "client_request", "client_revoked" and "artifact".
struct ClientRequestEvent {
  std::string id;
  ClientRequestState state = ClientRequestState::Waiting;
  VORO_RECORD(ClientRequestEvent) {
    v("id", id);
    v("state", state);
  }
};
struct ClientRevokedEvent {
  std::string endpoint;
  VORO_RECORD(ClientRevokedEvent) { v("endpoint", endpoint); }
};
struct ArtifactEvent {
  std::string id;
  std::uint32_t latest = 0;
  VORO_RECORD(ArtifactEvent) {
    v("id", id);
    v("latest", latest);
  }
};

VORO_ENUM(ModelKind, Chat, Stt, Live, Image);
constexpr auto voro_json_names(ModelKind) { return std::array<std::string_view, 4>{"chat", "stt", "live", "image"}; }

// How one use of a model is priced: an object of exactly one variant key.
struct Price {
  struct PerMillionTokens {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
    std::int64_t request = 0;
    static constexpr std::string_view voro_json_name = "per_million_tokens";
    VORO_RECORD(PerMillionTokens) {
      v("prompt", prompt);
      v("completion", completion);
      v("request", request);
    }
  };
  struct PerMinute {
    std::int64_t price = 0;
    static constexpr std::string_view voro_json_name = "per_minute";
    VORO_RECORD(PerMinute) { v(price); }
  };
  struct PerImage {
    std::int64_t price = 0;
    static constexpr std::string_view voro_json_name = "per_image";
    VORO_RECORD(PerImage) { v(price); }
  };
  VORO_VARIANTS(Price, PerMillionTokens, PerMinute, PerImage);
};

struct CatalogModel {
  std::string id;
  ModelKind kind = ModelKind::Chat;
  std::vector<catalog::Feature> features;
  Price price;
  std::int64_t min_charge = 0;
  VORO_RECORD(CatalogModel) {
    v("id", id);
    v("kind", kind);
    v("features", features);
    v("price", price);
    v("min_charge", min_charge);
  }
};

struct ModelList {
  std::vector<CatalogModel> models;
  VORO_RECORD(ModelList) { v("models", models); }
};

struct ConfigResponse {
  Version min_app_version;
  std::optional<std::string> vapid_public_key;
  std::vector<catalog::Feature> features;
  VORO_RECORD(ConfigResponse) {
    v("min_app_version", min_app_version);
    v("vapid_public_key", vapid_public_key);
    v("features", features);
  }
};

struct PushResponse {
  bool push_gone = false;
  VORO_RECORD(PushResponse) { v("push_gone", push_gone); }
};

// Request bodies: the browser sign-in's code exchange and the renewal.
struct TokenRequest {
  std::string code;
  std::string verifier;
  VORO_RECORD(TokenRequest) {
    v("code", code);
    v("verifier", verifier);
  }
};
struct RefreshRequest {
  std::string refresh;
  VORO_RECORD(RefreshRequest) { v("refresh", refresh); }
};

// The answer `text` read as T by the rules above, or the reader's error
// ("missing field `email` at line 1 column 2").
template <class T>
Result<T> read_answer(std::string_view text);

}  // namespace cloud

template <>
struct proto::Codec<cloud::Version> {
  static void encode(wire::Writer& w, const cloud::Version& value);
  static void decode(wire::Reader& r, cloud::Version& value);
  static void write_json(json::Writer& w, const cloud::Version& value);
  static void read_json(json::Reader& r, cloud::Version& value);
  static void debug(DebugWriter& d, const cloud::Version& value);
};

VORO_EXTERN_CODEC(cloud::TokenResponse);
VORO_EXTERN_CODEC(cloud::DeviceList);
VORO_EXTERN_CODEC(cloud::Buckets);
VORO_EXTERN_CODEC(cloud::LedgerEntry);
VORO_EXTERN_CODEC(cloud::LedgerPage);
VORO_EXTERN_CODEC(cloud::ClientRequest);
VORO_EXTERN_CODEC(cloud::ClientRequestList);
VORO_EXTERN_CODEC(cloud::MachineList);
VORO_EXTERN_CODEC(cloud::ClientRequestEvent);
VORO_EXTERN_CODEC(cloud::ClientRevokedEvent);
VORO_EXTERN_CODEC(cloud::ArtifactEvent);
VORO_EXTERN_CODEC(cloud::Price);
VORO_EXTERN_CODEC(cloud::CatalogModel);
VORO_EXTERN_CODEC(cloud::ModelList);
VORO_EXTERN_CODEC(cloud::ConfigResponse);
VORO_EXTERN_CODEC(cloud::PushResponse);
VORO_EXTERN_CODEC(cloud::TokenRequest);
VORO_EXTERN_CODEC(cloud::RefreshRequest);
