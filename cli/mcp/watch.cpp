#include "cli/mcp/watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/mcp/calls.h"
#include "cli/mcp/shared.h"
#include "core/mcp/servers.h"
#include "core/versioned.h"

namespace mcp {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

}  // namespace

CatalogueState catalogue_state(const std::filesystem::path& project_root) {
  Result<std::optional<std::string>> generation = versioned::read_file(dir() / "generation");
  return {generation && *generation ? **generation : std::string(), project_tools_fingerprint(project_root),
          agents_can_spawn_setting()};
}

std::uint64_t project_tools_fingerprint(const std::filesystem::path& project_root) {
  const std::filesystem::path folder = project_root / ".voro" / "tools";
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return 0;
  struct Entry {
    std::string name;
    std::uint64_t modified;
    std::uint64_t shape;
  };
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder / name).c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
    const std::uint64_t modified =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    const std::uint64_t shape = (static_cast<std::uint64_t>(st.st_mode) << 40) ^ static_cast<std::uint64_t>(st.st_size);
    entries.push_back({name, modified, shape});
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::uint64_t h = kFnvOffset;
  for (const Entry& e : entries) {
    for (unsigned char c : e.name) h = (h ^ c) * kFnvPrime;
    h = ((h ^ e.modified) * kFnvPrime) ^ e.shape;
  }
  return h | 1;
}

void watch_tool_catalogue(const std::filesystem::path& project_root, Output& output, CatalogueState baseline) {
  const nlohmann::ordered_json notice = {{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}};
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    CatalogueState now = catalogue_state(project_root);
    if (now == baseline) continue;
    if (!output.write(notice)) return;
    baseline = std::move(now);
  }
}

}  // namespace mcp
