// Agent sessions on an OpenRouter model, started by a real daemon: a fake
// `codex` and a fake `claude` on the login PATH print what they were given,
// and the settings of settings.json reach them or refuse the session.
#define TOML_HEADER_ONLY 1
// With exceptions off, toml::parse returns a result that tests false on bad input instead of
// throwing, which the Codex test relies on. These settings must come before the header is
// included.
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/vault/store.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

using test_support::kPatience;
const std::string kKey = "sk-or-v1-test0123456789";
// The message names the entry by its index and the field inside it; the refused start and the
// refused restart are both compared with this same text.
const std::string kRefusal =
    "The OpenRouter settings in settings.json cannot be read: openrouter.models[0].context must be a whole number "
    "of 0 or more. Fix them in Settings \u203a Code with OpenRouter.";

// The lines "ARG[<argument>]" a fake agent printed, in order, once it printed "END".
std::vector<std::string> printed_args(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    std::size_t open = line.find("ARG[");
    // The last bracket on the line closes the argument, so brackets inside it survive. For
    // "ARG[-m]" the opening is at 0 and the closing at 6, so two characters are taken from
    // position 4, "-m". An empty argument, "ARG[]", is kept as an empty string.
    std::size_t close = line.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      out.push_back(line.substr(open + 4, close - open - 4));
    }
  }
  return out;
}

// Runs a real daemon against temporary folders. A test writes its settings and its agent first and
// then calls create, which starts the daemon on first use; screen waits for the agent's last line
// before anything printed is read.
class OpenRouterLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(bin_);
    // Stored for every test, so that a refusal seen here comes from the settings and not from a
    // missing key.
    ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "openrouter-coding", kKey));
  }
  void TearDown() override {
    // The daemon goes first and the sessions it leaves behind are ended next, while the temporary
    // folders they use still exist.
    daemon_.reset();
    holder::end_orphans();
  }

  void install(const std::string& name, const std::string& body) {
    // END comes after everything the body prints, so seeing it means the output is complete. The
    // read then keeps the agent running until a line is typed.
    std::ofstream(bin_ / name, std::ios::binary) << "#!/bin/sh\n" << body << "echo END\nread line\n";
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  void settings(const std::string& text) { home_.write("settings.json", text); }

  Result<proto::SessionId> create(proto::AgentKind kind, const std::string& model) {
    // Started once per test and kept, so a second create talks to the same daemon.
    if (!daemon_) daemon_.emplace(VORO_BINARY);
    proto::CreateRequest request;
    request.agent.kind = kind;
    request.agent.openrouter_model = model;
    request.cwd = work_.path();
    // Wide enough that a long argument is not wrapped: printed_args works line by line and would
    // lose one spread over two. The rows leave room for all the lines at once.
    request.cols = 300;
    request.rows = 60;
    return daemon_->create(request);
  }

  // The screen once the agent printed everything it was given.
  std::string screen(const proto::SessionId& id) {
    // An expectation rather than an assertion, as the latter cannot be used in a function that
    // returns a value; on failure the caller still gets the screen as it stands.
    EXPECT_TRUE(daemon_->screen_shows(id, "END", kPatience)) << daemon_->capture(id);
    return daemon_->capture(id);
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-or-home"};
  test_support::TempDir work_{"voro-or-work"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  // Built from user_home_, so it must stay declared after it.
  fs::path bin_ = user_home_.path() / ".local" / "bin";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(OpenRouterLive, CodexGetsTheProviderAsTomlAndTheSortAsTheModelVariant) {
  // The sort does not travel as a setting of its own: "throughput" is expected as the ending
  // ":nitro" on the model id.
  settings(R"({"language":"en","openrouter":{"routing":{"sort":"throughput","zdr":true}}})");
  // The fake also runs the key command it was given, as Codex does.
  install("codex",
          "for a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\"; done\n"
          "\"$VORO_BIN\" secret print openrouter-coding > '" + (work_.path() / "key").string() + "'\n");
  Result<proto::SessionId> id = create(proto::AgentKind::Codex, "some/model");
  ASSERT_TRUE(id) << id.error().text();
  const std::vector<std::string> args = printed_args(screen(*id));

  std::vector<std::string> provider_entries;
  std::optional<std::string> model;
  // Looks at each argument together with its successor, so it stops one short of the end; with
  // fewer than two arguments it does not run.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-m") model = args[i + 1];
    if (args[i] != "-c") continue;
    // Every -c value has to be a complete piece of TOML by itself, with its strings quoted.
    toml::parse_result parsed = toml::parse(args[i + 1]);
    EXPECT_TRUE(parsed) << args[i + 1];
    // The prefix matches both "model_provider" and the longer "model_providers." keys, and leaves
    // out other settings such as the context window.
    if (args[i + 1].rfind("model_provider", 0) == 0) provider_entries.push_back(args[i + 1]);
  }
  ASSERT_EQ(provider_entries.size(), 6u) << ::testing::PrintToString(args);
  EXPECT_EQ(provider_entries[0], "model_provider=\"voro-openrouter\"");
  // The header carries this session's own id, so it can be checked only once create has returned
  // it.
  EXPECT_NE(provider_entries[5].find("\"x-session-id\"=\"" + id->text() + "\""), std::string::npos);
  EXPECT_EQ(model, "some/model:nitro");
  ASSERT_TRUE(wait_until([&] { return work_.read("key") == kKey; }, kPatience))
      << work_.read("key");
  // The agent sent the key to a file, so finding it on the screen would mean that it was passed in
  // the arguments.
  EXPECT_EQ(daemon_->capture(*id).find(kKey), std::string::npos);
}

TEST_F(OpenRouterLive, ClaudeCodeGetsTheVariablesOfTheModelEntry) {
  // Sets one option of each sort: limits and an avoided provider on the model entry, and a data
  // rule that applies to routing in general.
  settings(R"({"openrouter":{"models":[{"id":"z-ai/glm-4.6","context":200000,"max_output":64000,"avoid":["x"]}],
                             "routing":{"deny_data_collection":true}}})");
  // Only the variables that point Claude Code somewhere: the test's own
  // environment may hold others of the same families.
  install("claude",
          "for v in ANTHROPIC_BASE_URL ANTHROPIC_API_KEY ANTHROPIC_AUTH_TOKEN ANTHROPIC_MODEL "
          "ANTHROPIC_DEFAULT_FABLE_MODEL ANTHROPIC_DEFAULT_OPUS_MODEL ANTHROPIC_DEFAULT_SONNET_MODEL "
          "ANTHROPIC_DEFAULT_HAIKU_MODEL CLAUDE_CODE_SUBAGENT_MODEL CLAUDE_CODE_EXTRA_BODY "
          "CLAUDE_CODE_MAX_CONTEXT_TOKENS CLAUDE_CODE_MAX_OUTPUT_TOKENS CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS; do\n"
          "  eval \"x=\\${$v-UNSET}\"; printf 'ARG[%s=%s]\\n' \"$v\" \"$x\"\n"
          "done\n");
  Result<proto::SessionId> id = create(proto::AgentKind::Claude, "z-ai/glm-4.6");
  ASSERT_TRUE(id) << id.error().text();
  const std::vector<std::string> env = printed_args(screen(*id));
  // The order is that of the script's loop. The script prints UNSET for a variable that does not
  // exist, so the two empty credentials are set and empty, not missing. The context of 200000
  // arrives unchanged, while a max_output of 64000 is expected as 32000. The avoid list becomes
  // "ignore", and deny_data_collection becomes "deny" in the body.
  const std::vector<std::string> expected{
      "ANTHROPIC_BASE_URL=https://openrouter.ai/api",
      "ANTHROPIC_API_KEY=",
      "ANTHROPIC_AUTH_TOKEN=",
      "ANTHROPIC_MODEL=z-ai/glm-4.6",
      "ANTHROPIC_DEFAULT_FABLE_MODEL=z-ai/glm-4.6",
      "ANTHROPIC_DEFAULT_OPUS_MODEL=z-ai/glm-4.6",
      "ANTHROPIC_DEFAULT_SONNET_MODEL=z-ai/glm-4.6",
      "ANTHROPIC_DEFAULT_HAIKU_MODEL=z-ai/glm-4.6",
      "CLAUDE_CODE_SUBAGENT_MODEL=z-ai/glm-4.6",
      R"(CLAUDE_CODE_EXTRA_BODY={"provider":{"ignore":["x"],"data_collection":"deny"},"session_id":")" + id->text() +
          "\"}",
      "CLAUDE_CODE_MAX_CONTEXT_TOKENS=200000",
      "CLAUDE_CODE_MAX_OUTPUT_TOKENS=32000",
      "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS=1",
  };
  EXPECT_EQ(env, expected);
}

TEST_F(OpenRouterLive, AMalformedModelEntryRefusesTheSessionAndTheRestart) {
  // With an empty body the agent just prints END and waits for a line.
  install("codex", "");
  // The context of 1.5 is a number but not a whole one, which is what the refusal complains about.
  settings(R"({"openrouter":{"models":[{"id":"some/model","context":1.5}]}})");
  Result<proto::SessionId> refused = create(proto::AgentKind::Codex, "some/model");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kRefusal);
  EXPECT_NE(daemon_->launcher().log().find("OpenRouter session refused"), std::string::npos);
  // A refused start must not leave a session behind in the list.
  EXPECT_TRUE(daemon_->list().empty());

  // Read again at the next start: a session started on good settings is
  // refused a restart once they break.
  settings(R"({"openrouter":{}})");
  Result<proto::SessionId> id = create(proto::AgentKind::Codex, "some/model");
  ASSERT_TRUE(id) << id.error().text();
  screen(*id);
  // Any line satisfies the script's read, after which it ends; the wait makes sure the daemon has
  // noticed before the restart is asked for.
  daemon_->type(*id, "bye");
  ASSERT_TRUE(wait_until([&] {
    auto info = daemon_->info(*id);
    return info && info->status == proto::Status::Exited;
  }, kPatience));
  settings(R"({"openrouter":{"models":[{"id":"some/model","context":1.5}]}})");
  // A restart that starts is not answered; the list after it always is.
  client::Connection& conn = daemon_->connection();
  ASSERT_TRUE(conn.send(proto::ClientMsg::Restart{*id}));
  // Serves as an end mark: the loop below stops at this answer, and an error sent for the restart
  // is expected to arrive ahead of it.
  ASSERT_TRUE(conn.send(proto::ClientMsg::ListSessions{}));
  std::optional<std::string> error;
  for (;;) {
    Result<std::optional<proto::ServerMsg>> frame = conn.read();
    // Covers both a failed read and an orderly close, either of which would otherwise leave
    // nothing to read through.
    ASSERT_TRUE(frame && *frame) << "the daemon closed the connection";
    if (auto* e = (*frame)->get_if<proto::ServerMsg::Error>()) error = e->message;
    if ((*frame)->is<proto::ServerMsg::Sessions>()) break;
  }
  // Without an error message the optional stays empty and this fails, so a restart that was
  // accepted is caught as well.
  EXPECT_EQ(error, kRefusal);
  // The refusal leaves the old session in place, still exited.
  EXPECT_EQ(daemon_->info(*id)->status, proto::Status::Exited);
}

}  // namespace
