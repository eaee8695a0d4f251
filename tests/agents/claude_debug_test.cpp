// The real Claude Code debugging a C program through voro_debug, with LLDB
// as Debian installs it (lldb-14 brings only lldb-vscode-14, no unversioned
// link): its scripted model starts the program at a breakpoint, reads a
// local and lets it run to the end, never looking for the adapter itself.
// On a machine without LLDB the same start tells which names it looked for.
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "tests/agents/real_agents.h"
#include "tests/support/debug_programs.h"

namespace {

using real_agents::Cli;
using real_agents::RealAgent;
using test_support::ModelStep;
using namespace std::chrono_literals;

constexpr const char* kName = "claude-ibis";
constexpr const char* kTool = "mcp__voro__voro_debug";

constexpr const char* kAppC = test_support::kAddOneC;

// Every LLDB program (a name beginning "lldb") in the folders a project's
// PATH may hold, made unusable for this test process and what it starts: a
// mount namespace of its own, private so that nothing reaches the machine,
// with the null device over each (a character device runs nothing).
std::string hide_lldb() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("a private mount namespace: ") + std::strerror(errno);
  }
  std::set<std::string> folders = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    for (std::size_t at = 0; at <= all.size();) {
      const std::size_t end = std::min(all.find(':', at), all.size());
      if (end > at) folders.insert(all.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (real_agents::fs::directory_iterator it(folder, ec), stop; !ec && it != stop; it.increment(ec)) {
      if (!it->path().filename().string().starts_with("lldb")) continue;
      std::error_code e;
      if (!real_agents::fs::is_regular_file(it->path(), e)) continue;  // links followed: the program itself
      if (::mount("/dev/null", it->path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return "covering " + it->path().string() + ": " + std::strerror(errno);
      }
    }
  }
  return "";
}

class ClaudeDebug : public ::testing::Test {
 protected:
  explicit ClaudeDebug(bool without_lldb) {
    if (without_lldb) hidden_ = hide_lldb();
    // Made after the namespace, so that the daemon and the CLI start inside it.
    agent_ = std::make_unique<RealAgent>(Cli::Claude);
    // voro_debug runs without asking; the rest keeps Claude Code's manual mode.
    agent_->user_home.write(".claude/settings.json",
                            R"({"permissions":{"defaultMode":"default","allow":["mcp__voro__voro_debug"]}})");
  }
  void SetUp() override {
    ASSERT_EQ("", hidden_) << "the machine's LLDB could not be hidden";
    std::string why;
    if (!agent_->start(why)) FAIL() << why;
    agent_->repo.write("app.c", kAppC);
    Result<runner::Finished> built = runner::run({.program = "cc",
                                                  .args = {"-g", "-O0", "-o", "app", "app.c"},
                                                  .cwd = agent_->project,
                                                  .timeout = 60s});
    ASSERT_TRUE(built && built->code == 0) << (built ? built->err : built.error().text());
  }
  void TearDown() override {
    std::string odd;
    for (const std::string& r : agent_->model.unexpected()) odd += r + "\n";
    EXPECT_EQ("", odd) << "requests the CLI was not expected to make";
  }

  // `voro new -a claude "debug the app"`, its model calling voro_debug with
  // each of `calls` in turn, then saying `reply`; returns when the turn ended.
  void debug_turn(const std::vector<std::string>& calls, const std::string& reply) {
    std::vector<ModelStep> steps;
    for (const std::string& arguments : calls) steps.push_back(ModelStep{.tool = kTool, .arguments = arguments});
    steps.push_back(ModelStep{.text = reply});
    agent_->model.on("debug the app", std::move(steps));
    const voro_run::Ran made = agent_->start_session(kName, "debug the app");
    ASSERT_EQ(0, made.code) << made.out << made.err;
    ASSERT_TRUE(RealAgent::record_shows(kName, [&](const real_agents::Json& one) {
      return one.value("turns", 0u) >= 1 && one.value("status", "") != "Working" &&
             one.value("last_message", real_agents::Json("")).dump().find(reply) != std::string::npos;
    })) << agent_->report(kName);
  }

  std::string hidden_;
  std::unique_ptr<RealAgent> agent_;
};

class ClaudeDebugsWithDebiansLldb : public ClaudeDebug {
 protected:
  ClaudeDebugsWithDebiansLldb() : ClaudeDebug(false) {}
};

TEST_F(ClaudeDebugsWithDebiansLldb, StopsReadsALocalAndRunsToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(debug_turn({R"({"action":"start","program":"app","breakpoints":["app.c:5"],"wait":30})",
                                      R"({"action":"eval","expression":"x"})",
                                      R"({"action":"continue","wait":30})"},
                                     "The app stopped with x at 41 and ended."));
  const std::string results = agent_->model.tool_results();
  EXPECT_NE(std::string::npos, results.find("LLDB running app.")) << agent_->report(kName);
  EXPECT_NE(std::string::npos, results.find("Stopped at app.c:5 (breakpoint)")) << results;
  EXPECT_NE(std::string::npos, results.find("  x = 41")) << results;
  EXPECT_EQ(std::string::npos, results.find("Registers")) << results;
  EXPECT_NE(std::string::npos, results.find("x = 41 (int)")) << results;
  EXPECT_NE(std::string::npos, results.find("The program ended with code 0.")) << results;
  EXPECT_NE(std::string::npos, results.find("y is 42")) << results;
}

class ClaudeDebugsWithoutLldb : public ClaudeDebug {
 protected:
  ClaudeDebugsWithoutLldb() : ClaudeDebug(true) {}
};

TEST_F(ClaudeDebugsWithoutLldb, TheStartNamesEveryAdapterItLookedFor) {
  ASSERT_NO_FATAL_FAILURE(debug_turn({R"({"action":"start","program":"app","breakpoints":["app.c:5"]})"},
                                     "There is no LLDB here."));
  const std::string results = agent_->model.tool_results();
  EXPECT_NE(std::string::npos,
            results.find("the project's PATH has none: it looked for lldb-dap, lldb-vscode, lldb-dap-NN and "
                         "lldb-vscode-NN"))
      << agent_->report(kName);
}

}  // namespace
