// The parts of page addresses that the journal, the sealed sites and the
// visit records go by.
#include "cli/daemon/browser/hosts.h"

#include <gtest/gtest.h>

namespace {

TEST(BrowserHosts, HostPartsAndOrigins) {
  struct Case {
    const char* address;
    const char* host;
    const char* origin;
  } cases[] = {
      {"http://shop.example:8080/login?x#y", "shop.example:8080", "http://shop.example:8080"},
      {"https://Shop.Example", "Shop.Example", "https://Shop.Example"},
      {"http://[::1]:3000/a", "[::1]:3000", "http://[::1]:3000"},
      {"https://a.example?q", "a.example", "https://a.example"},
      {"about:blank", "", "about:blank"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser::url_host_part(c.address), c.host) << c.address;
    EXPECT_EQ(browser::origin(c.address), c.origin) << c.address;
  }
}

}  // namespace
