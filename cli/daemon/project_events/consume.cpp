#include "cli/daemon/project_events/consume.h"

#include <system_error>

#include "core/git.h"
#include "core/paths.h"

namespace vorod::project_events {

std::filesystem::path main_project(const std::filesystem::path& folder) {
  // The nearest folder holding ".git" first: a folder that is gone still
  // names its project.
  const std::filesystem::path root = git::common_root(paths::project_root(folder));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  return ec ? root : canonical;
}

void consume(const Consumers& consumers, automation::Event&& event) {
  event.project = main_project(event.project);
  if (consumers.extensions) consumers.extensions(event);
  if (consumers.rules) consumers.rules(std::move(event));
  if (consumers.pipelines) consumers.pipelines();
}

}  // namespace vorod::project_events
