// Checks the settings an agent is launched with: JSON files for Claude, `-c` arguments for Codex
// and one JSON text for OpenCode, along with the shell and TOML quoting they need. The Claude
// files are written under a temporary home and compared with golden fixtures, in which `{home}`
// stands for that folder. The Codex arguments are parsed back as TOML and searched, so those
// checks rest on what a TOML reader sees and not on the exact text.
#define TOML_HEADER_ONLY 1
// With exceptions off, toml::parse returns a result that holds either a table or an error, which
// codex_tables tests before it takes the table. These macros have an effect only when they come
// before the include.
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "cli/daemon/launch/launch_inject.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using launch::Json;
using test_support::TempDir;
using test_support::TempHome;

namespace {

const proto::SessionId kId = *proto::SessionId::parse("0a1b2c3d-1111-4000-8000-00000000abcd");
const fs::path kFixtures = fs::path(VORO_SOURCE_DIR) / "cli" / "tests" / "launch";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The fixture `name` with "{home}" standing for the home folder; with
// VORO_UPDATE_GOLDEN=1 the fixture is first rewritten from `actual`.
std::string fixture(const std::string& name, const std::string& actual, const fs::path& home) {
  std::string home_text = home.string();
  // With the update on, the compare that follows is made with the text just written, so it says
  // nothing about a change. The fixtures lie in the source tree, where the change can be seen.
  if (const char* update = std::getenv("VORO_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::string text = actual;
    // Searches from the start after each replacement, so it ends because `{home}` does not contain
    // the home path; with an empty path it would not end.
    for (std::size_t at; (at = text.find(home_text)) != std::string::npos;) text.replace(at, home_text.size(), "{home}");
    std::ofstream(kFixtures / name, std::ios::binary) << text;
  }
  std::string text = read(kFixtures / name);
  for (std::size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home_text);
  return text;
}

// Asked anew on each call, as the path lies under VORO_HOME; call it after the test has set its
// home.
std::string program() { return paths::stable_bin().string(); }

const launch::ToolNames kTools{{"voro_device_list", "voro_device_run", "voro_device_tap"}, {"voro_browser_open"}};

TEST(LaunchInject, WritesTheGoldenFiles) {
  TempHome home;
  // Without a provider the file is shared and lies in the home folder; with one, as below, it goes
  // into the session's own folder and the shared file keeps its path to itself.
  Result<fs::path> shared = launch::write_claude_settings(program(), kTools, nullptr, kId);
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(*shared, home.path() / "claude-settings.json");
  EXPECT_EQ(read(*shared), fixture("claude-settings.json", read(*shared), home.path()));

  launch::ClaudeProvider provider{launch::api_key_helper(program()),
                                  {{"ANTHROPIC_BASE_URL", "https://openrouter.test/api"}, {"ANTHROPIC_API_KEY", ""}}};
  Result<fs::path> own = launch::write_claude_settings(program(), kTools, &provider, kId);
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(*own, home.path() / "sessions" / kId.text() / "claude-settings.json");
  EXPECT_EQ(read(*own), fixture("claude-settings-openrouter.json", read(*own), home.path()));

  Result<fs::path> servers = launch::write_mcp_config(program());
  ASSERT_TRUE(servers) << servers.error().text();
  EXPECT_EQ(*servers, home.path() / "mcp.json");
  EXPECT_EQ(read(*servers), fixture("mcp.json", read(*servers), home.path()));
}

TEST(LaunchInject, LeavesAnUnchangedFileAlone) {
  TempHome home;
  fs::path file = home.path() / "mcp.json";
  ASSERT_TRUE(launch::write_mcp_config(program()));
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, old_time);
  ASSERT_TRUE(launch::write_mcp_config(program()));
  EXPECT_EQ(fs::last_write_time(file), old_time);
  ASSERT_TRUE(launch::write_mcp_config("/elsewhere/voro"));
  EXPECT_NE(fs::last_write_time(file), old_time);
  EXPECT_NE(read(file).find("/elsewhere/voro"), std::string::npos);
}

TEST(LaunchInject, WritesIndentedJsonWithoutAFinalLineBreak) {
  TempDir dir;
  // `b` stands before `a` to show that keys keep their order; empty containers stay on one line
  // and `é` is not escaped.
  Json value = Json::parse(R"({"b":[],"a":{},"c":[1,{"d":"é"}]})");
  fs::path file = dir.path() / "new" / "folder" / "x.json";
  ASSERT_TRUE(launch::write_json_if_changed(file, value));
  EXPECT_EQ(read(file), "{\n  \"b\": [],\n  \"a\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"é\"\n    }\n  ]\n}");
  // A file that cannot be read as it is gets replaced.
  ASSERT_TRUE(launch::write_json_if_changed(file, Json::array()));
  EXPECT_EQ(read(file), "[]");
}

TEST(LaunchInject, QuotesAProgramPathWithSpacesAndQuotes) {
  TempDir dir;
  test_support::ScopedEnv home("VORO_HOME", (dir.path() / "my \"home\" it's").string());
  std::string p = program();
  Json settings = launch::claude_settings(p, {});
  // In the shell form an apostrophe closes the quotes, is escaped and opens them again, while
  // double quotes need nothing. In the TOML form below it is the other way round: double quotes
  // get a backslash and the apostrophe none.
  std::string quoted = "'" + dir.path().string() + "/my \"home\" it'\\''s/bin/voro'";
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], quoted + " hook claude");
  EXPECT_EQ(launch::api_key_helper(p), quoted + " secret print openrouter-coding");
  std::vector<std::string> codex = launch::codex_settings(p, {});
  std::string toml = "\"" + dir.path().string() + "/my \\\"home\\\" it's/bin/voro\"";
  // Arguments go in pairs, so the odd places hold the settings that follow a `-c`. A setting put
  // in front of these moves the numbers 1 and 5.
  EXPECT_EQ(codex[1], "notify=[" + toml + ",\"hook\",\"codex\"]");
  EXPECT_EQ(codex[5], "mcp_servers.voro.command=" + toml);
}

TEST(LaunchInject, ShellQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-word_1./:=@%+,", "plain-word_1./:=@%+,"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"two words", "'two words'"},
      {"$HOME", "'$HOME'"},
      {"é", "'é'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(launch::shell_quote(in), out) << in;
}

TEST(LaunchInject, TomlString) {
  EXPECT_EQ(launch::toml_string(R"(C:\dir "x")"), R"("C:\\dir \"x\"")");
  EXPECT_EQ(launch::toml_string(""), R"("")");
}

TEST(LaunchInject, MergesThePlanInstruction) {
  const std::string plan(launch::plan_instruction());
  // Fixes the length, so an edit that makes the instruction longer or shorter has to be made here
  // too.
  EXPECT_EQ(plan.size(), 465u);
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args in;
    Args out;
  };
  // Where the flag has a value, the plan is joined to the first one after a blank line, and a
  // second flag keeps its own value. A flag at the very end has no value to join to, so it stays
  // and a new flag with the plan follows it.
  const Case cases[] = {
      {"none", {}, {"--append-system-prompt", plan}},
      {"after other arguments", {"--model", "opus"}, {"--model", "opus", "--append-system-prompt", plan}},
      {"merged into the first", {"--append-system-prompt", "Be brief.", "--append-system-prompt", "x"},
       {"--append-system-prompt", "Be brief.\n\n" + plan, "--append-system-prompt", "x"}},
      {"a flag without value counts as absent",
       {"-v", "--append-system-prompt"},
       {"-v", "--append-system-prompt", "--append-system-prompt", plan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::add_plan_prompt(c.in), c.out);
  }
}

TEST(LaunchInject, OpenCodeConfiguration) {
  const std::string base = R"({"mcp":{"voro":{"type":"local","command":["/h/bin/voro","mcp"],"enabled":true}})";
  EXPECT_EQ(launch::opencode_config("/h/bin/voro", std::nullopt), base + "}");
  EXPECT_EQ(launch::opencode_config("/h/bin/voro", R"({"provider":{"openrouter":{}},"x":1})"),
            base + R"(,"provider":{"openrouter":{}}})");
  for (const char* unusable : {"not json", "[1]", R"({"other":1})", ""}) {
    // A given text that is no JSON object or has no provider gives `null`, unlike no text at all,
    // which leaves the key out.
    EXPECT_EQ(launch::opencode_config("/h/bin/voro", unusable), base + R"(,"provider":null})") << unusable;
  }
}

}  // namespace

namespace {

// The settings given with "-c", each read back as the TOML Codex reads it.
std::vector<toml::table> codex_tables(const std::vector<std::string>& args) {
  std::vector<toml::table> out;
  // Takes two arguments a step. A text that does not parse adds no table, and an odd last argument
  // is not looked at; the caller notices both by comparing the number of tables with that of the
  // arguments.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    EXPECT_EQ(args[i], "-c");
    toml::parse_result parsed = toml::parse(args[i + 1]);
    EXPECT_TRUE(parsed) << args[i + 1];
    if (parsed) out.push_back(std::move(parsed).table());
  }
  return out;
}

// Returns the first match, pointing into `tables`, which must outlive it; a setting that is there
// but is no table also gives null. Settings from separate arguments are not merged.
const toml::table* find_setting(const std::vector<toml::table>& tables, std::string_view path) {
  for (const toml::table& t : tables) {
    if (const toml::node* n = t.at_path(path).node()) return n->as_table();
  }
  return nullptr;
}

}  // namespace

// The expected hashes are fixed values, so a change in what codex_hook_hash puts into the hash
// shows here. The test of the whole settings cannot show it, as it calls the same function for its
// expected value.
TEST(LaunchInject, CodexHookHashesAreTheOnesCodexRecordsWhenTheUserTrustsTheHooks) {
  // Written by Codex 0.177.3 itself into config.toml when its hook review
  // screen was told to trust these hooks.
  const std::string command = "'/opt/my voro/bin/voro' hook codex";
  EXPECT_EQ(launch::codex_hook_hash("pre_tool_use", "*", command, 10),
            "sha256:5d324e4f4e45fb19773271652449ca4807a1c706eeac4e133870be792ee041c9");
  EXPECT_EQ(launch::codex_hook_hash("stop", std::nullopt, command, 10),
            "sha256:0f5be3f1944fdcc683359454b832454233cd6db2afb9f86ac88597c0fcd1dddd");
}

TEST(LaunchInject, CodexGetsTheToolServersEnvironmentAndTrustedHooksAsValidToml) {
  TempDir dir;
  test_support::ScopedEnv home("VORO_HOME", (dir.path() / "my \"home\" it's").string());
  const std::string p = program();
  // Values a shell or TOML would take apart if they were not quoted.
  const runner::Env env = {{"VORO_SESSION_ID", "0a1b2c3d-1111-4000-8000-00000000abcd"},
                           {"VORO_SOCKET", "/tmp/a b/\"q\"/back\\slash/voro.sock"},
                           {"VORO_HOME", "/home/u/it's \\ \"here\"\n"}};
  const std::vector<std::string> args = launch::codex_settings(p, env);
  const std::vector<toml::table> tables = codex_tables(args);
  ASSERT_EQ(tables.size() * 2, args.size());

  const toml::table* server_env = find_setting(tables, "mcp_servers.voro.env");
  ASSERT_TRUE(server_env);
  EXPECT_EQ(server_env->size(), env.size());
  for (const auto& [name, value] : env) {
    EXPECT_EQ(server_env->at_path(name).value<std::string>(), value) << name;
  }

  const std::string command = launch::shell_quote(p) + " hook codex";
  const toml::table* state = find_setting(tables, "hooks.state");
  ASSERT_TRUE(state);
  const std::pair<const char*, const char*> events[] = {{"SessionStart", "session_start"},
                                                         {"UserPromptSubmit", "user_prompt_submit"},
                                                         {"PreToolUse", "pre_tool_use"},
                                                         {"PostToolUse", "post_tool_use"},
                                                         {"Stop", "stop"}};
  for (const auto& [event, snake] : events) {
    SCOPED_TRACE(event);
    const toml::table* hooks = nullptr;
    // `hooks` can be in several tables, as each argument is parsed into its own, and find_setting
    // would stop at the first; this looks for the one that holds the event.
    for (const toml::table& t : tables) {
      if (t.at_path(std::string("hooks.") + event).is_array()) hooks = t.at_path("hooks").as_table();
    }
    ASSERT_TRUE(hooks);
    const toml::array& groups = *hooks->at_path(event).as_array();
    ASSERT_EQ(groups.size(), 1u);
    const toml::table& group = *groups[0].as_table();
    std::optional<std::string> matcher = group["matcher"].value<std::string>();
    // Of the five names two contain `ToolUse`; those have a matcher, and for the other three its
    // absence goes into the hash below.
    EXPECT_EQ(matcher.has_value(), std::string_view(event).find("ToolUse") != std::string_view::npos);
    const toml::table& hook = *group["hooks"].as_array()->at(0).as_table();
    EXPECT_EQ(hook["type"].value<std::string>(), "command");
    EXPECT_EQ(hook["command"].value<std::string>(), command);
    EXPECT_EQ(hook["timeout"].value<int>(), 10);
    // Without its trust Codex would not run the hook and would ask the user
    // to review it before the session starts.
    const std::string key = std::string("/<session-flags>/config.toml:") + snake + ":0:0";
    // Looked up as one whole key: at_path would split it at the dot in `config.toml`.
    const toml::table* trust = (*state)[key].as_table();
    ASSERT_TRUE(trust) << key;
    EXPECT_EQ((*trust)["trusted_hash"].value<std::string>(),
              launch::codex_hook_hash(snake, matcher, command, 10));
  }
  // Without an environment to pass on, no table is given.
  for (const std::string& arg : launch::codex_settings(p, {})) EXPECT_EQ(arg.find("mcp_servers.voro.env"), std::string::npos);
}
