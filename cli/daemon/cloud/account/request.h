// cli/daemon/cloud/account/request.h: the one road of every exchange with
// Voro Cloud. cloud::request checks the address and the path, sends the
// headers every call carries, bounds the answer in time (20 s, 120 s under
// /v1/artifacts) and in size (48 MiB), and turns every failure into a
// CloudError whose text is a sentence in the user's language. It knows
// nothing of sessions: the caller passes the address and the token
// (cloud::call in session.h does that for the stored session).
//
// No state and no lock: any thread may call; each call blocks its thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/records.h"
#include "core/result.h"

namespace cloud {

// The error of a cloud exchange: a sentence already in the user's language,
// or the cloud's error record.
struct CloudError {
  struct Transport {
    std::string sentence;
  };
  std::variant<Transport, ApiError> error;

  static CloudError transport(std::string sentence) { return {Transport{std::move(sentence)}}; }
  static CloudError api(ApiError e) { return {std::move(e)}; }
  const ApiError* api_error() const { return std::get_if<ApiError>(&error); }
  // Whether the cloud refused the token: `unauthorized` or `reauth_required`.
  bool refused_session() const;
  bool is(ErrorCode code) const { return api_error() != nullptr && api_error()->code == code; }
  // The text shown: the sentence, or the code's sentence in the caller's
  // language (the cloud's own message for bad_request and unknown).
  std::string fmt() const;
  // The log form: Api(ApiError { code: …, message: "…", … }) or
  // Transport("…"); it never holds a token.
  std::string debug() const;
};

template <class T>
using CloudResult = std::variant<T, CloudError>;

// The code's sentence in the caller's language; for bad_request and
// unknown, `message` unchanged.
std::string error_text(const ApiError& e);
// The code's fixed English sentence ("Invalid request." for bad_request,
// "Something went wrong. Try again." for unknown).
std::string english_text(ErrorCode code);
// An Api error of `code` with its English sentence as the message.
CloudError error_of(ErrorCode code);
// The error of a status whose body was no error record.
CloudError status_error(int status);

// Where a client's request signs in: the first of `given`, VORO_CLOUD and
// the setting cloud_url that is not blank, checked; else the service's own
// address (http://127.0.0.1:8080 with `local_default`). The error is the
// translated "Invalid Voro Cloud address: …" sentence.
Result<std::string> resolve_base(const std::optional<std::string>& given, const std::optional<std::string>& env,
                                 const std::optional<std::string>& setting, bool local_default = false);

inline constexpr std::size_t kAnswerLimit = 50331648;

// One request to base + path; the answer text of a 2xx, else the error.
// `path` starts with "/v1/" and holds no "..".
CloudResult<std::string> request(std::string_view base, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& token, const nlohmann::ordered_json* body);

// "Unexpected answer from Voro Cloud: %{error}" in the user's language.
std::string unexpected_answer(std::string_view why);

// The answer read as T (core/cloud/records.h); an unreadable one is the
// unexpected_answer sentence.
template <class T>
CloudResult<T> parse_answer(std::string_view text) {
  Result<T> read = read_answer<T>(text);
  if (!read) return CloudError::transport(unexpected_answer(read.error().text()));
  return std::move(*read);
}

}  // namespace cloud
