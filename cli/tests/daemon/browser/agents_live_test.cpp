// The agents' browsers in a real daemon with a real headless Chromium and
// pages served on 127.0.0.1: an address opened through the live view shows
// in the agent's live state, two agents of one project share one browser
// but no cookies, and without a browser program the view says what to
// install. `voro-dev browser watch` follows the states as the app would.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/park.h"
#include "cli/tests/daemon/browser/live_fixture.h"
#include "cli/daemon/live/live.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/voro_run.h"
#include "core/logins/seal.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace agents_live {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;
using browser_live::browsers_under;
using browser_live::main_browsers_under;
using browser_live::page;
using browser_live::read_file;

HttpServer::Response fixture(const HttpServer::Request& request) {
  if (request.target == "/hello.html") return page("<html><head><title>Hello</title></head><body>Hello</body></html>");
  if (request.target == "/set-cookie.html") {
    return page("<html><head><title>Set</title></head><body>set</body></html>", {{"Set-Cookie", "flavour=b; Path=/"}});
  }
  if (request.target == "/cookies.html") {
    return page("<html><head><title>-</title><script>document.title = 'cookies:' + document.cookie;</script></head>"
                "<body>cookies</body></html>");
  }
  if (request.target == "/moving.html") {
    return page("<html><head><title>Moving</title><style>@keyframes m{from{margin-left:0}to{margin-left:600px}}"
                "div{width:60px;height:60px;background:#c33;animation:m .8s infinite alternate}</style></head>"
                "<body><div></div></body></html>");
  }
  if (request.target == "/store-set.html") {
    return page("<html><head><title>-</title><script>localStorage.setItem('k', 'v'); document.title = 'Stored';"
                "</script></head><body>stored</body></html>");
  }
  if (request.target == "/store.html") {
    return page("<html><head><title>-</title><script>document.title = 'store:' + localStorage.getItem('k');"
                "</script></head><body>store</body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class AgentBrowsers : public browser_live::LiveBrowsers {
 protected:
  AgentBrowsers() : LiveBrowsers("voro-browser-home") {}

  // Runs `voro-dev browser live ID WxH [--no-ack]`, its output in `out`
  // under the test's folder; ended when the handle goes.
  std::unique_ptr<test_child::Child> viewer(const proto::SessionId& id, const std::string& size, const std::string& out,
                                            bool ack = true) {
    const std::string file = (user_home_.path() / out).string();
    const std::string text = id.text();
    return std::make_unique<test_child::Child>([file, text, size, ack](const test_child::Report&) {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      if (ack) {
        ::execl(VORO_DEV, VORO_DEV, "browser", "live", text.c_str(), size.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(VORO_DEV, VORO_DEV, "browser", "live", text.c_str(), size.c_str(), "--no-ack",
                static_cast<char*>(nullptr));
      }
      return 127;
    });
  }

  // The sizes of the frames a viewer printed, in order.
  std::vector<std::string> frames(const std::string& out) {
    std::vector<std::string> sizes;
    std::istringstream lines(read_file(user_home_.path() / out));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, seq, size, format;
      words >> kind >> seq >> size >> format;
      if (kind == "LiveFrame" && format == "jpeg") sizes.push_back(size);
    }
    return sizes;
  }

  // Waits until the viewer's last `n` frames are all of `size`.
  bool frames_become(const std::string& out, const std::string& size, std::size_t n = 3) {
    return wait_until([&] {
      std::vector<std::string> got = frames(out);
      return got.size() >= n && std::all_of(got.end() - static_cast<std::ptrdiff_t>(n), got.end(),
                                            [&](const std::string& s) { return s == size; });
    }, kPatience);
  }

  // Opens (or, with `how` "Navigate", goes to) the fixture's `path` in the
  // agent's browser; whether its live view then shows the page `title`.
  bool shown(const proto::SessionId& id, const std::string& path, const std::string& title,
             const char* how = "Open") {
    input(id, json{{how, {{"url", server_.url(path)}}}});
    return state_when(id, [&](const json& s) { return shows(s, "Live", title); }).has_value();
  }

  HttpServer server_{fixture};
};

TEST_F(AgentBrowsers, AnOpenedPageShowsLiveAndAgentsShareOneBrowserButNoCookies) {
  start_daemon();
  const proto::SessionId a = shell("A");
  const proto::SessionId b = shell("B");
  watch();

  open(a, server_.url("/hello.html"));
  std::optional<json> live = state_when(a, [](const json& s) { return shows(s, "Live", "Hello"); });
  ASSERT_TRUE(live);
  EXPECT_EQ(live->at("tabs").size(), 1u);  // the blank first tab took the address
  EXPECT_EQ(live->at("tabs")[0].value("url", ""), server_.url("/hello.html"));
  EXPECT_EQ(live->value("active", 0u), live->at("tabs")[0].value("id", 0u));
  EXPECT_EQ(live->value("width", 0), 1280);
  EXPECT_EQ(live->value("height", 0), 800);

  ASSERT_TRUE(shown(b, "/set-cookie.html", "Set"));
  ASSERT_TRUE(shown(b, "/cookies.html", "cookies:flavour=b"));
  open(a, server_.url("/cookies.html"));
  std::optional<json> a_cookies = state_when(a, [](const json& s) { return shows(s, "Live", "cookies:"); });
  ASSERT_TRUE(a_cookies);
  EXPECT_EQ(a_cookies->at("tabs").size(), 2u);

  std::size_t with_cookie = 0, without = 0;
  for (const HttpServer::Request& r : server_.requests()) {
    if (r.target != "/cookies.html") continue;
    (r.header("Cookie") ? with_cookie : without) += 1;
  }
  EXPECT_EQ(with_cookie, 1u);  // B's
  EXPECT_EQ(without, 1u);      // A's
  EXPECT_EQ(main_browsers_under(home_.path()), 1u);
}

TEST_F(AgentBrowsers, ADaemonThatStartsAgainTakesTheRunningBrowserOver) {
  start_daemon();
  const proto::SessionId a = shell("A");
  const proto::SessionId b = shell("B");
  watch();
  ASSERT_TRUE(shown(a, "/hello.html", "Hello"));
  ASSERT_TRUE(shown(b, "/set-cookie.html", "Set"));
  const std::vector<pid_t> before = browsers_under(home_.path());

  // The daemon exits leaving its agents and their browser running.
  watcher_.reset();
  daemon_->launcher().signal(SIGTERM);
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();
  ASSERT_EQ(main_browsers_under(home_.path()), 1u);
  pid_t browser = 0;
  for (pid_t pid : browsers_under(home_.path())) {
    if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--type=") == std::string::npos) browser = pid;
  }
  start_daemon();
  EXPECT_TRUE(wait_until([&] {
    return daemon_->launcher().log().find("browser of ~/P adopted (pid " + std::to_string(browser) + ", 2 agents)") !=
           std::string::npos;
  }));
  watch();

  // Each agent goes on in its own context: B's cookie is still B's alone,
  // and A's history still leads back.
  ASSERT_TRUE(shown(b, "/cookies.html", "cookies:flavour=b"));
  ASSERT_TRUE(shown(a, "/cookies.html", "cookies:", "Navigate"));
  input(a, "Back");
  std::optional<json> back = state_when(a, [](const json& s) { return shows(s, "Live", "Hello"); });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("tabs").size(), 1u);
  EXPECT_EQ(main_browsers_under(home_.path()), 1u);
  EXPECT_EQ(std::count(before.begin(), before.end(), browser), 1);
}

// The saved state damaged while the daemon was away: the file is set aside
// with a line in the log, the browser behind the socket is taken over (or
// ended), the next page opens, and a full stop leaves no browser behind.
TEST_F(AgentBrowsers, ADamagedSavedStateIsSetAsideAndLeavesNoBrowserBehind) {
  const fs::path saved = paths::project_browser_dir(project_) / "browser.json";
  struct Case {
    const char* name;
    std::function<void(const std::string& whole)> damage;
  };
  bool stopped = false;  // the holder of the last case
  const auto write = [&](const std::string& text) { std::ofstream(saved, std::ios::binary | std::ios::trunc) << text; };
  const Case cases[] = {
      {"truncated", [&](const std::string& whole) { write(whole.substr(0, 9)); }},
      {"random", [&](const std::string&) { write(std::string("\x8f\x01\xfe\x00 not json \x13", 15)); }},
      {"empty", [&](const std::string&) { write(""); }},
      {"a folder", [&](const std::string&) {
         fs::remove(saved);
         fs::create_directories(saved / "inside");
       }},
      {"half JSON", [&](const std::string& whole) { write(whole.substr(0, whole.size() / 2)); }},
      // A holder that takes the connection but never answers is ended.
      {"half JSON, its holder stopped", [&](const std::string& whole) {
         write(whole.substr(0, whole.size() / 2));
         for (pid_t pid : browsers_under(home_.path())) {
           if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--type=") != std::string::npos) continue;
           const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
           std::istringstream rest(stat.substr(stat.rfind(')') + 1));
           std::string state;
           pid_t parent = 0;
           rest >> state >> parent;
           if (read_file("/proc/" + std::to_string(parent) + "/cmdline").find("browser-hold") != std::string::npos) {
             stopped = ::kill(parent, SIGSTOP) == 0;
           }
         }
       }},
  };
  // The lost states dealt with so far, by the lines the log has of them.
  const auto handled = [&] {
    const std::string log = daemon_->launcher().log();
    std::size_t n = 0;
    for (const char* line : {"browser of ~/P adopted (pid ", "ended: its saved state was lost"}) {
      for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    }
    return n;
  };
  std::size_t set_aside = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_daemon();
    const proto::SessionId a = shell("A");
    watch();
    ASSERT_TRUE(shown(a, "/hello.html", "Hello"));
    // The daemon exits leaving the agent and its browser running.
    watcher_.reset();
    daemon_->launcher().signal(SIGTERM);
    ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
    daemon_.reset();
    ASSERT_EQ(main_browsers_under(home_.path()), 1u);
    c.damage(read_file(saved));

    start_daemon();
    EXPECT_TRUE(logged("browser: " + saved.string() + " is damaged ("));
    std::size_t aside = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(saved.parent_path())) {
      aside += e.path().filename().string().starts_with("browser.json.bad-");
    }
    EXPECT_EQ(aside, ++set_aside);
    // The browser behind the socket is not left to itself: taken over
    // without agents, or, when its holder does not answer, ended.
    EXPECT_TRUE(wait_until([&] { return handled() == set_aside; }, kPatience)) << handled();
    if (stopped) EXPECT_TRUE(logged("ended: its saved state was lost"));
    EXPECT_LE(main_browsers_under(home_.path()), 1u);
    watch();
    // The next page opens, in the one browser of the project.
    ASSERT_TRUE(shown(a, "/cookies.html", "cookies:"));
    EXPECT_EQ(main_browsers_under(home_.path()), 1u);

    // voro stop --force: no browser process is left.
    watcher_.reset();
    ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Shutdown{true}));
    ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
    daemon_.reset();
    EXPECT_TRUE(wait_until([&] { return browsers_under(home_.path()).empty(); }, kPatience));
    if (HasFailure()) return;
  }
  EXPECT_TRUE(stopped);
}

TEST_F(AgentBrowsers, AFullStopParksEachAgentAndItsBrowserComesBackFromThere) {
  start_daemon();
  const proto::SessionId a = shell("A");
  const proto::SessionId b = shell("B");
  watch();
  ASSERT_TRUE(shown(a, "/set-cookie.html", "Set"));
  ASSERT_TRUE(shown(a, "/hello.html", "Hello", "Navigate"));
  ASSERT_TRUE(shown(a, "/store-set.html", "Stored"));
  ASSERT_TRUE(shown(a, "/store.html", "store:v", "Navigate"));
  ASSERT_TRUE(shown(b, "/hello.html", "Hello"));

  // voro stop --force: the browser ends, each agent parked in its sealed file.
  watcher_.reset();
  ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Shutdown{true}));
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();
  EXPECT_TRUE(wait_until([&] { return browsers_under(home_.path()).empty(); }, kPatience));
  const fs::path parked_a = browser::park_file(project_, a);
  ASSERT_TRUE(fs::exists(parked_a));
  ASSERT_TRUE(fs::exists(browser::park_file(project_, b)));
  EXPECT_FALSE(fs::exists(paths::project_browser_dir(project_) / "browser.json"));
  const std::string key = paths::project_key(project_);
  Result<std::string> opened = logins::open(browser::park_label(key, a), read_file(parked_a));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_NE(opened->find("flavour"), std::string::npos);
  EXPECT_FALSE(logins::open(browser::park_label(key, b), read_file(parked_a)));
  // Beside it, the page A showed, as a private picture.
  const fs::path picture_a = browser::park_picture(project_, a);
  EXPECT_TRUE(read_file(picture_a).starts_with("\xff\xd8\xff")) << picture_a;
  struct stat st{};
  ASSERT_EQ(::stat(picture_a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next daemon rebuilds A's browser when A needs a page again: its
  // cookie, its local storage (there before the page loads) and its tabs.
  start_daemon();
  watch();
  open(a, server_.url("/cookies.html"));
  std::optional<json> back = state_when(a, [](const json& s) {
    return shows(s, "Live", "cookies:flavour=b") && shows(s, "Live", "store:v") && shows(s, "Live", "Hello");
  });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("tabs").size(), 3u);
  EXPECT_FALSE(fs::exists(parked_a)) << "the park file goes once the browser is rebuilt";
  EXPECT_FALSE(fs::exists(picture_a)) << "and so does its picture";
  EXPECT_TRUE(wait_until([&] {
    return daemon_->launcher().log().find("browser of agent " + a.short_id() + " reopened from its park file (2 tabs)") !=
           std::string::npos;
  }));
}

TEST_F(AgentBrowsers, AViewerFollowsThePageAtTheSizeItsViewersNeed) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  ASSERT_TRUE(shown(a, "/moving.html", "Moving"));

  // The page is 1280 × 800 CSS pixels, shot at twice that: fitted into the
  // largest size a viewer asked for.
  std::unique_ptr<test_child::Child> first = viewer(a, "800x600", "first");
  ASSERT_TRUE(frames_become("first", "800x500"));
  EXPECT_NE(read_file(user_home_.path() / "first").find("LiveState {\"phase\":\"Live\""), std::string::npos)
      << "the state comes at once";
  std::unique_ptr<test_child::Child> second = viewer(a, "1200x400", "second");
  EXPECT_TRUE(frames_become("first", "960x600")) << "the stream restarts at 1200 x 600";
  EXPECT_TRUE(frames_become("second", "960x600"));
  second.reset();
  EXPECT_TRUE(frames_become("first", "800x500")) << "and back when that viewer leaves";

  // A viewer that acknowledges nothing gets its first frame and then only
  // the few its missed acknowledgements free, while the others go on.
  std::unique_ptr<test_child::Child> silent = viewer(a, "800x600", "silent", false);
  ASSERT_TRUE(wait_until([&] { return !frames("silent").empty(); }, kPatience));
  const std::size_t before = frames("first").size();
  EXPECT_TRUE(wait_until([&] { return frames("first").size() >= before + 40; }, kPatience));
  EXPECT_LE(frames("silent").size(), 1u + vorod::live::kStalledMisses);
}

TEST_F(AgentBrowsers, WithoutABrowserProgramTheViewSaysWhatToInstall) {
  start_daemon({{"VORO_CHROME", "/nonexistent"}, {"PATH", ""}});
  const proto::SessionId a = shell("A");
  watch();

  open(a, server_.url("/hello.html"));
  std::optional<json> missing = state_when(a, [](const json& s) { return s.value("phase", "") == "Missing"; });
  ASSERT_TRUE(missing);
  const std::string install = "For the Voro browser to work, install Google Chrome (or Chromium, Brave or Edge).";
  EXPECT_EQ(missing->at("notice").value("text", ""), install);
  EXPECT_TRUE(missing->at("tabs").empty());
  EXPECT_TRUE(wait_until([&] { return daemon_->launcher().log().find("browser: " + install) != std::string::npos; }));
  EXPECT_TRUE(server_.requests().empty());

  voro_run::Ran settings = voro_run::dev({"browser", "settings"});
  ASSERT_EQ(settings.code, 0) << settings.err;
  EXPECT_EQ(settings.out, "project " + project_.string() + " []\n");
}

}  // namespace agents_live
