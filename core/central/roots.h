// core/central/roots.h: the fixed places the catalogue reads, given to it
// when it starts; tests point every folder into a temporary one.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/proto/central_parts.h"

namespace central {

struct Roots {
  std::filesystem::path home;            // the user's home folder
  std::filesystem::path voro_home;       // the catalogue's own files are in its "central"
  std::filesystem::path claude_managed;  // Claude Code's administrator folder
  std::filesystem::path codex_managed;   // Codex's administrator folder
  std::string path_env;                  // PATH of the environment captured at start; may be empty
  std::map<Tool, std::string> versions;  // installed CLI versions, as last reported
};

}  // namespace central
