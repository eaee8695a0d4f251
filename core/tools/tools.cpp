/*
 * Builds the JSON schema of a tool's arguments and works out its script's file name, both from the
 * declaration alone, without touching the disk.
 */
#include "core/tools/tools.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace tools {
namespace {

const char* type_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::Number: return "number";
    case ArgKind::Boolean: return "boolean";
  }
  return "string";
}

}  // namespace

nlohmann::ordered_json arguments_schema(const ProjectTool& tool) {
  // Made an object from the start: a default value is null, and a tool without arguments would
  // then show null instead of {}.
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const ToolArg& arg : tool.args) {
    nlohmann::ordered_json schema = {{"type", type_name(arg.kind)}};
    if (!arg.description.empty()) schema["description"] = arg.description;
    properties[arg.name] = std::move(schema);
    if (arg.required) required.push_back(arg.name);
  }
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

std::string script_name(const ProjectTool& tool) {
  // filename() of a path ending in a separator is empty, while the folder it
  // names is the script's last component.
  std::filesystem::path last;
  // "a/b/" ends in an empty part, which is skipped, so "b" is kept. "a/." gives "a", and "." alone
  // falls back to the tool's name.
  for (const std::filesystem::path& part : tool.path) {
    if (!part.empty() && part != ".") last = part;
    else if (part == "." && last.empty()) last = part;
  }
  const std::string name = last.string();
  if (name.empty() || name == "/" || name == "." || name == "..") return tool.name;
  return utf8::sanitize(name);
}

}  // namespace tools
