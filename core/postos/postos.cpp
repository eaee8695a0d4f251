#include "core/postos/postos.h"

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/proto/stations.h"
#include "core/versioned.h"

namespace postos {
namespace {

// Whether `folder` is `project` or lies below it, comparing whole components.
bool holds(const std::filesystem::path& project, const std::filesystem::path& folder) {
  auto p = project.begin();
  auto f = folder.begin();
  for (; p != project.end(); ++p, ++f) {
    if (p->empty()) continue;  // a trailing separator
    if (f == folder.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path stations_path() { return paths::voro_home() / "postos.json"; }

std::vector<ProjectPostos> load() {
  Result<std::optional<std::string>> text = versioned::read_file(stations_path());
  if (!text || !*text) return {};
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(**text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<ProjectPostos> out;
  for (const nlohmann::ordered_json& element : value) {
    Result<ProjectPostos> entry = proto::from_json<ProjectPostos>(element);
    if (!entry) return {};
    out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<ProjectPostos> for_folder(const std::filesystem::path& folder) {
  std::optional<ProjectPostos> best;
  for (ProjectPostos& entry : load()) {
    if (!holds(entry.project, folder)) continue;
    if (best && entry.project.native().size() < best->project.native().size()) continue;
    best = std::move(entry);
  }
  return best;
}

}  // namespace postos
