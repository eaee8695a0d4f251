/*
 * Decides whether a caller's scope covers a project folder by comparing paths as text, without
 * touching the disk.
 */
#include "cli/daemon/memory/memory_scope.h"

#include <string>
#include <vector>

#include "core/i18n.h"

namespace memory {
namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const std::filesystem::path& part : p) {
    // A trailing separator yields an empty last component, which would otherwise make /work/app/
    // differ from /work/app.
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}

bool inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  if (folder.native() == root.native()) return true;
  std::vector<std::string> f = components(folder), r = components(root);
  // A folder with fewer components than the root cannot lie inside it; this also keeps f[i] in
  // range below.
  if (r.size() > f.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != f[i]) return false;
  }
  return true;
}

}  // namespace

::Status check_own_project(const MemoryScope& scope, const std::filesystem::path& folder) {
  if (std::holds_alternative<Unrestricted>(scope)) return {};
  if (auto* project = std::get_if<ProjectRoot>(&scope); project && inside(folder, project->root)) return {};
  return Error(i18n::translate_in(i18n::cli_table, "An agent only reads the memory of its own project."));
}

}  // namespace memory
