#include "cli/machine_route.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"

namespace machine_route {

std::vector<machines::Machine> load_machines() {
  std::ifstream in(paths::machines_path(), std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  Result<nlohmann::ordered_json> doc = json::parse(text);
  if (!doc || !doc->is_array()) return {};
  std::vector<machines::Machine> list;
  for (const nlohmann::ordered_json& element : *doc) {
    Result<machines::Machine> machine = proto::from_json<machines::Machine>(element);
    if (!machine) return {};
    list.push_back(std::move(*machine));
  }
  return list;
}

const machines::Machine* find(const std::vector<machines::Machine>& list, std::string_view text) {
  for (const machines::Machine& m : list) {
    if (m.id == text || m.name == text) return &m;
  }
  return nullptr;
}

Status reroute(std::string_view text) {
  const std::vector<machines::Machine> list = load_machines();
  const machines::Machine* machine = find(list, text);
  if (machine == nullptr) return Error("no machine " + std::string(text) + " in the fleet (see `voro machines`)");
  ::setenv("VORO_SOCKET", paths::remote_machine(machine->id).c_str(), 1);
  ::setenv("VORO_MACHINE", machine->id.c_str(), 1);
  return {};
}

}  // namespace machine_route
