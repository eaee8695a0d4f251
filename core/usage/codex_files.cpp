#include "core/usage/codex_files.h"

#include <system_error>

#include "core/utf8.h"

namespace usage {

std::vector<SessionFile> codex_session_files(const std::vector<std::filesystem::path>& folders) {
  std::vector<SessionFile> found;
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      const std::filesystem::path name_part = path.filename();
      if (name_part.empty() || name_part == "." || name_part == "..") continue;
      const std::string name = utf8::sanitize(name_part.native());
      if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
      std::error_code meta;
      const auto status = std::filesystem::status(path, meta);  // follows links
      if (meta || !std::filesystem::exists(status)) continue;
      const auto modified = std::filesystem::last_write_time(path, meta);
      if (meta) continue;
      found.emplace_back(modified, path);
    }
  }
  return found;
}

}  // namespace usage
