// core/debug/tool.h: the agents' one debugging tool, `voro_debug`: what they
// are told about it, and how the arguments of one call are read into one
// command with its defaults and limits. Unknown keys are ignored; the first
// problem found is the whole answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/debug_action.h"
#include "core/result.h"

namespace debug {

enum class DebugLanguage : std::uint8_t { Node = 0, Python = 1, Go = 2, Native = 3 };

struct FileLine {
  std::string file;
  std::uint32_t line = 0;
  bool operator==(const FileLine&) const = default;
};

namespace command {
struct Start {
  std::string program;
  std::vector<std::string> args;
  std::optional<DebugLanguage> language;
  std::vector<FileLine> breakpoints;
  std::uint32_t wait = 10;  // seconds
};
struct Break {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::string> condition;
  bool clear = false;
};
struct Continue {
  std::uint32_t wait = 10;
};
struct Step {
  DebugStep kind = DebugStep::Over;
  std::uint32_t wait = 10;
};
struct Eval {
  std::string expression;
  std::uint64_t frame = 0;
};
struct Stack {
  std::uint64_t frame = 0;
  bool registers = false;  // also the frame's registers (native code)
};
struct Stop {};
}  // namespace command

using DebugCommand = std::variant<command::Start, command::Break, command::Continue, command::Step, command::Eval,
                                  command::Stack, command::Stop>;

// The tool's definition (name, description, input schema), built afresh.
nlohmann::ordered_json tool_definition();

// One call's arguments read into a command, or the text that tells the agent
// what is wrong.
Result<DebugCommand> parse_tool_args(const nlohmann::ordered_json& arguments);

// The value under `key` when it is a string that is not blank, trimmed.
std::optional<std::string> arg_text(const nlohmann::ordered_json& arguments, std::string_view key);
// A non-blank string as one element (as sent); an array's strings (as sent)
// and numbers (as their JSON text); anything else none.
std::vector<std::string> arg_list(const nlohmann::ordered_json& arguments, std::string_view key);
// "file:line", split at the last colon; the line a decimal number from 1.
Result<FileLine> parse_file_line(std::string_view text);

// The language the program's extension names: js, mjs, cjs, py, go.
std::optional<DebugLanguage> language_from_path(std::string_view path_text);

}  // namespace debug
