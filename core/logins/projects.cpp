#include "core/logins/projects.h"

#include <system_error>

#include "core/logins/store.h"

namespace logins {

std::vector<std::filesystem::path> projects_with_logins(const std::filesystem::path& browser_dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(browser_dir, ec);
  if (ec) return out;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::optional<Meta> meta = read_file(it->path() / "logins.json");
    if (!meta || meta->logins.empty() || meta->project.empty()) continue;
    out.push_back(meta->project);
  }
  return out;
}

}  // namespace logins
