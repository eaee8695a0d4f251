/*
 * Looks up files by walking folders and paths, with listing and status errors taken through error
 * codes and turned into empty results. The folder search tests its own level, then calls itself on
 * subfolders with a smaller depth. The configuration reader and the bundle lookup work on their
 * own, and nothing is kept between calls.
 */
#include "core/device/places.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/central/text.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace device {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // The status call follows symbolic links, so a link to an executable file counts too.
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::perms p = st.permissions();
  return (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

std::optional<fs::path> find_axe(const fs::path& folder, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> listed;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    listed.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the choice repeatable.
  std::sort(listed.begin(), listed.end());
  for (const fs::path& p : listed) {
    if (p.filename() == "axe" && is_executable_file(p)) return p;
  }
  // With depth 1, "bin/axe" is still found but "a/bin/axe" is not.
  if (depth <= 0) return std::nullopt;
  for (const fs::path& p : listed) {
    if (!fs::is_directory(p, ec)) continue;
    if (std::optional<fs::path> found = find_axe(p, depth - 1)) return found;
  }
  return std::nullopt;
}

std::map<std::string, std::string> avd_config(const std::map<std::string, std::string>& env, const std::string& name) {
  auto home_it = env.find("HOME");
  const fs::path home = home_it != env.end() ? fs::path(home_it->second) : paths::home_dir();
  auto avd_it = env.find("ANDROID_AVD_HOME");
  const fs::path folder = avd_it != env.end() ? fs::path(avd_it->second) : home / ".android" / "avd";
  std::map<std::string, std::string> out;
  const std::string config = versioned::read_bytes_or_none(folder / (name + ".avd") / "config.ini").value_or("");
  for (std::string_view line : text::lines(config)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" splits, so "a = b=c" stores "b=c" under "a"; a repeated key keeps its
    // last value.
    out[trimmed(std::string_view(line).substr(0, eq))] = trimmed(std::string_view(line).substr(eq + 1));
  }
  return out;
}

fs::path app_bundle_of(const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    const std::string name = p.filename().string();
    if (name != ".." && name.size() > 4 && name.ends_with(".app")) return p;
    // A root is its own parent, so without this stop the loop would never end.
    if (p == p.parent_path()) break;
  }
  return path;
}

}  // namespace device
