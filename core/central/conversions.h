// core/central/conversions.h: small per-item conversions that other
// subsystems call while they walk their own lists (a transcript's edits, a
// machine's name, a build's names, HTTP headers, the
// tools folder). Each turns one item into one result, or into nothing when
// the item does not fit. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace chat {
// The (old, new) text pairs of a multi-edit tool call's input, from its
// "edits" list; a missing or non-text field is "".
std::vector<std::pair<std::string, std::string>> edit_pairs(const nlohmann::json& input);
}  // namespace chat

namespace machines {
// ASCII letters lower-cased, digits kept, every other character one "-".
std::string dash_slug(std::string_view text);
}  // namespace machines

namespace device {
// How many distinct names a build saw, and the first 20 of them.
struct NameSample {
  std::uint32_t count = 0;
  std::vector<std::string> names;
};
inline constexpr std::size_t kSampleNames = 20;
// Counts `name` once: a name already in `seen` changes nothing.
void note_distinct(std::string name, std::vector<std::string>& seen, NameSample& sample);
}  // namespace device

namespace http {
// "Name: value" as a trimmed (name, value) pair; none without ":".
std::optional<std::pair<std::string, std::string>> header_from_line(std::string_view line);
// The same for a JSON string; any other value gives none.
std::optional<std::pair<std::string, std::string>> header_from_json(const nlohmann::json& value);
}  // namespace http

namespace tools {
// A file of the tools folder as the tool server fingerprints it.
struct EntryStamp {
  std::string name;
  std::uint64_t modified_ns = 0;  // since 1970
  std::uint64_t stamp = 0;        // type and permission bits << 40, xor the size
};
// None when the entry's metadata cannot be read or it was modified before 1970.
std::optional<EntryStamp> dir_entry_stamp(const std::filesystem::directory_entry& entry);
}  // namespace tools

namespace market {
// One value a tool server needs from the user, as an environment variable of
// a package or a header of a remote endpoint.
struct LaunchInput {
  std::string name;                        // trimmed, never empty
  std::optional<std::string> template_;    // how the value is sent, "{}" standing for it
  bool secret = false;
  bool required = false;
  std::optional<std::string> default_;     // used when the user gives none
  std::optional<std::string> description;  // trimmed, at most 200 characters
};
// One "environmentVariables" or "headers" entry of a registry record; none
// without a name. A "value" holding "{...}" becomes the template, one without
// braces the default unless "default" is given.
std::optional<LaunchInput> registry_input(const nlohmann::json& entry);

// One "packageArguments" entry: a positional argument's trimmed value, else
// its trimmed default; none for other types and empty texts.
std::optional<std::string> registry_argument(const nlohmann::json& entry);

// One package of a tool-server registry record, as the Store imports it.
struct RegistryPackage {
  std::string registry_type;  // "npm", "pypi" or "oci"
  std::string identifier;     // package name, or container image for "oci"
  std::string version;        // may be empty
  std::vector<LaunchInput> env;
  std::vector<std::string> args;  // after the package on the command line
  std::vector<std::pair<std::string, std::string>> fixed_env;  // empty for registry entries
};
// The package when the entry is an npm, PyPI or OCI package run over stdio
// with an identifier; its own "version" wins over the record's `version`.
std::optional<RegistryPackage> registry_package(const nlohmann::json& entry, std::string_view version);
}  // namespace market
