// core/models/files.h: what three agent CLIs keep in their own files about
// the models they can run, read-only, for the model catalogue (catalogue.h):
// Codex's model cache with the reasoning efforts of each model, and the model
// (and effort) each of Codex, Claude Code and the Antigravity CLI starts with.
// Read afresh at every call; nothing is cached or written.
//
// Files (each may be missing, unreadable or malformed: the values it would
// give are then absent, never an error):
//   $CODEX_HOME or ~/.codex:        models_cache.json, config.toml
//   $CLAUDE_CONFIG_DIR or ~/.claude: settings.json ("model", "effortLevel")
//   ~/.gemini/antigravity-cli:      settings.json ("model")
// Only root keys count. A text value counts only when it is 1 to 80 bytes,
// does not start with "-" and holds no control character (C0, DEL, C1): it
// may reach a command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/session_parts.h"

namespace models {

struct CodexModel {
  std::string slug;          // the id passed to Codex
  std::string display_name;  // the slug when the file gives none
  std::vector<std::string> efforts;  // in file order
  std::optional<std::string> default_effort;

  friend bool operator==(const CodexModel&, const CodexModel&) = default;
};

// What a CLI's configuration names. Antigravity names no effort.
struct CurrentChoice {
  std::optional<std::string> model;
  std::optional<std::string> effort;

  friend bool operator==(const CurrentChoice&, const CurrentChoice&) = default;
};

struct ModelCache {
  std::vector<CodexModel> codex_models;  // the visible ones, by priority then file order
  CurrentChoice claude;
  CurrentChoice codex;
  CurrentChoice antigravity;
};

// The configured choice of `kind`; none for kinds without a catalogue.
const CurrentChoice* current(const ModelCache& cache, proto::AgentKind kind);

// read_cache of the user's home folder (paths::home_dir).
ModelCache load_cache();
// The files under `home`, with CODEX_HOME and CLAUDE_CONFIG_DIR (when set and
// valid text, used as they stand) in place of its ".codex" and ".claude".
ModelCache read_cache(const std::filesystem::path& home);

// The string under `key` of the object `value` when it passes the text rule.
std::optional<std::string> json_text(const nlohmann::json& value, std::string_view key);
// The same for a string at the root table of the TOML text `document`; none
// when it does not parse.
std::optional<std::string> toml_text(std::string_view document, std::string_view key);

}  // namespace models
