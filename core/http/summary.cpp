/*
 * Turns a call into the short text the agent reads, and stores the call as JSON in its session's
 * folder. summary joins the status line, the chosen headers and the body; a body that parses as
 * JSON goes through json_for_agent, any other is cut as plain text. The budget covers the body
 * alone, and notes about a cut come on top of it.
 */
#include "core/http/summary.h"

#include <nlohmann/json.hpp>

#include "core/http/collections.h"
#include "core/http/requests.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/record.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace http {

using Json = nlohmann::ordered_json;

namespace {

// Expects the name in lower case; a header not listed here is left out without a note.
bool kept_header(std::string_view lower) {
  static constexpr std::string_view kKept[] = {"location",         "content-type", "www-authenticate",
                                               "content-encoding", "allow",        "retry-after",
                                               "x-request-id",     "x-ratelimit-remaining"};
  for (std::string_view k : kKept) {
    if (lower == k) return true;
  }
  return false;
}

std::string header_lines(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "set-cookie") {
      const std::string_view v = value;
      // "sid=abc; Path=/" becomes "set-cookie: sid=…", so the attributes go along with the value.
      out += "set-cookie: " + std::string(proto::trim(v.substr(0, v.find_first_of("=;")))) + "=…\n";
    } else if (kept_header(lower)) {
      out += lower + ": " + proto::truncate(value, 200) + "\n";
    }
  }
  return out;
}

std::string body_text(const std::string& body, std::size_t budget) {
  if (std::optional<Json> value = parse_json(body)) return json_for_agent(*value, budget);
  const std::string_view trimmed = proto::trim(body);
  const std::size_t total = utf8::count(trimmed);
  if (total <= budget) return std::string(trimmed);
  return proto::truncate(trimmed, budget) + "\n… (body cut; " + std::to_string(total) + " characters in total)";
}

std::string pretty(const Json& value) { return json::dump(value, json::Layout::Indented); }

}  // namespace

std::string summary(const HttpCall& call, std::size_t budget) {
  const std::string start = call.request.method + " " + call.request.url;
  // Without a status there is no response to describe, so headers and body are skipped.
  if (!call.status) return start + " failed: " + call.error.value_or("no response") + " (card " + call.id + ")";
  std::string out = start + " → " + std::to_string(*call.status);
  if (!call.reason.empty()) out += " " + call.reason;
  out += " · " + std::to_string(call.ms) + " ms (card " + call.id + ")\n";
  out += header_lines(call.headers);
  if (call.body.empty()) {
    out += "(no body)";
  } else {
    out += "\n" + body_text(call.body, budget);
  }
  if (call.truncated) out += "\n… (response larger than Voro keeps)";
  return out;
}

std::string json_for_agent(const Json& value, std::size_t budget) {
  std::string text = pretty(value);
  if (utf8::count(text) <= budget) return text;
  struct Level {
    std::size_t items, chars;
    int depth;
  };
  static constexpr Level kLevels[] = {{20, 300, 8}, {10, 200, 6}, {5, 120, 5}, {3, 80, 4}, {2, 60, 3}, {1, 40, 2}};
  for (const Level& l : kLevels) {
    // Each level starts again from the full value, not from the previous copy, so the notes give
    // the original sizes.
    text = pretty(shrink_json(value, l.items, l.chars, l.depth));
    if (utf8::count(text) <= budget) return text;
  }
  // Reached when even the last level is too long, for example for an object with very many keys.
  // The cut text may no longer be valid JSON.
  return proto::truncate(text, budget) + "\n… (cut)";
}

// Each nested array or object uses up one of `depth`. With `items` 20, an array of 25 keeps 20
// elements and gains a last one noting 5 more of 25. Numbers, booleans and null come back
// unchanged.
Json shrink_json(const Json& value, std::size_t items, std::size_t chars, int depth) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    return utf8::count(s) > chars ? Json(proto::truncate(s, chars)) : value;
  }
  if (value.is_array()) {
    if (depth <= 0) return "[… " + std::to_string(value.size()) + " itens]";
    Json out = Json::array();
    for (std::size_t i = 0; i < value.size() && i < items; ++i) {
      out.push_back(shrink_json(value[i], items, chars, depth - 1));
    }
    if (value.size() > items) {
      out.push_back("… +" + std::to_string(value.size() - items) + " itens (" + std::to_string(value.size()) +
                    " no total)");
    }
    return out;
  }
  if (value.is_object()) {
    if (depth <= 0) return "{… " + std::to_string(value.size()) + " campos}";
    Json out = Json::object();
    // Every key is kept and only the values shrink, so an object's width is not bounded.
    for (const auto& [key, member] : value.items()) out[key] = shrink_json(member, items, chars, depth - 1);
    return out;
  }
  return value;
}

Status save_call(std::string_view session, const HttpCall& call) {
  // Converted before any file is touched, so a failure here writes nothing.
  Result<std::string> text = proto::to_json_text(call, json::Layout::Compact);
  if (!text) return std::move(text).error();
  return write_then_rename(paths::session_dir(session) / "http", "." + call.id + ".json", call.id + ".json", *text);
}

}  // namespace http
