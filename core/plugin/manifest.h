// core/plugin/manifest.h: an extension's manifest, voro-plugin.toml: its
// records, read from TOML 1.1 with the record rules every manifest record
// follows (keys in file order, an unknown key before a missing one, the
// positional form), the value checks every held Manifest has passed, and
// what the rest of the system takes from it: the grant the user approves,
// the secret inputs, the tool definitions agents see, the package digest.
//
// Every message is one fixed English sentence: manifests are written by
// extension authors, and their messages do not pass through the message
// table (one of them, "Falta {} no {}.", is Portuguese in every language).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plugin/extension.h"
#include "core/proto/plugin.h"
#include "core/result.h"

namespace plugin {

inline constexpr std::string_view kManifestFile = "voro-plugin.toml";

// One tool offered to agents.
struct ToolDef {
  std::string name;
  std::string description;
  std::optional<nlohmann::ordered_json> input_schema;  // keys in the order written
  bool read_only = false;
  bool destructive = false;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

// One panel the extension draws.
struct PanelDef {
  std::string id;
  std::string title;
  Place place = Place::Inspector;
  std::vector<std::string> refresh_on;  // event topics
  std::optional<std::string> icon;
  friend bool operator==(const PanelDef&, const PanelDef&) = default;
};

// One secret the user gives at install time, and the hosts it may go to.
struct SecretDef {
  std::string name;
  std::string label;
  std::vector<std::string> hosts;
  std::optional<std::string> hint;
  bool required = true;  // absent means required
  friend bool operator==(const SecretDef&, const SecretDef&) = default;
};

// What the extension may use.
struct Permissions {
  std::vector<std::string> network;  // host names or "*." and a domain
  std::vector<SecretDef> secrets;
  bool fleet = false;
  bool notify = false;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  std::string publisher;
  std::string description;
  std::string api;
  std::vector<std::string> events;
  Permissions permissions;
  std::vector<ToolDef> tools;
  std::vector<Command> commands;
  std::vector<PanelDef> panels;
  friend bool operator==(const Manifest&, const Manifest&) = default;

  // voro-plugin.toml of `folder`, parsed; "Could not find voro-plugin.toml
  // in <folder>: <system error>" when it cannot be read as UTF-8 text.
  static Result<Manifest> read(const std::filesystem::path& folder);
  // The text read and checked; the first reading error comes back as "The
  // voro-plugin.toml is not valid: <error>", else the first failed check.
  static Result<Manifest> parse(std::string_view text);
  // The value rules, in their order; the first that fails is the error.
  Status check() const;

  Grant grant() const;
  // One input per secret, in manifest order, keyed by the secret's name.
  std::vector<market::Input> inputs() const;
  // One MCP tool definition per tool, as the extension's tools/list answers.
  std::vector<nlohmann::ordered_json> tool_defs() const;
};

// The reading alone, without the checks: the record read from a TOML
// document's text, or the TOML reader's or the record rules' message.
Result<Manifest> read_manifest(std::string_view text);

// The event topics an extension may ask for, in the order messages list them.
inline constexpr std::string_view kTopics[] = {"turn_done", "check_failed", "check_passed", "needs_input"};

// "sha256:" and the SHA-256 of the manifest's SHA-256 followed by the
// component's, in lower-case hexadecimal.
std::string package_digest(std::string_view manifest, std::string_view component);

// `texts` without the entries equal to an earlier one, in first order.
std::vector<std::string> dedup(std::vector<std::string> texts);

// "inspector" or "fleet".
std::string_view place_text(Place place);
// The place a manifest names; any other text, in any other case or with
// white space around it, fails with "unknown variant `<text>`, expected
// `inspector` or `fleet`".
Result<Place> read_place(std::string_view text);

}  // namespace plugin
