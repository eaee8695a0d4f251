// cli/daemon/browser/guard/sites.h: the sites the user allowed for a whole
// project, kept in the project's browser folder as sites.json and in memory
// per project, since every paused request of an agent's browser asks for
// them. The cache fills on first use and changes only through a write here
// (the user's settings): editing the file by hand takes effect at the next
// daemon start.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace guard {

// sites.json: {"project": the project folder, "sites": [host, ...]}.
struct SitesFile {
  std::string project;
  std::vector<std::string> sites;
};

// The text of a sites.json; fails on bad JSON ("line L, column C: ...") or
// on no SitesFile ("not a list of sites": no "project", a key given twice, a
// site that is not a text). Unknown keys are ignored.
Result<SitesFile> decode_sites(std::string_view text);
// The file at `path`, or none when it is missing or does not decode.
std::optional<SitesFile> read_sites_file(const std::filesystem::path& path);

// A copy of the project's allowed sites: the cached list, else the list of
// its sites.json, kept (empty when the file is missing; a file that does not
// decode is set aside with a line in the log, and reads as empty).
std::vector<std::string> sites(const std::filesystem::path& project);

// The cache of every project's sites, by project folder, locked.
struct LockedSites {
  std::unique_lock<std::mutex> lock;
  std::unordered_map<std::string, std::vector<std::string>>& by_project;
};
LockedSites lock_sites();

// Writes the project's sites.json ("project", then "sites" sorted by byte
// and without repeats, two-space indents, atomically) and puts the list in
// the cache.
Status write_sites(const std::filesystem::path& project, std::vector<std::string> sites);

}  // namespace guard
