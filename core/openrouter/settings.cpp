/*
 * Turns the text of settings.json into OpenRouterSettings, stopping at the first value that does
 * not fit. load_settings fetches the bytes and read_settings parses them, finds the "openrouter"
 * value and hands it to `record` with a table of fields. Each field pairs a key with a reader that
 * checks the JSON type and writes through a reference straight into the settings. The readers for
 * models and routing call `record` again with tables of their own. `where`, the path of the value
 * being read, grows on the way down, so an error names the exact place.
 */
#include "core/openrouter/settings.h"

#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/versioned.h"

namespace openrouter {
namespace {

// Objects keep one value per key, the last one written: that is how the app's
// own reader sees a key written twice.
using Json = nlohmann::json;
using i18n::translate;

std::string at_index(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

Status text(const Json& v, const std::string& where, std::string& out) {
  if (!v.is_string()) return Error(translate("%{key} must be a text", {{"key", where}}));
  out = v.get<std::string>();
  return {};
}

// The JSON parser stores an integer without a minus sign as unsigned, which is what the test
// relies on. An integer too large for 64 bits is stored as a float, so it is refused here instead
// of wrapping.
Status whole(const Json& v, const std::string& where, std::uint64_t& out) {
  // A negative integer, "5.0" and "1e3" are all refused: a limit in tokens is
  // a count, and a float that happens to be whole was written by mistake.
  if (!v.is_number_unsigned()) {
    return Error(translate("%{key} must be a whole number of 0 or more", {{"key", where}}));
  }
  out = v.get<std::uint64_t>();
  return {};
}

Status number(const Json& v, const std::string& where, double& out) {
  if (!v.is_number()) return Error(translate("%{key} must be a number", {{"key", where}}));
  out = v.get<double>();
  return {};
}

Status flag(const Json& v, const std::string& where, bool& out) {
  if (!v.is_boolean()) return Error(translate("%{key} must be true or false", {{"key", where}}));
  out = v.get<bool>();
  return {};
}

// `out` is emptied first, so it holds a value only after a successful read: null and a refused
// value both leave it empty.
Status whole_or_null(const Json& v, const std::string& where, std::optional<std::uint64_t>& out) {
  out.reset();
  if (v.is_null()) return {};
  std::uint64_t value = 0;
  VORO_TRY_STATUS(whole(v, where, value));
  out = value;
  return {};
}

Status number_or_null(const Json& v, const std::string& where, std::optional<double>& out) {
  out.reset();
  if (v.is_null()) return {};
  double value = 0;
  VORO_TRY_STATUS(number(v, where, value));
  out = value;
  return {};
}

Status texts(const Json& v, const std::string& where, std::vector<std::string>& out) {
  bool all_text = v.is_array();
  // `all_text` starts false for anything but an array, so the loop never indexes such a value. An
  // empty array passes and gives an empty list.
  for (std::size_t i = 0; all_text && i < v.size(); ++i) all_text = v[i].is_string();
  if (!all_text) return Error(translate("%{key} must be a list of texts", {{"key", where}}));
  out = v.get<std::vector<std::string>>();
  return {};
}

Status sort(const Json& v, const std::string& where, Sort& out) {
  static const std::pair<const char*, Sort> kNames[] = {
      {"default", Sort::Default}, {"price", Sort::Price}, {"throughput", Sort::Throughput}, {"latency", Sort::Latency}};
  if (v.is_string()) {
    for (const auto& [name, value] : kNames) {
      if (v.get<std::string>() == name) {
        out = value;
        return {};
      }
    }
  }
  // Reached both by a value that is not a string and by an unknown name. The match is exact, so
  // "Price" ends here too.
  return Error(translate("%{key} must be one of default, price, throughput, latency", {{"key", where}}));
}

// One field of a record: its key and how its value is read.
struct Field {
  const char* key;
  std::function<Status(const Json&, const std::string&)> read;
};

// Hides the type of `out` behind one signature, so that fields of different types fit in one
// table. The lambda keeps a reference to `out`, which must outlive the Field; the tables here last
// only for the call to `record` they are built for.
template <class T>
Field field(const char* key, Status (*read)(const Json&, const std::string&, T&), T& out) {
  return {key, [read, &out](const Json& v, const std::string& where) { return read(v, where, out); }};
}

// A record given as an object of its keys or as an array of its values in
// field order; what is missing keeps its default.
Status record(const Json& v, const std::string& where, const std::vector<Field>& fields) {
  if (v.is_object()) {
    // Walks the fields, not the keys of the object, so an unknown key is never looked at, and the
    // first error follows field order whatever the order in the file.
    for (const Field& f : fields) {
      auto it = v.find(f.key);
      if (it != v.end()) VORO_TRY_STATUS(f.read(*it, where + "." + f.key));
    }
    return {};
  }
  if (!v.is_array()) return Error(translate("%{key} must be an object or a list", {{"key", where}}));
  // The loop below indexes `fields` by position in the array, so a longer array must be refused
  // first.
  if (v.size() > fields.size()) {
    return Error(translate("%{key} has %{n} values, more than its %{max} fields",
                           {{"key", where}, {"n", v.size()}, {"max", fields.size()}}));
  }
  // The error names the key even in list form: a bad third value of the first model is reported at
  // "openrouter.models[0].context".
  for (std::size_t i = 0; i < v.size(); ++i) VORO_TRY_STATUS(fields[i].read(v[i], where + "." + fields[i].key));
  return {};
}

// The order of this table is the list form of a model: ["a/b", "B", 8000] sets id, name and
// context. A field inserted in the middle would shift the meaning of lists already saved, so a new
// one belongs at the end.
Status model(const Json& v, const std::string& where, Model& m) {
  return record(v, where,
                {field("id", text, m.id), field("name", text, m.name), field("context", whole, m.context),
                 field("max_output", whole_or_null, m.max_output), field("prompt", number, m.prompt),
                 field("completion", number, m.completion), field("cache_read", number_or_null, m.cache_read),
                 field("reasoning", flag, m.reasoning), field("prefer", texts, m.prefer),
                 field("avoid", texts, m.avoid), field("only_preferred", flag, m.only_preferred)});
}

Status models(const Json& v, const std::string& where, std::vector<Model>& out) {
  if (!v.is_array()) return Error(translate("%{key} must be a list", {{"key", where}}));
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A fresh Model each round, so a key missing from one entry takes its default and not the
    // value of the entry before.
    Model m;
    VORO_TRY_STATUS(model(v[i], at_index(where, i), m));
    out.push_back(std::move(m));
  }
  return {};
}

// Here too the table order is the list form: ["price", false] sets the sort and turns fallbacks
// off, and the other four fields keep their defaults.
Status routing(const Json& v, const std::string& where, Routing& r) {
  return record(v, where,
                {field("sort", sort, r.sort), field("allow_fallbacks", flag, r.allow_fallbacks),
                 field("deny_data_collection", flag, r.deny_data_collection), field("zdr", flag, r.zdr),
                 field("max_prompt", number_or_null, r.max_prompt),
                 field("max_completion", number_or_null, r.max_completion)});
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<OpenRouterSettings> read_settings(std::string_view text) {
  OpenRouterSettings settings;
  // Must come before the parse, which rejects a text with no value in it.
  if (blank(text)) return settings;
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, ...": the tag
    // says nothing to a user.
    if (std::size_t tag = what.find("] "); what.rfind("[json.", 0) == 0 && tag != std::string::npos) {
      what.erase(0, tag + 2);
    }
    return Error(translate("settings.json is not valid JSON: %{error}", {{"error", what}}));
  }
  if (!document.is_object()) return settings;
  auto it = document.find("openrouter");
  if (it == document.end() || it->is_null()) return settings;
  const std::string where = "openrouter";
  // A failure returns the error alone; whatever was already filled in goes away with the local
  // `settings`. The section itself may also be a list, models first and routing second.
  VORO_TRY_STATUS(record(*it, where, {field("models", models, settings.models), field("routing", routing, settings.routing)}));
  return settings;
}

Result<OpenRouterSettings> load_settings(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = versioned::read_file(path);
  // Two layers to tell apart: a failed result is a read error and is passed on, while a result
  // holding no text gives the defaults.
  if (!bytes) return std::move(bytes).error();
  if (!*bytes) return OpenRouterSettings{};
  return read_settings(**bytes);
}

// The pointer leads into settings.models, so it is good only while `settings` lives and that list
// is not changed.
const Model* find_model(const OpenRouterSettings& settings, std::string_view id) {
  for (const Model& m : settings.models) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace openrouter
