// cli/daemon/visual/enabled.h: which projects take part in the visual checks
// of agents' turns, and which turns are worth a check. By default a project
// that looks like a web front end takes part (detected, cached 60 s); the
// user's switch, kept in the project's browser folder as visual.json,
// overrides that for good in both directions.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/daemon/visual/worker.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::visual {

// Whether a changed file can change how a page looks: a tsx, jsx, vue, css,
// htm, scss, sass, less, styl, html, astro or svelte file that is not a test,
// spec or story, and lies in no __tests__ folder.
bool is_ui_file(std::string_view path);

// More than 2 changed UI files, or 1 or 2 with 20 changed lines or more.
bool passes_threshold(const std::vector<FileChange>& changes);

// The user's switch, else detection. Never fails.
bool enabled(const std::filesystem::path& project);

// Detection alone, uncached: a package.json naming a front-end package, or an
// index.html, in the project, its web/frontend/client/site/app folders or the
// first 12 entries of its apps folder.
bool looks_like_web_project(const std::filesystem::path& project);

// Writes the switch; switching off drops the turn entries of the project's
// sessions. Clients get the browser settings again (when `state` is given).
Status set_enabled(DaemonState* state, const std::filesystem::path& project, bool on);

}  // namespace vorod::visual
