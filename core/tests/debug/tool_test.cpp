/*
 * Checks the debug tool from both sides: the definition it publishes and the reading of the JSON
 * arguments it receives. Parsing yields either one command, held in a variant with a type per
 * action, or an error whose exact wording is compared. Separate cases cover the two smaller
 * readers, for file:line positions and for guessing a language from a path.
 */
#include "core/debug/tool.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
namespace cmd = debug::command;

// An accepted call yields a marker text, so a refusal that was expected but did not happen fails
// with a readable difference.
std::string error_of(const Json& args) {
  Result<debug::DebugCommand> got = debug::parse_tool_args(args);
  return got ? "(no error)" : got.error().text();
}

TEST(DebugTool, DefinitionKeepsItsOrder) {
  const Json d = debug::tool_definition();
  EXPECT_EQ("voro_debug", d["name"]);
  std::vector<std::string> keys;
  // Walks the keys one by one because their order is part of what is checked, not just their
  // presence.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ((std::vector<std::string>{"name", "description", "inputSchema"}), keys);
  std::vector<std::string> props;
  for (auto it = d["inputSchema"]["properties"].begin(); it != d["inputSchema"]["properties"].end(); ++it) {
    props.push_back(it.key());
  }
  EXPECT_EQ((std::vector<std::string>{"action", "program", "args", "language", "breakpoints", "at", "condition",
                                      "clear", "kind", "expression", "frame", "registers", "wait"}),
            props);
  // Compares the serialized text, which pins key order inside the property as well.
  EXPECT_EQ(R"({"type":"array","items":{"type":"string"},"description":"start: the program's arguments"})",
            d["inputSchema"]["properties"]["args"].dump());
  EXPECT_EQ(R"({"type":"string","enum":["start","break","continue","step","eval","stack","stop"]})",
            d["inputSchema"]["properties"]["action"].dump());
  EXPECT_EQ(R"(["action"])", d["inputSchema"]["required"].dump());
  EXPECT_NE(std::string::npos, d["description"].get<std::string>().find("breakpoints as \"file:line\")"));
}

TEST(DebugTool, ReadsCommands) {
  // The action is trimmed and read without regard to case, and a call that gives no wait gets 10.
  auto start = debug::parse_tool_args(Json{{"action", " START "}, {"program", "app.js"}});
  ASSERT_TRUE(start);
  ASSERT_TRUE(std::holds_alternative<cmd::Start>(*start));
  EXPECT_EQ("app.js", std::get<cmd::Start>(*start).program);
  EXPECT_EQ(10u, std::get<cmd::Start>(*start).wait);

  struct WaitCase {
    Json wait;
    std::uint32_t want;
  };
  // Whole numbers are held to 1 through 60, so 0 becomes 1 and 600 becomes 60. A negative number,
  // a fraction or a string counts as not given and falls back to 10. The first element names its
  // type so that the compiler can deduce the type of the braced list.
  for (const WaitCase& c : {WaitCase{0, 1}, {600, 60}, {-5, 10}, {2.5, 10}, {"3", 10}, {59, 59}}) {
    auto got = debug::parse_tool_args(Json{{"action", "continue"}, {"wait", c.wait}});
    ASSERT_TRUE(got);
    EXPECT_EQ(c.want, std::get<cmd::Continue>(*got).wait) << c.wait.dump();
  }

  // A plain string becomes a single argument; it is not split at the space.
  auto args = debug::parse_tool_args(Json{{"action", "start"}, {"program", "a"}, {"args", "--port 3000"}});
  EXPECT_EQ(std::vector<std::string>{"--port 3000"}, std::get<cmd::Start>(*args).args);
  // In an array, strings stay, even empty ones, and the number turns into text, while the boolean
  // and the null are dropped.
  auto mixed = debug::parse_tool_args(
      Json{{"action", "start"}, {"program", "a"}, {"args", Json::array({"x", "", 7, true, nullptr})}});
  EXPECT_EQ((std::vector<std::string>{"x", "", "7"}), std::get<cmd::Start>(*mixed).args);

  auto lang = debug::parse_tool_args(Json{{"action", "start"}, {"program", "a"}, {"language", " Rust "}});
  EXPECT_EQ(debug::DebugLanguage::Native, std::get<cmd::Start>(*lang).language);

  auto step = debug::parse_tool_args(Json{{"action", "step"}, {"kind", " out "}});
  EXPECT_EQ(debug::DebugStep::Out, std::get<cmd::Step>(*step).kind);
  // A kind that is not a string falls back to Over, whereas an unknown string is refused, as the
  // refusals below show.
  auto step_default = debug::parse_tool_args(Json{{"action", "step"}, {"kind", 3}});
  EXPECT_EQ(debug::DebugStep::Over, std::get<cmd::Step>(*step_default).kind);

  auto brk = debug::parse_tool_args(Json{{"action", "break"}, {"at", "lib/x.py : 40"}, {"condition", " i > 2 "},
                                         {"clear", "yes"}});
  ASSERT_TRUE(brk);
  // Refers into the variant held by brk, so brk has to outlive it.
  const auto& b = std::get<cmd::Break>(*brk);
  EXPECT_EQ("lib/x.py", b.file);
  EXPECT_EQ(40u, b.line);
  EXPECT_EQ("i > 2", b.condition);
  // The string "yes" does not count as true.
  EXPECT_FALSE(b.clear);

  auto eval = debug::parse_tool_args(Json{{"action", "eval"}, {"expression", " x+1 "}, {"frame", 2}});
  EXPECT_EQ("x+1", std::get<cmd::Eval>(*eval).expression);
  EXPECT_EQ(2u, std::get<cmd::Eval>(*eval).frame);

  // Registers only when asked for with a true boolean.
  for (const auto& [given, want] : {std::pair{Json(true), true}, {Json("true"), false}, {Json(nullptr), false}}) {
    auto stack = debug::parse_tool_args(Json{{"action", "stack"}, {"frame", 1}, {"registers", given}});
    EXPECT_EQ(want, std::get<cmd::Stack>(*stack).registers) << given.dump();
    EXPECT_EQ(1u, std::get<cmd::Stack>(*stack).frame);
  }
}

TEST(DebugTool, Refusals) {
  struct Case {
    Json args;
    std::string want;
  };
  const std::string missing = "action is missing: start, break, continue, step, eval, stack or stop.";
  // A wrong type, a null, a blank string and arguments that are not an object all read as a
  // missing action. An unknown action is quoted in lower case, but kind is matched exactly, so
  // "Over" is refused and quoted as given. One bad breakpoint refuses the whole start, even after
  // a good one.
  const Case cases[] = {
      {Json{{"action", 3}}, missing},
      {Json{{"action", nullptr}}, missing},
      {Json{{"action", "  "}}, missing},
      {Json::array(), missing},
      {Json{{"action", "Jump"}}, "action \"jump\" does not exist: start, break, continue, step, eval, stack or stop"},
      {Json{{"action", "step"}, {"kind", "Over"}}, "kind \"Over\" does not exist: over, into or out"},
      {Json{{"action", "start"}}, "start needs program: the file or binary to run"},
      {Json{{"action", "start"}, {"program", "a"}, {"language", " ruby"}},
       "language \"ruby\" does not exist: node, python, go or native"},
      {Json{{"action", "start"}, {"program", "a"}, {"breakpoints", Json::array({"src/a.js:12", 7})}},
       "\"7\" is not file:line (e.g. src/app.js:12)"},
      {Json{{"action", "break"}}, "break needs at: \"file:line\""},
      {Json{{"action", "eval"}}, "eval needs expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, error_of(c.args)) << c.args.dump();
}

TEST(DebugTool, FileLine) {
  struct Case {
    std::string text;
    std::string file;  // empty: refused
    std::uint32_t line;
  };
  // The split is at the last colon, which keeps a Windows drive letter, and "app.js:12:5" gives
  // the file "app.js:12". Lines run from 1 to 4294967295, the largest 32-bit value; one more is
  // refused instead of wrapping to 0.
  const Case cases[] = {
      {"lib/x.py : 40", "lib/x.py", 40},   {"C:\\src\\a.js:3", "C:\\src\\a.js", 3}, {"app.js:12:5", "app.js:12", 5},
      {"a.c:+7", "a.c", 7},                {"a.c:4294967295", "a.c", 4294967295u},  {"app.js:0", "", 0},
      {":12", "", 0},                      {"app.js:-1", "", 0},                    {"app.js", "", 0},
      {"a.c:4294967296", "", 0},           {"a.c:1x", "", 0},
  };
  for (const Case& c : cases) {
    Result<debug::FileLine> got = debug::parse_file_line(c.text);
    if (c.file.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ("\"" + c.text + "\" is not file:line (e.g. src/app.js:12)", got.error().text());
    } else {
      ASSERT_TRUE(got) << c.text;
      // The extra parentheses keep the macro from splitting its arguments at the comma inside the
      // braces.
      EXPECT_EQ((debug::FileLine{c.file, c.line}), *got);
    }
  }
  // The message quotes the input untrimmed, spaces included.
  EXPECT_EQ("\" a:0 \" is not file:line (e.g. src/app.js:12)", debug::parse_file_line(" a:0 ").error().text());
}

TEST(DebugTool, LanguageFromPath) {
  using L = debug::DebugLanguage;
  struct Case {
    std::string path;
    std::optional<L> want;
  };
  // Only a dot in the last path component counts, so "a.b/c" has no extension. Case is ignored,
  // and a bare ".js" still counts as Node. A C source gives no language even though a native one
  // exists.
  const Case cases[] = {{"src/App.MJS", L::Node}, {"x.cjs", L::Node}, {".js", L::Node},     {"main.go", L::Go},
                        {"a/b.py", L::Python},    {"tool", std::nullopt}, {"a.", std::nullopt}, {"a.c", std::nullopt},
                        {"a.b/c", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(c.want, debug::language_from_path(c.path)) << c.path;
}

}  // namespace
