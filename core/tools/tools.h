// core/tools/tools.h: a project's own scripts offered to agents as tools
// (discovered from <project>/.voro/tools), and the parts of their tool
// definitions that depend only on the declaration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tools {

enum class ArgKind { String, Number, Boolean };

// One declared argument of a project tool.
struct ToolArg {
  std::string name;
  std::string description;  // may be empty
  bool required = false;
  ArgKind kind = ArgKind::String;
};

// A project tool as declared: its name, its script and its arguments.
struct ProjectTool {
  std::string name;
  std::string description;
  std::filesystem::path path;
  std::vector<ToolArg> args;
};

// The tool's "inputSchema": "type" "object", "properties" in declaration order
// (a repeated name keeps its first place and takes the later schema) and
// "required", always written, possibly empty.
nlohmann::ordered_json arguments_schema(const ProjectTool& tool);

// The file name of the tool's script, or the tool's name when the path ends
// in no file name (empty, "/", ".", "..").
std::string script_name(const ProjectTool& tool);

}  // namespace tools
