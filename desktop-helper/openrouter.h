// desktop-helper/openrouter.h: every model call of the helper. A call goes to
// the OpenRouter API with the user's own key or to the cloud's model proxy,
// which takes the same requests under its own base; the endpoint says which.
// A call has a time budget with at most one retry, and every failure is one
// Failure with a Portuguese message for the user and a short code.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-helper/credential.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/network.h"

namespace openrouter {

using helper::Json;

// The API base ending in "/api/v1/": VORO_OPENROUTER_BASE when it names an
// https address or an http one on this machine, else OpenRouter's own.
std::string base();

inline constexpr const char* kChatModel = "openai/gpt-oss-120b";
inline constexpr const char* kTranscriptionModel = "microsoft/mai-transcribe-2";
inline constexpr std::size_t kMaxKeyterms = 50;
// wav, mp3, m4a, flac, ogg, webm, aac
bool is_audio_format(std::string_view kind);

struct Reply {
  std::string text;
  std::optional<std::string> model;
  std::optional<double> cost;
  std::optional<std::string> finish_reason;
  bool operator==(const Reply&) const = default;
};

enum class Code { Http, Timeout, Empty, Auth, Credits };
const char* code_text(Code code);
std::optional<Code> code_from(std::string_view text);

struct Failure {
  Code code = Code::Http;
  std::string message;
  std::optional<int> status;
  std::optional<double> retry_after;
  std::optional<std::string> api_code;

  bool retryable() const;
  bool operator==(const Failure&) const = default;
};

// A value or the call's failure.
template <class T>
struct Try {
  std::optional<T> value;
  std::optional<Failure> failure;

  Try(T v) : value(std::move(v)) {}
  Try(Failure f) : failure(std::move(f)) {}
  explicit operator bool() const { return value.has_value(); }
};

struct ChatArgs {
  std::string system;
  std::string prompt;
  std::string model = kChatModel;
  std::int64_t max_tokens = 800;
  std::optional<double> temperature;
  std::string effort = "low";
};

Json chat_body(const ChatArgs& args);
Try<Reply> chat(const ChatArgs& args, const AIEndpoint& via, const std::string& feature);

// The terms trimmed; empty ones, ones of more than 100 characters and
// canonical duplicates dropped; the first 50 kept, in order.
std::vector<std::string> keyterms(const std::vector<std::string>& terms);
Json transcription_body(std::string_view audio, const std::string& format, const std::optional<std::string>& language,
                        const std::vector<std::string>& terms);
Try<Reply> transcribe(std::string_view audio, const std::string& format, const std::optional<std::string>& language,
                      const std::vector<std::string>& terms, const AIEndpoint& via);

// The POST of a model call; fails only when the body cannot be written.
Try<network::Request> request(const std::string& path, const Json& body, const AIEndpoint& via,
                              const std::string& feature);

using Parser = std::function<Try<Reply>(const std::string& bytes, int status)>;
// One attempt, and one retry when the failure allows it and the budget has
// room for it.
Try<Reply> post(const std::string& path, const Json& body, const AIEndpoint& via, const std::string& feature,
                std::chrono::milliseconds budget, const Parser& parse);
// The wait before the retry of `failure` when `remaining` of the budget is
// left; none when there is no retry.
std::optional<std::chrono::milliseconds> retry_wait(const Failure& failure, std::chrono::milliseconds remaining);
// Retry-After as seconds: a plain decimal number, else none (an HTTP date).
std::optional<double> parse_retry_after(std::string_view value);

// Readers of answers: the answer object, or the failure it carries.
Try<Json> checked(const std::string& bytes, int status);
Try<Reply> chat_reply(const std::string& bytes, int status);
Try<Reply> transcript(const std::string& bytes, int status);
Failure failure(const Json& error, std::optional<int> status);
Failure cloud_failure(const std::string& code, const std::optional<std::string>& message, std::optional<int> status);
std::string describe(int status, const std::optional<std::string>& message, const std::optional<std::string>& provider);
std::optional<double> cost(const Json& answer);

// A GET of the OpenRouter API (the catalogue), without retry: the answer's
// "data".
Try<Json> fetch(const std::string& path, const std::optional<std::string>& key,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Catalogue records.
std::optional<double> per_million(const Json* value);
std::optional<std::int64_t> integer(const Json* value);
std::optional<Json> catalog_model(const Json& model);
std::optional<Json> endpoint(const Json& endpoint);
Json key_info(const Json& key);

}  // namespace openrouter
