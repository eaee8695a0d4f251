#include "cli/daemon/project_events/consume.h"

#include <system_error>

#include "core/git.h"

namespace vorod::project_events {

std::filesystem::path main_project(const std::filesystem::path& folder) {
  const std::filesystem::path root = git::common_root(folder);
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
