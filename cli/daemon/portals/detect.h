// cli/daemon/portals/detect.h: how a project's app starts, read from its
// files: an executable .voro/dev, a Procfile's web line, the package's dev,
// start or serve script under its package manager, a justfile's dev recipe,
// or the apps of a monorepo; and its Docker Compose file. Results are kept
// ten seconds per folder, as the overview and the proxy ask often.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace portals {

struct Detection {
  std::optional<std::string> command;
  std::vector<std::string> candidates;  // one per monorepo app, when no command
  std::vector<std::pair<std::string, std::string>> extras;  // the Procfile's other processes
  std::optional<std::filesystem::path> compose_file;
  bool operator==(const Detection&) const = default;
};

// What cannot be read counts as absent; never fails.
Detection detect(const std::filesystem::path& folder);
// The same at the monotonic time `now`, for tests that step the clock.
Detection detect(const std::filesystem::path& folder, std::chrono::steady_clock::time_point now);

// "pnpm dev", "yarn dev"; "<manager> run <script>" for the others.
std::string script_command(std::string_view manager, std::string_view script);
// The names of package.json's scripts in `folder`; none when it has no
// readable "scripts" object.
std::optional<std::vector<std::string>> package_scripts(const std::filesystem::path& folder);
// Whether `line` of a justfile defines the recipe dev.
bool defines_dev_recipe(std::string_view line);

}  // namespace portals
