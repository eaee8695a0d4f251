#include "cli/daemon/plugins/table.h"

#include <map>
#include <mutex>

#include "core/paths.h"

namespace plugins {
namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, plugin::Extension> installed;  // guarded by mu
  std::optional<std::filesystem::path> host_override;  // guarded by mu
};

Table& table() {
  static Table* t = new Table();  // never destroyed: host request threads may outlive main
  return *t;
}

}  // namespace

std::filesystem::path dir() { return paths::voro_home() / "plugins"; }

void put(plugin::Extension extension) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  std::string name = extension.name;
  t.installed.insert_or_assign(std::move(name), std::move(extension));
}

void remove(const std::string& name) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.installed.erase(name);
}

std::optional<plugin::Extension> find(const std::string& name) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto found = t.installed.find(name);
  if (found == t.installed.end()) return std::nullopt;
  return found->second;
}

Result<std::filesystem::path> host_program_beside(const std::filesystem::path& executable) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(executable, ec);
  if (ec) return Error("could not resolve " + executable.string() + ": " + ec.message());
  std::filesystem::path host = real.parent_path() / "voro-plugin-host";
  if (!std::filesystem::is_regular_file(host, ec)) return Error(host.string() + " does not exist");
  return host;
}

Result<std::filesystem::path> host_program() {
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.host_override) return *t.host_override;
  }
  return host_program_beside("/proc/self/exe");
}

ScopedHostProgram::ScopedHostProgram(std::filesystem::path program) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.host_override = std::move(program);
}

ScopedHostProgram::~ScopedHostProgram() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.host_override.reset();
}

}  // namespace plugins
