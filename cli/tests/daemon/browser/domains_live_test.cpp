// The visited domains of a real agent browser: a page opened through the
// live view is counted for the agent, a day file of today that does not read
// is set aside before the day is written again, and GetDomains from a client
// answers the counts.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/audit/log.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;

HttpServer::Response fixture(const HttpServer::Request& request) {
  if (request.target == "/hello.html") {
    return browser_live::page("<html><head><title>Hello</title></head><body>Hello</body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class browser_rules_domains_browser : public browser_live::LiveBrowsers {
 protected:
  browser_rules_domains_browser() : LiveBrowsers("voro-domains-home") {}

  std::optional<proto::AgentDomains> domains_of(const proto::SessionId& id) {
    Result<proto::AgentDomains> got = daemon_->connection().request<proto::AgentDomains>(
        proto::ClientMsg::GetDomains{id}, [](proto::ServerMsg& reply) -> std::optional<proto::AgentDomains> {
          if (auto* domains = reply.get_if<proto::ServerMsg::Domains>()) return domains->domains;
          return std::nullopt;
        });
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    return got ? std::optional<proto::AgentDomains>(std::move(*got)) : std::nullopt;
  }

  HttpServer server_{fixture};
};

TEST_F(browser_rules_domains_browser, ADamagedDayIsSetAsideAndTheNewVisitsCounted) {
  const std::string today = audit::day_of(times::now_ms());
  const fs::path folder = home_.path() / "audit-domains";
  home_.write(fs::path("audit-domains") / (today + ".json"), "[{\"session\": broken");
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  open(a, server_.url("/hello.html"));
  ASSERT_TRUE(state_when(a, [](const json& s) { return shows(s, "Live", "Hello"); }));

  std::optional<proto::AgentDomains> got;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        got = domains_of(a);
        return got && !got->hosts.empty();
      },
      test_support::kPatience));
  ASSERT_EQ(got->hosts.size(), 1u);
  const proto::Visit& v = got->hosts[0];
  EXPECT_EQ(v.host, "127.0.0.1");
  EXPECT_GE(v.count, 1u);
  EXPECT_EQ(v.agent + v.person + v.page, v.count);
  EXPECT_TRUE(v.opened);
  EXPECT_EQ(got->cli, "Terminal");
  EXPECT_EQ(got->agent, "A");

  // The damaged file is kept beside the day's new one.
  int aside = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(today + ".json.bad-")) {
      ++aside;
      EXPECT_EQ(browser_live::read_file(e.path()), "[{\"session\": broken");
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_NE(browser_live::read_file(folder / (today + ".json")).find(a.text()), std::string::npos);
}

}  // namespace
