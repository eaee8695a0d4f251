// cli/daemon/mesh/mesh.h: the fleet machines whose connections the network
// node relays into this daemon, each known by a small index for the life of
// the daemon. Entries are never removed, so an index stays valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mesh {

struct Entry {
  std::string name;
  std::string endpoint;
};

// The index of `endpoint`'s entry, its name now `name`; a new entry at the
// end for an endpoint not seen before.
std::uint32_t register_machine(const std::string& endpoint, const std::string& name);
// A copy of the entry at `index`; none for an index never handed out.
std::optional<Entry> entry_at(std::uint32_t index);

}  // namespace mesh
