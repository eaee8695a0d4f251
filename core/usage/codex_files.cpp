/*
 * Lists each folder one level deep, keeps the entries whose names fit the rollout pattern and
 * pairs each with its last write time. Filesystem errors land in error codes, so a folder that
 * cannot be opened adds nothing and the scan goes on to the next one.
 */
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
      // The cleaned name serves only the pattern test; the path that is kept has its original
      // bytes, so it still names the file.
      const std::string name = utf8::sanitize(name_part.native());
      if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
      if (std::optional<SessionFile> file = limits::modified_time(path)) found.push_back(std::move(*file));
    }
  }
  return found;
}

}  // namespace usage

namespace limits {

std::optional<usage::SessionFile> modified_time(std::filesystem::path path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);  // follows links
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return usage::SessionFile{modified, std::move(path)};
}

}  // namespace limits
