// core/plugin/manifest.cpp: voro-plugin.toml read into its records, checked,
// and turned into a grant, inputs and tool definitions.
//
// The records are read straight from the TOML values, key by key in file
// order, so that the first bad key of the file is the one reported and a
// bad key comes before a missing one. Messages are worded as the record
// readers elsewhere word theirs ("unknown field `x`, expected one of ...").
#include "core/plugin/manifest.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/digest.h"
#include "core/toml.h"
#include "core/versioned.h"

namespace plugin {
namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;
using Json = nlohmann::ordered_json;

constexpr std::size_t kIdMax = 20;
constexpr std::string_view kApi = "0.1";
constexpr std::size_t kNetworkMax = 16, kSecretsMax = 8;
constexpr std::size_t kHostMax = 253;
constexpr std::size_t kToolsMax = 32, kCommandsMax = 16, kPanelsMax = 8;
constexpr std::string_view kInspector = "inspector", kFleet = "fleet";

// --- what was found, as the messages name it -----------------------------------

// `text` in double quotes with the escapes of a debug text: quotes,
// backslashes and control characters.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
          out += "\\u{" + std::string(hex, end) + "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string found(const Value& v) {
  switch (v.kind) {
    case Kind::String: return "string " + debug_quoted(v.text);
    case Kind::Integer: return "integer `" + std::to_string(v.integer) + "`";
    case Kind::Float: return "floating point `" + number_text(v.number) + "`";
    case Kind::Boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Kind::Array: return "sequence";
    default: return "map";  // a table, or a date or time
  }
}

Error invalid_type(const Value& v, std::string_view wanted) {
  return Error("invalid type: " + found(v) + ", expected " + std::string(wanted));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string key_list(std::span<const std::string_view> keys) {
  const auto ticked = [](std::string_view k) { return "`" + std::string(k) + "`"; };
  if (keys.size() == 1) return ticked(keys[0]);
  if (keys.size() == 2) return ticked(keys[0]) + " or " + ticked(keys[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + ticked(keys[i]);
  return out;
}

// --- values ----------------------------------------------------------------------

// A date or time in its TOML text, with "T" and "Z" written in capitals.
std::string date_text(const Value& v, std::string_view source) {
  std::string text(source.substr(v.span.begin, v.span.end - v.span.begin));
  if (v.kind == Kind::DateTime && text.size() > 10) text[10] = 'T';  // after YYYY-MM-DD
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

// Any TOML value as JSON; never fails: floats that are not finite are null.
Json to_json(Value& v, std::string_view source) {
  switch (v.kind) {
    case Kind::String: return std::move(v.text);
    case Kind::Integer: return v.integer;
    case Kind::Float: return std::isfinite(v.number) ? Json(v.number) : Json(nullptr);
    case Kind::Boolean: return v.boolean;
    case Kind::Array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(v.items.size());
      for (Value& item : v.items) out.push_back(to_json(item, source));
      return out;
    }
    case Kind::Table: {
      // TOML keys are unique within a table: no lookup before each insert.
      Json out = Json::object();
      Json::object_t& members = out.get_ref<Json::object_t&>();
      members.reserve(v.entries.size());
      for (Entry& e : v.entries) members.emplace_back(std::move(e.key), to_json(e.value, source));
      return out;
    }
    default: return Json{{"$__toml_private_datetime", date_text(v, source)}};
  }
}

Status read_place_value(const Value& v, Place& out) {
  if (v.kind == Kind::String) {
    Result<Place> place = read_place(v.text);
    if (!place) return std::move(place).error();
    out = *place;
    return {};
  }
  if (v.kind != Kind::Table) return Error("wanted string or table");
  if (v.entries.empty()) return Error("wanted exactly 1 element, found 0 elements");
  if (v.entries.size() > 1) return Error("wanted exactly 1 element, more than 1 element");
  const Entry& only = v.entries.front();
  Result<Place> place = read_place(only.key);
  if (!place) return std::move(place).error();
  const Value& unit = only.value;
  const bool empty = (unit.kind == Kind::Table && unit.entries.empty()) || (unit.kind == Kind::Array && unit.items.empty());
  if (!empty) return invalid_type(unit, "unit");
  out = *place;
  return {};
}

// --- records ---------------------------------------------------------------------

// One record of `N` fields read from a table, key by key in file order, or
// from an array of its values in field order (fields left off at the end
// take their defaults). `set(i, value)` reads field i.
template <std::size_t N, class Set>
Status read_record(Value& v, std::string_view record, const std::array<std::string_view, N>& keys,
                   const std::array<bool, N>& required, Set&& set) {
  if (v.kind == Kind::Table) {
    std::array<bool, N> given{};
    for (Entry& e : v.entries) {
      std::size_t i = 0;
      while (i < N && keys[i] != e.key) ++i;
      if (i == N) return Error("unknown field `" + e.key + "`, expected " + key_list(keys));
      VORO_TRY_STATUS(set(i, e.value));
      given[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i] && !given[i]) return Error("missing field `" + std::string(keys[i]) + "`");
    }
    return {};
  }
  if (v.kind == Kind::Array) {
    const std::size_t n = v.items.size();
    for (std::size_t i = 0; i < N && i < n; ++i) VORO_TRY_STATUS(set(i, v.items[i]));
    for (std::size_t i = n; i < N; ++i) {
      if (required[i]) {
        return Error("invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
                     std::to_string(N) + " elements");
      }
    }
    return {};
  }
  return invalid_type(v, "struct " + std::string(record));
}

// Reads the records from the values of one document.
struct Reading {
  std::string_view source;  // the document's text, for the dates of input_schema

  Status value(Value& v, std::string& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = std::move(v.text);
    return {};
  }

  Status value(Value& v, std::optional<std::string>& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = std::move(v.text);
    return {};
  }

  Status value(Value& v, bool& out) {
    if (v.kind != Kind::Boolean) return invalid_type(v, "a boolean");
    out = v.boolean;
    return {};
  }

  template <class T>
  Status value(Value& v, std::vector<T>& out) {
    if (v.kind != Kind::Array) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items.size());
    for (Value& item : v.items) {
      T element{};
      VORO_TRY_STATUS(value(item, element));
      out.push_back(std::move(element));
    }
    return {};
  }

  Status value(Value& v, ToolDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"name", "description", "input_schema", "read_only",
                                                              "destructive"};
    return read_record(v, "ToolDef", kKeys, {true, true, false, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.name);
        case 1: return value(f, out.description);
        case 2: out.input_schema = to_json(f, source); return {};
        case 3: return value(f, out.read_only);
        default: return value(f, out.destructive);
      }
    });
  }

  Status value(Value& v, PanelDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"id", "title", "place", "refresh_on", "icon"};
    return read_record(v, "PanelDef", kKeys, {true, true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.title);
        case 2: return read_place_value(f, out.place);
        case 3: return value(f, out.refresh_on);
        default: return value(f, out.icon);
      }
    });
  }

  Status value(Value& v, SecretDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"name", "label", "hosts", "hint", "required"};
    return read_record(v, "SecretDef", kKeys, {true, true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.name);
        case 1: return value(f, out.label);
        case 2: return value(f, out.hosts);
        case 3: return value(f, out.hint);
        default: return value(f, out.required);
      }
    });
  }

  Status value(Value& v, Command& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"id", "title", "keywords", "icon"};
    return read_record(v, "Command", kKeys, {true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.title);
        case 2: return value(f, out.keywords);
        default: return value(f, out.icon);
      }
    });
  }

  Status value(Value& v, Permissions& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"network", "secrets", "fleet", "notify"};
    return read_record(v, "Permissions", kKeys, {false, false, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.network);
        case 1: return value(f, out.secrets);
        case 2: return value(f, out.fleet);
        default: return value(f, out.notify);
      }
    });
  }

  Status value(Value& v, Manifest& out) {
    static constexpr std::array<std::string_view, 11> kKeys = {
        "id", "name", "version", "publisher", "description", "api", "events", "permissions", "tools", "commands", "panels"};
    static constexpr std::array<bool, 11> kRequired = {true, true, true, true, false, true, false, false, false, false, false};
    return read_record(v, "Manifest", kKeys, kRequired, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.name);
        case 2: return value(f, out.version);
        case 3: return value(f, out.publisher);
        case 4: return value(f, out.description);
        case 5: return value(f, out.api);
        case 6: return value(f, out.events);
        case 7: return value(f, out.permissions);
        case 8: return value(f, out.tools);
        case 9: return value(f, out.commands);
        default: return value(f, out.panels);
      }
    });
  }
};

// --- checks ----------------------------------------------------------------------

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*ok)(char)) {
  for (const char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

std::string topic_list() {
  std::string out;
  for (std::string_view t : kTopics) out += (out.empty() ? "" : ", ") + std::string(t);
  return out;
}

bool is_topic(std::string_view name) {
  for (std::string_view t : kTopics) {
    if (t == name) return true;
  }
  return false;
}

bool valid_host_entry(std::string_view entry) {
  std::string_view rest = entry;
  const bool wildcard = entry.size() > 1 && entry.starts_with("*.");
  if (wildcard) rest.remove_prefix(2);
  if (rest.empty() || rest.size() > kHostMax) return false;
  const auto allowed = [](char c) { return lower_letter(c) || digit(c) || c == '-' || c == '.'; };
  for (const char c : rest) {
    if (!allowed(c)) return false;  // capitals included
  }
  if (rest.front() == '.' || rest.back() == '.') return false;
  return !wildcard || rest.find('.') != std::string_view::npos;
}

Status check_identifiers(std::string_view label, const std::vector<std::string_view>& ids) {
  const auto allowed = [](char c) { return lower_letter(c) || upper_letter(c) || digit(c) || c == '_' || c == '-'; };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string_view id = ids[i];
    if (id.empty() || !all_of(id, +allowed)) return Error(fill("{} «{}»: use letters, numbers, _ or -.", {label, id}));
    for (std::size_t j = 0; j < i; ++j) {
      if (ids[j] == id) return Error(fill("{} «{}» appears twice.", {label, id}));
    }
  }
  return {};
}

template <class T, class F>
std::vector<std::string_view> ids_of(const std::vector<T>& list, F field) {
  std::vector<std::string_view> out;
  for (const T& item : list) out.push_back(field(item));
  return out;
}

// Whether granted entry `g` allows wanted entry `w`: the same text, or a
// "*.D" over a host below D or a "*." entry below D.
bool covers(std::string_view g, std::string_view w) {
  if (g == w) return true;
  if (g.size() <= 1 || !g.starts_with("*.")) return false;
  const std::string_view suffix = g.substr(1);  // ".D"
  if (!w.ends_with(suffix)) return false;
  return !w.starts_with("*.") || w.size() - 2 >= suffix.size();
}

bool covered(const std::vector<std::string>& granted, std::string_view wanted) {
  for (const std::string& g : granted) {
    if (covers(g, wanted)) return true;
  }
  return false;
}

}  // namespace

// --- reading ---------------------------------------------------------------------

Result<Manifest> read_manifest(std::string_view text) {
  toml_read::Document doc = toml_read::read(text, {.toml_1_1 = true});
  if (!doc.root) {
    std::string message = doc.error.description;
    if (doc.error.at) {
      message += " at line " + std::to_string(doc.error.at->line) + " column " + std::to_string(doc.error.at->column);
    }
    return Error(std::move(message));
  }
  Manifest manifest;
  if (Status read = Reading{text}.value(*doc.root, manifest); !read) return std::move(read).error();
  return manifest;
}

Result<Manifest> Manifest::read(const std::filesystem::path& folder) {
  Result<std::optional<std::string>> text = versioned::read_file(folder / kManifestFile);
  if (!text || !*text) {
    std::string why = std::strerror(ENOENT);
    if (!text) {
      // The reader's own "could not read <path>" says what this sentence says.
      const std::vector<std::string>& chain = text.error().chain();
      why.clear();
      for (std::size_t i = chain.size() > 1 ? 1 : 0; i < chain.size(); ++i) why += (why.empty() ? "" : ": ") + chain[i];
    }
    return Error(fill("Could not find {} in {}: {}", {kManifestFile, folder.string(), why}));
  }
  return parse(**text);
}

Result<Manifest> Manifest::parse(std::string_view text) {
  Result<Manifest> manifest = read_manifest(text);
  if (!manifest) return Error(fill("The {} is not valid: {}", {kManifestFile, manifest.error().text()}));
  if (Status checked = manifest->check(); !checked) return std::move(checked).error();
  return manifest;
}

Status Manifest::check() const {
  // 1, 2: the id.
  const auto id_char = [](char c) { return lower_letter(c) || digit(c) || c == '-'; };
  if (id.empty() || id.size() > kIdMax || !all_of(id, +id_char)) {
    return Error(fill("The id «{}» must have up to {} lowercase letters, numbers or hyphens.", {id, std::to_string(kIdMax)}));
  }
  if (id == "voro" || id == "project") return Error(fill("The id «{}» is reserved for Voro.", {id}));
  // 3: the texts people see.
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"name", &name}, {"version", &version}, {"publisher", &publisher}};
  for (const auto& [key, value] : texts) {
    if (trimmed(*value).empty()) return Error(fill("Falta {} no {}.", {key, kManifestFile}));
  }
  // 4: the interface version.
  if (api != kApi) return Error(fill("{} asks for Voro API {}; this version understands {}.", {name, api, kApi}));
  // 5: event names, the manifest's then each panel's.
  std::vector<std::string_view> topics(events.begin(), events.end());
  for (const PanelDef& panel : panels) topics.insert(topics.end(), panel.refresh_on.begin(), panel.refresh_on.end());
  for (std::string_view topic : topics) {
    if (!is_topic(topic)) return Error(fill("Unknown event: «{}». Use {}.", {topic, topic_list()}));
  }
  // 6, 7: the network list.
  const Permissions& p = permissions;
  if (p.network.size() > kNetworkMax || p.secrets.size() > kSecretsMax) {
    return Error(fill("Up to {} addresses and {} secrets per extension.",
                      {std::to_string(kNetworkMax), std::to_string(kSecretsMax)}));
  }
  for (const std::string& entry : p.network) {
    if (!valid_host_entry(entry)) {
      return Error(fill("«{}» is not an address: give the site's name, like api.example.com, or *. and its domain, "
                        "like *.example.com, without https:// or a path.",
                        {entry}));
    }
  }
  // 8: secrets.
  const auto secret_char = [](char c) { return upper_letter(c) || digit(c) || c == '_'; };
  for (const SecretDef& secret : p.secrets) {
    if (secret.name.empty() || !all_of(secret.name, +secret_char)) {
      return Error(fill("The secret «{}» needs an UPPERCASE name, like JIRA_TOKEN.", {secret.name}));
    }
    if (secret.hosts.empty()) {
      return Error(fill("The secret {} must say which addresses it goes to (hosts).", {secret.name}));
    }
    for (const std::string& host : secret.hosts) {
      // Exact: a secret's host is one the user sees in the network list.
      if (std::find(p.network.begin(), p.network.end(), host) == p.network.end()) {
        return Error(fill("The secret {} goes to {}, which is not in permissions.network.", {secret.name, host}));
      }
    }
  }
  // 9, 10: what the extension offers.
  if (tools.size() > kToolsMax || commands.size() > kCommandsMax || panels.size() > kPanelsMax) {
    return Error(fill("Up to {} tools, {} commands and {} panels per extension.",
                      {std::to_string(kToolsMax), std::to_string(kCommandsMax), std::to_string(kPanelsMax)}));
  }
  VORO_TRY_STATUS(check_identifiers("Tool", ids_of(tools, [](const ToolDef& t) -> std::string_view { return t.name; })));
  VORO_TRY_STATUS(check_identifiers("Command", ids_of(commands, [](const Command& c) -> std::string_view { return c.id; })));
  VORO_TRY_STATUS(check_identifiers("Panel", ids_of(panels, [](const PanelDef& d) -> std::string_view { return d.id; })));
  // 11 to 14: descriptions, schemas and titles.
  for (const ToolDef& tool : tools) {
    if (trimmed(tool.description).empty()) {
      return Error(fill("The tool {} needs a description: it is what the agents read.", {tool.name}));
    }
  }
  for (const ToolDef& tool : tools) {
    if (!tool.input_schema) continue;
    const Json& schema = *tool.input_schema;
    const auto type = schema.is_object() ? schema.find("type") : schema.end();
    if (!schema.is_object() || type == schema.end() || *type != "object") {
      return Error(fill("The input_schema of {} must be type = \"object\".", {tool.name}));
    }
  }
  for (const Command& command : commands) {
    if (trimmed(command.title).empty()) return Error(fill("The command {} needs a title.", {command.id}));
  }
  for (const PanelDef& panel : panels) {
    if (trimmed(panel.title).empty()) return Error(fill("The panel {} needs a title.", {panel.id}));
  }
  return {};
}

// --- what the rest of the system takes from it ----------------------------------

Grant Manifest::grant() const {
  Grant g;
  g.network = dedup(permissions.network);
  for (const SecretDef& s : permissions.secrets) g.secrets.push_back({s.name, s.label, s.required, dedup(s.hosts)});
  g.fleet = permissions.fleet;
  g.notify = permissions.notify;
  g.events = dedup(events);
  return g;
}

std::vector<market::Input> Manifest::inputs() const {
  std::vector<market::Input> out;
  for (const SecretDef& s : permissions.secrets) out.push_back({s.name, s.label, s.required, s.hint});
  return out;
}

std::vector<Json> Manifest::tool_defs() const {
  const bool open_world = !permissions.network.empty();
  std::vector<Json> out;
  for (const ToolDef& tool : tools) {
    Json def = Json::object();
    def["name"] = tool.name;
    def["description"] = tool.description;
    def["inputSchema"] = tool.input_schema ? *tool.input_schema : Json{{"type", "object"}, {"properties", Json::object()}};
    def["annotations"] = Json{{"readOnlyHint", tool.read_only},
                              {"destructiveHint", tool.destructive && !tool.read_only},
                              {"openWorldHint", open_world}};
    out.push_back(std::move(def));
  }
  return out;
}

Grant Grant::beyond(const Grant& wanted, const Grant& granted) {
  Grant out;
  for (const std::string& host : wanted.network) {
    if (!covered(granted.network, host)) out.network.push_back(host);
  }
  for (const SecretGrant& secret : wanted.secrets) {
    const auto same = std::find_if(granted.secrets.begin(), granted.secrets.end(),
                                   [&](const SecretGrant& g) { return g.name == secret.name; });
    const bool allowed = same != granted.secrets.end() &&
                         std::all_of(secret.hosts.begin(), secret.hosts.end(),
                                     [&](const std::string& h) { return covered(same->hosts, h); });
    if (!allowed) out.secrets.push_back(secret);
  }
  out.fleet = wanted.fleet && !granted.fleet;
  out.notify = wanted.notify && !granted.notify;
  for (const std::string& event : wanted.events) {
    if (std::find(granted.events.begin(), granted.events.end(), event) == granted.events.end()) {
      out.events.push_back(event);
    }
  }
  return out;
}

bool Grant::is_empty() const { return network.empty() && secrets.empty() && events.empty() && !fleet && !notify; }

std::string package_digest(std::string_view manifest, std::string_view component) {
  return "sha256:" + digest::sha256_hex(digest::sha256(manifest) + digest::sha256(component));
}

std::vector<std::string> dedup(std::vector<std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::string& t : texts) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

std::string_view place_text(Place place) { return place == Place::Fleet ? kFleet : kInspector; }

Result<Place> read_place(std::string_view text) {
  if (text == kInspector) return Place::Inspector;
  if (text == kFleet) return Place::Fleet;
  return Error("unknown variant `" + std::string(text) + "`, expected `inspector` or `fleet`");
}

}  // namespace plugin

namespace proto {

std::optional<Hints> Hints::from_annotations(const nlohmann::ordered_json* annotations) {
  if (!annotations || !annotations->is_object()) return std::nullopt;
  const auto flag = [&](const char* key, bool otherwise) {
    const auto member = annotations->find(key);
    return member != annotations->end() && member->is_boolean() ? member->get<bool>() : otherwise;
  };
  Hints hints;
  hints.read_only = flag("readOnlyHint", false);
  hints.destructive = !hints.read_only && flag("destructiveHint", true);
  hints.open_world = flag("openWorldHint", true);
  return hints;
}

}  // namespace proto
