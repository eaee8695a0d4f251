// Desktop apps reopened with a DevTools port: the saved list and its reader,
// which programs count as Electron apps or browsers, the DevTools line and
// the arguments an app is reopened with. Then a real reopening: a fixture
// app beside resources/app.asar running chromium as its child is quit and
// opened again with a port, its page read over DevTools; a browser and an
// app that ignores SIGTERM are refused with the user's sentences; and an app
// reopened by a daemon outlives it, writing to its own log.
#include "cli/daemon/browser/apps/apps.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/apps/link.h"
#include "cli/daemon/browser/apps/reopen.h"
#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/tests/voro_run.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using electron::AppKind;
using electron::ReopenedApp;

// Tests the reopening of desktop apps in layers: text and classification functions on their own,
// the saved list checked against running processes, and a whole quit and reopen with a real
// Chromium. The list is kept by the process and in a file, so tests call reset_for_tests before
// they depend on what the file says. ReopenApp ends each pid in its list at teardown; a reopened
// app is a new process, so the test must add its pid. The daemon test reads the file, because
// there the daemon does the reopening and not the test's process.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReopenedApps, TheFileReadsBackAndAMissingFieldIsNamed) {
  // The second entry holds edge values: a negative pid, a start of zero and port 1 must survive
  // the round trip too.
  const std::vector<ReopenedApp> apps = {{41, 1765850000000000, 9222, "/devtools/browser/ab"},
                                         {-1, 0, 1, "/x"}};
  const std::string text = electron::apps_text(apps);
  // Pins the layout of the file: the lines take 2 + 4 + 15 + 33 characters with their line feeds,
  // and 6 more end inside the key after "started".
  EXPECT_EQ(text.substr(0, 60), "[\n  {\n    \"pid\": 41,\n    \"started\": 1765850000000000,\n    \"p");
  EXPECT_EQ(electron::parse_apps(text), apps);
  // An unknown key is ignored and does not fail the entry.
  EXPECT_EQ(electron::parse_apps(R"([{"pid":1,"started":2,"port":3,"ws":"/w","extra":true}])"),
            (std::vector<ReopenedApp>{{1, 2, 3, "/w"}}));
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text gives no list at all, and the error must name the culprit: a missing field, a port
  // above 65535, a key given twice even with the same value, or an object where the list belongs.
  const Case bad[] = {
      {R"([{"pid":1,"started":2,"port":3}])", "ws"},
      {R"([{"pid":1,"started":2,"port":70000,"ws":"/w"}])", "port"},
      {R"([{"pid":1,"pid":1,"started":2,"port":3,"ws":"/w"}])", "pid"},
      {R"({"pid":1})", "list"},
  };
  for (const Case& c : bad) {
    std::string error;
    EXPECT_FALSE(electron::parse_apps(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " → " << error;
  }
}

TEST(ReopenedApps, AnAppThatEndedOrWhosePidWasReusedLeavesTheList) {
  test_support::TempHome home;
  electron::reset_for_tests();
  const std::int32_t me = ::getpid();
  const std::uint64_t my_start = *procs::start_time(me);
  // Both entries carry the test's own pid, which surely runs, so only the start time can tell them
  // apart. The first is off by one, as if the pid had belonged to another process.
  const std::vector<ReopenedApp> saved = {{me, my_start + 1, 9, "/reused"}, {me, my_start, 7, "/me"}};
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // live_apps reads it.
  std::ofstream(paths::window_apps_path()) << electron::apps_text(saved);
  EXPECT_EQ(electron::live_apps(), (std::vector<ReopenedApp>{{me, my_start, 7, "/me"}}));
  EXPECT_EQ(electron::parse_apps(read_all(paths::window_apps_path())),
            (std::vector<ReopenedApp>{{me, my_start, 7, "/me"}}))
      << "the file follows";
  EXPECT_TRUE(electron::is_live(me));
  EXPECT_FALSE(electron::is_live(me + 1000000));

  // A damaged file is set aside, never written over.
  electron::reset_for_tests();
  // Cut off inside an entry. The reset before it matters: the list already loaded would otherwise
  // hide what the file now holds.
  std::ofstream(paths::window_apps_path()) << "[{\"pid\":";
  EXPECT_TRUE(electron::live_apps().empty());
  bool aside = false;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    // The name goes on after "bad-", so only its beginning is compared.
    aside |= entry.path().filename().string().starts_with("window-apps.json.bad-");
  }
  EXPECT_TRUE(aside);
  electron::reset_for_tests();
}

TEST(ReopenedApps, ElectronAppsBrowsersAndOtherPrograms) {
  test_support::TempDir dir("voro-apps");
  dir.write("Packed/resources/app.asar", "asar");
  // Either an app.asar file or a folder named app under resources marks an Electron app. The
  // programs themselves are never created, so the answer must come from the path and what lies
  // beside it.
  fs::create_directories(dir.path() / "Unpacked/resources/app");
  dir.write("Plain/resources/icon.png", "");
  dir.write("Odd/resources/app", "a file, not the app's folder");
  struct Case {
    fs::path exe;
    const char* app;
    AppKind kind;
  };
  // The browser check wins over the folder layout and needs only one match, the program's file
  // name or the app's name. "google-chrome-stable" counts as a browser, but "chromiumoid" shows
  // that beginning like one is not enough.
  const Case cases[] = {
      {dir.path() / "Packed/notes", "Notes", AppKind::Electron},
      {dir.path() / "Unpacked/notes", "Notes", AppKind::Electron},
      {dir.path() / "Plain/notes", "Notes", AppKind::Native},
      {dir.path() / "Odd/notes", "Notes", AppKind::Native},
      {dir.path() / "None/notes", "Notes", AppKind::Native},
      {"/usr/lib/chromium/chromium", "Chromium", AppKind::Browser},
      {"/opt/google/chrome/google-chrome-stable", "", AppKind::Browser},
      {"/usr/bin/brave-browser", "", AppKind::Browser},
      {dir.path() / "Packed/chrome", "Notes", AppKind::Browser},  // a browser's own folder layout is no excuse
      {dir.path() / "Packed/notes", "Google Chrome", AppKind::Browser},
      {"/usr/bin/chromiumoid", "", AppKind::Native},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(electron::kind_of_program(c.exe, c.app), c.kind) << c.exe << " " << c.app;
  }
}

TEST(ReopenedApps, TheDevToolsLineAndTheArgumentsOfTheReopening) {
  struct Case {
    const char* line;
    std::uint16_t port;
    const char* path;
  };
  // A null path marks a line that must be refused: a host other than loopback, port 0, a port
  // above 65535, or an address without a path. The second line shows that the message may start
  // after other output and that a carriage return ends the path.
  const Case cases[] = {
      {"DevTools listening on ws://127.0.0.1:39123/devtools/browser/6f1a", 39123, "/devtools/browser/6f1a"},
      {"[1219/101010.1:ERROR] x\rDevTools listening on ws://localhost:9222/devtools/browser/a\r", 9222,
       "/devtools/browser/a"},
      {"DevTools listening on ws://10.0.0.8:9222/devtools/browser/a", 0, nullptr},
      {"DevTools listening on ws://127.0.0.1:0/devtools/browser/a", 0, nullptr},
      {"DevTools listening on ws://127.0.0.1:99999/x", 0, nullptr},
      {"DevTools listening on ws://127.0.0.1:9222", 0, nullptr},
      {"Something else", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<electron::DevToolsEndpoint> e = electron::devtools_line(c.line);
    if (!c.path) {
      EXPECT_FALSE(e) << c.line;
      continue;
    }
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->path, c.path);
  }
  // Earlier debugging switches are dropped, port and pipe alike, and the rest keeps its order.
  // Port 0 goes last and lets Chromium choose a free port, which it then announces in its DevTools
  // line.
  EXPECT_EQ(electron::reopen_arguments({"--remote-debugging-port=9222", "--x", "--remote-debugging-pipe", "file"}),
            (std::vector<std::string>{"--x", "file", "--remote-debugging-port=0"}));
}

// The fixture app copied beside resources/app.asar, started as the user
// would have started it; every process it leads to ends with the test.
class ReopenApp : public ::testing::Test {
 protected:
  void SetUp() override {
    electron::reset_for_tests();
    fs::create_directories(app_dir_.path() / "Notes/resources");
    app_dir_.write("Notes/resources/app.asar", "asar");
    exe_ = app_dir_.path() / "Notes" / "notes";
    // Copied because an app's kind is judged by the folder around its program; run from where it
    // was built, it would not have this app.asar beside it.
    fs::copy_file(VORO_FAKE_ELECTRON_APP, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
  }

  void TearDown() override {
    // A pid may be long gone by now, for example that of an app which was reopened; end copes with
    // that.
    for (pid_t pid : pids_) end(pid);
    electron::reset_for_tests();
  }

  // Starts the app, in its own process group so that its chromium ends too.
  pid_t start(std::vector<std::pair<std::string, std::string>> env = {}) {
    runner::Command c;
    c.program = exe_.string();
    c.env = runner::Env{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()},
                        {"FAKE_APP_PROFILE", (home_.path() / "profile").string()}};
    if (const char* chrome = std::getenv("VORO_CHROME")) c.env->emplace_back("VORO_CHROME", chrome);
    for (auto& kv : env) c.env->push_back(std::move(kv));
    // As leader of a new session the app has a group id equal to its pid, which is what end checks
    // before it signals the whole group.
    c.new_session = true;
    Result<runner::Child> child = runner::spawn(c, {});
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    // The failure is already recorded; callers stop on a pid that is not above zero.
    if (!child) return -1;
    const pid_t pid = child->pid();
    children_.push_back(std::move(*child));
    pids_.push_back(pid);
    return pid;
  }

  // The app's chromium, once it runs.
  pid_t chromium_of(pid_t app) {
    pid_t found = -1;
    test_support::wait_until(
        [&] {
          // The kernel lists here the children started by the app's main thread. While there are
          // none the read fails and leaves `found` at -1, which is also the result when the wait
          // runs out.
          std::ifstream in("/proc/" + std::to_string(app) + "/task/" + std::to_string(app) + "/children");
          return static_cast<bool>(in >> found);
        },
        test_support::kPatience);
    return found;
  }

  // SIGTERM to the app's whole session (its chromium included), then SIGKILL.
  static void end(pid_t pid) {
    // kill gives such numbers a wider meaning: 0 is the caller's own group and -1 every process it
    // may signal.
    if (pid <= 0) return;
    // Read before the first signal, while the process still exists. The group is signalled only if
    // the pid leads it; otherwise it could be a group with unrelated processes, perhaps the test
    // itself. For a vanished pid getpgid gives -1, which never matches.
    const pid_t group = ::getpgid(pid);
    if (group == pid) ::kill(-group, SIGTERM);
    ::kill(pid, SIGTERM);
    // An ended child still answers kill(pid, 0) until its parent reaps it, so a zombie counts as
    // ended; without that the wait would run its full ten seconds.
    if (!test_support::wait_until([&] { return ::kill(pid, 0) != 0 || zombie(pid); }, std::chrono::seconds(10))) {
      if (group == pid) ::kill(-group, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }

  // The first field is the state letter. A process whose fields cannot be read gives false, so
  // callers also ask kill whether the pid exists.
  static bool zombie(pid_t pid) {
    std::optional<std::vector<std::string>> f = procs::stat_fields(pid);
    return f && !f->empty() && (*f)[0] == "Z";
  }

  test_support::TempHome home_;
  test_support::TempDir app_dir_{"voro-electron"};
  fs::path exe_;
  // Built from app_dir_, so it must stay declared after it. SetUp does not create the "logs"
  // folder, which leaves that to the reopening.
  fs::path log_ = app_dir_.path() / "logs" / "window-app.log";
  std::vector<runner::Child> children_;
  std::vector<pid_t> pids_;
};

TEST_F(ReopenApp, TheAppComesBackWithAPortAndItsPageIsReadOverDevTools) {
  const pid_t first = start();
  ASSERT_GT(first, 0);
  ASSERT_GT(chromium_of(first), 0);

  // The user's limits are for an idle machine; a loaded one may take longer
  // to end the app and open it again.
  electron::ReopenLimits patient;
  patient.quit = patient.port = test_support::kPatience;
  Result<pid_t> reopened = electron::reopen_electron_app(first, "Notes", log_, patient);
  ASSERT_TRUE(reopened) << reopened.error().text();
  // The reopened app is not a child that start() recorded, so without this line teardown would
  // leave it running.
  pids_.push_back(*reopened);
  EXPECT_NE(read_all(log_).find("DevTools listening on ws://127.0.0.1:"), std::string::npos);
  // Descriptor 2 is the log file itself, so the app's messages need no other process to carry them
  // there.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*reopened) + "/fd/2"), log_);
  EXPECT_NE(*reopened, first);
  const std::vector<ReopenedApp> apps = electron::live_apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, *reopened);
  EXPECT_GT(apps[0].port, 0);
  EXPECT_TRUE(apps[0].ws.starts_with("/devtools/browser/")) << apps[0].ws;
  EXPECT_EQ(electron::parse_apps(read_all(paths::window_apps_path())), apps);
  EXPECT_EQ(electron::app_kind(*reopened, "Notes"), AppKind::Electron);
  // The app chose its port itself: no page may reach it either.
  const std::vector<std::uint16_t> ports = guard::devtools_ports_here();
  EXPECT_TRUE(std::find(ports.begin(), ports.end(), apps[0].port) != ports.end());

  std::shared_ptr<electron::AppLink> link = electron::connect(*reopened);
  ASSERT_TRUE(link);
  EXPECT_EQ(electron::connect(*reopened), link) << "one connection per app";
  // Starts as an error because a fresh app may have no page yet; the wait asks again until the
  // page exists and has its title.
  Result<electron::AppPage> page = Error("not yet");
  ASSERT_TRUE(test_support::wait_until([&] {
    page = link->page();
    return page && page->title == "Fixture App";
  }, test_support::kPatience)) << (page ? page->title : page.error().text());

  Result<electron::AppCapture> captured = electron::electron_capture(*page, proto::SessionId{});
  ASSERT_TRUE(captured) << captured.error().text();
  EXPECT_EQ(captured->width, 640);
  EXPECT_GT(captured->height, 0);
  bool saw_button = false;
  for (const auto& node : captured->nodes) {
    // Role and name are objects with the text under "value". The empty defaults let nodes that
    // lack either one pass by without an exception.
    saw_button |= node.value("role", nlohmann::ordered_json::object()).value("value", "") == "button" &&
                  node.value("name", nlohmann::ordered_json::object()).value("value", "") == "Save";
  }
  EXPECT_TRUE(saw_button);
  EXPECT_FALSE(electron::page_is_sealed(proto::SessionId{}, captured->url));

  // A click at the button's middle, as DevTools input, focuses it.
  Result<nlohmann::ordered_json> box = cdp::cdp_request(
      page->connection, page->session, "Runtime.evaluate",
      {{"expression", "(() => { const r = document.querySelector('button').getBoundingClientRect(); "
                      "return [r.x + r.width / 2, r.y + r.height / 2]; })()"},
       {"returnByValue", true}},
      std::chrono::seconds(10));
  ASSERT_TRUE(box) << box.error().text();
  // returnByValue sends the evaluated array itself, here x and y of the button's middle. Without
  // it DevTools returns a reference to the object, and there would be nothing to index.
  const nlohmann::ordered_json middle = (*box)["result"]["value"];
  Result<std::string> how =
      electron::electron_input(*page, proto::SessionId{}, {{"do", "click"}, {"x", middle[0]}, {"y", middle[1]}});
  ASSERT_TRUE(how) << how.error().text();
  EXPECT_EQ(*how, "devtools");
  // Asks the page itself instead of relying on the "devtools" answer: the focused element's text
  // shows that the click landed on the button.
  Result<nlohmann::ordered_json> focused = cdp::cdp_request(
      page->connection, page->session, "Runtime.evaluate",
      {{"expression", "document.activeElement.textContent"}, {"returnByValue", true}}, std::chrono::seconds(10));
  ASSERT_TRUE(focused);
  EXPECT_EQ((*focused)["result"]["value"], "Save");
  // An unknown action is an error that quotes the word, not a silent success.
  Result<std::string> odd = electron::electron_input(*page, proto::SessionId{}, {{"do", "fly"}});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "the window cannot do \"fly\"");

  Result<std::string> shot = electron::page_screenshot(*link, "Fixture App", electron::Clip{0, 0, 200, 100});
  ASSERT_TRUE(shot) << shot.error().text();
  // These three bytes begin a JPEG file.
  EXPECT_TRUE(shot->starts_with("\xff\xd8\xff"));
  // The page is picked by its title, so a title no page has must give an error and not a picture
  // of some other page.
  EXPECT_FALSE(electron::page_screenshot(*link, "Another", std::nullopt));
  // Console messages arrive on their own time, so the list is polled until the page's error is its
  // latest entry.
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::vector<std::string> errors = electron::console_errors(*link, *page);
    return !errors.empty() && errors.back() == "app boom";
  }));

  // Once the app quits it leaves the list, and the file.
  end(*reopened);
  EXPECT_TRUE(test_support::wait_until([&] { return electron::live_apps().empty(); }, test_support::kPatience));
  // The file must still parse as a list with nothing in it; text that does not parse would give no
  // value and fail the comparison.
  EXPECT_EQ(electron::parse_apps(read_all(paths::window_apps_path())), std::vector<ReopenedApp>{});
}

TEST_F(ReopenApp, ABrowserAndAnAppThatWillNotQuitAreRefused) {
  const pid_t app = start();
  ASSERT_GT(app, 0);
  const pid_t chromium = chromium_of(app);
  ASSERT_GT(chromium, 0);
  // The fixture app's own child serves as the browser here, a real Chromium process.
  Result<pid_t> browser = electron::reopen_electron_app(chromium, "Chromium", log_);
  ASSERT_FALSE(browser);
  EXPECT_EQ(browser.error().text(), "Only an Electron app (that is not a browser) can be reopened with Voro.");

  const pid_t stubborn = start({{"FAKE_APP_IGNORE_TERM", "1"}});
  ASSERT_GT(stubborn, 0);
  // Once it ignores SIGTERM (bit 15 of its ignored signals).
  ASSERT_TRUE(test_support::wait_until([&] {
    const std::string status = read_all("/proc/" + std::to_string(stubborn) + "/status");
    const std::size_t at = status.find("SigIgn:");
    // The mask is hexadecimal and follows the seven characters of "SigIgn:". Signal 15 is bit 14
    // counted from zero, so the value tested is 0x4000. Without this wait the request to quit
    // could arrive before the app ignores it, and the app would simply end.
    return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (SIGTERM - 1)));
  }));
  electron::ReopenLimits quick;
  // Only the time to quit is shortened, so the refusal comes soon; an app that ignores the signal
  // would use up any limit.
  quick.quit = std::chrono::milliseconds(300);
  Result<pid_t> kept = electron::reopen_electron_app(stubborn, "Notes", log_, quick);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), "The app did not quit; quit it yourself and try again.");
  // Refusing must not turn into killing: the app is left running and is not added to the list.
  EXPECT_EQ(::kill(stubborn, 0), 0) << "it still runs";
  EXPECT_TRUE(electron::live_apps().empty());
  ::kill(stubborn, SIGKILL);  // it would not hear the polite way
}

// The user's app, reopened by the daemon for a granted window, stays when
// the daemon is ended: it keeps writing, to its log in the session's folder
// and through no pipe of the daemon's.
TEST_F(ReopenApp, AnAppTheDaemonReopenedOutlivesItAndWritesToItsOwnLog) {
  test_support::become_terminal_user();
  test_support::TempDir project("voro-reopen-project");
  const pid_t first = start();
  ASSERT_GT(first, 0);
  ASSERT_GT(chromium_of(first), 0);
  std::optional<test_support::LiveDaemon> daemon;
  // The shell's holder outlives a daemon that is ended: it goes with the test.
  struct Holders {
    std::optional<test_support::LiveDaemon>& daemon;
    // Declared after `daemon`, so it is destroyed first, also when an ASSERT leaves the test
    // early. The daemon has to go before its holders count as orphans.
    ~Holders() {
      daemon.reset();
      holder::end_orphans();
    }
  } holders{daemon};
  daemon.emplace(VORO_BINARY);
  Result<proto::SessionId> agent = daemon->create(test_support::shell_request("apps", project.path()));
  ASSERT_TRUE(agent) << agent.error().text();
  // The app's window, granted to the session before a restart.
  ASSERT_TRUE(daemon->launcher().stop());
  daemon.reset();
  // The pid is that of the app started above, so the grant points at a window of a process that
  // really runs.
  const nlohmann::json window = {{"id", 7},    {"pid", first},         {"app", "Notes"},
                                 {"bundle", ""}, {"title", "Fixture App"}, {"frame", {0, 0, 640, 480}}};
  // Written between the two daemons: the first has stopped, and the second finds the grant when it
  // starts. The stream closes with the statement, before that start.
  std::ofstream(paths::voro_home() / "windows.json") << nlohmann::json{{"v", 1}, {"grants", {{agent->text(), window}}}};
  daemon.emplace(VORO_BINARY);

  runner::Command reopen{.program = VORO_DEV, .args = {"window", agent->text(), "reopen"}};
  ASSERT_TRUE(runner::run(reopen));
  // Without a readable list this falls back to an empty one, so the size check fails and prints
  // the file instead of reading a missing value.
  const std::vector<ReopenedApp> apps = electron::parse_apps(read_all(paths::window_apps_path())).value_or(
      std::vector<ReopenedApp>{});
  ASSERT_EQ(apps.size(), 1u) << read_all(paths::window_apps_path());
  const pid_t app = apps[0].pid;
  pids_.push_back(app);
  const fs::path log = paths::session_dir(agent->text()) / "window-app.log";
  EXPECT_NE(read_all(log).find("DevTools listening on ws://127.0.0.1:"), std::string::npos);

  // Taken before the stop, while the launcher still has a running daemon to name.
  const pid_t daemon_pid = daemon->launcher().pid();
  EXPECT_EQ(voro_run::run({"stop", "--force"}).code, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return ::kill(daemon_pid, 0) != 0 || zombie(daemon_pid); }));

  // kill(pid, 0) also succeeds for a zombie, so both checks are needed to say that the app still
  // runs.
  EXPECT_TRUE(::kill(app, 0) == 0 && !zombie(app)) << "the app is the user's";
  // The signal makes the fixture app write a line. Finding it in the log shows that the app can
  // still write there after the daemon has gone.
  ASSERT_EQ(::kill(app, SIGUSR1), 0);
  EXPECT_TRUE(
      test_support::wait_until([&] { return read_all(log).find("fake app: still here") != std::string::npos; }));
  EXPECT_TRUE(::kill(app, 0) == 0 && !zombie(app));
  // Linux shows an open pipe as a link to "pipe:[number]". A pipe whose reader ended with the
  // daemon would break the app's next write, so no descriptor may be one.
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(app) + "/fd")) {
    // A descriptor can close between the listing and this read; the error is then kept here, the
    // target is empty and the check passes.
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    EXPECT_FALSE(target.starts_with("pipe:")) << fd.path() << " -> " << target;
  }
}

}  // namespace
