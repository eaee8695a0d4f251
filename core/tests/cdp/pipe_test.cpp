// A browser started with its DevTools connection on a pipe of ours.
#include "core/cdp/pipe.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

// Kills the browser's whole process group when the test ends, whatever it did.
struct GroupGuard {
  pid_t pid = -1;
  ~GroupGuard() {
    // A negative pid addresses the process group, which has the child's pid because headless asks
    // for a new session. The check keeps out 0, which would signal the test's own group, and -1,
    // which would turn into process 1.
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
};

// The profile, config and cache all go into the temporary folder, so a run works apart from the
// user's own browser data.
runner::Command headless(const test_support::TempDir& folder) {
  std::optional<std::filesystem::path> program = browser::find_browser_binary();
  runner::Command command;
  command.program = program ? program->string() : "chromium";
  // The resolver rule makes every host name lookup fail, so the browser reaches no site by name.
  command.args = {"--headless", "--remote-debugging-pipe", "--user-data-dir=" + (folder.path() / "profile").string(),
                  "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--host-resolver-rules=MAP * ~NOTFOUND"};
  // Chromium refuses to start as root while its sandbox is on.
  if (::geteuid() == 0) command.args.push_back("--no-sandbox");
  runner::Env env;
  // The three home variables are left out of the copy and added once below; otherwise the list
  // would hold two values for one name.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    // With npos, eq + 1 would wrap to 0 and the whole entry would become its own value.
    if (eq == std::string_view::npos) continue;
    const std::string name(entry.substr(0, eq));
    if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_CACHE_HOME") continue;
    env.emplace_back(name, std::string(entry.substr(eq + 1)));
  }
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) env.emplace_back(name, folder.path().string());
  command.env = std::move(env);
  command.new_session = true;
  return command;
}

TEST(CdpPipe, TalksToTheBrowserAndTheBrowserEndsWithThePipe) {
  if (!browser::find_browser_binary()) GTEST_SKIP() << "no chromium: scripts/setup installs it";
  test_support::TempDir folder("voro-cdp-pipe");
  Result<cdp::PipeBrowser> started = cdp::cdp_launch_pipe(headless(folder));
  ASSERT_TRUE(started) << started.error().text();
  // Set up as soon as the start is confirmed, because a failing ASSERT below returns from the test
  // at once and would leave the browser running.
  GroupGuard guard{started->child.pid()};
  // Started before the first request, since a reply has to be read off the pipe before cdp_request
  // can return it. The callback ignores events.
  ASSERT_TRUE(cdp::cdp_start_reader(started->connection, "cdp-pipe-test", [](auto, auto, const auto&) {}));

  Result<cdp::Json> version =
      cdp::cdp_request(started->connection, "", "Browser.getVersion", cdp::Json::object(), test_support::kPatience);
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_NE(std::string::npos, (*version)["product"].get<std::string>().find("Chrome"));
  Result<cdp::Json> wrong =
      cdp::cdp_request(started->connection, "", "No.suchMethod", cdp::Json::object(), test_support::kPatience);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(cdp::kRpcError, wrong.error().code());

  // Closing our end is all it takes for the browser to quit.
  cdp::cdp_shutdown(*started->connection);
  // try_wait is polled and an exit with any code counts; the test fails only if the browser still
  // runs when kPatience is over.
  std::optional<int> status;
  EXPECT_TRUE(test_support::wait_until([&] { return (status = started->child.try_wait()).has_value(); },
                                       test_support::kPatience));
}

TEST(CdpPipe, AProgramThatCannotStartIsAnError) {
  // The path does not exist, so the failure has to come back from the launch itself and not from a
  // first request on a dead pipe.
  runner::Command command{"/nonexistent/chromium", {"--remote-debugging-pipe"}};
  Result<cdp::PipeBrowser> started = cdp::cdp_launch_pipe(command);
  ASSERT_FALSE(started);
  EXPECT_NE(std::string::npos, started.error().text().find("could not start the browser")) << started.error().text();
}

}  // namespace
