// cli/daemon/phones/registry.h: the phones paired with this machine and the
// clients it shares with the fleet's other machines.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace phones {

// The phone's fleet list: this machine and every fleet machine, each as the
// phone shows it.
std::vector<nlohmann::ordered_json> fleet_list();

}  // namespace phones
