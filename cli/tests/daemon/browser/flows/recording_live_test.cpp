// A flow recorded by the user in a real daemon with a real headless Chromium:
// the live view's record request, the user's sign-in, clicks and typing
// through the test client's live input, the count the live view shows, and
// the saved file. Typing the password seals the site; the recording keeps
// the sign-in's shape there, so the file holds one sign-in step and neither
// the password nor the e-mail.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/audit/log.h"
#include "core/flow/file.h"
#include "tests/support/audit_chain.h"
#include "tests/support/http_server.h"

namespace browser_flows_recording_live_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;
using browser_live::page;

constexpr const char* kBox = "position:absolute;left:20px;width:200px;height:30px";

HttpServer::Response fixture(const HttpServer::Request& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/login") {
    return page(std::string("<!doctype html><title>Sign in</title><link rel=icon href='data:,'><body style='margin:0'>"
                            "<form method=post action=/account>"
                            "<input id=email type=email autocomplete=username aria-label=Email style='") +
                kBox + ";top:20px'><input id=password type=password aria-label=Password style='" + kBox +
                ";top:70px'><button style='" + kBox + ";top:120px'>Sign in</button></form></body>");
  }
  if (path == "/account") {
    return page(std::string("<!doctype html><title>Account</title><link rel=icon href='data:,'><body style='margin:0'>"
                            "<button style='") +
                kBox + ";top:20px' onclick=\"document.getElementById('s').textContent='Orders shown'\">Orders</button>"
                       "<div id=s role=status style='position:absolute;top:80px'></div><button style='" + kBox +
                ";top:170px'>Done</button></body>");
  }
  HttpServer::Response missing = page("<title>Missing</title>");
  missing.status = 404;
  return missing;
}

class browser_flows_recording_live : public browser_live::LiveBrowsers {
 protected:
  browser_flows_recording_live() : LiveBrowsers("voro-flows-home") {}

  void click(const proto::SessionId& id, int x, int y) {
    for (const char* kind : {"Pressed", "Released"}) {
      input(id, json{{"Mouse",
                      {{"kind", kind}, {"x", x}, {"y", y}, {"button", "Left"}, {"buttons", 1}, {"click_count", 1},
                       {"modifiers", 0}}}});
    }
  }
  bool titled(const proto::SessionId& id, const std::string& title) {
    return state_when(id, [&](const json& s) { return shows(s, "Live", title); }).has_value();
  }
  bool recorded(const proto::SessionId& id, unsigned steps, bool sign_in) {
    return state_when(id, [&](const json& s) {
             return s.contains("recording") && s["recording"].is_object() &&
                    s["recording"].value("steps", 0u) == steps && s["recording"].value("sign_in", false) == sign_in;
           })
        .has_value();
  }

  HttpServer server_{fixture};
};

TEST_F(browser_flows_recording_live, TheUsersSignInBecomesOneSignInStepWithoutItsSecrets) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/login"));
  ASSERT_TRUE(titled(a, "Sign in"));

  input(a, "RecordFlow");
  ASSERT_TRUE(recorded(a, 1, false));  // the page it starts on
  // The script reports once it runs in the page: the black box says so.
  ASSERT_TRUE(test_support::wait_until(
      [] {
        for (const audit::Event& e : test_support::audit_events(audit::dir())) {
          if (e.what == "started recording a flow in the browser of A") return true;
        }
        return false;
      },
      test_support::kPatience));
  click(a, 100, 35);
  input(a, json{{"Text", {{"text", "ada@x.test"}}}});
  click(a, 100, 85);
  input(a, json{{"Text", {{"text", "hunter2-secret"}}}});
  click(a, 100, 135);
  ASSERT_TRUE(titled(a, "Account"));
  ASSERT_TRUE(recorded(a, 1, true));  // the open, the fields and the button: one sign-in
  click(a, 100, 35);
  // The page's announcement is reported before the next click; on the
  // sealed site it is not kept, the click is.
  click(a, 100, 185);
  ASSERT_TRUE(recorded(a, 3, true));

  input(a, json{{"SaveFlow", {{"name", "sign-in"}, {"description", nullptr}, {"login", nullptr}}}});
  // The flow's name is its file's stem: "sign-in" is saved as sign_in.
  const std::string said =
      "Flow \u201csign_in\u201d saved in .voro/flows/sign_in.json: the project's agents run it with voro_flow_run";
  ASSERT_TRUE(state_when(a, [&](const json& s) { return s["notice"].is_object() && s["notice"].value("text", "") == said; }));
  EXPECT_FALSE(last_state(a)->contains("recording") && (*last_state(a))["recording"].is_object());

  const fs::path file = project_ / ".voro/flows/sign_in.json";
  const std::string text = browser_live::read_file(file);
  EXPECT_EQ(text.find("ada@x.test"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Orders shown"), std::string::npos) << text;
  Result<flow::Flow> saved = flows::read_flow(file);
  ASSERT_TRUE(saved) << saved.error().text() << "\n" << text;
  EXPECT_EQ(saved->site, server_.url(""));
  EXPECT_TRUE(saved->params.empty()) << text;
  ASSERT_EQ(saved->steps.size(), 3u) << text;
  EXPECT_EQ(saved->steps[0].action,
            (flow::Action{flow::Action::SignIn{"/login", "/account", {"textbox", "Password"}}})) << text;
  EXPECT_EQ(saved->steps[1].action, (flow::Action{flow::Action::Click{{"button", "Orders"}}})) << text;
  EXPECT_FALSE(saved->steps[1].expect_text) << text;
  EXPECT_EQ(saved->steps[2].action, (flow::Action{flow::Action::Click{{"button", "Done"}}})) << text;
}

}  // namespace browser_flows_recording_live_test
