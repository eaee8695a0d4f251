// Running a project's tool: arguments, exit codes, the time limit, output
// clean-up, and the registry that ties the tool's processes to its session.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/gateway/project_runner.h"
#include "core/mcp/result.h"
#include "core/tools/project.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

// Each test writes a shell script into a temporary project and runs it through the real listing
// and the real runner. The declared parameters are therefore parsed from the script's own "# @arg"
// lines.
class Runner : public ::testing::Test {
 protected:
  // The file deploy.sh becomes the tool "deploy", the name the messages below use. Calling this
  // again overwrites the script, so a project holds one tool at a time.
  tools::ProjectTool tool(const std::string& body) {
    std::filesystem::path p = dir.write(".voro/tools/deploy.sh", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    std::vector<tools::ProjectTool> found = tools::list_project_tools(dir.path());
    EXPECT_EQ(found.size(), 1u);
    // The expectation above does not end the test, and front() on an empty vector is undefined,
    // hence the empty tool.
    return found.empty() ? tools::ProjectTool{} : found.front();
  }
  project_tools::RunContext context() {
    project_tools::RunContext ctx;
    ctx.login_env = {{"PATH", "/usr/bin:/bin"}};
    ctx.project = dir.path();
    return ctx;
  }
  Json run(const std::string& body, const Json& args) { return run_in(context(), body, args); }
  Json run_in(const project_tools::RunContext& ctx, const std::string& body, const Json& args) {
    return project_tools::run_project_tool(ctx, tool(body), args);
  }
  test_support::TempDir dir;
};

TEST_F(Runner, PassesDeclaredArgumentsInOrderAndTheWholeObjectAsJson) {
  const std::string body =
      "# @arg name str Who\n# @arg count? int How many\n# @arg flag? bool\n# @arg extra? str\n"
      "printf '%s|' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\"; printf '%s' \"$VORO_TOOL_ARGS\"; pwd >&2\n";
  // "count" is left out, but its place is kept as an empty argument: $# is 4 and $2 is empty, so
  // "flag" is still $3. An object is passed as compact JSON. "undeclared" gets no argument and
  // appears only in VORO_TOOL_ARGS.
  Json result = run(body, Json{{"name", "Ana"}, {"flag", true}, {"extra", {{"a", 1}}}, {"undeclared", 5}});
  EXPECT_FALSE(mcp::is_error(result));
  // What the script wrote to stderr, here its folder, follows its stdout. The expected path is
  // resolved because the temporary folder may lie behind a symbolic link.
  EXPECT_EQ(mcp::result_text(result),
            "4|Ana||true|{\"a\":1}|{\"name\":\"Ana\",\"flag\":true,\"extra\":{\"a\":1},\"undeclared\":5}" +
                std::filesystem::canonical(dir.path()).string());
}

struct OutcomeCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  const char* body;
  Json args;
  const char* text;
  bool error;
};

class Outcomes : public Runner, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, GiveTheResultText) {
  const OutcomeCase& c = GetParam();
  Json result = run(c.body, c.args);
  EXPECT_EQ(mcp::result_text(result), c.text);
  EXPECT_EQ(mcp::is_error(result), c.error);
}

// Output on stderr alone is no error; the exit code decides. A null counts as a missing required
// parameter, and then the script does not run. " 12 " passes the number check but reaches the
// script with its spaces. In "escapes" the colour and title sequences vanish and the plain space
// stays, giving "red done". Arguments that are not an object are treated as none, so $1 is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        OutcomeCase{"ok", "echo ok\n", Json::object(), "ok", false},
        OutcomeCase{"silent", "true\n", Json::object(), "Finished with no output.", false},
        OutcomeCase{"stderr_only", "echo oops >&2\n", Json::object(), "oops", false},
        OutcomeCase{"exit_code", "echo bad; exit 3\n", Json::object(), "deploy exited with code 3.\n\nbad", true},
        OutcomeCase{"signal", "echo going; kill -9 $$\n", Json::object(), "deploy exited by a signal.\n\ngoing", true},
        OutcomeCase{"missing_required", "# @arg env str\necho ran\n", Json{{"env", nullptr}},
                    "Missing parameter env (deploy).", true},
        OutcomeCase{"not_a_number", "# @arg n int\necho $1\n", Json{{"n", "twelve"}}, "n must be a number.", true},
        OutcomeCase{"number_text", "# @arg n int\nprintf '[%s]' \"$1\"\n", Json{{"n", " 12 "}}, "[ 12 ]", false},
        OutcomeCase{"escapes", "printf '\\033[31mred\\033[0m \\033]0;title\\007done'\n", Json::object(), "red done",
                    false},
        OutcomeCase{"arguments_not_object", "# @arg x? str\necho \"[$1]\"\n", Json::array(), "[]", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Runner, KeepsTheStartAndEndOfALongOutput) {
  // 50 lines of 1000 characters: the first 2000 and last 8000 kept.
  Json result = run("i=0; while [ $i -lt 50 ]; do printf '%0999d\\n' $i; i=$((i+1)); done\n", Json::object());
  const std::string text = mcp::result_text(result);
  EXPECT_EQ(text.substr(0, 1000), std::string(999, '0') + "\n");
  EXPECT_NE(text.find("\n… (39 linhas omitidas) …\n"), std::string::npos) << text.substr(1990, 80);
  EXPECT_TRUE(text.ends_with(std::string(997, '0') + "49")) << text.substr(text.size() - 20);
}

TEST_F(Runner, KillsTheGroupAtTheLimitAndKeepsWhatItPrinted) {
  project_tools::RunContext ctx = context();
  ctx.limit = std::chrono::seconds(1);
  const std::filesystem::path mark = dir.path() / "child.pid";
  // The script leaves a child in the background, writes down its process id and waits. If only the
  // shell were killed at the limit, the sleep would go on for its 30 seconds.
  Json result = run_in(ctx, "echo started; sleep 30 & echo $! > " + mark.string() + "; wait\n", Json::object());
  EXPECT_TRUE(mcp::is_error(result));
  EXPECT_TRUE(mcp::result_text(result).starts_with("deploy ran past ")) << mcp::result_text(result);
  EXPECT_TRUE(mcp::result_text(result).ends_with("was interrupted.\n\nstarted"));
  const int child = std::stoi(dir.read("child.pid"));
  // Killed with its group: a killed process may run a moment longer while
  // it dies, and its zombie waits for init; it never stays running.
  std::string state;
  auto dead = [&] {
    state = "gone";
    // No such file means the process is gone. Otherwise its state letter follows the name's
    // closing parenthesis, and Z is a zombie.
    if (FILE* f = std::fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r")) {
      char buf[512] = {};
      (void)std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      state = std::string(buf);
    }
    return state == "gone" || state.find(") Z") != std::string::npos;
  };
  EXPECT_TRUE(test_support::wait_until(dead)) << state;
}

TEST_F(Runner, NotesProcessesLeftHoldingTheOutput) {
  // The subshell inherits the output and holds it open for three seconds after the script has
  // ended. The runner does not wait for it: "late" is missing from the result and a note takes its
  // place.
  Json result = run("echo done; (sleep 3; echo late) &\n", Json::object());
  EXPECT_EQ(mcp::result_text(result),
            "done\n\n(It finished, but left processes running in the background; whatever they write later will not "
            "show here.)");
}

TEST_F(Runner, RegistersTheToolProcessForItsSession) {
  project_tools::RunContext ctx = context();
  ctx.session = proto::SessionId::random();
  const std::filesystem::path go = dir.path() / "go";
  // The script waits until the test has seen it in the registry.
  std::thread check([&] {
    test_support::wait_until([] { return !caller::tool_processes().empty(); });
    std::vector<std::pair<proto::SessionId, int>> seen = caller::tool_processes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, *ctx.session);
    dir.write("go", "");
  });
  Json result = run_in(ctx, "while [ ! -e " + go.string() + " ]; do sleep 0.05; done; echo \"$VORO_SESSION_ID\"\n",
                       Json::object());
  check.join();
  EXPECT_EQ(mcp::result_text(result), ctx.session->text());
  // The entry is there only while the tool runs; afterwards the registry is empty again.
  EXPECT_TRUE(test_support::wait_until([] { return caller::tool_processes().empty(); }));
}

}  // namespace
