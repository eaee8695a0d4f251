#include "cli/daemon/phones/registry.h"

#include <nlohmann/json.hpp>

namespace phones {

std::vector<nlohmann::ordered_json> fleet_list() { return {}; }

}  // namespace phones
