/*
 * Describes the debugger tool to an agent and turns the agent's JSON arguments into a typed
 * DebugCommand. parse_tool_args is the way in: it reads wait and frame once, then picks the
 * action, with separate parsers for start, break and step. Those read their fields through
 * arg_text, arg_list and parse_file_line. Optional fields of the wrong type mostly fall back to a
 * default, while missing required fields and unknown names come back as an Error whose text tells
 * the caller what is accepted. No state is kept between calls.
 */
#include "core/debug/tool.h"

#include <nlohmann/json.hpp>

namespace debug {
namespace {

using Json = nlohmann::ordered_json;

// Sent as the tool's description, so the actions and step kinds it names have to match what
// parse_tool_args and parse_step accept.
constexpr std::string_view kDescription =
    "A real debugger for this project's program: Node, Python (with debugpy in the project's environment), Go (with "
    "Delve) and C/C++/Rust/Swift (with Xcode's LLDB). Runs the program in its directory, with its environment, stops "
    "at breakpoints and shows where it stopped, the stack and the variables. One action per call: start (program, "
    "args, breakpoints as \"file:line\"), break (at, condition, clear), continue, step (kind: over, into or out), eval "
    "(expression, frame), stack (frame) and stop. Replies are short: the first stack calls and the local variables "
    "cut; go deeper with eval. The user follows in a panel and can take over; while they are in control, only stack "
    "answers. Only debugs programs you start from here, never a process that is already running.";

std::string_view trim(std::string_view s) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays intact and the locale
// plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Json property(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}
Json enum_property(std::vector<std::string_view> values, std::string_view description) {
  Json p{{"type", "string"}, {"enum", values}};
  if (!description.empty()) p["description"] = description;
  return p;
}
Json list_property(std::string_view description) {
  // The double braces make items an object, {"type": "string"}; a single pair would be read as a
  // two-element array.
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// A non-negative JSON integer, or none.
std::optional<std::uint64_t> non_negative(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  // The JSON parser stores non-negative integers as unsigned, but a value built from a signed C++
  // integer is stored as signed, so both kinds are checked. 3.0 and "3" give none.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Clamps to 1 through 60: 0 gives 1, 90 gives 60, 25 stays. An absent, negative or non-integer
// value gives 10. The comparison comes before the cast, so a number beyond 32 bits cannot wrap to
// a small wait.
std::uint32_t wait_of(const Json& arguments) {
  const std::optional<std::uint64_t> n = non_negative(arguments, "wait");
  if (!n) return 10;
  if (*n == 0) return 1;
  return *n >= 60 ? 60 : static_cast<std::uint32_t>(*n);
}

// Expects lower-case input, since the comparison is exact. It takes more aliases than the schema
// lists, such as py or c++.
std::optional<DebugLanguage> language_named(std::string_view lowered) {
  static const std::pair<std::string_view, DebugLanguage> kNames[] = {
      {"node", DebugLanguage::Node},     {"js", DebugLanguage::Node},       {"javascript", DebugLanguage::Node},
      {"python", DebugLanguage::Python}, {"py", DebugLanguage::Python},     {"go", DebugLanguage::Go},
      {"native", DebugLanguage::Native}, {"c", DebugLanguage::Native},      {"c++", DebugLanguage::Native},
      {"cpp", DebugLanguage::Native},    {"rust", DebugLanguage::Native},   {"swift", DebugLanguage::Native},
      {"lldb", DebugLanguage::Native}};
  for (const auto& [name, language] : kNames) {
    if (name == lowered) return language;
  }
  return std::nullopt;
}

// Stops at the first bad field. A language that is given but unknown is an error, whereas an
// absent or blank one leaves start.language unset.
Result<DebugCommand> parse_start(const Json& arguments, std::uint32_t wait) {
  command::Start start;
  start.wait = wait;
  std::optional<std::string> program = arg_text(arguments, "program");
  if (!program) return Error("start needs program: the file or binary to run");
  start.program = std::move(*program);
  if (std::optional<std::string> language = arg_text(arguments, "language")) {
    start.language = language_named(ascii_lower(*language));
    if (!start.language) return Error("language \"" + *language + "\" does not exist: node, python, go or native");
  }
  // One malformed entry refuses the whole start, so the program does not run with some breakpoints
  // missing.
  for (const std::string& entry : arg_list(arguments, "breakpoints")) {
    Result<FileLine> at = parse_file_line(entry);
    if (!at) return std::move(at).error();
    start.breakpoints.push_back(std::move(*at));
  }
  start.args = arg_list(arguments, "args");
  return DebugCommand(std::move(start));
}

Result<DebugCommand> parse_break(const Json& arguments) {
  std::optional<std::string> at = arg_text(arguments, "at");
  if (!at) return Error("break needs at: \"file:line\"");
  Result<FileLine> where = parse_file_line(*at);
  if (!where) return std::move(where).error();
  command::Break b{std::move(where->file), where->line, arg_text(arguments, "condition"), false};
  auto clear = arguments.find("clear");
  // is_boolean has to come before get<bool>, which throws on other types; a string "true"
  // therefore counts as false.
  b.clear = clear != arguments.end() && clear->is_boolean() && clear->get<bool>();
  return DebugCommand(std::move(b));
}

// Begins with Over and changes it only for a recognised kind, so an absent, non-string or blank
// kind keeps Over. The comparison is case-sensitive: "Into" is refused.
Result<DebugCommand> parse_step(const Json& arguments, std::uint32_t wait) {
  command::Step step{DebugStep::Over, wait};
  auto kind = arguments.find("kind");
  if (kind != arguments.end() && kind->is_string()) {
    const std::string_view k = trim(kind->get_ref<const std::string&>());
    if (k == "into") {
      step.kind = DebugStep::Into;
    } else if (k == "out") {
      step.kind = DebugStep::Out;
    } else if (!k.empty() && k != "over") {
      return Error("kind \"" + std::string(k) + "\" does not exist: over, into or out");
    }
  }
  return DebugCommand(step);
}

}  // namespace

// Keys keep their order of insertion, since Json is ordered_json. Only action is marked required;
// what else is needed depends on the action, and the parsers check it.
Json tool_definition() {
  Json properties = Json::object();
  properties["action"] = enum_property({"start", "break", "continue", "step", "eval", "stack", "stop"}, "");
  properties["program"] = property("string", "start: the file or binary to run, relative to your directory");
  properties["args"] = list_property("start: the program's arguments");
  properties["language"] = enum_property({"node", "python", "go", "native"}, "start: when the extension does not say");
  properties["breakpoints"] = list_property("start: \"file:line\" already set before running");
  properties["at"] = property("string", "break: \"file:line\"");
  properties["condition"] = property("string", "break: only stops when this expression is true");
  properties["clear"] = property("boolean", "break: removes the breakpoint instead of setting it");
  properties["kind"] = enum_property(
      {"over", "into", "out"}, "step: over (default) steps over the call, into enters it, out leaves the function");
  properties["expression"] = property("string", "eval: expression in the program's language");
  properties["frame"] = property("integer", "eval and stack: the stack frame (#0 is the top one)");
  properties["registers"] = property("boolean", "stack: also the frame's CPU registers (native code), left out otherwise");
  properties["wait"] = property("integer", "start, continue and step: seconds waiting to stop (default 10, up to 60)");
  Json schema{{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array({"action"})}};
  return Json{{"name", "voro_debug"}, {"description", kDescription}, {"inputSchema", std::move(schema)}};
}

// An absent key, a non-string value and a blank string all give none, so callers need one test for
// a required field.
std::optional<std::string> arg_text(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  const std::string_view text = trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A lone string counts as a list of one and is not split: "--port 80" stays one entry. Numbers
// become their JSON text, so ["-p", 8080] gives "-p" and "8080"; other element types are skipped.
std::vector<std::string> arg_list(const Json& arguments, std::string_view key) {
  std::vector<std::string> out;
  if (!arguments.is_object()) return out;
  auto it = arguments.find(key);
  if (it == arguments.end()) return out;
  if (it->is_string()) {
    if (!trim(it->get_ref<const std::string&>()).empty()) out.push_back(it->get<std::string>());
    return out;
  }
  if (!it->is_array()) return out;
  for (const Json& element : *it) {
    if (element.is_string()) {
      out.push_back(element.get<std::string>());
    } else if (element.is_number()) {
      out.push_back(element.dump());
    }
  }
  return out;
}

// Splits at the last colon, so the file part may hold colons itself: "C:\app.js:12" gives
// "C:\app.js" and 12. Whether the file exists is not checked.
Result<FileLine> parse_file_line(std::string_view text) {
  const Error refusal("\"" + std::string(text) + "\" is not file:line (e.g. src/app.js:12)");
  const std::string_view trimmed = trim(text);
  const std::size_t colon = trimmed.rfind(':');
  if (colon == std::string_view::npos) return refusal;
  std::string_view number = trim(trimmed.substr(colon + 1));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return refusal;
  std::uint64_t line = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return refusal;
    line = line * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so line stays far below the 64-bit limit and the final cast to 32
    // bits loses nothing: 4294967295 passes, 4294967296 is refused.
    if (line > 0xFFFFFFFFull) return refusal;
  }
  if (line == 0) return refusal;
  const std::string_view file = trim(trimmed.substr(0, colon));
  if (file.empty()) return refusal;
  return FileLine{std::string(file), static_cast<std::uint32_t>(line)};
}

Result<DebugCommand> parse_tool_args(const Json& arguments) {
  // A non-object is replaced by an empty object, so it gets the reply about the missing action and
  // the parsers can rely on an object.
  const Json args = arguments.is_object() ? arguments : Json::object();
  const std::uint32_t wait = wait_of(args);
  const std::uint64_t frame = non_negative(args, "frame").value_or(0);
  std::optional<std::string> action = arg_text(args, "action");
  if (!action) return Error("action is missing: start, break, continue, step, eval, stack or stop.");
  // Action names match in any ASCII case; the error for an unknown one shows the lower-case form.
  const std::string name = ascii_lower(*action);
  if (name == "start") return parse_start(args, wait);
  if (name == "break") return parse_break(args);
  if (name == "continue") return DebugCommand(command::Continue{wait});
  if (name == "step") return parse_step(args, wait);
  if (name == "eval") {
    std::optional<std::string> expression = arg_text(args, "expression");
    if (!expression) return Error("eval needs expression");
    return DebugCommand(command::Eval{std::move(*expression), frame});
  }
  if (name == "stack") {
    auto registers = args.find("registers");
    return DebugCommand(
        command::Stack{frame, registers != args.end() && registers->is_boolean() && registers->get<bool>()});
  }
  if (name == "stop") return DebugCommand(command::Stop{});
  return Error("action \"" + name + "\" does not exist: start, break, continue, step, eval, stack or stop");
}

// Judges by the text after the last dot, in any ASCII case: "app.min.JS" gives Node. "dir.py/tool"
// gives none, as its ending is "py/tool", and so do "main." and endings not listed here.
std::optional<DebugLanguage> language_from_path(std::string_view path_text) {
  const std::size_t dot = path_text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path_text.size()) return std::nullopt;
  const std::string ext = ascii_lower(path_text.substr(dot + 1));
  if (ext == "js" || ext == "mjs" || ext == "cjs") return DebugLanguage::Node;
  if (ext == "py") return DebugLanguage::Python;
  if (ext == "go") return DebugLanguage::Go;
  return std::nullopt;
}

}  // namespace debug
