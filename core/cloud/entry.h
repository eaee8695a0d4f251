// core/cloud/entry.h: the body of POST /v1/machines, one entry of the cloud
// account's directory of machines and phones. Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace cloud {

// {"endpoint", "name", "platform", "version"} in this order: `platform` is
// this program's own ("linux" in the Linux build, "mac" on macOS) and
// `version` the build number as decimal text.
nlohmann::ordered_json machine_entry(const std::string& endpoint, const std::string& name);

}  // namespace cloud
