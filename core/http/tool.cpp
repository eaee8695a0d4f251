/*
 * Describes the HTTP tool to the agent, turns its arguments into a request or a saved request's
 * name, and handles secret placeholders. A parsed request still holds its placeholders:
 * secret_names lists what it needs, and with_secrets makes a separate filled copy. That copy is
 * validated again, because a secret's value can break rules the placeholder met. In the other
 * direction, save_without_secrets refuses to store a request in which a secret's value is written
 * out.
 */
#include "core/http/tool.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/http/requests.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"

namespace http {

using Json = nlohmann::ordered_json;

namespace {

// secret_names_in and fill_secrets_in both search for these marks and trim the name between them,
// so {{secret: KEY }} means KEY to both.
constexpr std::string_view kOpen = "{{secret:";
constexpr std::string_view kClose = "}}";

constexpr std::string_view kDescription =
    "Makes an HTTP request through Voro, and the user sees the result as a card in the conversation. Use it "
    "to test this Mac's APIs (localhost) instead of curl; other hosts ask the user for permission once. Vault "
    "secrets go in as {{secret:NAME}} in the url, headers or body: Voro fills them in and you never see the "
    "value. The reply comes summarized (status, time, relevant headers, cut JSON).";

std::string compact(const Json& value) { return json::dump(value, json::Layout::Compact); }

// Accepts an object, or an array of "Name: value" strings. In an object a value that is not a
// string is written as JSON, so 5 becomes "5"; array elements that are not strings or have no
// colon are skipped.
Headers headers_of(const Json& arguments) {
  Headers out;
  auto it = arguments.find("headers");
  if (it == arguments.end()) return out;
  if (it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      out.emplace_back(name, value.is_string() ? value.get<std::string>() : compact(value));
    }
  } else if (it->is_array()) {
    for (const Json& element : *it) {
      if (!element.is_string()) continue;
      const std::string line = element.get<std::string>();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      out.emplace_back(std::string(proto::trim(std::string_view(line).substr(0, colon))),
                       std::string(proto::trim(std::string_view(line).substr(colon + 1))));
    }
  }
  return out;
}

// A value of another type counts as missing, so callers need to test only for the empty string.
std::string trimmed_string(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return "";
  return std::string(proto::trim(it->get<std::string>()));
}

}  // namespace

Json tool_definition(const std::vector<std::string>& names) {
  // Tool descriptions are shown without a lookup, so the machine's word is
  // settled here.
  std::string description = i18n::machine_words(kDescription);
  if (!names.empty()) {
    description += " Saved requests of the project (run with name): ";
    // Lists at most 20 names to bound the description; 23 names end in " and 3 more".
    for (std::size_t i = 0; i < names.size() && i < 20; ++i) {
      if (i > 0) description += "; ";
      description += names[i];
    }
    if (names.size() > 20) description += " and " + std::to_string(names.size() - 20) + " more";
    description += ".";
  }
  Json properties = Json::object();
  properties["method"] = {{"type", "string"}, {"description", "GET, POST, PUT, PATCH, DELETE… (default GET)"}};
  properties["url"] = {{"type", "string"}};
  properties["headers"] = {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
  // No type is given, because both text and JSON values are accepted.
  properties["body"] = {{"description", "Text, or a JSON object (goes with Content-Type: application/json)"}};
  properties["name"] = {{"type", "string"}, {"description", "A saved request of the project, in place of method and url"}};
  Json definition = Json::object();
  definition["name"] = "voro_http";
  definition["description"] = description;
  // Nothing is marked as required, since either url or name is enough; parse_tool_input checks
  // that one is there.
  definition["inputSchema"] = {{"type", "object"}, {"properties", properties}};
  return definition;
}

Result<HttpToolInput> parse_tool_input(const Json& arguments) {
  if (!arguments.is_object()) return Error("url is missing (or the name of a saved request).");
  std::string name = trimmed_string(arguments, "name");
  // A name wins over everything else: url, method, headers and body are then not read.
  if (!name.empty()) return HttpToolInput(SavedName{std::move(name)});
  HttpRequest request;
  request.url = trimmed_string(arguments, "url");
  if (request.url.empty()) return Error("url is missing (or the name of a saved request).");
  request.method = ascii_upper(trimmed_string(arguments, "method"));
  if (request.method.empty()) request.method = "GET";
  request.headers = headers_of(arguments);
  auto body = arguments.find("body");
  // A null body counts as no body, while an empty string is kept as a body.
  if (body != arguments.end() && !body->is_null()) {
    if (body->is_string()) {
      request.body = body->get<std::string>();
    } else {
      request.body = compact(*body);
      // Added only for a body given as JSON, and only if the caller set no content type in any
      // letter case.
      if (!has_content_type(request.headers)) request.headers.emplace_back("Content-Type", "application/json");
    }
  }
  // The placeholders are still in place here, so the scheme must be written out: a url that is
  // just {{secret:URL}} is refused.
  if (std::optional<std::string> failure = validate(request)) return Error(*failure);
  return HttpToolInput(std::move(request));
}

// Names come in order of first appearance, each once, and empty ones are skipped. An opening mark
// that is never closed ends the search.
std::vector<std::string> secret_names_in(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find(kOpen, at)) != std::string_view::npos) {
    const std::size_t start = at + kOpen.size();
    const std::size_t end = text.find(kClose, start);
    if (end == std::string_view::npos) break;
    std::string name(proto::trim(text.substr(start, end - start)));
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    at = end + kClose.size();
  }
  return out;
}

std::set<std::string> secret_names(const HttpRequest& request) {
  std::set<std::string> out;
  const auto take = [&](std::string_view text) {
    // The set also merges names repeated across the url, headers and body.
    for (std::string& n : secret_names_in(text)) out.insert(std::move(n));
  };
  take(request.url);
  for (const auto& [name, value] : request.headers) {
    take(name);
    take(value);
  }
  if (request.body) take(*request.body);
  return out;
}

Result<std::string> fill_secrets_in(std::string_view text, const Secrets& secrets) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find(kOpen, at);
    // A missing opening mark is passed on as npos, so the one test below covers both a missing
    // opening and a missing close.
    const std::size_t end = open == std::string_view::npos ? open : text.find(kClose, open + kOpen.size());
    if (end == std::string_view::npos) break;
    const std::string name(proto::trim(text.substr(open + kOpen.size(), end - open - kOpen.size())));
    auto it = secrets.find(name);
    if (it == secrets.end()) return Error("There is no secret " + name + " in this project's vault.");
    out.append(text.substr(at, open - at));
    out += it->second;
    // The search goes on in `text`, not in `out`, so a placeholder inside a secret's value is not
    // filled in turn.
    at = end + kClose.size();
  }
  // Copies what follows the last placeholder, including an opening mark without its close.
  out.append(text.substr(at));
  return out;
}

Result<HttpRequest> with_secrets(const HttpRequest& request, const Secrets& secrets) {
  HttpRequest filled;
  // Copied as it is: placeholders are filled only in the url, headers and body.
  filled.method = request.method;
  const auto fill = [&](const std::string& text, std::string& into) -> Status {
    Result<std::string> done = fill_secrets_in(text, secrets);
    if (!done) return std::move(done).error();
    into = std::move(*done);
    return {};
  };
  VORO_TRY_STATUS(fill(request.url, filled.url));
  for (const auto& [name, value] : request.headers) {
    // The empty pair is added first and filled in place; the references hold because nothing else
    // is added to the list until the next round.
    auto& [n, v] = filled.headers.emplace_back();
    VORO_TRY_STATUS(fill(name, n));
    VORO_TRY_STATUS(fill(value, v));
  }
  if (request.body) VORO_TRY_STATUS(fill(*request.body, filled.body.emplace()));
  // validate's own sentence is not passed on, because it can quote the url or header name, which
  // now hold secret values.
  if (validate(filled)) return Error("A secret has a line break and cannot go in the url or a header.");
  return filled;
}

std::optional<std::string> unfilled_variable(std::string_view url) {
  std::size_t at = 0;
  while ((at = url.find("{{", at)) != std::string_view::npos) {
    if (url.substr(at).starts_with(kOpen)) {
      // Steps over the opening mark only, so a variable written further on is still found.
      at += kOpen.size();
      continue;
    }
    const std::size_t end = url.find(kClose, at + 2);
    return std::string(url.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 2 - at));
  }
  return std::nullopt;
}

std::optional<std::string> secret_written_in(const HttpRequest& request, const Secrets& secrets) {
  for (const auto& [name, value] : secrets) {
    // An empty value would be found in every text and block every save.
    if (value.empty()) continue;
    const auto holds = [&](std::string_view text) { return text.find(value) != std::string_view::npos; };
    bool found = holds(request.url) || (request.body && holds(*request.body));
    for (const auto& [n, v] : request.headers) found = found || holds(n) || holds(v);
    // Gives the secret's name, not its value, so the caller can show it in a message.
    if (found) return name;
  }
  return std::nullopt;
}

Status save_without_secrets(const std::filesystem::path& project, std::string_view name, const HttpRequest& request,
                            const Secrets& secrets) {
  // Checked before save_request, so a refused request leaves the file untouched.
  if (std::optional<std::string> secret = secret_written_in(request, secrets)) {
    return Error(i18n::translate(
        "could not save the request: it holds the value of the secret %{name}; write {{secret:%{name}}} instead",
        {{"name", *secret}}));
  }
  return save_request(project, name, request);
}

}  // namespace http
