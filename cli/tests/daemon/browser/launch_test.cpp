// Starting a project's browser: which program, which flags, the real start
// under the holder, and the failures (no browser, a browser that never
// answers on its DevTools pipe).
#include "cli/daemon/browser/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "cli/tests/daemon/browser/devtools_wire.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/proto/live.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using test_support::kPatience;
using test_support::ScopedEnv;
using test_support::wait_until;

// Gives each test its own home folder, with HOME pointing into it and a project path below it.
// Tests either put shell scripts in place of a browser or start a real Chromium, then check the
// result, the files under the home and the processes left over, which they find by the VORO_HOME
// value in their environment. The member order matters: the later members are built from home, and
// they are destroyed before it.
class BrowserLaunchTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  ScopedEnv user_home{"HOME", home.path().string()};
  fs::path project = home.path() / "work" / "shop";

  // Writes a shell script below the home and marks it executable, so that it can be found and
  // started like a real browser program.
  fs::path executable(const std::string& relative, const std::string& body = "exit 0") {
    fs::path p = home.write(relative, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

// Ends a launched browser (its holder then ends with it) also when a test
// fails half-way.
struct LaunchedGuard {
  pid_t browser = -1;
  ~LaunchedGuard() {
    // Pids of 0 and below must not reach kill(): 0 would signal the test's own process group and
    // -1 every process the user may signal.
    if (browser <= 0) return;
    ::kill(browser, SIGTERM);
    // SIGTERM lets the browser close in order. If it outlasts the wait, the negative pid sends
    // SIGKILL to the whole process group that it leads, helpers included.
    if (!wait_until([&] { return !alive(browser); }, kPatience)) ::kill(-browser, SIGKILL);
  }
};

TEST_F(BrowserLaunchTest, FindsTheBrowserProgram) {
  fs::path bin = home.path() / "bin";
  executable("bin/brave-browser");
  executable("bin/chromium-browser");
  executable("other/google-chrome");
  struct Case {
    const char* name;
    // No value unsets the variable and "" sets it to empty text. Both lead to the search on PATH.
    std::optional<std::string> chosen;  // VORO_CHROME
    std::string path;
    std::optional<fs::path> found;
  };
  // In the first case google-chrome lies in the earlier PATH folder, yet chromium-browser is
  // found: the order of the names decides, not the order of the folders. A chosen program that is
  // missing gives nothing even though bin holds usable ones, so a wrong choice shows instead of
  // starting another browser.
  const Case cases[] = {
      {"first of the list on PATH", std::nullopt, (home.path() / "other").string() + ":" + bin.string(),
       bin / "chromium-browser"},
      {"an empty choice is no choice", "", bin.string(), bin / "chromium-browser"},
      {"a chosen path", (bin / "brave-browser").string(), "", bin / "brave-browser"},
      {"a chosen name on PATH", "brave-browser", bin.string(), bin / "brave-browser"},
      {"a chosen program that is missing is not replaced", "/nonexistent", bin.string(), std::nullopt},
      {"nothing on PATH", std::nullopt, (home.path() / "none").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv chosen("VORO_CHROME", c.chosen);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(browser::find_browser_binary(), c.found);
  }
}

TEST_F(BrowserLaunchTest, WithoutABrowserTheLaunchGivesTheInstallText) {
  ScopedEnv chosen("VORO_CHROME", "/nonexistent");
  ScopedEnv path("PATH", "");
  Result<browser::Launched> launched = browser::launch_project_browser(project);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().text(),
            "For the Voro browser to work, install Google Chrome (or Chromium, Brave or Edge).");
  // The phase tells a missing browser apart from one that started and failed, which gives Closed
  // in the test of the silent browser below.
  EXPECT_EQ(browser::launch_failure_phase(launched.error()), proto::LivePhase::Missing);
  // The search for a program comes before any folder is made, so a failed launch leaves nothing on
  // disk for the project.
  EXPECT_FALSE(fs::exists(paths::project_browser_dir(project)));
}

TEST_F(BrowserLaunchTest, TheCommandLine) {
  const fs::path profile = "/h/browser/k/profile";
  // Whole lists are compared, so order counts too. The --disable-features entry has to stay last
  // here, because the features check below appends to the back of this list.
  const std::vector<std::string> fixed = {
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=/h/browser/k/profile",
      "--force-device-scale-factor=2",
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--no-startup-window",
      "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,PreloadTopChromeWebUI",
  };
  std::vector<std::string> as_user = browser::browser_args(profile, false, {"--lang=pt", "--x"});
  std::vector<std::string> expected = fixed;
  expected.insert(expected.end(), {"--lang=pt", "--x"});
  EXPECT_EQ(as_user, expected);
  // Chromium refuses to run as root with its sandbox on, so root gets --no-sandbox, placed between
  // the fixed flags and the user's words.
  std::vector<std::string> as_root = browser::browser_args(profile, true, {"--lang=pt"});
  expected = fixed;
  expected.insert(expected.end(), {"--no-sandbox", "--lang=pt"});
  EXPECT_EQ(as_root, expected);
  // DevTools goes over the pipe alone. A debugging port would be open to other programs on the
  // machine.
  for (const std::string& arg : as_user) EXPECT_EQ(arg.find("remote-debugging-port"), std::string::npos);
  // No page is ever let in to the DevTools server, whatever the extra words say.
  std::vector<std::string> opened = browser::browser_args(
      profile, false, {"--remote-allow-origins=*", "--lang=pt", "--remote-allow-origins", "--remote-allow-originsX"});
  // Both spellings of the flag are dropped, with a value and bare, while --remote-allow-originsX
  // stays: the whole name is compared, not its beginning.
  expected = fixed;
  expected.insert(expected.end(), {"--lang=pt", "--remote-allow-originsX"});
  EXPECT_EQ(opened, expected);
  // The browser heeds one list of features to disable: the user's join ours.
  std::vector<std::string> features = browser::browser_args(profile, false, {"--disable-features=Foo,Bar", "--lang=pt"});
  expected = fixed;
  // The user's features join the existing flag after a comma, and their own flag disappears from
  // the list. A second --disable-features would replace the first instead of adding to it.
  expected.back() += ",Foo,Bar";
  expected.push_back("--lang=pt");
  EXPECT_EQ(features, expected);
}

TEST_F(BrowserLaunchTest, ExtraArgumentsAreWordsNotShellText) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
    std::vector<std::string> args;
  };
  // Text is split at blanks, tabs and newlines, and quotes or $( ) mean nothing. A word without a
  // leading dash then rejoins the argument before it if that one has the form --name=value, so the
  // MAP rule becomes one argument again. "--a b" stays two, as --a has no value to extend. In the
  // last case -rf starts a new argument, and "~)" stays apart because -rf has no "=".
  const Case cases[] = {
      {"", {}, {}},
      {"  \t ", {}, {}},
      {"--a", {"--a"}, {"--a"}},
      {" --a\t--b=1 \n--c ", {"--a", "--b=1", "--c"}, {"--a", "--b=1", "--c"}},
      {"--host-resolver-rules=MAP shop.example 127.0.0.1 --lang=fr",
       {"--host-resolver-rules=MAP", "shop.example", "127.0.0.1", "--lang=fr"},
       {"--host-resolver-rules=MAP shop.example 127.0.0.1", "--lang=fr"}},
      {"--a b", {"--a", "b"}, {"--a", "b"}},
      {"--x='a b' $(rm -rf ~) ;", {"--x='a", "b'", "$(rm", "-rf", "~)", ";"},
       {"--x='a b' $(rm", "-rf", "~)", ";"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(browser::split_words(c.text), c.words);
    ScopedEnv extra("VORO_CHROME_ARGS", std::string(c.text));
    EXPECT_EQ(browser::extra_browser_args(), c.args);
  }
  ScopedEnv unset("VORO_CHROME_ARGS", std::nullopt);
  EXPECT_TRUE(browser::extra_browser_args().empty());
}

TEST_F(BrowserLaunchTest, StartsChromiumBehindItsHolder) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  // The limit a loaded machine needs, not the daemon's.
  Result<browser::Launched> launched = browser::launch_project_browser(project, {.devtools_limit = kPatience});
  ASSERT_TRUE(launched) << launched.error().text();
  // Set up as soon as the pid is known, so that a failed check further down still ends the
  // browser.
  LaunchedGuard guard{static_cast<pid_t>(launched->pid)};
  EXPECT_EQ(launched->socket, paths::browser_socket(project));
  EXPECT_NE(Json::parse(launched->version).value("product", ""), "") << launched->version;
  EXPECT_TRUE(alive(static_cast<pid_t>(launched->pid)));
  EXPECT_TRUE(fs::exists(launched->exe)) << launched->exe;
  struct stat st{};
  ASSERT_EQ(::stat((paths::project_browser_dir(project) / "profile").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The profile holds cookies and
  // logins, so only its owner may enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The connection it hands over goes on serving.
  std::optional<Json> reply = get_version(launched->connection.get(), 2);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result"));
  // Once the browser ends, the holder ends and "chrome-wait" reaps it.
  const pid_t holder = static_cast<pid_t>(launched->holder_pid);
  ::kill(static_cast<pid_t>(launched->pid), SIGTERM);
  EXPECT_TRUE(wait_until([&] { return gone(holder); }, kPatience));
  // Checked once, without waiting: the socket file has to be removed by the time the holder is
  // gone.
  EXPECT_FALSE(fs::exists(launched->socket));
  // Looks for the test's home in the environment of running processes, which also finds helpers
  // whose pids the test never learned.
  EXPECT_TRUE(wait_until([&] { return processes_with_env("VORO_HOME=" + home.path().string()).empty(); }, kPatience));
}

TEST_F(BrowserLaunchTest, ABrowserThatNeverAnswersIsEndedWithItsHolder) {
  // It starts, never reads its DevTools pipe and never exits by itself.
  fs::path started = home.path() / "started";
  // The shell writes its own pid and exec then turns that same process into sleep, so the number
  // in the file stays valid for the check at the end.
  fs::path silent = executable("bin/silent", "echo $$ > " + started.string() + "\nexec sleep 600");
  ScopedEnv chosen("VORO_CHROME", silent.string());
  Result<browser::Launched> launched =
      browser::launch_project_browser(project, {.devtools_limit = std::chrono::milliseconds(1500)});
  ASSERT_FALSE(launched);
  // The limit of 1500 ms is told in whole seconds and rounded up to 2; cutting it off would say 1
  // s.
  EXPECT_EQ(launched.error().text(), "the browser did not open its DevTools connection in 2 s");
  EXPECT_EQ(browser::launch_failure_phase(launched.error()), proto::LivePhase::Closed);
  // Nothing it started is left: the holder, the script, its sleep.
  EXPECT_EQ(processes_with_env("VORO_HOME=" + home.path().string()), std::vector<pid_t>{});
  std::string pid_text = home.read("started");
  // The file may be empty if the script was ended before it wrote its pid, and std::stoi throws on
  // empty text.
  if (!pid_text.empty()) EXPECT_FALSE(alive(std::stoi(pid_text)));
  EXPECT_FALSE(fs::exists(paths::browser_socket(project)));
}

TEST_F(BrowserLaunchTest, TheDevToolsClientTalksThroughTheHolderAndHearsItsEnd) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Result<browser::Launched> launched = browser::launch_project_browser(project, {.devtools_limit = kPatience});
  ASSERT_TRUE(launched) << launched.error().text();
  LaunchedGuard guard{static_cast<pid_t>(launched->pid)};
  const auto patience = std::chrono::duration_cast<std::chrono::nanoseconds>(kPatience);
  {
    // The launch's own connection, taken over by the client.
    Result<std::shared_ptr<cdp::Connection>> first = cdp::cdp_wrap_socket(std::move(launched->connection));
    ASSERT_TRUE(first) << first.error().text();
    // The reader starts before the first request, so that something is there to take in the reply.
    ASSERT_TRUE(cdp::cdp_start_reader(*first, "cdp-first", [](auto, auto, const auto&) {}));
    Result<cdp::Json> version = cdp::cdp_request(*first, "", "Browser.getVersion", cdp::Json::object(), patience);
    ASSERT_TRUE(version) << version.error().text();
    // Closes this client's connection only. The browser and its holder must survive it, or the
    // second client below would find no socket to dial.
    cdp::cdp_shutdown(**first);
  }
  // A later client (a daemon after a restart) dials the same socket.
  Result<std::shared_ptr<cdp::Connection>> conn = cdp::cdp_connect(launched->socket);
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(cdp::cdp_start_reader(*conn, "cdp-second", [](auto, auto, const auto&) {}));
  Result<cdp::Json> target = cdp::cdp_request(*conn, "", "Target.createTarget", {{"url", "about:blank"}}, patience);
  ASSERT_TRUE(target) << target.error().text();
  // With flatten, messages for the page share this connection and are told apart by the session
  // id, which the later calls pass along. An empty id addresses the browser itself.
  Result<cdp::Json> attached = cdp::cdp_request(
      *conn, "", "Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, patience);
  ASSERT_TRUE(attached) << attached.error().text();
  const std::string session = (*attached)["sessionId"].get<std::string>();
  Result<cdp::Json> two = cdp::cdp_request(*conn, session, "Runtime.evaluate", {{"expression", "1 + 1"}}, patience);
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ((*two)["result"]["value"], 2);
  // A call that would wait for ever ends as soon as the browser does.
  auto forever = std::async(std::launch::async, [&] {
    // The promise never settles and awaitPromise holds back the reply until it does, so no answer
    // can come. The limit of 4 times the patience is longer than the wait below, so running out of
    // time cannot pass for the browser's end.
    return cdp::cdp_request(*conn, session, "Runtime.evaluate",
                            {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, 4 * patience);
  });
  // (Killed whatever this finds, so the waiting call ends either way.)
  EXPECT_TRUE(wait_until([&] { return (*conn)->pending_replies() == 1; }, kPatience));
  ::kill(static_cast<pid_t>(launched->pid), SIGKILL);
  // Waits half as long as the call's own limit, so being ready here means the browser's end woke
  // the call. If this fails, the future's destructor still blocks until the call returns.
  ASSERT_EQ(forever.wait_for(2 * kPatience), std::future_status::ready);
  Result<cdp::Json> ended = forever.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), "Runtime.evaluate: the browser closed");
}

}  // namespace
}  // namespace browser_test
