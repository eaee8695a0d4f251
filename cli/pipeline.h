// cli/pipeline.h: `voro pipeline`. `check FILE` reads a pipeline file the way
// a project's listing would and prints its one-line summary, without a
// daemon, so that hooks and CI can check pipeline files. `ls`, `run`,
// `status` and `cancel` list a project's pipelines and steer the daemon's runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace pipeline {
struct Run;
}

namespace cli {

// Prints "<file>: ok · <summary>" for a good file; fails with the file's
// error, the path in front.
Status pipeline_check(const std::filesystem::path& file);

// The project of a folder (the current one when none): canonical, then the
// nearest folder holding .git, then for a linked worktree its main repository.
Result<std::filesystem::path> project_dir(const std::optional<std::filesystem::path>& folder);

// The one run whose id starts with `prefix`, byte for byte.
Result<pipeline::Run> find_run(const std::vector<pipeline::Run>& runs, const std::string& prefix);

Status pipeline_ls(const std::filesystem::path& program, const std::optional<std::filesystem::path>& project);
Status pipeline_run(const std::filesystem::path& program, const std::string& slug, const std::string& task,
                    const std::optional<std::string>& from, bool queue,
                    const std::optional<std::filesystem::path>& project);
Status pipeline_status(const std::filesystem::path& program, const std::optional<std::string>& run);
Status pipeline_cancel(const std::filesystem::path& program, const std::string& run);

}  // namespace cli
