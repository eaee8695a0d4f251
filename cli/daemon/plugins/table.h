// cli/daemon/plugins/table.h: the daemon's table of installed extensions, by
// name, and where their folders and their host program are. The extension
// subsystem fills the table (at load, install, enable, disable, update) and
// registers each extension's gateway entry; the gateway reads it when it
// starts a host and answers the host's requests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/plugin/extension.h"
#include "core/result.h"

namespace plugins {

// <home>/plugins.
std::filesystem::path dir();

// Adds `extension` under its name, or replaces the one of that name.
void put(plugin::Extension extension);
void remove(const std::string& name);
// A copy of the installed extension of that name, taken under the table lock.
std::optional<plugin::Extension> find(const std::string& name);

// voro-plugin-host in the folder of the real path (links resolved) of the
// running executable; an error when either cannot be found.
Result<std::filesystem::path> host_program();
// The same beside `executable`.
Result<std::filesystem::path> host_program_beside(const std::filesystem::path& executable);

// Makes host_program() give `program` while the object lives, so that tests
// run a stand-in host without placing it beside their own executable.
class ScopedHostProgram {
 public:
  explicit ScopedHostProgram(std::filesystem::path program);
  ~ScopedHostProgram();
  ScopedHostProgram(const ScopedHostProgram&) = delete;
  ScopedHostProgram& operator=(const ScopedHostProgram&) = delete;
};

}  // namespace plugins
