// core/logins/projects.h: the projects that have saved logins, read from the
// home's browser folder, so that a project with logins counts as known even
// while none of its sessions runs.
#pragma once

#include <filesystem>
#include <vector>

namespace logins {

// For each folder under `browser_dir` (one per project browser) whose
// logins.json reads and lists at least one login: the project the file
// names, in listing order. Unreadable entries and files are skipped.
std::vector<std::filesystem::path> projects_with_logins(const std::filesystem::path& browser_dir);

}  // namespace logins
