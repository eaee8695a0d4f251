/*
 * Sends one chat prompt to a model endpoint and reduces the answer to trimmed text or a typed
 * CallError. chat_completion builds the body, calls post_chat, and may call it a second time if
 * retryable accepts the error and enough of the time limit is left. post_chat tells apart errors
 * with a text code, provider errors and answers without text; the status, code and kind it sets
 * decide whether a retry may follow. The functions here keep no state between calls.
 */
#include "cli/daemon/ai/chat.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/proto/text.h"

namespace ai {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using i18n::tr;

std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* object_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return nullptr;
  return &*it;
}

Outcome<std::string> failed(CallError e, std::optional<double> retry_after) {
  e.retry_after = retry_after;
  Outcome<std::string> out;
  out.error = std::move(e);
  return out;
}

CallError error_with(std::string message, std::optional<std::uint16_t> status,
                     CallErrorKind kind = CallErrorKind::Other) {
  CallError e;
  e.message = std::move(message);
  e.status = status;
  e.kind = kind;
  return e;
}

bool retryable(const CallError& e) {
  // These two codes rule out a retry even when they come with a 429 or 5xx status. Otherwise a
  // timeout, 429 and 500 upwards may be tried again; an Empty error from post_chat has no status
  // and is final.
  if (e.code && (*e.code == "spend_cap" || *e.code == "catalog_paused")) return false;
  return e.kind == CallErrorKind::TimedOut || (e.status && (*e.status == 429 || *e.status >= 500));
}

}  // namespace

Json chat_body(std::string_view system, std::string_view user, std::uint32_t max_tokens) {
  Json messages = Json::array();
  // An empty system prompt is left out rather than sent as a blank message, so the user message
  // then stands alone.
  if (!system.empty()) messages.push_back(Json{{"role", "system"}, {"content", system}});
  messages.push_back(Json{{"role", "user"}, {"content", user}});
  Json body = Json::object();
  body["model"] = kModel;
  body["messages"] = std::move(messages);
  body["max_completion_tokens"] = max_tokens;
  body["provider"] = Json{{"sort", "throughput"}};
  body["reasoning"] = Json{{"effort", "low"}};
  return body;
}

std::string cloud_error_text(std::string_view, std::string_view message) { return std::string(message); }

std::string openrouter_error_text(std::uint16_t status, const std::optional<std::string>& message,
                                  const std::optional<std::string>& provider) {
  if (status == 401) return tr("OpenRouter refused the API key (401).");
  if (status == 402) return tr("No credits on OpenRouter (402).");
  // With status 503, provider "P" and message "busy" the untranslated text ends in "503 (P):
  // busy"; with neither it ends in "503.".
  std::string source = provider ? " (" + *provider + ")" : "";
  std::string text = tr("OpenRouter answered with error %{status}%{source}", {{"status", status}, {"source", source}});
  return text + (message ? ": " + *message : ".");
}

CallError provider_error(const Json& error, std::uint16_t default_status) {
  std::uint16_t status = default_status;
  auto code = error.find("code");
  if (code != error.end() && code->is_number_integer() && !(code->is_number_float())) {
    if (code->is_number_unsigned() || code->get<std::int64_t>() >= 0) {
      // A numeric code in the body outranks the HTTP status, so an answer sent with 200 that
      // carries code 429 becomes a 429 and can be retried. A negative or non-integer code keeps
      // the default.
      status = static_cast<std::uint16_t>(code->get<std::uint64_t>() & 0xffff);
    }
  }
  std::optional<std::string> provider;
  if (const Json* metadata = object_member(error, "metadata")) provider = text_member(*metadata, "provider_name");
  return error_with(openrouter_error_text(status, text_member(error, "message"), provider), status);
}

Outcome<std::string> post_chat(const Endpoint& endpoint, const Json& body, Feature feature,
                               std::chrono::milliseconds limit) {
  Outcome<Response> posted = post_json(endpoint, "chat/completions", body, feature, limit);
  if (!posted) {
    Outcome<std::string> out;
    // The error passes through unchanged, because retryable needs its kind to recognise a timeout.
    out.error = std::move(posted.error);
    return out;
  }
  const Response& r = *posted.value;
  const bool ok = r.status >= 200 && r.status <= 299;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // catches.
  Json answer = Json::parse(r.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    if (ok) return failed(error_with(tr("Unreadable answer from OpenRouter."), r.status), r.retry_after);
    return failed(error_with(openrouter_error_text(r.status, std::nullopt, std::nullopt), r.status), r.retry_after);
  }
  if (const Json* error = object_member(answer, "error")) {
    // A text code selects the Voro Cloud form; a numeric or absent one goes to provider_error. The
    // error member is read before the status is judged, so an error inside a 200 answer is not
    // taken for success.
    if (std::optional<std::string> code = text_member(*error, "code")) {
      std::string message = cloud_error_text(*code, text_member(*error, "message").value_or(""));
      if (message.empty()) message = tr("Voro Cloud answered with error %{status}.", {{"status", r.status}});
      CallErrorKind kind = r.status == 401   ? CallErrorKind::Unauthorized
                           : r.status == 402 ? CallErrorKind::NoCredits
                                             : CallErrorKind::Other;
      CallError e = error_with(std::move(message), r.status, kind);
      e.code = std::move(code);
      return failed(std::move(e), r.retry_after);
    }
    return failed(provider_error(*error, r.status), r.retry_after);
  }
  if (!ok) return failed(error_with(openrouter_error_text(r.status, std::nullopt, std::nullopt), r.status), r.retry_after);
  const Json* first = nullptr;
  auto choices = answer.find("choices");
  if (choices != answer.end() && choices->is_array() && !choices->empty()) first = &(*choices)[0];
  std::optional<std::string> finish;
  if (first && first->is_object()) {
    // The request itself succeeded here, so 502 stands in as the status unless the error carries a
    // numeric code of its own; retryable accepts 502.
    if (const Json* error = object_member(*first, "error")) return failed(provider_error(*error, 502), r.retry_after);
    finish = text_member(*first, "finish_reason");
    if (finish == "error") {
      return failed(error_with(openrouter_error_text(502, "the provider stopped mid-answer", std::nullopt), 502),
                    r.retry_after);
    }
    if (const Json* message = object_member(*first, "message")) {
      if (std::optional<std::string> content = text_member(*message, "content")) {
        std::string text(proto::trim(*content));
        if (!text.empty()) {
          Outcome<std::string> out;
          out.value = std::move(text);
          return out;
        }
      }
    }
  }
  std::string why = finish == "length" ? tr("The model used up the token limit without answering.")
                                       : tr("The model returned no text.");
  return failed(error_with(std::move(why), std::nullopt, CallErrorKind::Empty), r.retry_after);
}

Outcome<std::string> chat_completion(const Endpoint& endpoint, Feature feature, std::string_view system,
                                     std::string_view user, std::uint32_t max_tokens, std::chrono::milliseconds limit) {
  limit = std::min(limit, kCallCap);
  const Clock::time_point deadline = Clock::now() + limit;
  const Json body = chat_body(system, user, max_tokens);
  Outcome<std::string> first = post_chat(endpoint, body, feature, limit);
  if (first || !retryable(first.error)) return first;
  // A Retry-After that did not read as a number counts as absent: one second.
  double wait_s = std::clamp(first.error.retry_after.value_or(1.0), 0.0, 5.0);
  const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(wait_s * 1000.0));
  const auto now = Clock::now();
  const auto remaining =
      now >= deadline ? std::chrono::milliseconds(0) : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  // Both tries share one deadline. If 20 s are allowed, the first try fails after 12 s and
  // Retry-After says 9, the wait is cut to 5 s; of the 8 s remaining, 3 s are left after it, and
  // the second try runs with that limit. With any less, the first error is returned without
  // waiting.
  if (remaining < delay || remaining - delay < std::chrono::seconds(3)) return first;
  std::this_thread::sleep_for(delay);
  return post_chat(endpoint, body, feature, remaining - delay);
}

}  // namespace ai
