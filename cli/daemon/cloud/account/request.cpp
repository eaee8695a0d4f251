/*
 * Sends one HTTP request to Voro Cloud and turns whatever comes back into either the body text or
 * a CloudError. Failures to connect, read or finish in time become transport errors with a ready
 * sentence, while error statuses become ApiErrors, from the body when it parses and from the
 * status number otherwise. The base address is normalized again on each request, even if
 * resolve_base chose it. Sentences for the user are translated when shown, so an ApiError can be
 * stored and passed on without fixing its language.
 */
#include "cli/daemon/cloud/account/request.h"

#include <array>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/endpoint.h"
#include "core/http/client.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace cloud {
namespace {

using i18n::tr;
using Clock = std::chrono::steady_clock;

// The service's own address, when no request, environment or setting names one.
constexpr std::string_view kServiceBase = "https://cloud.voro.dev";
constexpr std::string_view kLocalBase = "http://127.0.0.1:8080";

// The English sentence of each code, in the order of ErrorCode; looked up in
// the message table when shown.
constexpr std::array<std::string_view, kErrorCodes> kSentences = {
    "Your session expired. Sign in again.",
    "For your security, sign in to your account again.",
    "Your credits don't cover this request.",
    "This account is locked.",
    "This device doesn't have permission for that yet.",
    "This model isn't available right now.",
    "A session is already in progress.",
    "The upload is over the maximum size.",
    "Update Voro to continue.",
    "You reached your spending limit.",
    "Too many requests in a row. Try again in a moment.",
    "Voro Cloud AI is paused. Try again later.",
    "Voro Cloud is briefly unavailable. Try again in a few seconds.",
    "Invalid request.",
    "Not found.",
    "The AI provider failed. Try again.",
    "Something went wrong on our side. Try again.",
    "Confirm it's you to continue.",
    "That email already has an Voro account.",
    "Someone published a newer version first. Open the latest and try again.",
    "Your artifact space is full. Delete some or upgrade your plan.",
    "Something went wrong. Try again.",
};

// A timeout drops the transfer's own words; other failures keep them inside the translated
// sentence.
CloudError transport_error(std::string_view failure, bool timed_out) {
  if (timed_out) return CloudError::transport(tr("Voro Cloud did not answer in time."));
  return CloudError::transport(tr("Could not connect to Voro Cloud: %{error}", {{"error", failure}}));
}

// Keeps requests under /v1/: a path such as /v1/../x has the right start but is refused for its
// dots.
bool acceptable_path(std::string_view path) {
  return path.starts_with("/v1/") && path.find("..") == std::string_view::npos;
}

}  // namespace

bool CloudError::refused_session() const { return is(ErrorCode::Unauthorized) || is(ErrorCode::ReauthRequired); }

std::string CloudError::fmt() const {
  if (const auto* t = std::get_if<Transport>(&error)) return t->sentence;
  return error_text(std::get<ApiError>(error));
}

std::string error_text(const ApiError& e) {
  // These two codes say too little by themselves, so the message that came with the error is
  // shown, untranslated.
  if (e.code == ErrorCode::BadRequest || e.code == ErrorCode::Unknown) return e.message;
  return tr(kSentences[static_cast<std::size_t>(e.code)]);
}

// The code's number is the index into the table, so a new ErrorCode needs its sentence at the same
// position.
std::string english_text(ErrorCode code) { return std::string(kSentences[static_cast<std::size_t>(code)]); }

CloudError error_of(ErrorCode code) { return CloudError::api(ApiError{code, english_text(code), {}, {}, {}}); }

CloudError status_error(int status) {
  // The class of the status gives the default and the switch refines it: 502 stays Internal, 503
  // becomes Unavailable, 418 stays BadRequest. Since BadRequest shows its message, the user then
  // reads the number 418.
  ErrorCode code = status >= 500 ? ErrorCode::Internal : ErrorCode::BadRequest;
  switch (status) {
    case 401: code = ErrorCode::Unauthorized; break;
    case 402: code = ErrorCode::InsufficientCredits; break;
    case 404: code = ErrorCode::NotFound; break;
    case 429: code = ErrorCode::RateLimited; break;
    case 503: code = ErrorCode::Unavailable; break;
    default: break;
  }
  return CloudError::api(ApiError{code, "Voro Cloud answered with error " + std::to_string(status) + ".", {}, {}, {}});
}

std::string unexpected_answer(std::string_view why) {
  return tr("Unexpected answer from Voro Cloud: %{error}", {{"error", why}});
}

Result<std::string> resolve_base(const std::optional<std::string>& given, const std::optional<std::string>& env,
                                 const std::optional<std::string>& setting, bool local_default) {
  std::string chosen(local_default ? kLocalBase : kServiceBase);
  for (const std::optional<std::string>* candidate : {&given, &env, &setting}) {
    // The first candidate with text wins: request, then environment, then setting. A blank one is
    // passed over like a missing one, so a request of only spaces falls through to the
    // environment.
    if (*candidate && !proto::trim(**candidate).empty()) {
      chosen = std::string(proto::trim(**candidate));
      break;
    }
  }
  // Only the chosen address is checked. An invalid one is an error and does not fall back to the
  // next candidate, so a mistyped address is not silently replaced by another.
  std::optional<std::string> base = ai::normalize_cloud_address(chosen);
  if (!base) {
    return Error(tr("Invalid Voro Cloud address: %{url}. Use https://, or http:// only on 127.0.0.1.", {{"url", chosen}}));
  }
  return *base;
}

std::string CloudError::debug() const {
  // Only quotes and backslashes are escaped; line breaks and other control characters come out as
  // they are.
  auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  auto number = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : std::string("None"); };
  if (const auto* t = std::get_if<Transport>(&error)) return "Transport(" + quoted(t->sentence) + ")";
  const ApiError& e = std::get<ApiError>(error);
  std::string version = "None";
  // The version is written as bare numbers, such as 1.2.3, or None when the error carries none.
  if (e.min_version) {
    version = std::to_string(e.min_version->major) + "." + std::to_string(e.min_version->minor) + "." +
              std::to_string(e.min_version->patch);
  }
  return "Api(ApiError { code: " + std::string(error_code_name(e.code)) + ", message: " + quoted(e.message) +
         ", needed: " + number(e.needed) + ", balance: " + number(e.balance) + ", min_version: " + version + " })";
}

CloudResult<std::string> request(std::string_view base, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& token, const nlohmann::ordered_json* body) {
  std::optional<std::string> normal = ai::normalize_cloud_address(base);
  // Both checks come before the headers are built, so a refused address or path never has the
  // token attached to it.
  if (!normal || !acceptable_path(path)) return CloudError::transport(tr("Invalid request for Voro Cloud."));
  http_client::Headers headers = {{"X-Voro-Client", std::string(ai::kCloudClient)},
                                  {"Accept-Language", std::string(i18n::code(i18n::current()))}};
  if (token) headers.emplace_back("Authorization", "Bearer " + *token);
  std::optional<std::string> text;
  // A null body sends neither content nor a Content-Type; an empty object, as the sign-out passes,
  // sends both.
  if (body != nullptr) {
    headers.emplace_back("Content-Type", "application/json");
    text = json::dump(*body, json::Layout::Compact);
  }
  // Artifact paths get 120 seconds, the others 20.
  const std::chrono::milliseconds limit = path.starts_with("/v1/artifacts") ? std::chrono::seconds(120)
                                                                            : std::chrono::seconds(20);
  const http_client::Agent client = http_client::agent(limit, std::nullopt);
  const Clock::time_point started = Clock::now();
  // A failure at the limit is the limit's doing, whatever words the transfer
  // found for it.
  auto timed_out = [&](const Error& e) {
    // The 50 ms margin catches transfers that give up just short of the limit: with 20 s, a
    // failure after 19.95 s counts as a timeout. Time runs from before the request, so reading the
    // body draws on the same span.
    return Clock::now() - started >= limit - std::chrono::milliseconds(50) ||
           e.text().find("timed out") != std::string::npos;
  };
  Result<http_client::Answer> answer = http_client::request(client, method, *normal + std::string(path), headers, text);
  if (!answer) return transport_error(answer.error().text(), timed_out(answer.error()));
  Result<std::string> read = answer->body.read_all(kAnswerLimit);
  if (!read) return transport_error(read.error().text(), timed_out(read.error()));
  // An answer over the limit is refused whole, whatever its status, so no cut-off text reaches the
  // parser.
  if (read->size() > kAnswerLimit) return CloudError::transport(tr("Voro Cloud's answer is too large."));
  // Most answers are valid UTF-8: checked in place rather than copied.
  std::string received = utf8::valid(*read) ? std::move(*read) : utf8::sanitize(*read);
  // Only 2xx counts as success; a redirect status that arrives here is treated as an error below.
  if (answer->status >= 200 && answer->status <= 299) return received;
  // The body's own error comes first because it can carry details such as the balance or the
  // minimum version, which a bare status cannot.
  if (std::optional<ApiError> e = parse_error_body(received)) return CloudError::api(std::move(*e));
  return status_error(answer->status);
}

}  // namespace cloud
