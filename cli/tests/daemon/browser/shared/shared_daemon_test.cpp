// The agent's emulated device in a real daemon with a real headless
// Chromium: a phone and a dark theme set by the agent's own call hold in the
// tab it had once the daemon starts again, and a tab opened after the
// restart takes them too. The live view's Copy answers the client that
// asked with the selected text.
#include <signal.h>
#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "cli/tests/voro_run.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"

namespace browser_shared_daemon_test {

using nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;

HttpServer::Response fixture(const HttpServer::Request& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/screen.html") {
    // The title says the screen's width and whether the theme is dark.
    return browser_live::page(
        "<html><head><link rel=icon href='data:,'><title>-</title><script>document.title = screen.width + ' ' + "
        "matchMedia('(prefers-color-scheme: dark)').matches;</script></head><body>screen</body></html>");
  }
  if (path == "/text.html") {
    return browser_live::page("<html><head><link rel=icon href='data:,'><title>Text</title></head><body>"
                              "<input id=f value='hello world'><script>const f = document.getElementById('f');"
                              "f.focus(); f.setSelectionRange(6, 11);</script></body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class browser_shared_daemon : public browser_live::LiveBrowsers {
 protected:
  browser_shared_daemon() : LiveBrowsers("voro-browser-shared") {}

  bool shown(const proto::SessionId& id, const std::string& title) {
    return state_when(id, [&](const json& s) { return shows(s, "Live", title); }).has_value();
  }

  HttpServer server_{fixture};
};

TEST_F(browser_shared_daemon, APhoneAndADarkThemeHoldAcrossARestart) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/screen.html"));
  ASSERT_TRUE(shown(a, "1280 false"));

  const voro_run::Ran emulated = voro_run::dev(
      {"browser-call", a.text(), "emulate", R"({"emulation":{"viewport":[390,844,true],"theme":"Dark"},"reset":false})"});
  ASSERT_EQ(emulated.code, 0) << emulated.out << emulated.err;
  EXPECT_EQ(emulated.out.rfind("now: phone 390\u00d7844 \u00b7 dark", 0), 0u) << emulated.out;
  input(a, "Reload");
  ASSERT_TRUE(shown(a, "390 true"));

  // The daemon exits leaving its agents and their browser running.
  watcher_.reset();
  daemon_->launcher().signal(SIGTERM);
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();
  start_daemon();
  ASSERT_TRUE(logged("browser of ~/P adopted"));
  watch();

  // The tab it had, loaded again, and a new one.
  input(a, "Reload");
  ASSERT_TRUE(shown(a, "390 true"));
  open(a, server_.url("/screen.html?new"));
  std::optional<json> two = state_when(a, [](const json& s) {
    std::size_t dark = 0;
    for (const json& tab : s["tabs"]) dark += tab.value("title", "") == "390 true";
    return s.value("phase", "") == "Live" && s["tabs"].size() == 2 && dark == 2;
  });
  EXPECT_TRUE(two);
}

TEST_F(browser_shared_daemon, CopyAnswersTheClientThatAsked) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/text.html"));
  ASSERT_TRUE(shown(a, "Text"));
  const voro_run::Ran copied = voro_run::dev({"browser", "copy", a.text()});
  EXPECT_EQ(copied.code, 0) << copied.err;
  EXPECT_EQ(copied.out, "Clipboard world\n");
}

}  // namespace browser_shared_daemon_test
