// The user's browser settings of a project through the test client and a
// real daemon: the list, a site allowed (the new list reaching the user's
// own following connection, the file sorted, the black box), an agent then
// opening that site without a question, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/audit/log.h"
#include "core/paths.h"
#include "tests/support/audit_chain.h"
#include "tests/support/http_server.h"

namespace browser_flows_settings_live_test {

using test_support::HttpServer;

// Whatever path is asked for gets this same page. Its title is the "Shop" expected in the answer
// to the open below, and the empty data icon spares the server a request for a favicon.
HttpServer::Response fixture(const HttpServer::Request&) {
  return browser_live::page("<!doctype html><title>Shop</title><link rel=icon href='data:,'><p>Welcome</p>");
}

class browser_flows_settings_live : public browser_live::LiveBrowsers {
 protected:
  browser_flows_settings_live() : LiveBrowsers("voro-flows-settings") {}

  // Hands back the exit code and both streams unchecked, so the same helper serves the changes
  // that must work and those that must be refused.
  voro_run::Ran change(const std::string& json) {
    return voro_run::dev({"browser", "change", project_.string(), json});
  }

  HttpServer server_{fixture};
};

TEST_F(browser_flows_settings_live, AnAllowedSiteReachesTheFollowersAndOpensWithoutAQuestion) {
  start_daemon({{"VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1"}});
  const proto::SessionId s = shell("S");

  const voro_run::Ran listed = voro_run::dev({"browser", "settings"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("project " + project_.string() + " "), std::string::npos) << listed.out;

  const voro_run::Ran allowed = change(R"({"AllowSite": " shop.test "})");
  ASSERT_EQ(allowed.code, 0) << allowed.out << allowed.err;
  EXPECT_TRUE(allowed.out.starts_with("projects [")) << allowed.out;
  EXPECT_NE(allowed.out.find(R"("sites":["shop.test"])"), std::string::npos) << allowed.out;
  ASSERT_EQ(change(R"({"AllowSite": "a.test"})").code, 0);
  // The file is compared byte for byte: a.test was allowed second but stands first, and the spaces
  // around shop.test are gone.
  EXPECT_EQ(browser_live::read_file(paths::project_browser_dir(project_) / "sites.json"),
            "{\n  \"project\": \"" + project_.string() + "\",\n  \"sites\": [\n    \"a.test\",\n    \"shop.test\"\n  ]\n}\n");
  std::vector<std::string> audited;
  // Events of other kinds are left out, so the check holds whatever else the log contains. The
  // entries stay in the order of the changes, not in the sorted order of the file.
  for (const audit::Event& e : test_support::audit_events(audit::dir())) {
    if (e.kind == audit::Kind::Browser) audited.push_back(e.what);
  }
  EXPECT_EQ(audited, (std::vector<std::string>{"allowed shop.test in this project (P)", "allowed a.test in this project (P)"}));

  const std::string shop = "http://shop.test:" + std::to_string(server_.port()) + "/";
  // The site was allowed without a port, yet the open on the server's own port goes through and
  // ends with code 0.
  const voro_run::Ran opened = voro_run::dev({"browser-call", s.text(), "open", shop});
  ASSERT_EQ(opened.code, 0) << opened.out << opened.err;
  EXPECT_NE(opened.out.find("\nopened shop.test:" + std::to_string(server_.port()) + " \u2014 Shop (200)\n"),
            std::string::npos)
      << opened.out;

  struct Case {
    const char* change;
    const char* refusal;
  };
  const Case cases[] = {
      {R"({"AllowSite": "intranet"})", "refused \u201cintranet\u201d is not a site address\n"},
      {R"({"AllowSite": "app.localhost"})", "refused app.localhost is on this computer: agents already open it without asking\n"},
      {R"({"DeleteFlow": "Check out"})", "refused There is no flow \u201cCheck out\u201d\n"},
  };
  // A refusal is an answer on standard output with exit code 1; standard error is printed just to
  // explain a mismatch.
  for (const Case& c : cases) {
    const voro_run::Ran refused = change(c.change);
    EXPECT_EQ(refused.code, 1) << c.change;
    EXPECT_EQ(refused.out, c.refusal) << refused.err;
  }
}

}  // namespace browser_flows_settings_live_test
