// The parts of page addresses that the journal, the sealed sites and the
// visit records go by.
#include "cli/daemon/browser/hosts.h"

#include <gtest/gtest.h>

namespace {

TEST(BrowserHosts, DisplayUrlShortensAsAgentsReadIt) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const Case cases[] = {
      {"https://shop.example/", "shop.example"},
      {"http://localhost:3000/app/", "localhost:3000/app/"},
      {"http://", ""},
      {"ftp://files.example/", "ftp://files.example/"},
      {"data:" + std::string(295, 'x'), "data:" + std::string(34, 'x') + "…"},
      {"https://" + std::string(192, 'a'), std::string(119, 'a') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(browser::display_url(c.address), c.shown);
  }
}

TEST(BrowserHosts, OutsideHostsAndOrigins) {
  EXPECT_EQ(browser::external_http_host("https://Shop.Example:8443/a?b"), "shop.example");
  EXPECT_EQ(browser::external_http_host("http://user@shop.example/"), "shop.example");
  EXPECT_EQ(browser::external_http_host("ftp://shop.example/"), std::nullopt);
  EXPECT_EQ(browser::external_http_host("http://localhost:3000/"), std::nullopt);
  EXPECT_EQ(browser::external_http_host("http://127.0.0.1:3000/"), std::nullopt);
  EXPECT_EQ(browser::external_http_host("htt"), std::nullopt);
  EXPECT_EQ(browser::origin("http://shop.example:8080/login?x#y"), "http://shop.example:8080");
  EXPECT_EQ(browser::classify_url("http://shop.example:8080/login").host, "shop.example");
  EXPECT_EQ(browser::classify_url("http://[::1]:8080/").host, "[::1]");
  EXPECT_EQ(browser::base_domain("accounts.shop.example"), "shop.example");
  EXPECT_EQ(browser::base_domain("shop.example"), "shop.example");
  EXPECT_EQ(browser::base_domain("localhost"), "localhost");
}

}  // namespace
