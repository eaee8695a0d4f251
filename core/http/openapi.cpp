/*
 * Turns OpenAPI and Swagger documents into ready-made requests. Text is read as JSON first and as
 * YAML second, and both end up as the same ordered JSON value, so the code after that need not
 * know the source format. YAML arrives as parser events, which a builder assembles on a stack of
 * open containers. The request maker then walks the paths, looking optional parts up by JSON
 * pointer, so that a missing or oddly typed part falls back to a default instead of raising an
 * error.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "core/http/collections.h"
#include "core/json.h"

namespace http {

using Json = nlohmann::ordered_json;

namespace {

// Deepest nesting of brackets outside strings; the JSON parser is only
// handed texts within the limit.
int json_depth(std::string_view text) {
  // Brackets are only counted, not matched in kind; malformed text is left for the parser to
  // reject. "[{}]" gives 2.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so that \" does not end the string and the brackets after it
        // stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Empty text is no number; this is what makes a bare "0x" or "0o" fall through to text.
bool all_digits(std::string_view s, std::string_view digits) {
  return !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_real(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Once an exponent has begun, all the remaining text must be digits, so "1e" and "1e5x" are
    // not reals.
    if (!all_digits(s.substr(i), "0123456789")) return false;
    return true;
  }
  return i == s.size();
}

// A scalar as YAML 1.2's core schema types it: a plain one may be null, a
// boolean, an integer or a real; a quoted one is always text.
Json typed_scalar(const std::string& tag, const std::string& s) {
  // yaml-cpp reports "?" for a plain scalar without a tag and "!" for a quoted one. Scalars tagged
  // as int or float also go through the number rules below, but not through those for null and
  // booleans.
  if (tag != "?" && tag != "tag:yaml.org,2002:int" && tag != "tag:yaml.org,2002:float") return s;
  if (tag == "?") {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
  }
  const std::string_view v = s;
  // Only decimal numbers may carry a sign. The prefix tests look at the whole text, so "-0x10"
  // stays a string.
  const std::string_view unsigned_part = v.substr(!v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0);
  int base = 0;
  std::size_t from = 0;
  if (all_digits(unsigned_part, "0123456789")) {
    base = 10;
  } else if (v.starts_with("0o") && all_digits(v.substr(2), "01234567")) {
    // `from` steps over the prefix, which strtoull would not accept for base 8: "0o17" is read as
    // "17" and gives 15. A plain leading zero has no meaning here, so "010" is ten.
    base = 8, from = 2;
  } else if (v.starts_with("0x") && all_digits(v.substr(2), "0123456789abcdefABCDEF")) {
    base = 16, from = 2;
  }
  if (base != 0) {
    errno = 0;
    char* end = nullptr;
    // Negative numbers go through the signed type and the rest through the unsigned one, which
    // extends the exact range up to 2^64-1. One more, 18446744073709551616, sets errno and becomes
    // a real.
    if (v[0] == '-') {
      const long long n = std::strtoll(s.c_str() + from, &end, base);
      if (errno == 0) return n;
    } else {
      const unsigned long long n = std::strtoull(s.c_str() + from, &end, base);
      if (errno == 0) return n;
    }
    // Past 64 bits: read as a real below.
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF" || v == ".nan" ||
      v == ".NaN" || v == ".NAN") {
    return nullptr;  // JSON has no infinity and no NaN
  }
  if (is_real(v) || base != 0) {
    const double d = std::strtod(s.c_str(), nullptr);
    // A real too large for a double, such as "1e999", would be infinite and becomes null like
    // ".inf".
    if (!std::isfinite(d)) return nullptr;
    return d;
  }
  return s;
}

// A mapping key as text: a string or a real as written, an integer in
// decimal, a boolean as "true" or "false", anything else empty.
std::string key_text(const Json& value, const std::optional<std::string>& written) {
  if (value.is_string()) return value.get<std::string>();
  // The written form keeps a key such as 1.10 as "1.10"; going through the number would shorten it
  // to "1.1".
  if (value.is_number_float()) return written.value_or(value.dump());
  if (value.is_number_integer()) return value.dump();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return "";
}

// Builds the JSON value of the first document from yaml-cpp's events. An
// alias reads as null: an untrusted file is never expanded into copies.
class JsonBuilder : public YAML::EventHandler {
 public:
  // None until a top-level value is complete; a document that is just null still sets it, to a
  // JSON null.
  std::optional<Json> result;
  // Only recorded while events arrive; yaml_to_json discards the result afterwards.
  bool too_deep = false;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { add(nullptr, "null"); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { add(nullptr, std::nullopt); }
  // Hands over the original text beside the typed value, because the scalar may turn out to be a
  // mapping key.
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t, const std::string& value) override {
    add(typed_scalar(tag, value), value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open(Json::array());
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open(Json::object());
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Json value;
    std::optional<std::string> key;  // a mapping's key waiting for its value
  };
  // The containers still open, outermost first. A container enters its parent only when it closes,
  // so no frame points into another.
  std::vector<Frame> stack_;

  void open(Json value) {
    // The 257th open container sets the flag. It is pushed all the same, so that each close()
    // still finds its own frame.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDocumentDepth)) too_deep = true;
    stack_.push_back(Frame{std::move(value), std::nullopt});
  }
  void close() {
    // The value is moved out before the pop destroys its frame; add() then sees the parent on top,
    // or an empty stack for the root.
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    add(std::move(done), std::nullopt);
  }
  void add(Json value, const std::optional<std::string>& written) {
    if (stack_.empty()) {
      // Only the first root value counts.
      if (!result) result = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(value));
    } else if (!top.key) {
      // In a mapping, values arrive alternately as key and value, and a waiting key tells which
      // one is due. A sequence or mapping used as a key becomes the empty string.
      top.key = key_text(value, written);
    } else {
      // A repeated key overwrites the earlier value and keeps its first position.
      top.value[*top.key] = std::move(value);
      top.key.reset();
    }
  }
};

// The value at a JSON pointer ("/a/b~1c"); null when any step is missing.
const Json* at_pointer(const Json& root, std::string_view pointer) {
  // An empty pointer skips the loop and yields the root itself. The result points into `root` and
  // is valid only as long as that value lives unchanged.
  const Json* at = &root;
  std::size_t pos = 0;
  while (pos < pointer.size() && pointer[pos] == '/') {
    std::size_t end = pointer.find('/', pos + 1);
    if (end == std::string_view::npos) end = pointer.size();
    std::string token(pointer.substr(pos + 1, end - pos - 1));
    // Each "~" is decoded once, and the step past the replacement keeps its output from being
    // decoded again: "~01" becomes "~1", not "/".
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '1') token.replace(i, 2, "/");
      else if (i + 1 < token.size() && token[i + 1] == '0') token.replace(i, 2, "~");
    }
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos) {
      // An index too large for the type saturates at its maximum and so fails the bounds test.
      const std::size_t index = std::strtoull(token.c_str(), nullptr, 10);
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    pos = end;
  }
  return at;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string base_url(const Json& doc) {
  std::string base;
  const Json* server = at_pointer(doc, "/servers/0/url");
  const Json* host = at_pointer(doc, "/host");
  if (server && server->is_string()) {
    base = without_trailing_slashes(server->get<std::string>());
  } else if (host && host->is_string()) {
    const Json* scheme = at_pointer(doc, "/schemes/0");
    const Json* base_path = at_pointer(doc, "/basePath");
    base = (scheme && scheme->is_string() ? scheme->get<std::string>() : std::string("http")) + "://" +
           host->get<std::string>() +
           (base_path && base_path->is_string() ? without_trailing_slashes(base_path->get<std::string>()) : "");
  }
  // A relative server such as "/v1" becomes "{{baseUrl}}/v1", and a document without any address
  // gives just the placeholder.
  if (!base.starts_with("http://") && !base.starts_with("https://")) base = "{{baseUrl}}" + base;
  return base;
}

// Looks in order at the media type's own example, its schema's example and the first entry of its
// examples; later entries are not tried. The optional tells a missing example from one that is
// null.
std::optional<Json> example_of(const Json& operation) {
  if (const Json* e = at_pointer(operation, "/requestBody/content/application~1json/example")) return *e;
  if (const Json* e = at_pointer(operation, "/requestBody/content/application~1json/schema/example")) return *e;
  const Json* examples = at_pointer(operation, "/requestBody/content/application~1json/examples");
  if (examples && examples->is_object() && !examples->empty()) {
    const Json& first = examples->begin().value();
    if (first.is_object() && first.contains("value")) return first["value"];
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (json_depth(text) > kMaxDocumentDepth) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value. The
  // null before it means no parser callback.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> yaml_to_json(std::string_view text) {
  std::istringstream in{std::string(text)};
  JsonBuilder builder;
  try {
    YAML::Parser parser(in);
    // False means the text holds no document. Syntax errors arrive as exceptions instead, and what
    // the builder had gathered by then is dropped.
    if (!parser.HandleNextDocument(builder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (builder.too_deep) return std::nullopt;
  return builder.result;
}

std::optional<Json> read_openapi(std::string_view text) {
  std::optional<Json> doc = parse_json(text);
  // Text that parse_json refused for its depth is tried here too, but the builder applies the same
  // limit of 256.
  if (!doc) doc = yaml_to_json(text);
  if (!doc || !doc->is_object() || (!doc->contains("openapi") && !doc->contains("swagger"))) return std::nullopt;
  return doc;
}

NamedRequests openapi_requests(const Json& document) {
  NamedRequests out;
  const Json* paths = at_pointer(document, "/paths");
  if (!paths || !paths->is_object()) return out;
  const std::string base = base_url(document);
  for (const auto& [path, item] : paths->items()) {
    if (!item.is_object()) continue;
    for (const auto& [key, operation] : item.items()) {
      // A path item also holds keys that are no operations, such as "parameters" or "summary"; a
      // key that known_method does not accept is passed over.
      std::optional<std::string> method = known_method(key);
      if (!method) continue;
      HttpRequest request;
      request.method = *method;
      // Path templates are copied as they stand, so "/pets/{id}" keeps its braces in the url.
      request.url = base + path;
      if (std::optional<Json> example = example_of(operation)) {
        request.body = json::dump(*example, json::Layout::Indented);
        request.headers.emplace_back("Content-Type", "application/json");
      } else if (at_pointer(operation, "/requestBody/content/application~1json")) {
        // The operation takes JSON but gives no example, so an empty object stands in as the body.
        // Without a JSON media type the request gets neither body nor header.
        request.body = "{}";
        request.headers.emplace_back("Content-Type", "application/json");
      }
      const Json* id = operation.is_object() ? at_pointer(operation, "/operationId") : nullptr;
      // Without an operationId the name is the method and path, as in "GET /pets". Repeated ids
      // are not made unique here.
      std::string name = id && id->is_string() ? id->get<std::string>() : *method + " " + path;
      out.emplace_back(std::move(name), std::move(request));
    }
  }
  return out;
}

}  // namespace http
