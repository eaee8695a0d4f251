// Pointing through a real daemon as the user's app does it (voro-dev point
// and send-point): the chip of the Save button of a React-like page in a
// shell agent's browser, then "make it red" pasted into that idle shell as
// one block naming the button's selector.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/devtools_wire.h"
#include "cli/tests/daemon/browser/inspect/react_fixture.h"
#include "cli/tests/daemon/browser/live_fixture.h"

namespace browser_point_daemon_live_test {

using test_support::HttpServer;
using nlohmann::json;

class browser_point_daemon : public browser_live::LiveBrowsers {
 protected:
  browser_point_daemon() : LiveBrowsers("voro-point") {}

  void SetUp() override {
    if (!browser_test::chromium()) GTEST_SKIP() << browser_test::kNoChromium;
    react_fixture::write_sources(project_);
  }

  HttpServer server_{[](const HttpServer::Request& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (std::optional<HttpServer::Response> react = react_fixture::serve(path)) return *react;
    HttpServer::Response missing;
    missing.status = 404;
    return missing;
  }};
};

TEST_F(browser_point_daemon, a_pointed_button_goes_to_the_idle_shell_as_one_block) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/react"));
  ASSERT_TRUE(state_when(a, [](const json& s) { return shows(s, "Live", "React"); }));

  // The title comes before the bundle has drawn the button: point until it is there.
  voro_run::Ran pointed;
  ASSERT_TRUE(test_support::wait_until([&] {
    pointed = voro_run::dev({"point", a.text(), R"({"Point":{"x":80,"y":75}})"});
    return pointed.code != 0 || pointed.out.find("Chip ") != std::string::npos;
  }, test_support::kPatience)) << pointed.out;
  ASSERT_EQ(pointed.code, 0) << pointed.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(pointed.out, m, std::regex("Chip (\\{.*\\})"))) << pointed.out;
  const json chip = json::parse(m[1].str());
  EXPECT_EQ(chip["label"], "button \u201CSave\u201D");
  EXPECT_EQ(chip["place"], "src/Counter.tsx:7");
  EXPECT_EQ(chip["component"], "Counter");
  EXPECT_EQ(chip["jfif"], true);

  voro_run::Ran sent = voro_run::dev({"send-point", a.text(), std::to_string(chip["id"].get<std::uint64_t>()), "make it red"});
  ASSERT_EQ(sent.code, 0) << sent.err;
  EXPECT_EQ(sent.out, "Sent " + a.text() + " -\n");
  EXPECT_TRUE(daemon_->screen_shows(a, "make it red")) << daemon_->capture(a);
  EXPECT_TRUE(daemon_->screen_shows(a, "Elements pointed at on http://127.0.0.1:")) << daemon_->capture(a);
  EXPECT_TRUE(daemon_->screen_shows(a, "selector: role=button[name=\"Save\"]")) << daemon_->capture(a);
  EXPECT_TRUE(logged("point: request with 1 element(s) for " + a.short_id()));

  voro_run::Ran refused = voro_run::dev({"send-point", a.text(), "424242", "make it red"});
  EXPECT_EQ(refused.out, "error: The pointed elements are no longer here: point again.\n");
}

}  // namespace browser_point_daemon_live_test
