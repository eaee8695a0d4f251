// core/postos/postos.h: reading postos.json, where each project's stations
// (named folders on this machine or on fleet machines) are saved. Writing it,
// and the rules a machine grants others, belong to the station handling.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace postos {

struct ProjectPostos;

// postos.json in the home folder.
std::filesystem::path stations_path();

// Every saved project's stations, in file order. A missing, unreadable or
// invalid file (anything but one JSON array of entries, with only white
// space after it) gives an empty list, silently.
std::vector<ProjectPostos> load();

// The entry of the project that holds `folder`: of the saved projects whose
// folder is `folder` or one of its parents (by whole path components), the
// longest; on a tie the later one in the file. None when no project holds it.
std::optional<ProjectPostos> for_folder(const std::filesystem::path& folder);

}  // namespace postos
