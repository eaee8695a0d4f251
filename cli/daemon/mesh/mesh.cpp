#include "cli/daemon/mesh/mesh.h"

#include <mutex>
#include <vector>

namespace mesh {
namespace {

struct Table {
  std::mutex mu;
  std::vector<Entry> entries;  // guarded by mu
};

Table& table() {
  static Table* t = new Table();  // outlives every connection thread
  return *t;
}

}  // namespace

std::uint32_t register_machine(const std::string& endpoint, const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    if (t.entries[i].endpoint == endpoint) {
      t.entries[i].name = name;
      return static_cast<std::uint32_t>(i);
    }
  }
  t.entries.push_back({name, endpoint});
  return static_cast<std::uint32_t>(t.entries.size() - 1);
}

std::optional<Entry> entry_at(std::uint32_t index) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (index >= t.entries.size()) return std::nullopt;
  return t.entries[index];
}

}  // namespace mesh
