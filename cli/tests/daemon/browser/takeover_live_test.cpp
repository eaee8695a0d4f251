// Taking an agent's browser over in a real daemon with a real headless
// Chromium and pages served on 127.0.0.1: an agent action waits at the gate
// while the user holds the browser and resumes with the user's note and
// what the user did; a press that reaches a busy agent takes the browser
// without reaching the page; typed text reaches the focused field; typing
// into a password field of an outside site seals it until the user
// releases it; each step leaves its line in the black box.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/voro_run.h"
#include "core/audit/log.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/session.h"
#include "tests/support/audit_chain.h"
#include "tests/support/fake_agent.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<pid_t> browsers_under(const fs::path& home) {
  std::vector<pid_t> out;
  const std::string mark = "--user-data-dir=" + home.string();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(it->path() / "cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(mark) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Sets the title and tells the browser (a history entry's change makes the
// daemon read the title again).
constexpr const char* kRetitle =
    "<script>function retitle(t){document.title=t;history.replaceState(null,'','#'+encodeURIComponent(t));}</script>";

HttpServer::Response page(const std::string& html) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = html;
  return r;
}

// The path of a request, also of one that came through the server as the
// browser's proxy (its target then the whole address).
std::string path_of(const std::string& target) {
  if (target.rfind("http://", 0) != 0) return target;
  const std::size_t slash = target.find('/', 7);
  return slash == std::string::npos ? "/" : target.substr(slash);
}

HttpServer::Response fixture(const HttpServer::Request& given) {
  HttpServer::Request request = given;
  request.target = path_of(given.target);
  if (request.target == "/form.html") return page("<html><head><title>Form</title></head><body>form</body></html>");
  if (request.target == "/other.html") return page("<html><head><title>Other</title></head><body>other</body></html>");
  // Counts the pointer's presses and releases in the title.
  if (request.target == "/clicks.html") {
    return page(
        std::string("<html><head><title>-</title>") + kRetitle + "</head><body style='margin:0'>"
        "<div style='width:100vw;height:100vh'></div><script>let d=0,u=0,n=+(sessionStorage.n||0)+1;"
        "sessionStorage.n=n;let show=()=>retitle('load '+n+' down '+d+' up '+u);show();"
        "addEventListener('mousedown',()=>{d++;show();});"
        "addEventListener('mouseup',()=>{u++;show();});</script></body></html>");
  }
  // The field's value and its key presses in the title.
  if (request.target == "/type.html") {
    return page(
        std::string("<html><head><title>typed [] keys 0</title>") + kRetitle + "</head><body><input id=f autofocus><script>"
        "let f=document.getElementById('f'),k=0;f.focus();"
        "let show=()=>{retitle('typed ['+f.value+'] keys '+k);};"
        "f.addEventListener('keydown',()=>{k++;show();});f.addEventListener('input',show);</script></body></html>");
  }
  if (request.target == "/login.html") {
    return page(
        std::string("<html><head><title>Sign in</title>") + kRetitle + "</head><body><input id=p type=password autofocus><script>"
        "let p=document.getElementById('p');p.focus();"
        "p.addEventListener('input',()=>{retitle('typed '+p.value.length);});</script></body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class Takeover : public ::testing::Test {
 protected:
  Takeover() { test_support::become_terminal_user(); }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "The daemon's log:\n" << daemon_->launcher().log();
    watcher_.reset();
    if (daemon_) {
      (void)daemon_->connection().send(proto::ClientMsg::Shutdown{true});
      (void)daemon_->launcher().wait_exit(kPatience);
      daemon_.reset();
    }
    for (pid_t pid : browsers_under(home_.path())) ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return browsers_under(home_.path()).empty(); }, kPatience));
    holder::end_orphans();
  }

  void start_daemon(std::vector<std::pair<std::string, std::string>> env = {}) {
    daemon_.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20), std::move(env));
  }

  proto::SessionId shell(const std::string& name) {
    Result<proto::SessionId> id = daemon_->create(test_support::shell_request(name, project_));
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  void watch() {
    const std::string out = (user_home_.path() / "watched").string();
    watcher_.emplace([out](const test_child::Report&) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VORO_DEV, VORO_DEV, "browser", "watch", static_cast<char*>(nullptr));
      return 127;
    });
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("Watching") != std::string::npos; }, kPatience));
  }

  std::optional<json> last_state(const proto::SessionId& id) {
    std::optional<json> last;
    std::istringstream lines(read_file(user_home_.path() / "watched"));
    const std::string head = "LiveState " + id.text() + " ";
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(head, 0) != 0) continue;
      json state = json::parse(line.substr(head.size()), nullptr, false);
      if (!state.is_discarded()) last = std::move(state);
    }
    return last;
  }

  std::optional<json> state_when(const proto::SessionId& id, const std::function<bool(const json&)>& check) {
    std::optional<json> last;
    const bool seen = wait_until(
        [&] {
          last = last_state(id);
          return last && check(*last);
        },
        kPatience);
    if (!seen && last) ADD_FAILURE() << "last state: " << last->dump();
    return seen ? last : std::nullopt;
  }

  static std::string active_title(const json& state) {
    for (const json& tab : state["tabs"]) {
      if (tab.value("id", 0u) == state.value("active", 0u)) return tab.value("title", "");
    }
    return "";
  }
  bool shows_title(const proto::SessionId& id, const std::string& title) {
    return state_when(id, [&](const json& s) { return s.value("phase", "") == "Live" && active_title(s) == title; })
        .has_value();
  }
  static bool held(const json& state) { return state["control"].contains("Person"); }

  void input(const proto::SessionId& id, const json& input_json) {
    voro_run::Ran ran = voro_run::dev({"browser", "input", id.text(), input_json.dump()});
    ASSERT_EQ(ran.code, 0) << ran.err;
  }
  void open(const proto::SessionId& id, const std::string& url) { input(id, json{{"Open", {{"url", url}}}}); }
  void mouse(const proto::SessionId& id, const char* kind) {
    input(id, json{{"Mouse",
                    {{"kind", kind}, {"x", 200}, {"y", 200}, {"button", "Left"}, {"buttons", 1},
                     {"click_count", 1}, {"modifiers", 0}}}});
  }

  // Whether the black box has a browser record whose text is `what` (and
  // whose result is `result`, when given).
  bool audited(const std::string& what, std::optional<std::string> result = std::nullopt) {
    return wait_until(
        [&] {
          for (const audit::Event& e : test_support::audit_events(audit::dir())) {
            if (e.kind == audit::Kind::Browser && e.what == what && (!result || e.result == result)) return true;
          }
          return false;
        },
        kPatience);
  }

  json saved_agent(const proto::SessionId& id) {
    json saved = json::parse(read_file(paths::project_browser_dir(project_) / "browser.json"), nullptr, false);
    if (saved.is_discarded() || !saved["agents"].contains(id.text())) return json::object();
    return saved["agents"][id.text()];
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-takeover-home"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  test_support::ScopedEnv user_env_{"USER", std::string("tester")};
  fs::path project_ = [this] {
    fs::path p = user_home_.path() / "P";
    fs::create_directories(p);
    return p;
  }();
  HttpServer server_{fixture};
  std::optional<test_support::LiveDaemon> daemon_;
  std::optional<test_child::Child> watcher_;
};

TEST_F(Takeover, AnActionWaitsAtTheGateAndResumesWithTheNoteAndWhatTheUserDid) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/form.html"));
  ASSERT_TRUE(shows_title(a, "Form"));

  // While the agent holds its browser, its action runs at once.
  voro_run::Ran free = voro_run::dev({"browser", "act", a.text()});
  ASSERT_EQ(free.code, 0) << free.err;
  EXPECT_EQ(free.out, "reloaded the page\n");

  input(a, "TakeOver");
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s) && s["control"]["Person"].value("from", "") == "Mac"; }));
  auto action = std::async(std::launch::async, [&] { return voro_run::dev({"browser", "act", a.text()}); });
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s) && s["control"]["Person"].value("waiting", false); }));
  input(a, json{{"Navigate", {{"url", server_.url("/other.html")}}}});
  ASSERT_TRUE(shows_title(a, "Other"));
  EXPECT_EQ(action.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "it waits at the gate";

  input(a, json{{"GiveBack", {{"note", "  fix  the form "}, {"login", nullptr}}}});
  const voro_run::Ran resumed = action.get();
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Did: /form.html → /other.html.\n"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("Note: “fix the form”.\n"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("reloaded the page"), std::string::npos) << resumed.out;
  ASSERT_TRUE(state_when(a, [](const json& s) { return s["control"] == "Agent"; }));

  EXPECT_TRUE(audited("took over the browser of A"));
  EXPECT_TRUE(audited("gave the browser back to A", "with a note"));
  for (const audit::Event& e : test_support::audit_events(audit::dir())) {
    if (e.kind == audit::Kind::Browser) {
      EXPECT_EQ(e.by, "tester") << e.what;
    }
  }
}

TEST_F(Takeover, ANoteGivenWhileNoActionWaitsIsTypedIntoTheIdleAgentsTerminal) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/form.html"));
  ASSERT_TRUE(shows_title(a, "Form"));
  input(a, "TakeOver");
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s); }));
  // Only an idle agent is typed to.
  ASSERT_TRUE(wait_until(
      [&] {
        std::optional<proto::SessionInfo> info = daemon_->info(a);
        return info && info->status == proto::Status::Idle;
      },
      kPatience));
  input(a, json{{"GiveBack", {{"note", " the form\x01 is\tdone "}, {"login", nullptr}}}});
  EXPECT_TRUE(daemon_->screen_shows(a, "About the browser: the form is done"));
}

TEST_F(Takeover, APressWhileTheAgentActsTakesTheBrowserWithoutReachingThePage) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/clicks.html"));
  ASSERT_TRUE(shows_title(a, "load 1 down 0 up 0"));
  voro_run::Ran acted = voro_run::dev({"browser", "act", a.text()});
  ASSERT_EQ(acted.code, 0) << acted.err;
  ASSERT_TRUE(shows_title(a, "load 2 down 0 up 0"));

  // The agent has just acted: the press takes its browser over, and neither
  // the press nor its release reaches the page.
  mouse(a, "Pressed");
  mouse(a, "Released");
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s); }));
  // The user's next click is the page's first.
  mouse(a, "Pressed");
  mouse(a, "Released");
  std::optional<json> clicked = state_when(a, [](const json& s) { return active_title(s) == "load 2 down 1 up 1"; });
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(held(*clicked));
}

TEST_F(Takeover, TypedTextReachesTheFieldAndOneCharacterComesAsKeys) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/type.html"));
  ASSERT_TRUE(shows_title(a, "typed [] keys 0"));
  input(a, json{{"Text", {{"text", "hi"}}}});
  ASSERT_TRUE(shows_title(a, "typed [hi] keys 0"));
  input(a, json{{"Text", {{"text", "a"}}}});
  ASSERT_TRUE(shows_title(a, "typed [hia] keys 1"));
}

TEST_F(Takeover, TypingAPasswordOfAnOutsideSiteSealsItUntilTheUserReleasesIt) {
  // The fixture stands in for an outside site: the browser reaches
  // shop.example through it as its proxy (pages of this machine go direct).
  start_daemon({{"VORO_CHROME_ARGS", "--proxy-server=http://127.0.0.1:" + std::to_string(server_.port())}});
  const proto::SessionId a = shell("A");
  watch();
  const std::string origin = "http://shop.example:" + std::to_string(server_.port());
  open(a, origin + "/login.html");
  ASSERT_TRUE(shows_title(a, "Sign in"));
  EXPECT_TRUE(audited("opened shop.example"));

  // The user holds the browser and signs in.
  input(a, "TakeOver");
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s); }));
  input(a, json{{"Text", {{"text", "hunter2"}}}});
  ASSERT_TRUE(shows_title(a, "typed 7"));
  std::optional<json> signed_in = state_when(a, [](const json& s) {
    return held(s) && s["control"]["Person"]["signed_in"] == json::array({"shop.example"});
  });
  EXPECT_TRUE(signed_in);
  EXPECT_TRUE(audited("typed protected data in shop.example: the site was sealed for A"));
  ASSERT_TRUE(wait_until([&] { return saved_agent(a).value("seals", 0) == 1; }, kPatience));
  EXPECT_EQ(saved_agent(a)["sealed"], json::array({origin}));

  input(a, json{{"GiveBack", {{"note", nullptr}, {"login", nullptr}}}});
  ASSERT_TRUE(state_when(a, [](const json& s) { return s["control"] == "Agent"; }));

  input(a, json{{"Unseal", {{"origin", origin}}}});
  EXPECT_TRUE(audited("let A see shop.example again"));
  ASSERT_TRUE(wait_until([&] { return saved_agent(a)["sealed"] == json::array(); }, kPatience));
  EXPECT_EQ(saved_agent(a).value("seals", 0), 1) << "a release keeps the count";
}

}  // namespace
