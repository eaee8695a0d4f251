#include "core/machines/list.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace machines {

std::vector<Machine> load_machines() {
  std::optional<std::string> text = versioned::read_bytes_or_none(paths::machines_path());
  if (!text) return {};
  Result<nlohmann::ordered_json> doc = json::parse(*text);
  if (!doc || !doc->is_array()) return {};
  std::vector<Machine> list;
  for (const nlohmann::ordered_json& element : *doc) {
    Result<Machine> machine = proto::from_json<Machine>(element);
    if (!machine) return {};
    list.push_back(std::move(*machine));
  }
  return list;
}

const Machine* find(const std::vector<Machine>& list, std::string_view text) {
  for (const Machine& m : list) {
    if (m.id == text || m.name == text) return &m;
  }
  return nullptr;
}

}  // namespace machines
