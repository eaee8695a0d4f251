// core/plugin/manifest.cpp: voro-plugin.toml read (the records themselves in
// manifest_read.cpp), checked, and turned into a grant, inputs and tool
// definitions.
#include "core/plugin/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/digest.h"
#include "core/versioned.h"

namespace plugin {
namespace {

using Json = nlohmann::ordered_json;

// Limits are inclusive: an id of 20 characters passes and one of 21 fails.
constexpr std::size_t kIdMax = 20;
constexpr std::string_view kApi = "0.1";
constexpr std::size_t kNetworkMax = 16, kSecretsMax = 8;
constexpr std::size_t kHostMax = 253;
constexpr std::size_t kToolsMax = 32, kCommandsMax = 16, kPanelsMax = 8;

// --- checks ----------------------------------------------------------------------

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      // Steps over the "}"; the loop's own increment has stepped over the "{".
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The result is a view into the caller's text and lives no longer than it.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Plain ASCII ranges, independent of the locale; bytes of accented letters fail all three tests.
bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so callers that need at least one character test for that first.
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
  // Checked on the part after "*.", so "*..com" is refused as well as ".example.com".
  if (rest.front() == '.' || rest.back() == '.') return false;
  // A wildcard must have a dot in its domain: "*.com" would span a whole top-level domain and is
  // refused. A plain name such as "localhost" needs no dot.
  return !wildcard || rest.find('.') != std::string_view::npos;
}

// Each id is compared with the ones before it, so the second of a pair is the one that fails. Case
// counts: "Run" and "run" are two ids. The pairwise search stays small because check() limits the
// lists first, to 32 tools at most.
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

// The views point into the items of `list`, so the list must outlive them, and `field` must return
// a view of the item and not of a temporary.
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
  // Keeping the dot in the suffix is what holds the match to a label boundary: "*.example.com"
  // gives ".example.com", which "api.example.com" ends with but "example.com" and "badexample.com"
  // do not.
  const std::string_view suffix = g.substr(1);  // ".D"
  if (!w.ends_with(suffix)) return false;
  // A wanted wildcard is measured without its "*.": "*.eu.example.com" leaves 14 characters
  // against a suffix of 12, so it is covered.
  return !w.starts_with("*.") || w.size() - 2 >= suffix.size();
}

bool covered(const std::vector<std::string>& granted, std::string_view wanted) {
  for (const std::string& g : granted) {
    if (covers(g, wanted)) return true;
  }
  return false;
}

}  // namespace

// --- reading -----------------------------------------------------------------------

Result<Manifest> Manifest::read(const std::filesystem::path& folder) {
  // Two ways to fail: the read itself went wrong, or it succeeded and there is no file. The second
  // has no error to quote, so the system's text for ENOENT stands in.
  Result<std::optional<std::string>> text = versioned::read_file(folder / kManifestFile);
  if (!text || !*text) {
    std::string why = std::strerror(ENOENT);
    if (!text) {
      // The reader's own "could not read <path>" says what this sentence says.
      const std::vector<std::string>& chain = text.error().chain();
      why.clear();
      // Skips the first entry only when others follow, so a chain of one still gives a reason. A
      // chain of three gives its last two, joined by ": ".
      for (std::size_t i = chain.size() > 1 ? 1 : 0; i < chain.size(); ++i) why += (why.empty() ? "" : ": ") + chain[i];
    }
    return Error(fill("Could not find {} in {}: {}", {kManifestFile, folder.string(), why}));
  }
  return parse(**text);
}

// Reading comes before checking, so check() sees a manifest whose required keys were all present.
// Only reading errors get the "not valid" prefix; a failed check returns its own sentence.
Result<Manifest> Manifest::parse(std::string_view text) {
  Result<Manifest> manifest = read_manifest(text);
  if (!manifest) return Error(fill("The {} is not valid: {}", {kManifestFile, manifest.error().text()}));
  if (Status checked = manifest->check(); !checked) return std::move(checked).error();
  return manifest;
}

// Stops at the first failure, so the order of the blocks decides which message an author sees.
// Some blocks also lean on earlier ones: messages about a secret's hosts, a tool or a panel name
// it by an id already found well formed.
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
    // White space alone counts as missing. `description` is not in the list and may be empty.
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
    // find() is asked only of an object. The test below repeats is_object() first, so `type` is
    // not dereferenced when it is the end iterator. The value must be the string itself: a list
    // such as ["object", "null"] fails.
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
  // One answer for every tool: network access is granted to the extension, not to a single tool.
  const bool open_world = !permissions.network.empty();
  std::vector<Json> out;
  for (const ToolDef& tool : tools) {
    Json def = Json::object();
    def["name"] = tool.name;
    def["description"] = tool.description;
    // A tool without a schema is still given one, an object with no properties listed.
    def["inputSchema"] = tool.input_schema ? *tool.input_schema : Json{{"type", "object"}, {"properties", Json::object()}};
    def["annotations"] = Json{{"readOnlyHint", tool.read_only},
                              {"destructiveHint", tool.destructive && !tool.read_only},
                              {"openWorldHint", open_world}};
    out.push_back(std::move(def));
  }
  return out;
}

// With "*.example.com" granted, wanting "api.example.com" and "example.com" leaves only
// "example.com" in the result. Each part is worked out alone, and a permission dropped from
// `wanted` adds nothing.
Grant Grant::beyond(const Grant& wanted, const Grant& granted) {
  Grant out;
  for (const std::string& host : wanted.network) {
    if (!covered(granted.network, host)) out.network.push_back(host);
  }
  for (const SecretGrant& secret : wanted.secrets) {
    const auto same = std::find_if(granted.secrets.begin(), granted.secrets.end(),
                                   [&](const SecretGrant& g) { return g.name == secret.name; });
    // Each wanted host must be covered by the hosts granted to that same secret; the granted
    // network list does not count. A change of `required` alone is not a new request.
    const bool allowed = same != granted.secrets.end() &&
                         std::all_of(secret.hosts.begin(), secret.hosts.end(),
                                     [&](const std::string& h) { return covered(same->hosts, h); });
    // The secret goes in whole, with its covered hosts too, so the result shows everywhere it
    // would be sent.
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
  // Hashing the two digests, which have a fixed length, keeps the boundary between the parts:
  // moving bytes from the end of the manifest to the start of the component changes the result,
  // which hashing the joined texts would not show.
  return "sha256:" + digest::sha256_hex(digest::sha256(manifest) + digest::sha256(component));
}

std::vector<std::string> dedup(std::vector<std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::string& t : texts) {
    // Searches `out` and not `texts`, whose earlier entries may have been moved from.
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}


}  // namespace plugin

namespace proto {

// No annotations object gives no hints at all, while an empty object gives the defaults: not
// read-only, destructive, open world.
std::optional<Hints> Hints::from_annotations(const nlohmann::ordered_json* annotations) {
  if (!annotations || !annotations->is_object()) return std::nullopt;
  const auto flag = [&](const char* key, bool otherwise) {
    const auto member = annotations->find(key);
    // A value that is not a boolean, such as the string "true", counts as absent.
    return member != annotations->end() && member->is_boolean() ? member->get<bool>() : otherwise;
  };
  Hints hints;
  hints.read_only = flag("readOnlyHint", false);
  // Depends on read_only being set first: a read-only tool is not destructive, whatever its own
  // hint says.
  hints.destructive = !hints.read_only && flag("destructiveHint", true);
  hints.open_world = flag("openWorldHint", true);
  return hints;
}

}  // namespace proto
