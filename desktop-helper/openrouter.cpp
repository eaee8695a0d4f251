/*
 * Talks to an OpenRouter-style HTTP API: builds chat and transcription requests, sends them and
 * turns the answers into a Reply or a Failure. Both kinds go through post, which builds the
 * request once, makes an attempt and, when retry_wait allows, one more within the same time
 * budget. The parsers chat_reply and transcript start with checked, which sorts out error answers
 * before they look for text. fetch is the separate path for GET requests, with a single attempt.
 * The remaining functions reduce catalog, endpoint and key data to small records, leaving out
 * optional values that are missing or malformed.
 */
#include "desktop-helper/openrouter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/utf8.h"
#include "desktop-helper/text.h"

namespace openrouter {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gives a pointer into the object, which must outlive it, or null when the key is absent or the
// value is no object. A key holding JSON null still gives a pointer.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Accepts the null pointer from member, so a lookup and its type check chain without a test in
// between.
std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> number_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A list of texts; anything else (or a list holding other values) is empty.
std::vector<std::string> texts_of(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

bool holds(const std::vector<std::string>& list, std::string_view word) {
  for (const std::string& s : list) {
    if (s == word) return true;
  }
  return false;
}

// The scale sets the decimals kept: with 10, 99.847 becomes 998.47, rounds to 998 and gives 99.8.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }

Failure make(Code code, std::string message, std::optional<int> status = std::nullopt,
             std::optional<std::string> api_code = std::nullopt) {
  Failure f;
  f.code = code;
  f.message = std::move(message);
  f.status = status;
  f.api_code = std::move(api_code);
  return f;
}

// A string is used as it stands, without the quotes and escapes that encoding would add.
std::string raw_text(const Json& raw) {
  std::string text = raw.is_string() ? raw.get<std::string>() : helper::json_text::encode(raw);
  return std::string(utf8::prefix(text, 500));
}

bool local_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::vector<std::pair<std::string, std::string>> header_list(const std::map<std::string, std::string>& headers) {
  return {headers.begin(), headers.end()};
}

// One request and its parsing, with no retry. A connection failure carries no status, so retryable
// refuses it, while a timeout has its own code and may be tried again.
Try<Reply> attempt(const network::Request& request, const std::string& name, milliseconds limit,
                   const Parser& parse) {
  std::variant<network::Response, network::TransportError> sent = network::send(request, limit);
  if (const auto* error = std::get_if<network::TransportError>(&sent)) {
    if (error->timed_out) return make(Code::Timeout, "O " + name + " não respondeu a tempo.");
    return make(Code::Http, "Falha de conexão com o " + name + ": " + error->description);
  }
  const auto& response = std::get<network::Response>(sent);
  Try<Reply> parsed = parse(response.body, response.status);
  // The parser sees only body and status, so the wait asked for in the response header is added
  // here, and only to failures.
  if (parsed.failure && response.retry_after) parsed.failure->retry_after = parse_retry_after(*response.retry_after);
  return parsed;
}

}  // namespace

std::string base() {
  if (const char* given = std::getenv("VORO_OPENROUTER_BASE")) {
    std::string text = given;
    std::string scheme;
    std::string host;
    if (network::parse_url(text, &scheme, &host) && (scheme == "https" || (scheme == "http" && local_host(host)))) {
      while (!text.empty() && text.back() == '/') text.pop_back();
      return text + "/";
    }
  }
  return "https://openrouter.ai/api/v1/";
}

// Matches exactly, so "WAV" or ".wav" is not accepted.
bool is_audio_format(std::string_view kind) {
  static const std::set<std::string_view> kinds = {"wav", "mp3", "m4a", "flac", "ogg", "webm", "aac"};
  return kinds.contains(kind);
}

// These words are also what code_from reads back, so changing one changes both directions.
const char* code_text(Code code) {
  switch (code) {
    case Code::Http: return "http";
    case Code::Timeout: return "timeout";
    case Code::Empty: return "empty";
    case Code::Auth: return "auth";
    case Code::Credits: return "credits";
  }
  return "http";
}

std::optional<Code> code_from(std::string_view text) {
  // A new Code must be added to this list as well, or its text will not be recognised.
  for (Code c : {Code::Http, Code::Timeout, Code::Empty, Code::Auth, Code::Credits}) {
    if (text == code_text(c)) return c;
  }
  return std::nullopt;
}

bool Failure::retryable() const {
  // Checked first because these two refusals stand whatever the status: a spend_cap with status
  // 429 is still not retried.
  if (api_code == "spend_cap" || api_code == "catalog_paused") return false;
  if (code == Code::Timeout) return true;
  // Failures without a status, such as an empty answer or a lost connection, end here.
  if (!status) return false;
  return *status == 429 || *status >= 500;
}

Json chat_body(const ChatArgs& args) {
  Json messages = Json::array();
  // An empty system text adds no message, so the user's prompt is then the only one.
  if (!args.system.empty()) messages.push_back({{"role", "system"}, {"content", args.system}});
  messages.push_back({{"role", "user"}, {"content", args.prompt}});
  Json body = Json::object();
  body["model"] = args.model;
  body["messages"] = std::move(messages);
  body["max_completion_tokens"] = args.max_tokens;
  // Asks OpenRouter to prefer the providers with the highest throughput.
  body["provider"] = {{"sort", "throughput"}};
  if (args.temperature) body["temperature"] = *args.temperature;
  // The effort is sent only for this model family; for other models args.effort has no effect.
  if (args.model.starts_with("openai/gpt-oss-")) body["reasoning"] = {{"effort", args.effort}};
  return body;
}

// The 25 seconds cover both attempts and the wait between them.
Try<Reply> chat(const ChatArgs& args, const AIEndpoint& via, const std::string& feature) {
  return post("chat/completions", chat_body(args), via, feature, std::chrono::seconds(25), chat_reply);
}

// Keeps the first terms in their given order, up to kMaxKeyterms. Blank terms and those over 100
// user-perceived characters are dropped whole, not shortened.
std::vector<std::string> keyterms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  std::set<std::string> seen;  // canonical forms of the kept terms
  for (const std::string& term : terms) {
    std::string trimmed(helper_text::trim(term));
    if (trimmed.empty() || helper_text::graphemes(trimmed) > 100) continue;
    // Compares NFC forms, so "é" written as one code point or as "e" plus an accent counts once.
    // Case still matters, and the kept term is the trimmed original, not its normalised form.
    if (!seen.insert(helper_text::nfc(trimmed)).second) continue;
    kept.push_back(std::move(trimmed));
    if (kept.size() == kMaxKeyterms) break;
  }
  return kept;
}

Json transcription_body(std::string_view audio, const std::string& format, const std::optional<std::string>& language,
                        const std::vector<std::string>& terms) {
  Json body = Json::object();
  body["model"] = kTranscriptionModel;
  body["input_audio"] = {{"data", base64::encode(audio)}, {"format", format}};
  body["response_format"] = "json";
  if (language) body["language"] = *language;
  std::vector<std::string> cleaned = keyterms(terms);
  // With no usable term the provider field is left out altogether. Otherwise the phrases go under
  // the options for one named provider.
  if (!cleaned.empty()) {
    body["provider"] = {{"options", {{"azure", {{"phraseList", {{"phrases", cleaned}}}}}}}};
  }
  return body;
}

// The 60 seconds are again one budget for both attempts; the audio travels inside the JSON as
// base64, about a third larger than its bytes.
Try<Reply> transcribe(std::string_view audio, const std::string& format, const std::optional<std::string>& language,
                      const std::vector<std::string>& terms, const AIEndpoint& via) {
  return post("audio/transcriptions", transcription_body(audio, format, language, terms), via, "dictation",
              std::chrono::seconds(60), transcript);
}

Try<network::Request> request(const std::string& path, const Json& body, const AIEndpoint& via,
                              const std::string& feature) {
  std::optional<std::string> text = helper::json_text::data(body);
  // Encoding fails on text that is not valid UTF-8. The failure comes back before anything is
  // sent, and post returns it without a retry.
  if (!text) return make(Code::Http, "O texto do pedido não é UTF-8 válido.");
  network::Request r;
  r.method = "POST";
  r.url = via.base + path;
  r.headers = header_list(via.headers(feature));
  r.body = std::move(*text);
  return r;
}

// Gives how long to sleep before a second attempt, or none when there should not be one. A
// requested 30 seconds is cut to 5; with 8 seconds remaining that leaves 3 and the retry goes
// ahead, with 7 it leaves 2 and there is none.
std::optional<milliseconds> retry_wait(const Failure& failure, milliseconds remaining) {
  if (!failure.retryable()) return std::nullopt;
  // One second is the wait when the service named none.
  double seconds = failure.retry_after.value_or(1.0);
  if (seconds > 5.0) seconds = 5.0;
  if (seconds < 0.0) seconds = 0.0;
  milliseconds wait(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
  if (remaining - wait < std::chrono::seconds(3)) return std::nullopt;
  return wait;
}

// Makes at most two requests. With a 25 second budget and a 503 after 4 seconds, 21 remain; the
// default wait takes 1 and the second attempt gets 20.
Try<Reply> post(const std::string& path, const Json& body, const AIEndpoint& via, const std::string& feature,
                milliseconds budget, const Parser& parse) {
  const Clock::time_point deadline = Clock::now() + budget;
  Try<network::Request> built = request(path, body, via, feature);
  if (!built) return *built.failure;
  const std::string name = via.name();
  Try<Reply> first = attempt(*built.value, name, budget, parse);
  if (first) return first;
  // Measured after the first attempt, which may use the whole budget. One that ran to its limit
  // therefore leaves too little for a retry.
  const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  std::optional<milliseconds> wait = retry_wait(*first.failure, remaining);
  if (!wait) return first;
  const milliseconds limit = remaining - *wait;
  helper::out::debug([&] {
    return path + ": " + first.failure->message + "; nova tentativa com " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  });
  std::this_thread::sleep_for(*wait);
  // The second result is returned as it is, success or failure, and replaces the first failure.
  return attempt(*built.value, name, limit, parse);
}

// Reads a plain number of seconds, such as "2" or "1.5". The header's date form, a sign or a
// second dot gives none, and retry_wait then uses its default.
std::optional<double> parse_retry_after(std::string_view value) {
  std::string_view t = helper_text::trim(value);
  if (t.empty()) return std::nullopt;
  bool dot = false;
  for (char c : t) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (t == ".") return std::nullopt;
  return std::strtod(std::string(t).c_str(), nullptr);
}

// Returns the answer only when it is a JSON object, has a 2xx status and holds no error object.
// The order of the tests decides which failure is reported.
Try<Json> checked(const std::string& bytes, int status) {
  // With exceptions off, unreadable bytes give a discarded value, tested on the next line.
  Json answer = Json::parse(bytes, nullptr, false);
  const bool is_object = !answer.is_discarded() && answer.is_object();
  if (is_object) {
    const Json* error = member(answer, "error");
    // Looked at before the status, since an error object can arrive with status 200. A text code
    // goes to cloud_failure; a numeric or missing one goes to failure.
    if (error != nullptr && error->is_object()) {
      if (std::optional<std::string> code = text_of(member(*error, "code"))) {
        return cloud_failure(*code, text_of(member(*error, "message")), status);
      }
      return failure(*error, status);
    }
  }
  // Comes before the test for an object, so a 503 with an HTML page is reported as a 503 and not
  // as an unreadable answer.
  if (status < 200 || status > 299) return make(Code::Http, describe(status, std::nullopt, std::nullopt), status);
  if (!is_object) return make(Code::Http, "Resposta ilegível do OpenRouter.", status);
  return answer;
}

// The error's own numeric code replaces the HTTP status. An answer with status 200 and code 429
// thus becomes a 429, which retryable accepts.
Failure failure(const Json& error, std::optional<int> status) {
  if (const Json* code = member(error, "code"); code != nullptr && code->is_number()) {
    status = static_cast<int>(code->get<double>());
  }
  if (const Json* metadata = member(error, "metadata"); metadata != nullptr && metadata->is_object()) {
    if (const Json* raw = member(*metadata, "raw")) {
      // The provider's raw answer goes only to the debug output; the message returned to the
      // caller does not include it.
      helper::out::debug([&] { return "erro do provedor: " + raw_text(*raw); });
    }
  }
  std::optional<std::string> message = text_of(member(error, "message"));
  std::optional<std::string> provider;
  if (const Json* metadata = member(error, "metadata")) provider = text_of(member(*metadata, "provider_name"));
  return make(Code::Http, describe(status.value_or(0), message, provider), status);
}

// Keeps the text code as api_code, which retryable checks. Status 401 becomes Auth, 402 becomes
// Credits and the rest Http.
Failure cloud_failure(const std::string& code, const std::optional<std::string>& message, std::optional<int> status) {
  const int s = status.value_or(0);
  std::string text = message.value_or("O Voro Cloud respondeu com erro " + std::to_string(s) + ".");
  Code kind = s == 401 ? Code::Auth : s == 402 ? Code::Credits : Code::Http;
  return make(kind, std::move(text), status, code);
}

// For 401 and 402 the fixed text replaces whatever the service said. Otherwise the parts are
// joined: status 503, provider "X" and message "overloaded" give "O OpenRouter respondeu com erro
// 503 (X): overloaded".
std::string describe(int status, const std::optional<std::string>& message, const std::optional<std::string>& provider) {
  if (status == 402) return "Sem créditos no OpenRouter (402).";
  if (status == 401) return "O OpenRouter recusou a chave da API (401).";
  std::string text = "O OpenRouter respondeu com erro " + std::to_string(status);
  if (provider) text += " (" + *provider + ")";
  if (message) return text + ": " + *message;
  return text + ".";
}

// A missing cost gives none, which callers can tell apart from a cost of zero.
std::optional<double> cost(const Json& answer) {
  const Json* usage = member(answer, "usage");
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  return number_of(member(*usage, "cost"));
}

// Uses the first choice only. A missing, empty or malformed list of choices is not an error of its
// own: it leaves the content empty and ends as Empty below.
Try<Reply> chat_reply(const std::string& bytes, int status) {
  Try<Json> answer = checked(bytes, status);
  if (!answer) return *answer.failure;
  const Json& object = *answer.value;
  const Json* choice = nullptr;
  if (const Json* choices = member(object, "choices"); choices != nullptr && choices->is_array() && !choices->empty()) {
    bool all_objects = true;
    // One element that is no object rejects the whole list, not just that element.
    for (const Json& c : *choices) all_objects = all_objects && c.is_object();
    if (all_objects) choice = &choices->front();
  }
  std::optional<std::string> finish;
  std::string content;
  if (choice != nullptr) {
    finish = text_of(member(*choice, "finish_reason"));
    // A provider can fail after the successful HTTP status has gone out. Passing 502 makes the
    // failure retryable, unless the error's own numeric code replaces it.
    if (const Json* error = member(*choice, "error"); error != nullptr && error->is_object()) return failure(*error, 502);
    // The same case without an error object: the partial content is discarded and the 502 allows
    // another attempt.
    if (finish == "error") {
      return make(Code::Http, describe(502, "o provedor parou no meio da resposta", std::nullopt), 502);
    }
    if (const Json* message = member(*choice, "message")) content = text_of(member(*message, "content")).value_or("");
  }
  std::string text(helper_text::trim(content));
  if (text.empty()) {
    // A finish of "length" means the token limit was reached, so the message says so. Neither
    // failure has a status, so neither is retried.
    return make(Code::Empty, finish == "length" ? "O modelo gastou o limite de tokens sem responder."
                                                : "O modelo não devolveu texto.");
  }
  return Reply{std::move(text), text_of(member(object, "model")), cost(object), finish};
}

// The reply names the model the request asked for, not one read from the answer, and has no finish
// reason.
Try<Reply> transcript(const std::string& bytes, int status) {
  Try<Json> answer = checked(bytes, status);
  if (!answer) return *answer.failure;
  std::string text(helper_text::trim(text_of(member(*answer.value, "text")).value_or("")));
  if (text.empty()) return make(Code::Empty, "Nenhuma fala reconhecida no áudio.");
  return Reply{std::move(text), std::string(kTranscriptionModel), cost(*answer.value), std::nullopt};
}

// One GET without a retry, with the address from base() and not from an AIEndpoint. The key is
// optional, and without it no Authorization header is sent.
Try<Json> fetch(const std::string& path, const std::optional<std::string>& key, milliseconds timeout) {
  network::Request r;
  r.method = "GET";
  r.url = base() + path;
  // Only the validity matters here, so no outputs are asked for; a bad path is refused before any
  // connection.
  if (!network::parse_url(r.url, nullptr, nullptr)) return make(Code::Http, "Caminho inválido: " + path);
  if (key) r.headers.emplace_back("Authorization", "Bearer " + *key);
  r.headers.emplace_back("X-Title", "Voro");
  std::variant<network::Response, network::TransportError> sent = network::send(r, timeout);
  if (const auto* error = std::get_if<network::TransportError>(&sent)) {
    if (error->timed_out) return make(Code::Timeout, "O OpenRouter não respondeu a tempo.");
    return make(Code::Http, "Falha de conexão com o OpenRouter: " + error->description);
  }
  const auto& response = std::get<network::Response>(sent);
  Try<Json> answer = checked(response.body, response.status);
  if (!answer) return answer;
  const Json* data = member(*answer.value, "data");
  // Only an absent key fails. A "data" of null or of another type is passed on, and the caller has
  // to check it.
  if (data == nullptr) return make(Code::Empty, "Resposta sem dados do OpenRouter.");
  return *data;
}

// Turns a price per token, sent as text, into a price per million rounded to four decimals:
// "0.0000025" gives 2.5. Zero is a valid price; a negative one gives none.
std::optional<double> per_million(const Json* value) {
  std::optional<std::string> text = text_of(value);
  if (!text || text->empty()) return std::nullopt;
  double x = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  std::from_chars_result r = std::from_chars(first, last, x);
  // The whole text must be used up, so "1.5x" is refused. The finite test is needed because
  // from_chars also reads "inf" and "nan".
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(x) || x < 0) return std::nullopt;
  return round_to(x * 1'000'000.0, 10'000.0);
}

std::optional<std::int64_t> integer(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
  double d = value->get<double>();
  // The bound lies just under the largest 64-bit value, about 9.22e18; converting a larger double
  // would be undefined behaviour.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  // Drops the fraction towards zero: 4096.9 gives 4096.
  return static_cast<std::int64_t>(std::trunc(d));
}

// Reduces one catalog entry to a flat record. An id and both prices are required; without them, or
// with an id ending in ":batch", the entry gives none.
std::optional<Json> catalog_model(const Json& model) {
  if (!model.is_object() || model.empty()) return std::nullopt;
  std::optional<std::string> id = text_of(member(model, "id"));
  if (!id || id->ends_with(":batch")) return std::nullopt;
  const Json* pricing = member(model, "pricing");
  if (pricing == nullptr || !pricing->is_object()) return std::nullopt;
  std::optional<double> prompt = per_million(member(*pricing, "prompt"));
  std::optional<double> completion = per_million(member(*pricing, "completion"));
  if (!prompt || !completion) return std::nullopt;
  Json record = Json::object();
  record["id"] = *id;
  record["name"] = text_of(member(model, "name")).value_or(*id);
  record["prompt"] = *prompt;
  record["completion"] = *completion;
  record["reasoning"] = holds(texts_of(member(model, "supported_parameters")), "reasoning");
  // From here on, a value that is missing or unusable leaves its key out, so readers of the record
  // must test for the key.
  if (std::optional<std::int64_t> context = integer(member(model, "context_length"))) record["context"] = *context;
  if (const Json* top = member(model, "top_provider")) {
    if (std::optional<std::int64_t> max = integer(member(*top, "max_completion_tokens"))) record["max_output"] = *max;
  }
  if (std::optional<double> cache = per_million(member(*pricing, "input_cache_read"))) record["cache_read"] = *cache;
  if (std::optional<std::int64_t> created = integer(member(model, "created"))) record["created"] = *created;
  return record;
}

// More lenient than catalog_model: either a tag or a provider name is enough, and prices may be
// missing.
std::optional<Json> endpoint(const Json& endpoint) {
  if (!endpoint.is_object() || endpoint.empty()) return std::nullopt;
  std::optional<std::string> tag = text_of(member(endpoint, "tag"));
  std::optional<std::string> provider = text_of(member(endpoint, "provider_name"));
  if (!tag && !provider) return std::nullopt;
  Json record = Json::object();
  // Each name stands in for the other. One of them is known to exist by now, so the last empty
  // default is not reached.
  record["tag"] = tag.value_or(provider.value_or(""));
  record["provider"] = provider.value_or(tag.value_or(""));
  static const Json no_pricing = Json::object();
  const Json* pricing = member(endpoint, "pricing");
  // An empty object stands in for missing pricing, so the price lookups below find nothing and
  // need no branch. It is static because the pointer refers to it.
  if (pricing == nullptr || !pricing->is_object()) pricing = &no_pricing;
  if (std::optional<double> prompt = per_million(member(*pricing, "prompt"))) record["prompt"] = *prompt;
  if (std::optional<double> completion = per_million(member(*pricing, "completion"))) record["completion"] = *completion;
  if (std::optional<std::string> q = text_of(member(endpoint, "quantization"))) record["quantization"] = *q;
  if (std::optional<double> uptime = number_of(member(endpoint, "uptime_last_30m"))) {
    record["uptime"] = round_to(*uptime, 10.0);
  }
  if (std::optional<std::int64_t> context = integer(member(endpoint, "context_length"))) record["context"] = *context;
  record["tools"] = holds(texts_of(member(endpoint, "supported_parameters")), "tools");
  return record;
}

// Accepts any JSON value, since member finds nothing in one that is no object; the record then
// holds only free_tier, set to false.
Json key_info(const Json& key) {
  Json record = Json::object();
  const Json* free = member(key, "is_free_tier");
  bool free_tier = false;
  if (free != nullptr && free->is_boolean()) free_tier = free->get<bool>();
  // A number is accepted as well as a boolean, with anything but zero meaning true.
  if (free != nullptr && free->is_number()) free_tier = free->get<double>() != 0.0;
  record["free_tier"] = free_tier;
  for (const char* name : {"limit", "limit_remaining", "usage", "usage_daily", "usage_weekly", "usage_monthly"}) {
    // A limit of null is no number, so its key is left out and not written as zero.
    if (std::optional<double> n = number_of(member(key, name))) record[name] = *n;
  }
  if (std::optional<std::string> reset = text_of(member(key, "limit_reset"))) record["limit_reset"] = *reset;
  return record;
}

}  // namespace openrouter
