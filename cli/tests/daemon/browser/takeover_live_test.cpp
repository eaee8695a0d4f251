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

#include "cli/tests/daemon/browser/live_fixture.h"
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

namespace takeover_live {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;
using browser_live::page;
using browser_live::read_file;

// Sets the title and tells the browser (a history entry's change makes the
// daemon read the title again); the page asks for no icon.
constexpr const char* kRetitle =
    "<link rel=icon href='data:,'><script>function retitle(t){document.title=t;history.replaceState(null,'','#'+encodeURIComponent(t));}</script>";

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
  // No icon request: its 404 would come as a console error a moment after
  // the page, in the middle of what the test compares.
  if (request.target == "/form.html") {
    return page("<html><head><title>Form</title><link rel=icon href='data:,'></head><body>form</body></html>");
  }
  if (request.target == "/other.html") {
    return page("<html><head><title>Other</title><link rel=icon href='data:,'></head><body>other</body></html>");
  }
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
  // A "Buy" button under the point (200, 200), covered there by a button of
  // a shadow root: at the document's level only its host is seen.
  if (request.target == "/covered.html") {
    return page(
        "<html><head><title>Covered</title><link rel=icon href='data:,'></head><body style='margin:0'>"
        "<button style='position:absolute;left:150px;top:150px;width:100px;height:100px'>Buy</button>"
        "<x-cover style='position:absolute;left:100px;top:100px;display:block'></x-cover><script>"
        "document.querySelector('x-cover').attachShadow({mode:'closed'}).innerHTML="
        "\"<button style='width:200px;height:200px'>Close offer</button>\";</script></body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class Takeover : public browser_live::LiveBrowsers {
 protected:
  Takeover() : LiveBrowsers("voro-takeover-home") {}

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

  test_support::ScopedEnv user_env_{"USER", std::string("tester")};
  HttpServer server_{fixture};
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
  EXPECT_EQ(free.out.rfind("opened 127.0.0.1:", 0), 0u) << free.out;
  EXPECT_NE(free.out.find(" — Form (200)"), std::string::npos) << free.out;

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
  // A reload that waited out the takeover does not run: the report answers.
  EXPECT_EQ(resumed.out.rfind("the user took over the browser for ", 0), 0u) << resumed.out;
  EXPECT_NE(resumed.out.find("Did: /form.html → /other.html."), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("Note: “fix the form”."), std::string::npos) << resumed.out;
  EXPECT_EQ(resumed.out.find("opened "), std::string::npos) << resumed.out;
  ASSERT_TRUE(state_when(a, [](const json& s) { return s["control"] == "Agent"; }));

  EXPECT_TRUE(audited("took over the browser of A"));
  EXPECT_TRUE(audited("gave the browser back to A", "with a note"));
  for (const audit::Event& e : test_support::audit_events(audit::dir())) {
    if (e.kind == audit::Kind::Browser) {
      EXPECT_EQ(e.by, "tester") << e.what;
    }
  }
}

// What the user clicked is what lay on top at the point, named from the
// browser's own hit test, also inside a shadow root the page closed.
TEST_F(Takeover, AClickOnACoveredButtonNamesWhatCoversIt) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/covered.html"));
  ASSERT_TRUE(shows_title(a, "Covered"));
  input(a, "TakeOver");
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s); }));
  auto action = std::async(std::launch::async, [&] { return voro_run::dev({"browser", "act", a.text()}); });
  ASSERT_TRUE(state_when(a, [](const json& s) { return held(s) && s["control"]["Person"].value("waiting", false); }));
  mouse(a, "Pressed");
  mouse(a, "Released");
  input(a, json{{"GiveBack", {{"note", nullptr}, {"login", nullptr}}}});
  const voro_run::Ran resumed = action.get();
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Did: clicked \u201cClose offer\u201d."), std::string::npos) << resumed.out;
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

}  // namespace takeover_live

namespace takeover_live {

// A question that asks the user to act in the agent's browser (as the
// handoff tool's are) hands the browser over when its first choice is taken
// from the command line, and leaves it to the agent on "Not now". The
// questions are ones the daemon finds in its file when it starts again, as
// it keeps the open ones across a restart.
TEST_F(Takeover, AQuestionThatOpensTheBrowserHandsItToTheUserWhenTakenUp) {
  start_daemon();
  const proto::SessionId a = shell("A");
  // A stop that keeps the agents running.
  ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Shutdown{false}));
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();

  json question = {{"asked_at", 1000}, {"browser", true}, {"deadline", nullptr}, {"default", nullptr},
                   {"detail", nullptr}, {"id", "q-browser"},
                   {"options", json::array({{{"description", nullptr}, {"icon", nullptr}, {"label", "Open it"}},
                                            {{"description", nullptr}, {"icon", nullptr}, {"label", "Not now"}}})},
                   {"session", a.text()}, {"show", nullptr}, {"text", "Sign in for me?"}, {"urgency", "Normal"}};
  json later = question;
  later["id"] = "q-later";
  const json file = {{"questions", json::array({{{"outcome", nullptr}, {"question", later}},
                                                {{"outcome", nullptr}, {"question", question}}})},
                     {"version", 1}};
  home_.write("questions.json", file.dump(2));

  start_daemon();
  watch();
  open(a, server_.url("/form.html"));
  ASSERT_TRUE(shows_title(a, "Form"));
  // "Not now" leaves the browser to the agent: its action runs at once.
  const voro_run::Ran declined = voro_run::run({"questions", "answer", "q-later", "2"});
  ASSERT_EQ(declined.code, 0) << declined.err << declined.out;
  const voro_run::Ran acted = voro_run::dev({"browser", "act", a.text()});
  ASSERT_EQ(acted.code, 0) << acted.err;
  EXPECT_EQ(acted.out.rfind("opened 127.0.0.1:", 0), 0u) << acted.out;
  const voro_run::Ran answered = voro_run::run({"questions", "answer", "q-browser", "1"});
  ASSERT_EQ(answered.code, 0) << answered.err << answered.out;
  EXPECT_TRUE(state_when(a, [](const json& s) { return held(s) && s["control"]["Person"].value("from", "") == "Mac"; }));
}

}  // namespace takeover_live
