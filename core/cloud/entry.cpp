/*
 * Builds this machine's directory entry, with the platform chosen at compile time and spelled by
 * the enumeration's own name table; ordered_json keeps the keys in the order in which they are
 * assigned.
 */
#include "core/cloud/entry.h"

#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "core/proto/cloud.h"

namespace cloud {

nlohmann::ordered_json machine_entry(const std::string& endpoint, const std::string& name) {
#ifdef __APPLE__
  constexpr account::MachinePlatform own = account::MachinePlatform::Mac;
#else
  constexpr account::MachinePlatform own = account::MachinePlatform::Linux;
#endif
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["endpoint"] = endpoint;
  entry["name"] = name;
  entry["platform"] = std::string(voro_json_names(own)[static_cast<std::size_t>(own)]);
  entry["version"] = build_info::kBuild;
  return entry;
}

}  // namespace cloud
