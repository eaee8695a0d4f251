/*
 * Reads a flow from JSON into flow::Flow and writes it back. On the way in, read_flow fetches the
 * bytes, parse_flow parses them and read_flow_value checks the members, handing each step to
 * read_flow_step; the first error stops the read, and each level puts its own position in front of
 * the message. On the way out, write_flow saves what flow_text builds, with members in a fixed
 * order. The address and name helpers at the end and in the middle work on text alone.
 */
#include "core/flow/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/codec.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

// Pairs with the extern declaration in the header; reading "params" through proto::from_json
// depends on this codec.
VORO_CODEC(flow::Param);

namespace flows {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Names the JSON type for error messages; whatever matches no test above the last line is reported
// as null.
const char* json_kind(const Json& value) {
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return "null";
}

// An optional text member: absent and null read as none.
Result<std::optional<std::string>> optional_member(const Json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) {
    return Error("invalid type: " + std::string(json_kind(value)) + ", expected a string for `" + std::string(key) + "`");
  }
  return std::optional<std::string>(value.get<std::string>());
}

// The index counts from 0 and leads every error, so a fault in the third step reads "steps[2]:
// ...".
Result<flow::Step> read_flow_step(const Json& value, std::size_t index) {
  const std::string where = "steps[" + std::to_string(index) + "]";
  if (!value.is_object()) return Error(where + ": invalid type: " + json_kind(value) + ", expected a step object");
  // take_action gets a copy to work on, so the text members below are still looked up in the
  // untouched original.
  Json rest = value;
  flow::Step step;
  Result<flow::Action> action = flow::take_action(rest);
  if (!action) return Error(where + ": " + action.error().text());
  step.action = std::move(*action);
  for (const char* key : {"expect_url", "expect_text", "note"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    Result<std::optional<std::string>> text = optional_member(*it, key);
    if (!text) return Error(where + ": " + text.error().text());
    // The key picks the member to fill, and the last branch stands for "note". A key added to the
    // loop needs its own branch here, or its text would land in the note.
    std::optional<std::string>& slot = std::string_view(key) == "expect_url"    ? step.expect_url
                                       : std::string_view(key) == "expect_text" ? step.expect_text
                                                                                : step.note;
    slot = std::move(*text);
  }
  return step;
}

Result<flow::Flow> read_flow_value(const Json& doc) {
  // The members by position or by name.
  const char* const keys[] = {"description", "site", "login", "params", "steps"};
  // Both arrays run parallel to keys, and the code below uses fixed indexes: 0 is the description,
  // 3 the params, 4 the steps. Reordering keys would change the positional form and break those
  // indexes.
  Json members[5];
  bool present[5] = {false, false, false, false, false};
  if (doc.is_array()) {
    // Besides giving a clear error, this bound keeps the loop below inside the five slots. A
    // shorter array passes here, but with fewer than five elements slot 4 stays absent and the
    // read fails on the missing steps.
    if (doc.size() > 5) return Error("invalid length " + std::to_string(doc.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < doc.size(); ++i) {
      members[i] = doc[i];
      present[i] = true;
    }
  } else if (doc.is_object()) {
    for (int i = 0; i < 5; ++i) {
      // Members with other names are passed over without an error.
      if (auto it = doc.find(keys[i]); it != doc.end()) {
        members[i] = *it;
        present[i] = true;
      }
    }
  } else {
    return Error(std::string("invalid type: ") + json_kind(doc) + ", expected struct Flow");
  }
  flow::Flow flow;
  // Null counts as absent for the description and the params, which then stay empty.
  if (present[0] && !members[0].is_null()) {
    if (!members[0].is_string()) return Error("invalid type for `description`: expected a string");
    flow.description = members[0].get<std::string>();
  }
  // Slots 1 and 2 share one path because both are optional texts; the assignment at the end
  // chooses between site and login.
  for (int i : {1, 2}) {
    if (!present[i]) continue;
    Result<std::optional<std::string>> text = optional_member(members[i], keys[i]);
    if (!text) return std::move(text).error();
    (i == 1 ? flow.site : flow.login) = std::move(*text);
  }
  if (present[3] && !members[3].is_null()) {
    if (!members[3].is_array()) return Error("invalid type for `params`: expected a sequence");
    for (std::size_t i = 0; i < members[3].size(); ++i) {
      Result<flow::Param> param = proto::from_json<flow::Param>(members[3][i]);
      if (!param) return Error("params[" + std::to_string(i) + "]: " + param.error().text());
      flow.params.push_back(std::move(*param));
    }
  }
  // Steps are the one required member: null is refused by the type check that follows, and an
  // empty list passes here but is refused by parse_flow.
  if (!present[4]) return Error("missing field `steps`");
  if (!members[4].is_array()) return Error("invalid type for `steps`: expected a sequence");
  for (std::size_t i = 0; i < members[4].size(); ++i) {
    Result<flow::Step> step = read_flow_step(members[4][i], i);
    if (!step) return std::move(step).error();
    flow.steps.push_back(std::move(*step));
  }
  return flow;
}

Json target_to_json(const flow::Target& t) {
  Json out = Json::object();
  out["role"] = t.role;
  out["name"] = t.name;
  return out;
}

// Writes the action as a single member named after its kind; flow_text then adds the step's
// expectations and note to the same object. The optional "then" is left out when unset and
// "submit" when false.
Json action_to_json(const flow::Action& action) {
  Json out = Json::object();
  if (const auto* open = action.get_if<flow::Action::Open>()) {
    out["open"] = open->url;
  } else if (const auto* sign_in = action.get_if<flow::Action::SignIn>()) {
    Json s = Json::object();
    s["at"] = sign_in->at;
    if (sign_in->then) s["then"] = *sign_in->then;
    s["password"] = target_to_json(sign_in->password);
    out["sign_in"] = std::move(s);
  } else if (const auto* click = action.get_if<flow::Action::Click>()) {
    out["click"] = target_to_json(click->target);
  } else if (const auto* fill = action.get_if<flow::Action::Fill>()) {
    Json f = Json::object();
    f["target"] = target_to_json(fill->target);
    f["value"] = fill->value;
    if (fill->submit) f["submit"] = true;
    out["fill"] = std::move(f);
  } else if (const auto* press = action.get_if<flow::Action::Press>()) {
    out["press"] = press->key;
  }
  return out;
}

}  // namespace

// Traced on "log in -- step 2": the first space adds "_", the dashes and the space after them add
// nothing because the text already ends in "_", and the result is "log_in_step_2".
std::string slug(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  utf8::for_each(name, [&](const utf8::Decoded& d, std::size_t) {
    // The count includes the underscores. Returning here skips one character and not the loop, so
    // the rest of the name is still walked but adds nothing.
    if (chars >= 40) return;
    // An invalid byte is treated as a space and so becomes a separator.
    const char32_t c = d.valid ? proto::fold_char(d.value) : U' ';
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      out.push_back(static_cast<char>(c));
      ++chars;
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
      ++chars;
    }
  });
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// The stem is used as given, so a caller that gets it from slug has to deal with an empty result
// first.
fs::path flow_path(const fs::path& root, std::string_view stem) {
  return root / kFlowsDir / (std::string(stem) + ".json");
}

Result<flow::Flow> parse_flow(std::string_view text, const std::string& path) {
  Result<Json> doc = json::parse(text);
  if (!doc) return Error(path + ": " + doc.error().text());
  Result<flow::Flow> flow = read_flow_value(*doc);
  if (!flow) return Error(path + ": " + flow.error().text());
  // A flow with nothing to run is an error here, although its JSON is well formed.
  if (flow->steps.empty()) return Error(i18n::translate("%{path}: no steps", {{"path", path}}));
  return flow;
}

Result<flow::Flow> read_flow(const fs::path& path) {
  Result<std::optional<std::string>> text = versioned::read_bytes(path);
  // This error and the next carry no path, unlike those from parse_flow, so a caller that wants
  // the path must add it.
  if (!text) return Error(text.error().root_cause());
  // A read that succeeds without content to hand over means there is no such file; it gets the
  // system's own wording for that.
  if (!*text) return Error(std::strerror(ENOENT));
  return parse_flow(**text, path.string());
}

// The ordered JSON type keeps members in the order they are set, so equal flows give equal text
// and changes to a file stay small. Empty params are left out, but "steps" is written even when
// empty because the reader demands the member.
std::string flow_text(const flow::Flow& flow) {
  Json out = Json::object();
  if (!flow.description.empty()) out["description"] = flow.description;
  if (flow.site) out["site"] = *flow.site;
  if (flow.login) out["login"] = *flow.login;
  if (!flow.params.empty()) {
    Json params = Json::array();
    for (const flow::Param& p : flow.params) {
      Json one = Json::object();
      one["name"] = p.name;
      one["field"] = p.field;
      if (p.example) one["example"] = *p.example;
      if (p.secret) one["secret"] = true;
      params.push_back(std::move(one));
    }
    out["params"] = std::move(params);
  }
  Json steps = Json::array();
  for (const flow::Step& s : flow.steps) {
    Json one = action_to_json(s.action);
    if (s.expect_url) one["expect_url"] = *s.expect_url;
    if (s.expect_text) one["expect_text"] = *s.expect_text;
    if (s.note) one["note"] = *s.note;
    steps.push_back(std::move(one));
  }
  out["steps"] = std::move(steps);
  return json::dump(out, json::Layout::Indented) + "\n";
}

Status write_flow(const fs::path& path, const flow::Flow& flow) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message());
  }
  fs::path tmp = path;
  // Swaps the extension, so "a.json" is written as "a.json.tmp" in the same folder. That keeps the
  // rename below within one directory, and a failed write leaves the existing file as it was.
  tmp.replace_extension(".json.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return errno_error("could not write " + tmp.string(), errno);
    const std::string text = flow_text(flow);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show up only now; the stream is checked after
    // it for that reason.
    out.close();
    if (!out) {
      // Saved before the remove, which may change errno.
      const int err = errno;
      fs::remove(tmp, ec);
      return errno_error("could not write " + tmp.string(), err);
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    // The cleanup gets its own error code so that ec still holds the rename's reason for the
    // message.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Error(ec.message());
  }
  return {};
}

std::string origin_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  // The search starts behind the three characters of "://", whose slashes would otherwise end the
  // origin at once. When nothing follows the host, end is npos and substr takes the whole address.
  const std::size_t end = address.find_first_of("/?#", scheme + 3);
  const std::string_view origin = address.substr(0, end);
  if (origin.size() == scheme + 3) return {};
  return std::string(origin);
}

std::string relative_to_base(std::string_view address, const std::optional<std::string>& site) {
  if (!site || site->empty()) return std::string(address);
  // A prefix match alone is not enough: a site on port 80 is also a prefix of the same host on
  // port 8080. What remains is then "80", which starts with none of "/", "?" or "#", and the
  // address is returned whole.
  if (!address.starts_with(*site)) return std::string(address);
  const std::string_view rest = address.substr(site->size());
  if (rest.empty()) return "/";
  if (rest.front() == '?' || rest.front() == '#') return "/" + std::string(rest);
  if (rest.front() != '/') return std::string(address);  // another host that begins alike
  return std::string(rest);
}

}  // namespace flows
