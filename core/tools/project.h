// core/tools/project.h: finding a project's own tools. Every executable
// script in <root>/.voro/tools is one tool; its leading comment block is its
// documentation: the first lines describe it, "@arg"/"@param" lines declare
// its arguments. Nothing is cached: the daemon reads the folder afresh for
// every listing and every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/tools.h"

namespace tools {

// A listing holds at most this many tools.
inline constexpr std::size_t kMaxProjectTools = 40;

// What a script's leading comments declare.
struct Header {
  std::string description;
  std::vector<ToolArg> args;
};

// The header of a script's first bytes. Pure; never fails.
Header parse_tool_header(std::string_view text);

// The tool that the folder entry `name` of `tools_dir` declares, or none
// (not executable, not a regular file, a readme or a hidden file).
std::optional<ProjectTool> tool_from_entry(const std::filesystem::path& tools_dir, const std::string& name);

// The tools of <root>/.voro/tools, sorted by name, names made unique, at
// most kMaxProjectTools; empty when the folder cannot be read.
std::vector<ProjectTool> list_project_tools(const std::filesystem::path& root);

}  // namespace tools
