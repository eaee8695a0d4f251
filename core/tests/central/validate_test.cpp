#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/central/frontmatter.h"
#include "core/central/validate.h"
#include "core/central/value.h"
#include "core/utf8.h"

namespace {

using central::Diagnostic;
using central::Format;
using central::Kind;
using central::Severity;
using central::Tool;
using validate::CheckTarget;
using validate::Position;

CheckTarget target(Format format, Tool tool = Tool::Claude, Kind kind = Kind::ConfigFile,
                   std::string_view file_name = "settings.json") {
  CheckTarget t;
  t.format = format;
  t.tool = tool;
  t.kind = kind;
  t.file_name = file_name;
  return t;
}

// Each finding as "line col message".
std::vector<std::string> lines_of(const std::vector<Diagnostic>& found) {
  std::vector<std::string> out;
  for (const Diagnostic& d : found) {
    out.push_back(std::to_string(d.line) + " " + std::to_string(d.col) + " " + d.message);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(validate, ClosestAndEditDistance) {
  constexpr std::array<std::string_view, 4> known{"hooks", "model", "modelSettings", "env"};
  struct Case {
    std::string word;
    std::optional<std::string_view> near;
  };
  const Case cases[] = {
      {"hook", "hooks"},       {"Model", "model"},  {"MODEL", "model"}, {"hooksxyz", std::nullopt},
      {"hooks", std::nullopt}, {"modl", "model"},   {"Env", "env"},     {"ENVS", "env"},
      {"nv", "env"},           {"xyz", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.near, validate::closest(c.word, known)) << c.word;
  // On equal distances the earlier name wins.
  constexpr std::array<std::string_view, 2> twins{"abc", "abd"};
  EXPECT_EQ("abc", validate::closest("ab", twins));
  EXPECT_EQ("PreToolUse", validate::closest("pretooluse", std::array<std::string_view, 2>{"PostToolUse", "PreToolUse"}));

  EXPECT_EQ(0u, validate::edit_distance("", ""));
  EXPECT_EQ(3u, validate::edit_distance("", "abc"));
  EXPECT_EQ(3u, validate::edit_distance("kitten", "sitting"));
  EXPECT_EQ(1u, validate::edit_distance("caf\u00e9", "cafe"));  // one character, two bytes
  EXPECT_EQ(2u, validate::edit_distance("\U0001F600a", "a\U0001F600"));
}

TEST(validate, StripJsoncKeepsLengthLinesAndStrings) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{\"a\": 1, // c\n}", "{\"a\": 1      \n}"},
      {"{/* a\n b */\"a\": [1,]}", "{    \n     \"a\": [1 ]}"},
      {"{\"u\": \"http://x/*y*/\", \"v\": \"a,]\"}", "{\"u\": \"http://x/*y*/\", \"v\": \"a,]\"}"},
      {"{\"q\": \"\\\"//\", \"r\": 1,\r\n}", "{\"q\": \"\\\"//\", \"r\": 1 \r\n}"},
      {"[1 /* open", "[1        "},
      {"// \u00e9\n[]", "     \n[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, validate::strip_jsonc(c.text)) << c.text;
    EXPECT_EQ(c.text.size(), validate::strip_jsonc(c.text).size());
  }
  // A comment that starts inside a broken character would leave half of it.
  const std::string broken = "[\xe9// x\n]";
  EXPECT_EQ(broken, validate::strip_jsonc(broken));
}

TEST(validate, Positions) {
  const std::string text = "{\n  \"a\": \"b\",\r\n  \"\u00e9\": {\"b\": 1}\n}";
  EXPECT_EQ((Position{1, 2}), validate::key_position(text, "a"));
  EXPECT_EQ((Position{1, 7}), validate::key_position(text, "b"));  // the first, a value
  EXPECT_EQ((Position{2, 2}), validate::key_position(text, "\u00e9"));
  EXPECT_EQ((Position{0, 0}), validate::key_position(text, "zz"));
  EXPECT_EQ((Position{0, 0}), validate::key_position(text, "a\nb"));

  const std::string wide = "ab\n\u00e9\u00e9x\n";
  EXPECT_EQ((Position{0, 0}), validate::offset_position(wide, 0));
  EXPECT_EQ((Position{1, 0}), validate::offset_position(wide, 3));
  EXPECT_EQ((Position{1, 2}), validate::offset_position(wide, 7));  // characters, not bytes
  EXPECT_EQ((Position{1, 1}), validate::offset_position(wide, 6));  // inside a character: its start
  EXPECT_EQ((Position{2, 0}), validate::offset_position(wide, 999));

  const std::string doc = "---\nname: x\nmetadata:\n  type: user\n---\ntype: body\n";
  EXPECT_EQ(1u, validate::frontmatter_key_line(doc, "name"));
  EXPECT_EQ(3u, validate::frontmatter_key_line(doc, "type"));
  EXPECT_EQ(0u, validate::frontmatter_key_line(doc, "nam"));
  EXPECT_EQ(0u, validate::frontmatter_key_line("name: x\n", "name"));
}

TEST(validate, MergeMarkers) {
  const CheckTarget t = target(Format::Opaque{});
  const auto marker_lines = [&](const std::string& text) {
    std::vector<std::uint32_t> out;
    for (const Diagnostic& d : validate::check_file(text, t)) out.push_back(d.line);
    return out;
  };
  using L = std::vector<std::uint32_t>;
  EXPECT_EQ((L{0, 2, 4}), marker_lines("<<<<<<< HEAD\na\n=======\nb\n>>>>>>> x\n"));
  EXPECT_EQ((L{0, 2, 4, 6}), marker_lines("<<<<<<<\r\na\r\n||||||| base\r\nc\r\n=======\r\nb\r\n>>>>>>>\r\n"));
  EXPECT_EQ((L{}), marker_lines("a\n=======\nb\n"));
  EXPECT_EQ((L{}), marker_lines(">>>>>>> x\n=======\n"));      // no start marker
  EXPECT_EQ((L{2}), marker_lines(">>>>>>> x\n=======\n<<<<<<< y\n"));  // an end before the start counts nothing
  EXPECT_EQ((L{}), marker_lines("<<<<<<<x\n========\n>>>>>>>y\n"));
}

TEST(validate, Budget) {
  const auto budget_line = [](const std::string& text, std::uint64_t limit, central::Unit unit) {
    const central::Budget budget{limit, unit, "Rule"};
    CheckTarget t = target(Format::Opaque{});
    t.budget = &budget;
    const std::vector<Diagnostic> found = validate::check_file(text, t);
    EXPECT_LE(found.size(), 1u);
    return found.empty() ? -1 : static_cast<int>(found[0].line);
  };
  using central::Unit;
  EXPECT_EQ(-1, budget_line("", 0, Unit::Lines));
  EXPECT_EQ(-1, budget_line("a\nb\n", 2, Unit::Lines));
  EXPECT_EQ(2, budget_line("a\nb\nc", 2, Unit::Lines));
  EXPECT_EQ(-1, budget_line("ab\ncd", 5, Unit::Bytes));
  EXPECT_EQ(0, budget_line("ab\ncd", 3, Unit::Bytes));  // the cut right after "\n": the line it ends
  EXPECT_EQ(1, budget_line("ab\ncd", 4, Unit::Bytes));
  EXPECT_EQ(0, budget_line("ab\n\u00e9d", 4, Unit::Bytes));  // inside "é": cut before it
  EXPECT_EQ(0, budget_line("\u00e9", 1, Unit::Bytes));
  CheckTarget t = target(Format::Opaque{});
  const central::Budget budget{1, Unit::Lines, "CLAUDE.md is read up to line 1"};
  t.budget = &budget;
  EXPECT_EQ(Lines{"1 0 CLAUDE.md is read up to line 1: nothing below this point is read"},
            lines_of(validate::check_file("a\nb\n", t)));
}

TEST(validate, JsonRootsAndRuleSets) {
  EXPECT_EQ(Lines{"0 0 the file must be a JSON object { … }"}, lines_of(validate::check_file("[1]", target(Format::Json{}))));
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("[1]", target(Format::Json{}, Tool::Claude, Kind::Mcp))));
  EXPECT_EQ(Lines{}, lines_of(validate::check_file(" \n\u2003", target(Format::Json{}))));

  const std::string settings = R"({"hook": 1, "mcpServers": {"a": {"url": "u"}, "b": {"args": []}, "c": 1}})";
  EXPECT_EQ((Lines{R"(0 1 Claude does not know "hook". Did you mean "hooks"?)",
                   R"(0 46 The server "b" needs "command" or "url")", R"(0 65 The server "c" needs "command" or "url")"}),
            lines_of(validate::check_file(settings, target(Format::Json{}))));
  // Another file of Claude, or another tool: only the servers.
  EXPECT_EQ(2u, validate::check_file(settings, target(Format::Json{}, Tool::Claude, Kind::Mcp, ".mcp.json")).size());
  EXPECT_EQ(2u, validate::check_file(settings, target(Format::Json{}, Tool::Codex)).size());

  const std::string hooks =
      R"({"hooks": {"pretooluse": [{"hooks": [{"type": "prompt"}]}], "Stop": [{"hooks": [{"command": "x"}]}],)"
      R"( "SessionEnd": []}})";
  EXPECT_EQ((Lines{R"(0 11 Event "pretooluse" does not exist. Did you mean "PreToolUse"?)",
                   R"(0 60 A group of "Stop" needs "hooks": [{"type": "command", "command": …}])"}),
            lines_of(validate::check_file(hooks, target(Format::Json{}, Tool::Codex, Kind::Hook, "hooks.json"))));
  EXPECT_EQ(Lines{R"(0 1 "hooks" must be an object with one event per key)"},
            lines_of(validate::check_file(R"({"hooks": []})", target(Format::Json{}, Tool::Codex, Kind::Hook, "hooks.json"))));
  // "SessionEnd" is no Codex event but nothing in Codex's list is near it.
  EXPECT_EQ(2u, validate::check_file(hooks, target(Format::Json{})).size());
}

TEST(validate, PermissionRules) {
  const auto warned = [](const std::string& rule) {
    const std::string text = R"({"permissions": {"deny": [7, )" + std::string("\"") + rule + "\"]}}";
    return validate::check_file(text, target(Format::Json{}, Tool::Claude, Kind::Permissions, "settings.local.json")).size();
  };
  for (const char* ok : {"Bash(git:*)", "Bash()", "Read", "", "mcp__github_1", "L\u00e9er", "WebFetch(domain:x.com)"}) {
    EXPECT_EQ(0u, warned(ok)) << ok;
  }
  for (const char* bad : {"Bash(", "(x)", "a b", "Bash(x", "Bash(x) ", "Read-only"}) EXPECT_EQ(1u, warned(bad)) << bad;
}

TEST(validate, Toml) {
  const CheckTarget config = target(Format::Toml{}, Tool::Codex, Kind::ConfigFile, "config.toml");
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("[mcp_servers.a]\nurl = \"https://x\"\n[mcp_servers]\nb = \"s\"\n", config)));
  EXPECT_EQ((Lines{"0 20 The MCP server \"a\" needs command or url"}),
            lines_of(validate::check_file("mcp_servers = { a = { args = [] }, b = { command = \"x\" } }\n", config)));
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("mcp_servers = \"x\"\n", config)));
  // Written order, not the reader's sorted order.
  EXPECT_EQ((Lines{"1 0 The MCP server \"z\" needs command or url", "2 0 The MCP server \"a\" needs command or url"}),
            lines_of(validate::check_file("x = 1\n[mcp_servers.z]\n[mcp_servers.a]\n", config)));
  const std::vector<Diagnostic> broken = validate::check_file("a = 1\nb = \u00e9\u00e9\n", config);
  ASSERT_EQ(1u, broken.size());
  EXPECT_TRUE(broken[0].message.starts_with("Invalid TOML: ")) << broken[0].message;
  EXPECT_EQ(std::string::npos, broken[0].message.find('\n'));
  EXPECT_EQ(1u, broken[0].line);

  const std::string agent = "name = \"r\"\ndescription = 5\n";
  EXPECT_EQ((Lines{"0 0 The Codex subagent needs \"description\"", "0 0 The Codex subagent needs \"developer_instructions\""}),
            lines_of(validate::check_file(agent, target(Format::Toml{}, Tool::Codex, Kind::Subagent))));
}

TEST(validate, SkillNames) {
  const auto found = [](const std::string& name, std::optional<std::string_view> folder = std::nullopt) {
    CheckTarget t = target(Format::Markdown{true}, Tool::Codex, Kind::Skill, "SKILL.md");
    t.folder = folder;
    return lines_of(validate::check_file("---\nname: " + name + "\ndescription: d\n---\n", t));
  };
  const std::string format = "1 0 name only accepts lowercase letters, numbers and hyphens (e.g. review-pr)";
  EXPECT_EQ(Lines{}, found("review-pr-2", "review-pr-2"));
  for (const char* bad : {"-a", "a-", "a--b", "a b", "'   '", "\u00e9t\u00e9", "A"}) EXPECT_EQ(Lines{format}, found(bad)) << bad;
  EXPECT_EQ(Lines{"1 0 The skill needs name"}, found("''"));
  EXPECT_EQ(Lines{"1 0 The skill needs name"}, found("[a, b]"));
  EXPECT_EQ(Lines{"1 0 name \"review\" differs from the folder \"review-pr\": rename both together"},
            found("review", "review-pr"));
}

TEST(validate, SkillDescriptions) {
  const auto found = [](Tool tool, std::size_t description, std::size_t when) {
    std::string text = "---\nname: s\ndescription: " + std::string(description, 'd') + "\n";
    if (when > 0) text += "when_to_use: " + std::string(when, 'w') + "\n";
    return lines_of(validate::check_file(text + "---\n", target(Format::Markdown{true}, tool, Kind::Skill, "SKILL.md")));
  };
  EXPECT_EQ(Lines{"2 0 description + when_to_use add up to 1600; Claude cuts at 1536"}, found(Tool::Claude, 1000, 600));
  EXPECT_EQ(Lines{}, found(Tool::Codex, 1000, 600));
  EXPECT_EQ((Lines{"2 0 description has 1100 characters; the limit is 1024",
                   "2 0 description + when_to_use add up to 1600; Claude cuts at 1536"}),
            found(Tool::Claude, 1100, 500));
  EXPECT_EQ(Lines{"1 0 The skill needs description: it is how the agent decides to use it"}, found(Tool::Codex, 0, 0));
}

TEST(validate, SubagentsMemoriesAndBrokenFrontmatter) {
  const CheckTarget subagent = target(Format::Markdown{true}, Tool::Claude, Kind::Subagent, "reviewer.md");
  EXPECT_EQ(Lines{"1 0 The subagent needs description"},
            lines_of(validate::check_file("---\nname: r\ndescription: '   '\n---\n", subagent)));
  EXPECT_EQ(Lines{"0 0 The frontmatter (--- name, description ---) is missing at the top"},
            lines_of(validate::check_file("# Reviewer\n", subagent)));
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("# Rules\n", target(Format::Markdown{false}, Tool::Claude, Kind::Rule, "a.md"))));

  const std::vector<Diagnostic> yaml =
      validate::check_file("---\nname: r\n  bad: [\n---\n", target(Format::Markdown{true}, Tool::Claude, Kind::Rule, "a.md"));
  ASSERT_EQ(1u, yaml.size());
  EXPECT_TRUE(yaml[0].message.starts_with("Invalid YAML: ")) << yaml[0].message;
  EXPECT_GE(yaml[0].line, 1u);

  const CheckTarget memory = target(Format::Markdown{true}, Tool::Claude, Kind::Memory, "deploys.md");
  EXPECT_EQ((Lines{"1 0 No type (user, feedback, project or reference)",
                   "1 0 No description: Claude decides by the description whether the memory matters"}),
            lines_of(validate::check_file("---\nname: d\n---\n", memory)));
  EXPECT_EQ(Lines{"2 0 Type \"Project\" does not exist: use user, feedback, project or reference"},
            lines_of(validate::check_file("---\ndescription: d\ntype: Project\n---\n", memory)));
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("---\ndescription: d\nmetadata:\n  type: project\n---\n", memory)));
  // The same file for Codex has no field rules.
  EXPECT_EQ(Lines{}, lines_of(validate::check_file("---\nname: d\n---\n",
                                                    target(Format::Markdown{true}, Tool::Codex, Kind::Memory, "d.md"))));
}

TEST(validate, ValueTextAndValueAt) {
  const frontmatter::Parsed p = frontmatter::parse(
      "a: text\nb: 0x1F\nc: -7\nd: 1.50\ne: True\nf: ~\ng: [1]\nmetadata:\n  type: user\n  deep: {x: 1}\n1: one\n");
  ASSERT_FALSE(p.error);
  struct Case {
    const char* key;
    std::optional<std::string> text;
    bool present;
  };
  const Case cases[] = {
      {"a", "text", true},       {"b", "31", true},           {"c", "-7", true},
      {"d", "1.50", true},       {"e", "true", true},         {"f", std::nullopt, true},
      {"g", std::nullopt, true}, {"metadata.type", "user", true}, {"metadata.deep.x", "1", true},
      {"metadata", std::nullopt, true}, {"a.b", std::nullopt, false}, {"zz", std::nullopt, false},
      {"1", std::nullopt, false}, {"metadata.", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, central::value_text(p.mapping, c.key)) << c.key;
    EXPECT_EQ(c.present, central::value_at(p.mapping, c.key) != nullptr) << c.key;
  }
}

// Random texts built from the pieces the checks look for, with characters of
// every UTF-8 length among them.
std::string random_text(std::mt19937& rng) {
  static const std::array<std::string_view, 40> pieces{
      "{", "}", "[", "]", "\"", ":", ",", " ", "\n", "\r\n", "\\", "//", "/*", "*/", "hooks", "\"hooks\": {",
      "\"mcpServers\"", "\"permissions\": {\"allow\": [", "\"PreToolUse\"", "---\n", "name: ", "description: ",
      "metadata:\n  type: ", "[mcp_servers.x]\n", " = ", "\"\"\"", "'", "<<<<<<< a\n", "=======\n", ">>>>>>> b\n",
      "\u00e9", "\u65e5\u672c", "\U0001F600", "\u2028", "\t", "1", "-0.5e3", "true", "null", "#"};
  std::uniform_int_distribution<std::size_t> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() + 3);
  std::uniform_int_distribution<std::uint32_t> code(1, 0x10FFFF);
  std::string out;
  for (std::size_t n = count(rng); n > 0; --n) {
    const std::size_t k = pick(rng);
    if (k < pieces.size()) {
      out += pieces[k];
    } else {
      char32_t c = code(rng);
      if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
      utf8::append(out, c);
    }
  }
  return out;
}

TEST(validate, NeverFailsAndPlacesEveryFindingInTheText) {
  std::mt19937 rng(20261218);
  const std::array<Format, 5> formats{Format::Json{}, Format::Jsonc{}, Format::Toml{}, Format::Markdown{true},
                                      Format::Opaque{}};
  const std::array<std::pair<Tool, Kind>, 5> roles{std::pair{Tool::Claude, Kind::ConfigFile},
                                                   {Tool::Codex, Kind::Subagent}, {Tool::Claude, Kind::Skill},
                                                   {Tool::Claude, Kind::Memory}, {Tool::Codex, Kind::Hook}};
  const std::array<std::string_view, 3> names{"settings.json", "hooks.json", "SKILL.md"};
  const central::Budget budget{7, central::Unit::Bytes, "r"};
  std::size_t placed = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng);
    CheckTarget t = target(formats[round % formats.size()], roles[round % roles.size()].first,
                           roles[round % roles.size()].second, names[round % names.size()]);
    t.folder = "x";
    if (round % 4 == 0) t.budget = &budget;
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from <= text.size();) {
      const std::size_t nl = text.find('\n', from);
      lines.push_back(std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    for (const Diagnostic& d : validate::check_file(text, t)) {
      ASSERT_LT(d.line, lines.size()) << text << "\n" << d.message;
      ASSERT_LE(d.col, lines[d.line].size()) << text << "\n" << d.message;
      ASSERT_TRUE(utf8::valid(d.message));
      placed += d.line > 0 || d.col > 0;
    }
  }
  // The texts must reach the checks that place findings, not only fail early.
  EXPECT_GT(placed, 500u);
}

}  // namespace
