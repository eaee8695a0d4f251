/*
 * Gathers what three agent CLIs have configured on disk into one ModelCache value. read_cache
 * settles the folders, then JSON sources pass through json_file and json_text, while Codex's TOML
 * passes through file_text and root_text; both routes end in passes, so one text rule covers every
 * string kept. Failures travel as a discarded document, an empty optional or an empty list, so one
 * bad source leaves the values of the others intact.
 */
#include "core/models/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/toml.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace models {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Counted in bytes, not characters: forty two-byte letters just fit.
constexpr std::size_t kMaxText = 80;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool passes(std::string_view text) {
  if (text.empty() || text.size() > kMaxText || text.front() == '-' || !utf8::valid(text)) return false;
  for (std::string_view rest = text; !rest.empty();) {
    utf8::Decoded d = utf8::decode(rest);
    if (is_control(d.value)) return false;
    rest.remove_prefix(d.size);
  }
  return true;
}

// The outer test catches a failed read, the inner one a read that gave no text; callers cannot
// tell the two apart.
std::optional<std::string> file_text(const fs::path& p) {
  Result<std::optional<std::string>> bytes = versioned::read_file(p);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

// The document of a JSON file; discarded when it is missing or does not parse.
Json json_file(const fs::path& p) {
  std::optional<std::string> text = file_text(p);
  // A discarded value is not an object, so the same is_object test in the callers covers a missing
  // file and a syntax error.
  if (!text) return Json(Json::value_t::discarded);
  return Json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

// An environment variable that names a folder, when set to valid text.
std::optional<fs::path> folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset, so read_cache falls back to the folder
  // under home.
  if (!value || !*value || !utf8::valid(value)) return std::nullopt;
  return fs::path(value);
}

// The sort rank, lowest first. A missing priority, or one such as 1.5 or "2", ranks last. The
// unsigned case is tested first because is_number_integer holds for it too; a value above the
// signed maximum is clamped, as a plain cast would turn it negative and put the model in front.
std::int64_t priority(const Json& model) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  auto it = model.find("priority");
  if (it == model.end()) return kLast;
  if (it->is_number_unsigned()) {
    std::uint64_t v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(kLast) ? kLast : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return kLast;
}

std::vector<std::string> efforts(const Json& model) {
  std::vector<std::string> out;
  auto it = model.find("supported_reasoning_levels");
  if (it == model.end() || !it->is_array()) return out;
  for (const Json& level : *it) {
    // A level that is not an object, or whose "effort" breaks the text rule, is skipped without
    // dropping the rest.
    if (std::optional<std::string> effort = json_text(level, "effort")) out.push_back(std::move(*effort));
  }
  return out;
}

std::vector<CodexModel> codex_models(const fs::path& codex_home) {
  Json doc = json_file(codex_home / "models_cache.json");
  if (!doc.is_object()) return {};
  auto list = doc.find("models");
  if (list == doc.end() || !list->is_array()) return {};
  std::vector<std::pair<std::int64_t, CodexModel>> found;
  for (const Json& m : *list) {
    if (!m.is_object()) continue;
    auto visibility = m.find("visibility");
    // A model with no visibility is left out just like one with another value than "list".
    if (visibility == m.end() || *visibility != "list") continue;
    std::optional<std::string> slug = json_text(m, "slug");
    if (!slug) continue;
    CodexModel model;
    model.efforts = efforts(m);
    // Copies the slug as the fall-back name, so it has to come before the slug is moved away.
    model.display_name = json_text(m, "display_name").value_or(*slug);
    model.slug = std::move(*slug);
    model.default_effort = json_text(m, "default_reasoning_level");
    found.emplace_back(priority(m), std::move(model));
  }
  // Must be stable: models of equal rank, among them all those without a usable priority, keep
  // their file order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CodexModel> out;
  for (auto& [rank, model] : found) out.push_back(std::move(model));
  return out;
}

// A string of the root table; a broken file reads as absent.
std::optional<std::string> root_text(const toml_read::Document& doc, std::string_view key) {
  const toml_read::Entry* e = doc.root ? doc.root->find(key) : nullptr;
  if (!e || e->value.kind != toml_read::Kind::String || !passes(e->value.text)) return std::nullopt;
  // Returned as a copy, because toml_text passes a temporary document that is gone once it
  // returns.
  return e->value.text;
}

CurrentChoice codex_choice(const fs::path& codex_home) {
  std::optional<std::string> text = file_text(codex_home / "config.toml");
  if (!text) return {};
  const toml_read::Document doc = toml_read::read(*text);
  if (!doc.root) return {};
  return {root_text(doc, "model"), root_text(doc, "model_reasoning_effort")};
}

}  // namespace

std::optional<std::string> json_text(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (!passes(text)) return std::nullopt;
  return text;
}

std::optional<std::string> toml_text(std::string_view document, std::string_view key) {
  return root_text(toml_read::read(document), key);
}

// The pointer leads into `cache`, so it is valid only while that object lives; callers must handle
// the null of other kinds.
const CurrentChoice* current(const ModelCache& cache, proto::AgentKind kind) {
  switch (kind) {
    case proto::AgentKind::Claude: return &cache.claude;
    case proto::AgentKind::Codex: return &cache.codex;
    case proto::AgentKind::Antigravity: return &cache.antigravity;
    default: return nullptr;
  }
}

ModelCache load_cache() { return read_cache(paths::home_dir()); }

ModelCache read_cache(const fs::path& home) {
  // The variable replaces the whole ".codex" path: with CODEX_HOME=/x the configuration is read
  // from /x/config.toml.
  const fs::path codex_home = folder_from_env("CODEX_HOME").value_or(home / ".codex");
  const fs::path claude_dir = folder_from_env("CLAUDE_CONFIG_DIR").value_or(home / ".claude");
  ModelCache cache;
  cache.codex_models = codex_models(codex_home);
  cache.codex = codex_choice(codex_home);
  Json claude = json_file(claude_dir / "settings.json");
  cache.claude = {json_text(claude, "model"), json_text(claude, "effortLevel")};
  Json antigravity = json_file(home / ".gemini" / "antigravity-cli" / "settings.json");
  cache.antigravity.model = json_text(antigravity, "model");
  return cache;
}

}  // namespace models
