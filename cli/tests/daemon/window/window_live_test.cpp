// Lending a real window to an agent: Xvfb, a session bus and a zenity form
// started by the test, a real daemon of a fresh home with shell sessions,
// and the user's requests through `voro-dev window`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/live/live.h"
#include "cli/daemon/window/grants.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/browser_binary.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::kPatience;
using test_support::wait_until;

// The code stays -1 when the program could not be spawned or was ended by a signal; otherwise it
// is the exit status.
struct Dev {
  int code = -1;
  std::string out;
  std::string err;
};

// `voro-dev args...` to its end.
Dev dev(const std::vector<std::string>& args) {
  // Output goes to files and not to pipes, so the child cannot block on a full pipe while wait()
  // runs. The directory lasts until the return value has been built from them.
  test_support::TempDir dir("voro-dev-run");
  UniqueFd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd err(::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  runner::SpawnOptions streams;
  streams.out_fd = out.get();
  streams.err_fd = err.get();
  auto child = runner::spawn({.program = VORO_DEV, .args = args}, streams);
  if (!child) return {-1, "", child.error().text()};
  const int status = child->wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("out"), dir.read("err")};
}

// A file that is missing or cannot be opened reads as empty text, which lets the waits below poll
// for files that do not exist yet.
std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own desktop, home, zenity form and daemon. The destructor body runs before
// the members go, so the daemon ends first and the orphans next, while the temporary home and the
// desktop still exist.
class WindowLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    ASSERT_EQ(desktop_.failure(), "");
    Result<runner::Child*> started = desktop_.start("zenity", {"--forms", "--add-entry=Nome", "--add-password=Senha"});
    ASSERT_TRUE(started) << started.error().text();
    zenity_ = *started;
    start_daemon();
  }
  ~WindowLive() override {
    daemon_.reset();
    holder::end_orphans();
  }

  // The daemon is given the desktop's variables, because the windows it must list are on the
  // test's own display and bus, not on those of whoever runs the test.
  void start_daemon() {
    const std::map<std::string, std::string> vars = desktop_.env();
    std::vector<std::pair<std::string, std::string>> env(vars.begin(), vars.end());
    daemon_.emplace(VORO_BINARY, kPatience, 20s, env);
  }
  // The old daemon is stopped and its object destroyed before the new one starts. Home, desktop
  // and zenity carry over, so whatever the new daemon knows of earlier grants comes from the home.
  void restart() {
    ASSERT_TRUE(daemon_->launcher().stop());
    daemon_.reset();
    start_daemon();
  }
  // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
  // caller goes on with a default id.
  proto::SessionId session(const std::string& name) {
    Result<proto::SessionId> made = daemon_->create(test_support::shell_request(name, project_.path()));
    EXPECT_TRUE(made) << made.error().text();
    return made ? *made : proto::SessionId{};
  }
  // The zenity window's line of the list, once the list holds it.
  std::string zenity_line(const proto::SessionId& s) {
    // Stays empty when the window does not appear in time; callers check for that before they take
    // an id from it.
    std::string line;
    wait_until(
        [&] {
          Dev listed = dev({"window", s.text(), "list"});
          std::istringstream lines(listed.out);
          for (std::string l; std::getline(lines, l);) {
            if (l.find("Zenity") != std::string::npos) {
              line = l;
              return true;
            }
          }
          return false;
        },
        kPatience);
    return line;
  }
  // One window tool called from inside session `s`: its text.
  std::string tool(const proto::SessionId& s, const std::string& name, const nlohmann::json& arguments) {
    // The variable marks the child as running inside session `s`, which makes the call the
    // agent's. The dev() calls run without it and stand for the user. It is put back when the
    // function returns.
    test_support::ScopedEnv marker("VORO_SESSION_ID", s.text());
    const nlohmann::json request{{"name", name}, {"arguments", arguments}};
    voro_run::Ran ran = voro_run::run_with_input({"mcp-call"}, request.dump());
    // With exceptions turned off, bad JSON gives a discarded value, and the raw output is returned
    // so that the failing check can print it.
    nlohmann::json result = nlohmann::json::parse(ran.out, nullptr, false);
    if (result.is_discarded()) return "unreadable: " + ran.out + ran.err;
    return result["content"][0]["text"].get<std::string>();
  }
  // The id is the text before the first tab; a line without a tab is returned whole.
  static std::string id_of(const std::string& line) { return line.substr(0, line.find('\t')); }

  test_support::XDesktop desktop_;
  test_support::TempHome home_;
  test_support::TempDir project_{"voro-window-project"};
  runner::Child* zenity_ = nullptr;
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(WindowLive, GrantTakeGiveAndTheGrantOutlivesARestart) {
  const proto::SessionId s = session("lender");
  const proto::SessionId t = session("other");
  // Connected and greeted before the grant, so that the change of state is sent while this client
  // is already listening.
  test_daemon::RawClient app(paths::socket_path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.greet(proto::ClientKind::App));

  const std::string line = zenity_line(s);
  ASSERT_NE(line, "") << "the list never showed zenity";
  // The column that names the holder shows a dash while the window is free; after a grant it shows
  // the short id of the session, as checked after the restart below.
  EXPECT_NE(line.find("\t-"), std::string::npos) << "nobody holds it yet: " << line;
  const std::string id = id_of(line);

  Dev granted = dev({"window", s.text(), "grant", id});
  ASSERT_EQ(granted.code, 0) << granted.err;
  EXPECT_EQ(granted.out.rfind("Zenity", 0), 0u) << granted.out;
  EXPECT_NE(granted.out.find(" granted to the agent"), std::string::npos) << granted.out;

  // The desktop app hears the agent's window go live.
  bool live = false;
  // The deadline is looked at between messages. Messages of other kinds, or about other agents,
  // are read and passed over, and an empty read ends the loop.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!live && std::chrono::steady_clock::now() < deadline) {
    std::optional<proto::ServerMsg> msg = app.read();
    if (!msg) break;
    if (auto* st = msg->get_if<proto::ServerMsg::WindowState>()) {
      live = st->agent == s && st->state.phase == proto::LivePhase::Live && st->state.window &&
             std::to_string(st->state.window->id) == id;
    }
  }
  EXPECT_TRUE(live);
  // The grant must already be on disk here, since the restart further down depends on it.
  EXPECT_NE(file_text(windows::grants_path()).find(s.text()), std::string::npos);

  const std::string listed = tool(s, "voro_window_list", nlohmann::json::object());
  EXPECT_NE(listed.find("the window granted to this agent between \u27e6app "), std::string::npos) << listed;
  EXPECT_NE(listed.find("\nZenity"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" pt; read it with voro_window_snapshot"), std::string::npos) << listed;
  EXPECT_EQ(tool(t, "voro_window_list", nlohmann::json::object()),
            "no window granted to this agent\nto ask for one, call again with request (what you will do) and app");

  // A window is lent to one agent at a time, and the refusal names the session that holds it.
  Dev twice = dev({"window", t.text(), "grant", id});
  EXPECT_NE(twice.code, 0);
  EXPECT_NE(twice.err.find("That window is already with lender; revoke it there first."), std::string::npos)
      << twice.err;

  // Nothing here depends on @w1 being a real field. While the user has the window the fill must be
  // refused with exactly this text, and after it is given back any other answer will do.
  const nlohmann::json fill = {{"fields", nlohmann::json::array({{{"target", "@w1"}, {"value", "Ana"}}})}};
  const std::string taken_text =
      "the user took over the window; wait for them to give it back (snapshot and screenshot still work)";
  EXPECT_EQ(dev({"window", s.text(), "take"}).out, "you have the window; the agent waits\n");
  EXPECT_EQ(tool(s, "voro_window_fill", fill), taken_text);
  // Taking the window stops the fill but not the list, which now says who has it.
  EXPECT_NE(tool(s, "voro_window_list", nlohmann::json::object()).find("the user has it now"), std::string::npos);
  EXPECT_EQ(dev({"window", s.text(), "give"}).out, "the window went back to the agent\n");
  EXPECT_NE(tool(s, "voro_window_fill", fill), taken_text);

  restart();
  EXPECT_NE(file_text(windows::grants_path()).find(s.text()), std::string::npos) << "kept at the restart";
  // Asked from the other session, so the line also proves that the list shows a window lent to
  // someone else, with the holder's short id.
  const std::string after = zenity_line(t);
  EXPECT_NE(after.find("\t" + s.short_id()), std::string::npos) << "the grant is back: " << after;

  // The grant moves to the other session, which is then removed for good.
  EXPECT_EQ(dev({"window", s.text(), "revoke"}).out, "the window is no longer with the agent\n");
  // The same grant was refused above; it succeeds now because the first session's grant was
  // revoked.
  ASSERT_EQ(dev({"window", t.text(), "grant", id}).code, 0);
  EXPECT_NE(file_text(windows::grants_path()).find(t.text()), std::string::npos);
  // The message is sent without waiting for an answer, so the file is polled until the removed
  // session's id is gone from it.
  ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Remove{t, false}));
  EXPECT_TRUE(wait_until(
      [&] { return file_text(windows::grants_path()).find(t.text()) == std::string::npos; }, kPatience));
  Dev gone = dev({"window", t.text(), "list"});
  EXPECT_NE(gone.code, 0);
}

TEST_F(WindowLive, TheAgentReadsFillsAndClicksTheWindow) {
  const proto::SessionId s = session("filler");
  const std::string line = zenity_line(s);
  ASSERT_NE(line, "");
  ASSERT_EQ(dev({"window", s.text(), "grant", id_of(line)}).code, 0);

  const std::string snap = tool(s, "voro_window_snapshot", nlohmann::json::object());
  EXPECT_EQ(snap.rfind("window of Zenity \u00b7 ", 0), 0u) << snap;
  // The reference stands between the start of the line and this text. With a newline at 20 and the
  // match at 24, substr(21, 3) yields something like "@w3".
  const std::size_t field = snap.find(" field no label");
  ASSERT_NE(field, std::string::npos) << snap;
  const std::string ref = snap.substr(snap.rfind('\n', field) + 1, field - snap.rfind('\n', field) - 1);
  ASSERT_EQ(ref.rfind("@w", 0), 0u) << snap;
  EXPECT_NE(snap.find(" password field"), std::string::npos) << snap;

  const std::string shot = tool(s, "voro_window_screenshot", nlohmann::json::object());
  EXPECT_EQ(shot.rfind("window of Zenity (", 0), 0u) << shot;
  EXPECT_NE(shot.find(") saved to "), std::string::npos) << shot;
  EXPECT_NE(shot.find("/capturas/"), std::string::npos) << shot;

  // The reference comes from the snapshot just taken, not from a fixed number, because the
  // numbering depends on what the window holds.
  const nlohmann::json fill = {{"fields", nlohmann::json::array({{{"target", ref}, {"value", "Ana"}}})}};
  const std::string filled = tool(s, "voro_window_fill", fill);
  EXPECT_EQ(filled.rfind("filled field", 0), 0u) << filled;
  EXPECT_NE(filled.find("changed: "), std::string::npos) << filled;

  // A target can be a label as well as a reference. OK ends the form, so the answer must report
  // the closed window and not fail for want of it.
  const std::string clicked = tool(s, "voro_window_click", {{"target", "OK"}});
  EXPECT_EQ(clicked.rfind("clicked button \"OK\" @w", 0), 0u) << clicked;
  EXPECT_NE(clicked.find("the window closed after the action"), std::string::npos) << clicked;
  std::string printed;
  // The form's own output is the proof that the text reached the real field and not just the
  // tool's answer. The descriptor is closed here after reading.
  const int fd = zenity_->take_stdout();
  char buf[256];
  // Reads until end of file, which comes when zenity exits. The poll bounds each wait to 30 s,
  // where a bare read could block for good.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;  // zenity never ended: the check below fails
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, std::size_t(n));
  }
  ::close(fd);
  // Zenity joins the fields with a bar: the name is "Ana" and the password, never filled, is empty
  // after it.
  EXPECT_EQ(printed, "Ana|\n");
}


TEST_F(WindowLive, AReopenedAppsWindowIsReadAndClickedThroughDevTools) {
  const std::optional<fs::path> chromium = browser::find_browser_binary();
  if (!chromium) GTEST_SKIP() << "no Chromium-family browser here";
  test_support::TempDir profile("voro-cdp-app");
  // The title is what the list is searched for, and the button adds a paragraph, so that a click
  // leaves a trace a later snapshot can find.
  const std::string page =
      "data:text/html,<title>Cdp Form</title><button onclick=\"document.body.insertAdjacentHTML('beforeend', "
      "'<p>Done clicking</p>')\">Go</button>";
  // Port 0 lets the browser choose a free port, which it writes to DevToolsActivePort in its
  // profile. The fresh profile keeps it from handing the page to a browser that is already
  // running.
  Result<runner::Child*> app = desktop_.start(
      chromium->string(), {"--user-data-dir=" + profile.path().string(), "--remote-debugging-port=0", "--no-first-run",
                           "--no-default-browser-check", "--disable-gpu", "--ozone-platform=x11", "--no-sandbox",
                           "--password-store=basic", "--window-size=800,600", page});
  ASSERT_TRUE(app) << app.error().text();
  const pid_t pid = (*app)->pid();
  // The app as Voro reopens one: its port and endpoint in window-apps.json.
  std::string active;
  // The file may be seen before it is complete, so both the line break after the port and the
  // endpoint path must be there before it is parsed.
  ASSERT_TRUE(wait_until([&] {
    active = file_text(profile.path() / "DevToolsActivePort");
    return active.find('\n') != std::string::npos && active.find("/devtools/") != std::string::npos;
  }, kPatience));
  electron::ReopenedApp entry;
  entry.pid = pid;
  // The start time goes with the pid because a pid can be reused by another process.
  entry.started = procs::start_time(pid).value_or(0);
  // With "41234\n/devtools/browser/ab" the port is 41234 and the endpoint is
  // "/devtools/browser/ab"; anything after a second line break is dropped.
  entry.port = static_cast<std::uint16_t>(std::stoi(active.substr(0, active.find('\n'))));
  entry.ws = active.substr(active.find('\n') + 1);
  entry.ws = entry.ws.substr(0, entry.ws.find('\n'));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // restart brings up a daemon that finds it in place.
  std::ofstream(paths::window_apps_path()) << electron::apps_text({entry});
  restart();

  const proto::SessionId s = session("inside");
  // The same search as zenity_line, but by the page title, since the fixture's zenity window is on
  // this desktop too.
  std::string line;
  ASSERT_TRUE(wait_until([&] {
    std::istringstream lines(dev({"window", s.text(), "list"}).out);
    for (std::string l; std::getline(lines, l);) {
      if (l.find("Cdp Form") != std::string::npos) {
        line = l;
        return true;
      }
    }
    return false;
  }, kPatience));
  ASSERT_EQ(dev({"window", s.text(), "grant", id_of(line)}).code, 0);

  const std::string snap = tool(s, "voro_window_snapshot", nlohmann::json::object());
  EXPECT_NE(snap.find("button \"Go\""), std::string::npos) << snap;
  const std::string clicked = tool(s, "voro_window_click", {{"target", "Go"}});
  EXPECT_EQ(clicked.rfind("clicked button \"Go\" @w", 0), 0u) << clicked;
  // The page may change after the click has been answered, so new snapshots are taken until the
  // paragraph shows.
  EXPECT_TRUE(wait_until([&] {
    return tool(s, "voro_window_snapshot", nlohmann::json::object()).find("Done clicking") != std::string::npos;
  }, kPatience));
}

// The stream helpers of window `id` that run now.
int streams_of(const std::string& id) {
  int n = 0;
  // Processes may come and go during the walk, and some entries are not processes; a cmdline that
  // cannot be opened reads as empty and does not match.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = file_text(entry.path() / "cmdline");
    // Arguments in cmdline end with a NUL. The length 23 (7 + 7 + 9) keeps the NULs inside the
    // literal, which would otherwise end at "window". The NUL after the id keeps 12 from matching
    // 123.
    if (cmdline.find(std::string("window\0stream\0--window\0", 23) + id + '\0') != std::string::npos) ++n;
  }
  return n;
}

// Frames of a follower as `voro-dev watch-window` printed them: "WxH" each.
std::vector<std::string> frames_in(const fs::path& out) {
  std::vector<std::string> sizes;
  std::istringstream lines(file_text(out));
  for (std::string l; std::getline(lines, l);) {
    // Other messages are printed to the same file and skipped here. A line such as "LiveFrame 3
    // 640x400" gives "640x400".
    if (l.rfind("LiveFrame ", 0) != 0) continue;
    std::istringstream words(l);
    std::string tag, seq, size;
    words >> tag >> seq >> size;
    sizes.push_back(size);
  }
  return sizes;
}

TEST_F(WindowLive, AFollowerGetsTheWindowsPicturesAndAStalledOneStopsTheStream) {
  const proto::SessionId s = session("shown");
  const std::string line = zenity_line(s);
  ASSERT_NE(line, "");
  const std::string id = id_of(line);
  ASSERT_EQ(dev({"window", s.text(), "grant", id}).code, 0);
  const std::string snap = tool(s, "voro_window_snapshot", nlohmann::json::object());
  const std::size_t field = snap.find(" field no label");
  ASSERT_NE(field, std::string::npos) << snap;
  const std::string ref = snap.substr(snap.rfind('\n', field) + 1, field - snap.rfind('\n', field) - 1);
  // The counter makes each value new ("Ana 1", "Ana 2"), so the window really looks different; an
  // unchanged picture would be dropped as a repeat.
  int typed = 0;
  auto type_more = [&] {
    const nlohmann::json fill = {
        {"fields", nlohmann::json::array({{{"target", ref}, {"value", "Ana " + std::to_string(++typed)}}})}};
    tool(s, "voro_window_fill", fill);
  };

  // A follower that acknowledges: a picture at once, within its size, and
  // another once the window changed.
  test_support::TempDir dir("voro-watch-window");
  // The parent's descriptor closes when the lambda returns while the child keeps its own, so the
  // file grows as the follower runs and can be polled. The result is null if the spawn failed.
  auto follow = [&](const char* name, bool acks) {
    UniqueFd out(::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::vector<std::string> args = {"watch-window", s.text(), "640", "480"};
    if (!acks) args.push_back("--no-ack");
    runner::SpawnOptions streams;
    streams.out_fd = out.get();
    auto child = runner::spawn({.program = VORO_DEV, .args = args}, streams);
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    return child ? std::make_unique<runner::Child>(std::move(*child)) : nullptr;
  };
  std::unique_ptr<runner::Child> steady = follow("steady", true);
  ASSERT_TRUE(steady);
  // Nothing has been typed since the follower started, so this first picture comes from following
  // alone and not from a change.
  ASSERT_TRUE(wait_until([&] { return !frames_in(dir.path() / "steady").empty(); }, kPatience))
      << file_text(dir.path() / "steady");
  EXPECT_NE(file_text(dir.path() / "steady").find("WindowState {"), std::string::npos);
  unsigned w = 0, h = 0;
  // 640x480 is a limit and not the exact size, hence the upper bounds.
  ASSERT_EQ(std::sscanf(frames_in(dir.path() / "steady")[0].c_str(), "%ux%u", &w, &h), 2);
  EXPECT_GT(w, 0u);
  EXPECT_LE(w, 640u);
  EXPECT_LE(h, 480u);
  // One helper streams it (a restart may overlap for a moment).
  EXPECT_TRUE(wait_until([&] { return streams_of(id) == 1; }, kPatience)) << streams_of(id);
  type_more();
  EXPECT_TRUE(wait_until([&] { return frames_in(dir.path() / "steady").size() >= 2; }, kPatience));

  // Alone with a follower that never acknowledges: after four missed
  // pictures it no longer keeps the stream running.
  steady->kill(SIGTERM);
  steady->wait();
  std::unique_ptr<runner::Child> silent = follow("silent", false);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(wait_until([&] { return !frames_in(dir.path() / "silent").empty(); }, kPatience));
  // Each round that still finds a helper changes the window again, because without new pictures
  // there is nothing for the silent follower to miss.
  EXPECT_TRUE(wait_until(
      [&] {
        if (streams_of(id) == 0) return true;
        type_more();
        return false;
      },
      kPatience));
  // The first picture plus at most kStalledMisses more may have been sent before the daemon gave
  // up on this follower.
  EXPECT_LE(frames_in(dir.path() / "silent").size(), 1u + vorod::live::kStalledMisses);
  silent->kill(SIGTERM);
  silent->wait();
}

TEST_F(WindowLive, RefusedAppsAndAGoneWindowAreNotGranted) {
  const proto::SessionId s = session("lender");
  // Waiting for zenity shows that windows can be listed, so the refusal below is about this id and
  // not about a desktop that is not ready.
  ASSERT_NE(zenity_line(s), "");
  Dev none = dev({"window", s.text(), "grant", "12345"});
  EXPECT_NE(none.err.find("That window is no longer on screen."), std::string::npos) << none.err;
  Dev nothing = dev({"window", s.text(), "take"});
  EXPECT_NE(nothing.err.find("This agent has no window."), std::string::npos) << nothing.err;
  // Dismissing succeeds even though this agent has asked for nothing.
  EXPECT_EQ(dev({"window", s.text(), "dismiss"}).out, "request dismissed\n");
}

// Started without the X desktop: the file is read before any window is.
TEST(WindowGrantsAtStart, ADamagedFileIsSetAsideAndRestoresNothing) {
  test_support::TempHome home;
  fs::create_directories(paths::voro_home());
  {
    // A complete JSON object with text after it: a reader that stopped at the closing brace would
    // accept the file. The stream closes with the statement, before the daemon starts.
    std::ofstream(windows::grants_path()) << R"({"v":1,"grants":{}} and more)";
  }
  {
    test_support::LiveDaemon daemon(VORO_BINARY);
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& e : fs::directory_iterator(paths::voro_home())) {
            // The name goes on after this prefix, so the directory is searched instead of testing
            // one path.
            if (e.path().filename().string().starts_with("windows.json.bad-")) return true;
          }
          return false;
        },
        kPatience));
    // Holds whether the file is now missing or was written anew; the damaged text just must not be
    // there.
    EXPECT_EQ(file_text(windows::grants_path()).find("and more"), std::string::npos);
  }
  // Runs after the inner block has ended the daemon, in the same order as the fixture's
  // destructor.
  holder::end_orphans();
}

}  // namespace
