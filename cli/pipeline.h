// cli/pipeline.h: `voro pipeline check FILE`, which reads a pipeline file
// the way a project's listing would and prints its one-line summary, without
// a daemon, so that hooks and CI can check pipeline files.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace cli {

// Prints "<file>: ok · <summary>" for a good file; fails with the file's
// error, the path in front.
Status pipeline_check(const std::filesystem::path& file);

}  // namespace cli
