/*
 * Gathers project folders from settings files written by several programs. Each source is reduced
 * to a list of strings, and known_projects passes these in a fixed order to add_project, which
 * alone decides what enters the list. A source that is missing or has another shape adds nothing,
 * so one bad file does not hide the projects of the others. The order of the sources matters,
 * since a repeated folder keeps its first position.
 */
#include "core/central/projects.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/central/items.h"
#include "core/paths.h"
#include "core/toml.h"

namespace central {
namespace {

namespace fs = std::filesystem;

// Each string element of the root's array `member`, in order.
std::vector<std::string> string_elements(const fs::path& file, std::string_view member) {
  std::vector<std::string> out;
  std::optional<nlohmann::ordered_json> root = read_json(file);
  if (!root || !root->is_object()) return out;
  auto it = root->find(member);
  if (it == root->end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // Elements of other types are skipped one by one; the strings around them still count.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// The member names of the root's object `member`, in file order.
std::vector<std::string> member_names(const fs::path& file, std::string_view member) {
  std::vector<std::string> out;
  std::optional<nlohmann::ordered_json> root = read_json(file);
  if (!root || !root->is_object()) return out;
  auto it = root->find(member);
  if (it == root->end() || !it->is_object()) return out;
  for (const auto& [name, value] : it->items()) out.push_back(name);
  return out;
}

std::vector<std::string> codex_projects(const fs::path& file) {
  std::optional<std::string> text = read_file_bytes(file, kMaxTextBytes, true);
  if (!text) return {};
  // Text that cannot be used and a missing table both end as an empty list here, though
  // toml_table_keys reports them as none.
  return toml_table_keys(*text, "projects").value_or(std::vector<std::string>());
}

}  // namespace

// An empty table gives an empty list, which differs from none. Only the table's own keys are
// taken; their values are not examined.
std::optional<std::vector<std::string>> toml_table_keys(std::string_view text, std::string_view member) {
  const toml_read::Document doc = toml_read::read(text);
  const toml_read::Entry* table = doc.root ? doc.root->find(member) : nullptr;
  if (!table || table->value.kind != toml_read::Kind::Table) return std::nullopt;
  std::vector<std::string> keys;
  for (const toml_read::Entry& e : table->value.entries) keys.push_back(e.key);
  return keys;
}

std::optional<fs::path> trusted_folder_path(std::string_view candidate) {
  const fs::path path(candidate);
  if (!path.is_absolute()) return std::nullopt;
  // Must run before the normalisation, which would fold "/a/../b" into "/b" and hide the "..".
  for (const fs::path& part : path) {
    if (part == "..") return std::nullopt;
  }
  fs::path normal = path.lexically_normal();
  // "/a/b/" keeps an empty last part; the folder is "/a/b".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

void add_project(const fs::path& home, std::vector<fs::path>& list, std::string_view candidate) {
  std::optional<fs::path> folder = trusted_folder_path(candidate);
  if (!folder || paths::same_path(*folder, home)) return;
  std::error_code ec;
  // With an error code given, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!fs::is_directory(*folder, ec)) return;
  for (const fs::path& known : list) {
    if (paths::same_path(known, *folder)) return;
  }
  list.push_back(std::move(*folder));
}

std::vector<fs::path> known_projects(const Roots& roots) {
  return known_projects(roots, member_names(roots.home / ".claude.json", "projects"));
}

std::vector<fs::path> known_projects(const Roots& roots, const std::vector<std::string>& claude_projects) {
  std::vector<fs::path> list;
  // The list is shared by all four calls, so duplicates are caught across sources as well as
  // within one.
  auto offer = [&](const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) add_project(roots.home, list, candidate);
  };
  offer(string_elements(roots.voro_home / "settings.json", "recent_projects"));
  offer(claude_projects);
  offer(codex_projects(roots.home / ".codex" / "config.toml"));
  offer(string_elements(roots.home / ".gemini" / "antigravity-cli" / "settings.json", "trustedWorkspaces"));
  return list;
}

}  // namespace central
