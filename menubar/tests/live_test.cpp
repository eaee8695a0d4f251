// The app against a real daemon, headless: the menu it builds, the picks
// that change keep-awake and the settings, one copy per home, the revival
// of a daemon killed while an agent lives, and the quiet end without one.
#include <signal.h>

#include <regex>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/create_request.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "menubar/tests/app_fixture.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using menubar_test::App;
using menubar_test::find;
using menubar_test::Json;
using menubar_test::titles;
using test_support::kPatience;
using test_support::wait_until;
namespace fs = std::filesystem;

// Runs the menu bar app as a process beside a real daemon and drives it by short commands such as
// pick and advance. The fixture starts the daemon with one shell session, and each test waits
// until the app's menu reflects that state before it acts, because app, daemon and command line
// tool run on their own. Results are read from the app's menus and status, from the command line
// tool and from the settings file. TearDown stops whichever daemon is left. This helper strips
// colour sequences so that a sentence in terminal output can be found whole.
std::string plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

class MenubarLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    ::setenv("TZ", "UTC", 1);
    // No test holds the machine's own logind.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus", 1);
    // Built here and not with the other members, so that it starts after the environment is set.
    // The bus address and the zone are handed to the daemon as well, so it agrees with the app on
    // local time.
    daemon.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20),
                   std::vector<std::pair<std::string, std::string>>{
                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus"}, {"TZ", "UTC"}});
    // One shell agent gives the menu a row, named after the project folder, and gives the daemon
    // something to keep alive.
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project.path();
    Result<proto::SessionId> made = daemon->create(request);
    ASSERT_TRUE(made) << made.error().text();
    session = *made;
  }
  void TearDown() override {
    // The agents and whichever daemon runs now (the app may have started
    // one) stop; a daemon that does not is killed.
    if (client::daemon_running()) {
      Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
      // A failed send is ignored on purpose: the wait then runs out and kill_stray_daemon deals
      // with what is left.
      if (conn) (void)conn->send(proto::ClientMsg(proto::ClientMsg::Shutdown{true}));
      wait_until([] { return !client::daemon_running(); }, kPatience);
    }
    kill_stray_daemon();
  }
  // A daemon started behind the launcher's back, by its pid in daemon.json.
  void kill_stray_daemon() {
    // With exceptions off, a missing or cut-off file gives a value that isn't an object, and the
    // function returns.
    Json info = Json::parse(home.read("daemon.json"), nullptr, false);
    if (!info.is_object() || !info["pid"].is_number_integer()) return;
    const pid_t pid = info["pid"].get<pid_t>();
    // The launcher's own daemon is left to the launcher. The lock check guards against a process
    // id that the system has since given to some other process.
    if (pid != daemon->launcher().pid() && client::holds_daemon_lock(pid)) ::kill(pid, SIGKILL);
  }
  bool waiting_row(const Json& menu) {
    // The folder's name may be the row's title or follow "Waiting · " in its subtitle; either form
    // counts.
    return find(menu, project.path().filename().string()) || std::any_of(menu.begin(), menu.end(), [&](const Json& i) {
             return i.value("subtitle", "") == "Waiting · " + project.path().filename().string();
           });
  }
  nlohmann::ordered_json awake_json() {
    // Asks through the command line tool, so the answer is the daemon's state and not what the app
    // believes. Output that isn't JSON gives a discarded value, and the callers' waits go on
    // polling.
    voro_run::Ran ran = voro_run::run({"awake", "--json"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    return nlohmann::ordered_json::parse(ran.out, nullptr, false);
  }

  // Declared before the daemon, so the home outlives it on destruction.
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  std::optional<test_support::LiveDaemon> daemon;
  proto::SessionId session;
};

TEST_F(MenubarLive, TheMenuAndTheKeepAwakePicks) {
  App app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.menu_shows([&](const Json& m) { return waiting_row(m) && find(m, "Voro · all caught up"); }))
      << app.menu().dump(1) << app.err();
  Json menu = app.menu();
  const std::vector<std::string> rows = titles(menu);
  // Takes the last six rows, so the menu must have at least six; the wait above has already seen
  // it filled.
  const std::vector<std::string> tail(rows.end() - 6, rows.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-", "Open Voro", "Departures board", "-", "Hide from the menu bar", "Quit Voro"}));
  EXPECT_EQ(rows.front(), "Voro · all caught up");
  const Json* item = find(menu, "Computer can sleep");
  ASSERT_TRUE(item) << menu.dump(1);
  EXPECT_EQ((*item)["subtitle"], "no agent working");
  EXPECT_EQ((*item)["symbol"], "cup.and.saucer");
  std::vector<std::string> sub;
  // Separators are skipped and a tick is added to the checked rows, so one comparison covers
  // titles, order and the chosen mode.
  for (const Json& row : (*item)["submenu"])
    if (row["kind"] == "item") sub.push_back(row["title"].get<std::string>() + (row["checked"].get<bool>() ? " ✓" : ""));
  EXPECT_EQ(sub, (std::vector<std::string>{"Always", "While the agents work ✓", "Never", "For 1 hour", "For 3 hours",
                                           "Until 8 am", "Settings…"}));
  EXPECT_EQ(app.status()["glyph"], "plain");

  // Fixed menu commands have negative numbers. This one chooses Always, as the text of the awake
  // command confirms below.
  ASSERT_EQ(app.send("pick -10"), "ok");
  ASSERT_TRUE(app.menu_shows([](const Json& m) { return find(m, "Computer awake") != nullptr; })) << app.menu().dump(1);
  EXPECT_TRUE(plain(voro_run::run({"awake"}).out).find("Awake until you change it") != std::string::npos);
  EXPECT_EQ((*find(app.menu(), "Computer awake"))["symbol"], "cup.and.saucer.fill");
  // Polled, since the glyph needn't change at the same moment as the menu.
  EXPECT_TRUE(wait_until([&] { return app.status()["glyph"] == "lit"; })) << app.status().dump();
  // With mode Always the timed choices are gone.
  EXPECT_EQ(find(app.menu(), "For 1 hour"), nullptr);

  // Back to the agents' mode first, because the timed choices aren't offered while Always is on.
  ASSERT_EQ(app.send("pick -11"), "ok");
  ASSERT_TRUE(wait_until([&] { return awake_json()["mode"] == "Agents"; }));
  ASSERT_EQ(app.send("pick -15"), "ok");
  // 480 minutes after midnight is 8:00, taken as the next such moment in local time. App, daemon
  // and test all run in UTC, so they arrive at the same instant.
  const std::uint64_t eight = times::next_local(480, times::now_ms());
  ASSERT_TRUE(wait_until([&] { return awake_json()["temp"].is_object(); })) << awake_json().dump();
  EXPECT_EQ(awake_json()["temp"]["end"]["At"], eight);
  ASSERT_TRUE(app.menu_shows([](const Json& m) { return find(m, "End now") != nullptr; })) << app.menu().dump(1);
  // Ends the timed choice, after which temp is null again.
  ASSERT_EQ(app.send("pick -16"), "ok");
  EXPECT_TRUE(wait_until([&] { return awake_json()["temp"].is_null(); })) << awake_json().dump();
}

TEST_F(MenubarLive, OneCopyPerHome) {
  App first;
  // The first copy has to be up before the second starts; otherwise either could be the one that
  // stays.
  ASSERT_TRUE(first.menu_shows([&](const Json& m) { return waiting_row(m); })) << first.err();
  App second;
  // The second copy leaves with success, without a message and without having built a menu.
  EXPECT_EQ(second.exited(), 0);
  EXPECT_EQ(second.err(), "");
  EXPECT_TRUE(second.menus().empty());
  // Another home's copy runs beside it.
  test_support::TempDir other("voro-other-home");
  // This home has no daemon, so the copy shows the service as stopped and keeps running.
  App third({{"VORO_HOME", other.path().string()}});
  EXPECT_TRUE(third.menu_shows([](const Json& m) { return find(m, "Voro · service stopped") != nullptr; }));
  EXPECT_FALSE(third.exited(std::chrono::milliseconds(0)));
}

TEST_F(MenubarLive, RevivesTheDaemonForALiveAgentAndEndsWithoutOne) {
  App app;
  ASSERT_TRUE(app.menu_shows([&](const Json& m) { return waiting_row(m); })) << app.err();
  // SIGKILL leaves the daemon no chance to end its agents, so the shell outlives it.
  daemon->launcher().signal(SIGKILL);
  ASSERT_TRUE(daemon->launcher().wait_exit());
  // The menu shows the service stopped, then the revived daemon's session.
  bool stopped = false;
  // Looks through all the menus so far, because the stopped state may come and go between two
  // polls. Once seen it stays noted, and the wait then goes on until the session's row is back.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const Json& m : app.menus())
          stopped = stopped || (find(m, "Voro · service stopped") && find(m, "Open Voro to get started") &&
                                !find(m, "Computer can sleep"));
        return stopped && waiting_row(app.menu());
      },
      kPatience))
      << app.menu().dump(1) << app.err();
  voro_run::Ran listed = voro_run::run({"ls"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  // The same session id is listed, so the agent was taken over and not started anew.
  EXPECT_NE(listed.out.find(session.short_id()), std::string::npos) << listed.out;

  // The agents and the daemon stop; with none left the app leaves 30 s on.
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(conn->send(proto::ClientMsg(proto::ClientMsg::Shutdown{true})));
  // Waits for the agents as well as the daemon, since a live agent would make the app start a
  // daemon again.
  ASSERT_TRUE(wait_until([] { return !client::daemon_running() && !client::holders_alive(); }, kPatience));
  ASSERT_TRUE(app.menu_shows([](const Json& m) { return find(m, "Voro · service stopped") != nullptr; }));
  // Moves the app's clock, so the test needn't wait 30 s. 29 s is just short of the limit and the
  // app stays; 2 s more make 31 and it leaves.
  EXPECT_EQ(app.send("advance 29000"), "ok");
  EXPECT_FALSE(app.exited(std::chrono::milliseconds(0)));
  // The reply isn't checked, because the app may be gone before it answers.
  app.send("advance 2000");
  std::optional<int> status = app.exited();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(MenubarLive, LanguageAndSettings) {
  home.write("settings.json", "{\"theme\": \"dark\",\n \"language\": \"es\"}");
  App app;
  ASSERT_TRUE(app.menu_shows([](const Json& m) { return find(m, "Cerrar Voro") != nullptr; })) << app.menu().dump(1);
  home.write("settings.json", "{\"theme\": \"dark\",\n \"language\": \"pt-BR\"}");
  // Each poll also moves the app's clock 3 s on, so that it comes to look at the changed file.
  ASSERT_TRUE(app.menu_shows([&](const Json& m) {
    app.send("advance 3000");
    return find(m, "Encerrar o Voro") != nullptr;
  })) << app.menu().dump(1);

  // Hiding writes the key into the file, the others kept in their order.
  ASSERT_EQ(app.send("pick -2"), "ok");
  // The comparison is exact: the two older keys keep their order, the new one comes last, and the
  // file is written with an indent of two and a final newline.
  EXPECT_EQ(home.read("settings.json"), "{\n  \"theme\": \"dark\",\n  \"language\": \"pt-BR\",\n  \"menubar\": false\n}\n");
  // The app still answers after hiding; only its item is gone from the bar.
  EXPECT_TRUE(wait_until([&] { return app.status()["visible"] == false; }));

  // "Quit Voro" ends the agents, the daemon and the app.
  app.send("pick -7");
  std::optional<int> status = app.exited();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(daemon->launcher().wait_exit());
  EXPECT_TRUE(wait_until([] { return !client::holders_alive(); }, kPatience));
}

// A stand-in for the main app: a copy of the shell named voro-app, which
// says "ready" once it has set itself up and then waits on its input.
struct AppCopy {
  AppCopy(const fs::path& program, const std::string& script, std::optional<std::string> home = std::nullopt) {
    runner::Command c;
    c.program = program.string();
    // The script runs before "ready" is printed, so a trap it sets is in force by the time the
    // test goes on. The read then blocks on the pipe and keeps the shell alive.
    c.args = {"-c", script + "; echo ready; read x"};
    if (home) {
      runner::Env env;
      for (char** e = environ; *e; ++e) {
        std::string pair(*e);
        // The inherited VORO_HOME is left out, so the value added below is the only one.
        if (!pair.starts_with("VORO_HOME=")) env.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
      }
      env.emplace_back("VORO_HOME", *home);
      c.env = env;
    }
    runner::SpawnOptions options;
    options.in = runner::Stdio::Pipe;
    options.out = runner::Stdio::Pipe;
    Result<runner::Child> started = runner::spawn(c, options);
    // On failure child stays empty and ready false; the test asserts ready before it touches
    // child.
    if (!started) return;
    child.emplace(std::move(*started));
    // Holds the write end open. Closing it would end the read, and with it the shell.
    input.reset(child->take_stdin());
    UniqueFd out(child->take_stdout());
    char said[6] = {};
    std::size_t got = 0;
    // A pipe may deliver the six bytes of "ready" and its newline in pieces, so reading goes on
    // until all have come or the stream ends.
    while (got < 6) {
      const ssize_t n = ::read(out.get(), said + got, 6 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ready = std::string(said, got) == "ready\n";
  }
  ~AppCopy() {
    // A copy that has already ended is left as it is; one still running is killed and then waited
    // for, so that no zombie stays behind.
    if (child && !child->try_wait()) {
      child->kill(SIGKILL);
      child->wait();
    }
  }
  std::optional<runner::Child> child;
  UniqueFd input;
  bool ready = false;
};

TEST_F(MenubarLive, QuitEndsTheMainAppsCopiesOfThisHome) {
  test_support::TempDir bin("voro-app-bin");
  const fs::path program = bin.path() / "voro-app";
  // A real copy of the shell, so that the running program's own file bears the name voro-app.
  fs::copy_file("/bin/sh", program);
  fs::permissions(program, fs::perms::owner_all);
  AppCopy polite(program, "true");
  // The empty trap makes the shell ignore SIGTERM, so only SIGKILL can end it.
  AppCopy stubborn(program, "trap '' TERM");
  test_support::TempDir other("voro-other-home");
  AppCopy elsewhere(program, "true", other.path().string());
  ASSERT_TRUE(polite.ready && stubborn.ready && elsewhere.ready);

  App app;
  ASSERT_TRUE(app.menu_shows([&](const Json& m) { return waiting_row(m); })) << app.err();
  app.send("pick -7");
  std::optional<int> status = app.exited();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const int ended = polite.child->wait();
  // The shell has no handler here, so the request itself ends it and the wait status names
  // SIGTERM.
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
  const int killed = stubborn.child->wait();
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "it ignored the request: " << killed;
  // An empty result means that the process is still running.
  EXPECT_FALSE(elsewhere.child->try_wait()) << "another home's app is left alone";
  EXPECT_TRUE(daemon->launcher().wait_exit());
}

TEST_F(MenubarLive, ADamagedSettingsFileIsToldOnceAndLeftAlone) {
  // A value cut short and no closing brace make the whole file unreadable, so even the well-formed
  // "language" entry has no effect.
  const std::string broken = "{\"language\": \"es\",\n  \"menubar\": tru\n";
  home.write("settings.json", broken);
  App app;
  ASSERT_TRUE(app.menu_shows([&](const Json& m) { return waiting_row(m); })) << app.err();
  // The clock is moved on both before and after the pick, so a message repeated at later readings
  // would show up in the count below.
  ASSERT_EQ(app.send("advance 3000"), "ok");
  ASSERT_EQ(app.send("pick -2"), "ok");
  ASSERT_EQ(app.send("advance 3000"), "ok");
  // Hiding normally writes its key into the file; here the damaged text stays byte for byte as the
  // user left it.
  EXPECT_EQ(home.read("settings.json"), broken);
  EXPECT_TRUE(find(app.menu(), "Quit Voro")) << "the defaults hold: English";
  // The choice still holds in the running app, though it couldn't be saved.
  EXPECT_EQ(app.status()["visible"], false);
  const std::string err = app.err();
  EXPECT_TRUE(err.starts_with("voro-menubar: settings.json: ")) << err;
  EXPECT_TRUE(err.ends_with("; defaults are used until it is mended\n")) << err;
  // A single newline in everything the app wrote to stderr means the message came once and nothing
  // else did.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
