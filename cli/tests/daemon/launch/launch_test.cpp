/*
 * Checks the command an agent session is started with: program, arguments, environment, typed
 * prompt, session id and hooks. A fixture builds a temporary home with an executable for each
 * agent, and replaces the process runner and the OpenRouter settings with fakes, so a launch
 * depends on the test's own data. Most results are rendered to text and compared, either with a
 * golden file or with a second launch; the others check refusals, the settings written for Claude
 * and the search for programs. The last test covers the shortened command shown to the user.
 */
#include "cli/daemon/launch/launch.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/ids.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using launch::Launch;
using launch::New;
using launch::Resume;
using proto::AgentKind;
using proto::AgentSpec;
using test_support::ScopedEnv;
using test_support::TempHome;

namespace {

// Fixed rather than random, so that rendered text which carries the id is the same on every run.
const proto::SessionId kId = *proto::SessionId::parse("0a1b2c3d-1111-4000-8000-00000000abcd");
// The id is in upper case, on the second line and followed by a word, so a launch has to search
// the output for it instead of taking the output whole.
constexpr const char* kCursorOutput = "Created chat\n3F2504E0-4F89-11D3-9A0C-0305E82C3301 ready\n";
// The path leads into the source tree, so that a rewrite updates the file kept with the sources
// and not a copy in the build folder.
const fs::path kGolden = fs::path(VORO_SOURCE_DIR) / "cli" / "tests" / "launch" / "agent_commands.txt";

// Answers Cursor's chat probe; any other program is a fault of the test.
struct FakeCursor : runner::Runner {
  // Commands are recorded before they are checked, so an unexpected one is counted too.
  std::vector<runner::Command> seen;
  Result<runner::Finished> run(const runner::Command& c) override {
    seen.push_back(c);
    // The arguments must be exactly this one word. Anything else marks the test as failed and also
    // returns an error, so the launch does not carry on with made-up output.
    if (c.args != std::vector<std::string>{"create-chat"}) {
      ADD_FAILURE() << "unexpected run of " << c.program;
      return Error("unexpected");
    }
    runner::Finished f;
    f.code = 0;
    f.out = kCursorOutput;
    return f;
  }
};

// Recognisable stand-ins for the OpenRouter pieces.
struct FakeOpenRouter : launch::OpenRouter {
  Result<runner::Env> claude_env(std::string_view model, std::string_view uuid) const override {
    // The refusal comes first in each method, so one setting makes all three agents that take a
    // model fail in the same way.
    if (refusal) return Error(refusal);
    return runner::Env{{"ANTHROPIC_BASE_URL", "https://openrouter.test/api"},
                       {"ANTHROPIC_MODEL", std::string(model)},
                       {"CLAUDE_CODE_EXTRA_BODY", "{\"session_id\":\"" + std::string(uuid) + "\"}"}};
  }
  Result<std::vector<std::string>> codex_args(std::string_view program, std::string_view model,
                                              std::string_view) const override {
    if (refusal) return Error(refusal);
    return std::vector<std::string>{"-c", "model_provider=voro-openrouter", "-c",
                                    "model_providers.voro-openrouter.auth.command=\"" + std::string(program) + "\"",
                                    "-c", "model_context_window=200000", "-m", std::string(model)};
  }
  Result<std::string> opencode_config(std::string_view model) const override {
    if (refusal) return Error(refusal);
    return "{\"provider\":{\"openrouter\":{\"models\":{\"" + std::string(model) + "\":{}}}}}";
  }
  const char* refusal = nullptr;  // set: every piece fails with it
};

// Turns each line end into a backslash and an "n", which keeps a value on one line; a raw line end
// would split it, and the golden file is read line by line.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string hooks_name(launch::HookStyle h) {
  switch (h) {
    case launch::HookStyle::Claude: return "Claude";
    case launch::HookStyle::Codex: return "Codex";
    case launch::HookStyle::None: return "None";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new style is left out.
  return "?";
}

// One launch as the golden file writes it, the home folder as "{home}".
std::string render(const Launch& l, const fs::path& home) {
  std::ostringstream out;
  out << "program " << l.program << "\n";
  // Brackets keep the spaces at the ends of an argument visible.
  for (const std::string& a : l.args) out << "arg [" << escaped(a) << "]\n";
  // Variables are written in the order the launch gives them, so a change of order alone also
  // shows up as a difference.
  for (const auto& [name, value] : l.env) out << "env " << name << "=" << escaped(value) << "\n";
  out << "command " << escaped(l.command) << "\n";
  out << "typed_prompt " << (l.typed_prompt ? "[" + escaped(*l.typed_prompt) + "]" : "(none)") << "\n";
  out << "agent_session " << l.agent_session.value_or("(none)") << "\n";
  out << "hooks " << hooks_name(l.hooks) << "\n";
  std::string text = out.str();
  const std::string from = home.string();
  // Each round searches from the start again and ends when the path is gone. That needs a path
  // that is not empty and does not occur in "{home}", or the loop would not finish.
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "{home}");
  // Codex's hook trust hashes follow the home folder's path; their own test
  // checks them.
  const std::string hash = "sha256:";
  for (std::size_t at = 0; (at = text.find(hash, at)) != std::string::npos;) {
    // Stepping past the prefix first makes the next search start behind it, so the loop moves on
    // whether or not a hash follows.
    at += hash.size();
    std::size_t end = at;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Only a run of exactly 64 hex digits is replaced; a shorter or longer one stays visible and
    // makes the comparison fail.
    if (end - at == 64) text.replace(at, 64, "{hash}");
  }
  return text;
}

// The golden file's blocks by name ("== <name>" starts one).
std::map<std::string, std::string> golden_blocks() {
  // A file that cannot be opened yields no lines and so an empty map, which then makes every case
  // differ from its expected text.
  std::ifstream in(kGolden);
  std::map<std::string, std::string> blocks;
  std::string line, name;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at the start of the line. For "== claude
    // new" the name is what follows the first three characters, "claude new".
    if (line.rfind("== ", 0) == 0) {
      name = line.substr(3);
      // Naming the entry creates it, so a block without lines still exists.
      blocks[name];
    } else if (!name.empty() && !line.empty()) {
      // Blank lines merely separate blocks and are dropped, as is text before the first heading.
      // The line end that getline removed is put back, because render ends each of its lines with
      // one.
      blocks[name] += line + "\n";
    }
  }
  return blocks;
}

void make_program(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its mode is changed.
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  ::chmod(p.c_str(), 0755);
}

// Holds everything a launch reads. Tests change single parts of it, such as the login PATH, the
// stored key or the refusal, and then go through launch().
class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    for (const char* name : {"claude", "codex", "agy", "opencode", "amp", "cursor-agent", "grok", "muse"}) {
      make_program(home_.path() / "agents" / name);
    }
    // The agents folder stands before /usr/bin, so a real agent installed on the machine does not
    // win over the one made here.
    login_ = {{"HOME", "/home/ana"}, {"PATH", (home_.path() / "agents").string() + ":/usr/bin"}};
    folder_ = home_.path() / "project";
    fs::create_directories(folder_);
    // A short fixed list of tools keeps the golden text from changing whenever the real catalogue
    // grows.
    neighbours_.tools.device = {"voro_device_list", "voro_device_run", "voro_device_tap"};
    neighbours_.tools.browser = {"voro_browser_open"};
    // A plain pointer to a member. The fake is declared before neighbours_, so it is destroyed
    // after it.
    neighbours_.openrouter = &openrouter_;
  }

  void store_coding_key() { home_.write("secrets/openrouter-coding", "sk-or-test"); }

  Result<Launch> launch(const AgentSpec& spec, const launch::LaunchMode& mode) {
    // The fake runner is in force for this one call only; a test that calls agent_command itself
    // has to install its own.
    runner::ScopedRunner use(cursor_);
    return launch::agent_command(spec, kId, mode, folder_, login_, neighbours_);
  }

  // Declared first because the constructor builds the agents and the project folder below it;
  // being first, it is also destroyed last.
  TempHome home_;
  ScopedEnv socket_{"VORO_SOCKET", std::nullopt};
  // Pinned so that the shell of whoever runs the tests does not decide what a Shell session
  // starts.
  ScopedEnv shell_{"SHELL", "/bin/zsh"};
  env::LoginEnv login_;
  fs::path folder_;
  FakeCursor cursor_;
  FakeOpenRouter openrouter_;
  launch::Neighbours neighbours_;
};

struct GoldenCase {
  const char* name;
  AgentSpec spec;
  launch::LaunchMode mode;
};

AgentSpec agent(AgentKind kind, std::vector<std::string> args = {}, std::optional<std::string> model = std::nullopt) {
  return AgentSpec{kind, std::nullopt, std::move(args), std::move(model)};
}

// Carries an argument beside the command, so that the golden text reveals whether a custom launch
// takes arguments in.
AgentSpec custom(std::string command) { return AgentSpec{AgentKind::Custom, std::move(command), {"ignored"}, {}}; }

// Both texts have spaces at their ends, so the golden lines show where a launch trims them and
// where it keeps them.
const New kTask{" fix the login bug ", "  Login fix  "};

TEST_F(LaunchTest, MatchesTheGoldenCommandLines) {
  // The cases with an OpenRouter model need a stored key, or they would be refused before there is
  // a command to compare.
  store_coding_key();
  const GoldenCase cases[] = {
      {"claude new", agent(AgentKind::Claude, {"--model", "opus"}), kTask},
      {"claude new with a system prompt and a blank task",
       agent(AgentKind::Claude, {"--append-system-prompt", "Be brief.", "--verbose"}), New{"  ", "  "}},
      {"claude resume", agent(AgentKind::Claude), Resume{"5b0c0f3e-aaaa-4bbb-8ccc-123456789012"}},
      {"claude resume without an id", agent(AgentKind::Claude), Resume{}},
      {"claude new with openrouter", agent(AgentKind::Claude, {}, "z-ai/glm-4.6"), New{"hi", std::nullopt}},
      {"codex new", agent(AgentKind::Codex, {"-c", "model_reasoning_effort=high", "--full-auto"}), kTask},
      {"codex resume", agent(AgentKind::Codex, {"--full-auto"}), Resume{"019a-codex-thread"}},
      {"codex resume without an id", agent(AgentKind::Codex), Resume{}},
      {"codex new with openrouter", agent(AgentKind::Codex, {}, "qwen/qwen3-coder"), New{"hi", std::nullopt}},
      {"antigravity new", agent(AgentKind::Antigravity, {"--yolo"}), kTask},
      {"antigravity resume", agent(AgentKind::Antigravity), Resume{"anything"}},
      {"opencode new", agent(AgentKind::OpenCode), kTask},
      {"opencode resume", agent(AgentKind::OpenCode), Resume{}},
      {"opencode new with openrouter", agent(AgentKind::OpenCode, {"--log-level", "INFO"}, "moonshotai/kimi-k2"),
       kTask},
      {"amp new", agent(AgentKind::Amp, {"--dangerously-allow-all"}), kTask},
      {"amp resume", agent(AgentKind::Amp), Resume{"T-1"}},
      {"shell new", agent(AgentKind::Shell, {"ignored"}), kTask},
      {"shell resume", agent(AgentKind::Shell), Resume{}},
      {"custom new", custom("npm run dev"), kTask},
      {"custom resume", custom("echo 'it''s'; ls"), Resume{}},
      {"cursor new", agent(AgentKind::Cursor, {"--model", "gpt-5"}), kTask},
      {"cursor resume", agent(AgentKind::Cursor), Resume{"6f1d2c3b-0000-4000-8000-00000000cafe"}},
      {"cursor resume without an id", agent(AgentKind::Cursor), Resume{}},
      {"grok new", agent(AgentKind::Grok), kTask},
      {"grok resume", agent(AgentKind::Grok, {"--fast"}), Resume{"grok-77"}},
      {"grok resume without an id", agent(AgentKind::Grok), Resume{}},
      {"muse new", agent(AgentKind::Muse, {"--plan"}), kTask},
      {"muse resume", agent(AgentKind::Muse), Resume{"m-1"}},
  };
  std::map<std::string, std::string> golden = golden_blocks();
  std::string rewritten;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Launch> got = launch(c.spec, c.mode);
    // A refused launch ends the test here, before the rewrite at the end, so the golden file is
    // never replaced by an incomplete set.
    ASSERT_TRUE(got) << got.error().text();
    std::string text = render(*got, home_.path());
    // Same form as golden_blocks reads: heading, lines, blank line. All cases are gathered even
    // when some differ.
    rewritten += "== " + std::string(c.name) + "\n" + text + "\n";
    // A case whose name is not in the file compares with an empty string, so a new case fails and
    // prints its whole text until the file is rewritten.
    EXPECT_EQ(golden[c.name], text);
  }
  // VORO_UPDATE_GOLDEN=1 rewrites the file; review its diff before committing.
  if (const char* update = std::getenv("VORO_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(kGolden) << rewritten;
  }
}

TEST_F(LaunchTest, AsksCursorForAChatInTheSessionFolderWithTheLoginEnvironment) {
  ASSERT_TRUE(launch(agent(AgentKind::Cursor), New{}));
  ASSERT_EQ(cursor_.seen.size(), 1u);
  const runner::Command& probe = cursor_.seen[0];
  EXPECT_EQ(probe.program, (home_.path() / "agents" / "cursor-agent").string());
  EXPECT_EQ(probe.cwd, folder_);
  // Compared as a whole, so a variable added from the daemon's own environment would fail this as
  // much as a missing one.
  EXPECT_EQ(probe.env, runner::Env(login_.begin(), login_.end()));
  EXPECT_EQ(probe.timeout, std::chrono::seconds(10));
  EXPECT_EQ(probe.poll_every, std::chrono::milliseconds(50));
  // Resumed sessions already have their chat.
  ASSERT_TRUE(launch(agent(AgentKind::Cursor), Resume{"c"}));
  ASSERT_TRUE(launch(agent(AgentKind::Cursor), Resume{}));
  // Still the one probe from the first launch: neither resume asks for a chat, not even the one
  // without an id.
  EXPECT_EQ(cursor_.seen.size(), 1u);
}

TEST_F(LaunchTest, AnOpenRouterModelCountsOnlyForClaudeCodexAndOpenCode) {
  // No key is stored: a model that counted would fail the launch.
  for (std::size_t i = 0; i < proto::enum_count<AgentKind>; ++i) {
    const auto kind = static_cast<AgentKind>(i);
    SCOPED_TRACE(proto::enum_name(kind));
    // Custom is refused without a command, so it gets one.
    AgentSpec plain = kind == AgentKind::Custom ? custom("make") : agent(kind);
    Result<Launch> without = launch(plain, kTask);
    ASSERT_TRUE(without) << without.error().text();
    // A model of nothing but blanks counts as none for every kind. Claude, Codex and OpenCode get
    // just this one, as a real id would make them ask for the missing key; the other kinds are
    // also tried with a real id.
    std::vector<std::string> models{" \t "};
    bool takes = kind == AgentKind::Claude || kind == AgentKind::Codex || kind == AgentKind::OpenCode;
    if (!takes) models.push_back("z-ai/glm-4.6");
    for (const std::string& model : models) {
      AgentSpec with = plain;
      with.openrouter_model = model;
      Result<Launch> got = launch(with, kTask);
      ASSERT_TRUE(got) << got.error().text();
      // Equal renderings show that the model left no trace in the arguments, the environment or
      // the prompt.
      EXPECT_EQ(render(*got, home_.path()), render(*without, home_.path()));
    }
  }
}

TEST_F(LaunchTest, RefusesWhatCannotStart) {
  static constexpr const char* kBadModel =
      "An OpenRouter model id cannot start with \u201c-\u201d or hold a control character.";
  static constexpr const char* kRefused = "the settings cannot be read";
  struct Case {
    const char* name;
    AgentSpec spec;
    bool key_stored;
    std::string error;
  };
  // Each row compares the whole message. The rows with a bad model id have a key stored, so the
  // missing key cannot be the reason they are refused.
  const Case cases[] = {
      {"program missing", agent(AgentKind::Grok), false,
       "`grok` was not found in the PATH. Install Grok Build or adjust your shell's PATH."},
      {"custom without a command", AgentSpec{AgentKind::Custom, std::nullopt, {}, {}}, false,
       "informe o comando a executar"},
      {"custom with a blank command", custom(" \n "), false, "informe o comando a executar"},
      {"openrouter key missing", agent(AgentKind::Codex, {}, "qwen/qwen3-coder"), false,
       "Your OpenRouter key for coding is missing: paste it in Settings › Code with OpenRouter."},
      {"model id taken for an option", agent(AgentKind::Codex, {}, "--config=x"), true, kBadModel},
      {"model id with a line end", agent(AgentKind::Claude, {}, "qwen/q\n"), true, kBadModel},
      {"settings refused for claude", agent(AgentKind::Claude, {}, "qwen/q"), true, kRefused},
      {"settings refused for codex", agent(AgentKind::Codex, {}, "qwen/q"), true, kRefused},
      {"settings refused for opencode", agent(AgentKind::OpenCode, {}, "qwen/q"), true, kRefused},
  };
  // The fixture made this program for every test, so the first row has to take it away.
  fs::remove(home_.path() / "agents" / "grok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every row without a key, or one stored by an earlier row would hide the error about
    // the missing key.
    fs::remove_all(home_.path() / "secrets");
    if (c.key_stored) store_coding_key();
    // The comparison is by content, as c.error is a string. Other rows reset the pointer to null,
    // so the fake answers normally there.
    openrouter_.refusal = c.error == kRefused ? kRefused : nullptr;
    Result<Launch> got = launch(c.spec, kTask);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST_F(LaunchTest, AnEmptyKeyFileOrALinkIsNoKey) {
  AgentSpec spec = agent(AgentKind::Claude, {}, "z-ai/glm-4.6");
  home_.write("secrets/openrouter-coding", "");
  EXPECT_FALSE(launch(spec, kTask));
  // Creating a link fails where a file already exists, so the empty key file has to go first.
  fs::remove(home_.path() / "secrets/openrouter-coding");
  home_.write("elsewhere", "sk-or-test");
  // The link leads to a file with a usable key, which leaves the link itself as the only ground
  // for refusing.
  fs::create_symlink(home_.path() / "elsewhere", home_.path() / "secrets/openrouter-coding");
  EXPECT_FALSE(launch(spec, kTask));
}

TEST_F(LaunchTest, FailsWhenClaudesSettingsCannotBeWritten) {
  // A folder with something in it stands where the settings file belongs, so the file can be
  // neither opened for writing nor moved into place.
  fs::create_directories(home_.path() / "claude-settings.json" / "in-the-way");
  Result<Launch> got = launch(agent(AgentKind::Claude), kTask);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("claude-settings.json"), std::string::npos) << got.error().text();
}

// What a launch takes when no feature names its tools: every browser tool
// stands pre-allowed after voro's own, in the catalogue's order.
TEST_F(LaunchTest, ClaudeMayUseEveryBrowserToolByDefault) {
  // Built fresh instead of using neighbours_, whose short tool lists would replace the defaults
  // this test is about.
  launch::Neighbours defaults;
  defaults.openrouter = &openrouter_;
  runner::ScopedRunner use(cursor_);
  Result<Launch> got = launch::agent_command(agent(AgentKind::Claude), kId, kTask, folder_, login_, defaults);
  ASSERT_TRUE(got) << got.error().text();
  // The launch writes this file as a side effect, so it can be read only after the call has
  // succeeded.
  std::ifstream in(home_.path() / "claude-settings.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json allow = nlohmann::json::parse(text.str())["permissions"]["allow"];
  std::vector<std::string> browser;
  for (const auto& name : allow) {
    // Names of other tools are passed over while the order is kept, so the comparison below also
    // checks the order.
    if (name.get<std::string>().starts_with("mcp__voro__voro_browser_")) browser.push_back(name);
  }
  const std::vector<std::string> want = {
      "mcp__voro__voro_browser_open",    "mcp__voro__voro_browser_snapshot", "mcp__voro__voro_browser_click",
      "mcp__voro__voro_browser_fill",    "mcp__voro__voro_browser_press",    "mcp__voro__voro_browser_wait",
      "mcp__voro__voro_browser_screenshot", "mcp__voro__voro_browser_eval",  "mcp__voro__voro_browser_errors",
      "mcp__voro__voro_browser_console", "mcp__voro__voro_browser_network",  "mcp__voro__voro_browser_inspect",
      "mcp__voro__voro_browser_emulate", "mcp__voro__voro_browser_matrix",   "mcp__voro__voro_browser_mock",
      "mcp__voro__voro_browser_handoff"};
  EXPECT_EQ(browser, want);
  // Guards the next line, since back() needs an array that is not empty.
  ASSERT_GE(allow.size(), want.size());
  EXPECT_EQ(allow.back(), "mcp__voro__voro_browser_handoff");
}

TEST_F(LaunchTest, WithoutASearchPathOnlyTheStableLinkFolderIsOnPath) {
  login_.erase("PATH");
  Result<Launch> got = launch(agent(AgentKind::Shell), kTask);
  ASSERT_TRUE(got);
  // The folder must stand alone: a leading or trailing colon would add an empty entry, which Unix
  // shells read as the working folder.
  EXPECT_EQ(got->env.back(), runner::Env::value_type("PATH", (home_.path() / "bin").string()));
  // Nor is a program found in the daemon's working folder.
  make_program(home_.path() / "claude");
  fs::path before = fs::current_path();
  fs::current_path(home_.path());
  Result<Launch> claude = launch(agent(AgentKind::Claude), kTask);
  // Restored before the assertion, because a failed one returns at once and would leave the whole
  // process inside a temporary folder about to be deleted.
  fs::current_path(before);
  ASSERT_FALSE(claude);
}

TEST(LaunchShownCommand, LeavesOutInjectedConfiguration) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string shown;
  };
  // An injected option goes together with its value: of the seven arguments in "claude files" only
  // "go" is left. When such an option comes last, with no value after it, it is dropped alone.
  // Quoting closes the quotes around an apostrophe, so it's becomes 'it'\''s', and an empty
  // argument stays visible as ''.
  const Case cases[] = {
      {"file name only", "/usr/local/bin/claude", {"--model", "opus"}, "claude --model opus"},
      {"program without folder", "claude", {}, "claude"},
      {"quoted", "/bin/codex", {"fix it", "it's", ""}, "codex 'fix it' 'it'\\''s' ''"},
      {"claude files", "/bin/claude",
       {"--settings", "/h/claude-settings.json", "--mcp-config", "/h/mcp.json", "--append-system-prompt", "x", "go"},
       "claude go"},
      {"system prompt as last argument", "/bin/claude", {"--append-system-prompt"}, "claude"},
      {"codex settings", "/bin/codex",
       {"-c", "notify=[\"v\"]", "-c", "tui.notifications=true", "-c", "mcp_servers.voro.args=[\"mcp\"]", "-c",
        "model_provider=x", "-c", "model_context_window=1", "-c", "model_reasoning_effort=low", "-c", "other=1"},
       "codex -c model_reasoning_effort=low other=1"},
      {"a trailing -c", "/bin/codex", {"exec", "-c"}, "codex exec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::shown_command(c.program, c.args), c.shown);
  }
}

}  // namespace
