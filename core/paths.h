// core/paths.h: where voro keeps its files. Every file or folder under the
// home folder is reached through one helper here. The helpers read the
// environment at every call, cache nothing and create nothing unless they say so.
#pragma once

#include <filesystem>

namespace paths {

// HOME when it is set (even empty), else "/tmp".
std::filesystem::path home_dir();
// home_dir()/.voro
std::filesystem::path default_home();
// VORO_HOME when it is set (even empty), else default_home().
std::filesystem::path voro_home();

std::filesystem::path settings_path();  // <home>/settings.json
std::filesystem::path crashes_dir();    // <home>/crashes

}  // namespace paths
