/*
 * Turns the cloud's JSON answers into typed records and gives versions their binary, JSON and
 * debug forms. read_answer parses the text into a tree, filters the features of an account answer,
 * then has the record reader check the tree. parse_error_body takes the same path through a
 * private envelope and maps the code string to ErrorCode. No state is kept between calls.
 */
#include "core/cloud/records.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/central/json_strict.h"
#include "core/json.h"
#include "core/json_kept.h"
#include "core/proto/codec.h"

namespace cloud {
namespace {

// Indexed by ErrorCode, so the order must be that of the enumeration: "rate_limited" at index 10
// is RateLimited. A new code needs its name at the same position and a larger kErrorCodes; too few
// names would leave empty ones at the end.
constexpr std::array<std::string_view, kErrorCodes> kCodeNames = {
    "unauthorized",   "reauth_required", "insufficient_credits", "locked",         "scope",
    "model_unavailable", "busy",         "too_large",            "upgrade_required", "spend_cap",
    "rate_limited",   "catalog_paused",  "unavailable",          "bad_request",    "not_found",
    "upstream_error", "internal",        "stepup_required",      "email_taken",    "conflict",
    "quota_exceeded", "unknown"};

// The error record as the wire spells it; the code stays a string, since
// any code this build does not know reads as `unknown`.
struct ApiErrorBody {
  std::string code;
  std::string message;
  std::optional<std::int64_t> needed;
  std::optional<std::int64_t> balance;
  std::optional<Version> min_version;
  VORO_RECORD(ApiErrorBody) {
    v("code", code);
    v("message", message);
    // Optional, and in the array form they may be left off the end.
    v("needed", needed, proto::or_default);
    v("balance", balance, proto::or_default);
    v("min_version", min_version, proto::or_default);
  }
};
// The wire puts the error record under an outer "error" key, hence this wrapper.
struct ErrorEnvelope {
  ApiErrorBody error;
  VORO_RECORD(ErrorEnvelope) { v("error", error); }
};

// One part of a version: "+7" and "007" both give 7, while "++7" and "-7" give none.
std::optional<std::uint32_t> version_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // all_of is true for an empty range, so emptiness needs its own test; a lone "+" ends here.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Digits alone can still overflow: 4294967296 is one more than 32 bits hold and gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Leaves out of a `Me` object's "features" the names this build does not
// know; everything else (a non-string, a repeated key) is for the reader.
void drop_unknown_features(json_strict::Value& me) {
  if (!me.is(json_strict::Value::Type::Object)) return;
  const auto names = voro_json_names(catalog::Feature{});
  for (json_strict::Value::Member& m : me.members) {
    // The loop goes on after a match, so a repeated "features" key is filtered too and both
    // members stay for the reader to refuse.
    if (m.key != "features" || !m.value.is(json_strict::Value::Type::Array)) continue;
    std::erase_if(m.value.items, [&](const json_strict::Value& item) {
      return item.is(json_strict::Value::Type::String) &&
             std::find(names.begin(), names.end(), item.text) == names.end();
    });
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    std::optional<std::uint32_t> n = version_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

ErrorCode error_code(std::string_view spelling) {
  // The position found is the enumerator's value, which holds only while the table and the
  // enumeration run in step.
  const auto* at = std::find(kCodeNames.begin(), kCodeNames.end(), spelling);
  return at == kCodeNames.end() ? ErrorCode::Unknown : static_cast<ErrorCode>(at - kCodeNames.begin());
}

// The index is not checked, so `code` must be one of the enumerators.
std::string_view error_code_name(ErrorCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }

std::optional<ApiError> parse_error_body(std::string_view text) {
  Result<ErrorEnvelope> body = read_answer<ErrorEnvelope>(text);
  if (!body) return std::nullopt;
  // A reference into the parsed body, so that the message can be moved out rather than copied.
  ApiErrorBody& e = body->error;
  return ApiError{error_code(e.code), std::move(e.message), e.needed, e.balance, e.min_version};
}

template <class T>
Result<T> read_answer(std::string_view text) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) return Error(parsed.error->text());
  // This must come between parsing and reading, since the reader fails the whole answer on an
  // unknown enumeration spelling. Other record types with features get no such filter.
  if constexpr (std::is_same_v<T, account::Me>) drop_unknown_features(parsed.value);
  json::Reader reader = json_kept::reader(parsed.value, text);
  return proto::detail::read_whole<T>(reader);
}

// The template's body is visible only here, so each type that other sources read needs a line
// below; without one the program does not link.
#define VORO_CLOUD_READER(T) template Result<T> read_answer<T>(std::string_view)
VORO_CLOUD_READER(account::Me);
VORO_CLOUD_READER(account::Wallet);
VORO_CLOUD_READER(TokenResponse);
VORO_CLOUD_READER(DeviceList);
VORO_CLOUD_READER(LedgerPage);
VORO_CLOUD_READER(ClientRequest);
VORO_CLOUD_READER(ClientRequestList);
VORO_CLOUD_READER(MachineList);
VORO_CLOUD_READER(account::Machine);
VORO_CLOUD_READER(ClientRequestEvent);
VORO_CLOUD_READER(ClientRevokedEvent);
VORO_CLOUD_READER(ArtifactEvent);
VORO_CLOUD_READER(ModelList);
VORO_CLOUD_READER(ConfigResponse);
VORO_CLOUD_READER(PushResponse);
VORO_CLOUD_READER(ErrorEnvelope);
#undef VORO_CLOUD_READER

}  // namespace cloud

// Three bare numbers without a tag: decode must read them in this same order, or the parts change
// places unnoticed.
void proto::Codec<cloud::Version>::encode(wire::Writer& w, const cloud::Version& value) {
  w.u32(value.major);
  w.u32(value.minor);
  w.u32(value.patch);
}

void proto::Codec<cloud::Version>::decode(wire::Reader& r, cloud::Version& value) {
  value.major = r.u32();
  value.minor = r.u32();
  value.patch = r.u32();
}

// Writes the plain form, which read_json accepts again; a version read as "+1.02.3" goes out as
// "1.2.3".
void proto::Codec<cloud::Version>::write_json(json::Writer& w, const cloud::Version& value) {
  w.string(std::to_string(value.major) + "." + std::to_string(value.minor) + "." + std::to_string(value.patch));
}

// A token that is not a string and a string that does not parse both leave `v` empty and end in
// the same error. `value` is assigned and the token consumed only on success.
void proto::Codec<cloud::Version>::read_json(json::Reader& r, cloud::Version& value) {
  std::optional<cloud::Version> v;
  if (r.peek().kind == json::TokenKind::String) v = cloud::parse_version(r.peek().text);
  if (!v) return r.invalid_value("a version like 1.2.3");
  value = *v;
  r.next();
}

void proto::Codec<cloud::Version>::debug(DebugWriter& d, const cloud::Version& value) {
  d.atom(std::to_string(value.major) + "." + std::to_string(value.minor) + "." + std::to_string(value.patch));
}

// This and the next type live in the unnamed namespace, so the header has no extern line for them;
// the rest match its list.
VORO_CODEC(cloud::ApiErrorBody);
VORO_CODEC(cloud::ErrorEnvelope);
VORO_CODEC(cloud::TokenResponse);
VORO_CODEC(cloud::DeviceList);
VORO_CODEC(cloud::Buckets);
VORO_CODEC(cloud::LedgerEntry);
VORO_CODEC(cloud::LedgerPage);
VORO_CODEC(cloud::ClientRequest);
VORO_CODEC(cloud::ClientRequestList);
VORO_CODEC(cloud::MachineList);
VORO_CODEC(cloud::ClientRequestEvent);
VORO_CODEC(cloud::ClientRevokedEvent);
VORO_CODEC(cloud::ArtifactEvent);
VORO_CODEC(cloud::Price);
VORO_CODEC(cloud::CatalogModel);
VORO_CODEC(cloud::ModelList);
VORO_CODEC(cloud::ConfigResponse);
VORO_CODEC(cloud::PushResponse);
VORO_CODEC(cloud::TokenRequest);
VORO_CODEC(cloud::RefreshRequest);
