/*
 * Serves each project's allowed sites from one process-wide cache, filled from sites.json on first
 * request. A change goes to disk first and to the cache only once the file is written, so a failed
 * write leaves the list in use as it was. Entries are keyed by the folder's path text, so two
 * spellings of one folder are separate entries.
 */
#include "cli/daemon/browser/guard/sites.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace guard {
namespace {

struct SitesCache {
  std::mutex mu;
  std::unordered_map<std::string, std::vector<std::string>> by_project;  // guarded by mu
};

SitesCache& cache() {
  static SitesCache* the = new SitesCache;  // never destroyed: used until the process ends
  return *the;
}

std::filesystem::path sites_path(const std::filesystem::path& project) {
  return paths::project_browser_dir(project) / "sites.json";
}

}  // namespace

// Decoding is all or nothing: one entry that is not a string fails the whole file. A missing
// "sites" gives an empty list, but "sites": null fails because it is not an array.
Result<SitesFile> decode_sites(std::string_view text) {
  Result<nlohmann::ordered_json> value = json::parse(text);
  if (!value) return std::move(value).error();
  const Error wrong("not a list of sites");
  if (!value->is_object()) return wrong;
  const auto project = value->find("project");
  if (project == value->end() || !project->is_string()) return wrong;
  SitesFile file{project->get<std::string>(), {}};
  if (const auto sites = value->find("sites"); sites != value->end()) {
    if (!sites->is_array()) return wrong;
    for (const nlohmann::ordered_json& site : *sites) {
      if (!site.is_string()) return wrong;
      file.sites.push_back(site.get<std::string>());
    }
  }
  return file;
}

// Reads past the cache and leaves a damaged file where it is, unlike sites().
std::optional<SitesFile> read_sites_file(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = versioned::read_file(path);
  // Two layers are tested: the outer one is a failed read, the inner one is no text.
  if (!text || !*text) return std::nullopt;
  Result<SitesFile> file = decode_sites(**text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::vector<std::string> sites(const std::filesystem::path& project) {
  SitesCache& c = cache();
  // Held through the file read, so two threads asking first for the same project load it once.
  std::lock_guard lock(c.mu);
  auto it = c.by_project.find(project.string());
  if (it == c.by_project.end()) {
    // A damaged list goes aside whole: the next site allowed must not
    // replace what the user had with a list of one.
    std::optional<std::string> aside;
    std::optional<SitesFile> file = versioned::decode_or_aside<SitesFile>(sites_path(project), decode_sites, aside);
    if (aside) vorod::log("browser: " + *aside);
    // An empty result is cached too, so a project without a file is looked up on disk only once.
    it = c.by_project.emplace(project.string(), file ? std::move(file->sites) : std::vector<std::string>{}).first;
  }
  return it->second;
}

// The map reference may be used only while the returned lock lives. The mutex is not recursive, so
// the holder must not call sites() or write_sites() on the same thread.
LockedSites lock_sites() {
  SitesCache& c = cache();
  return LockedSites{std::unique_lock(c.mu), c.by_project};
}

Status write_sites(const std::filesystem::path& project, std::vector<std::string> list) {
  // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["project"] = project.string();
  file["sites"] = list;
  const std::filesystem::path path = sites_path(project);
  if (Status made = paths::ensure_private_dir(path.parent_path()); !made) return made;
  if (Status written = versioned::write_atomic(path, json::dump(file, json::Layout::Indented) + "\n"); !written) {
    return written;
  }
  // The lock is taken only after the disk work, so readers do not wait for it. The assignment also
  // creates an entry for a project that was never read.
  LockedSites locked = lock_sites();
  locked.by_project[project.string()] = std::move(list);
  return {};
}

}  // namespace guard
