// The outside host a tab stands on, for the record of visited sites.
#include "cli/daemon/browser/domains.h"

#include <gtest/gtest.h>

#include "cli/daemon/browser/registry.h"

namespace {

TEST(TabExternalHost, SkipsTabsOnThePermissionPage) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> permission_page;
    const char* document;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"no marker", "https://News.Example.com/a", std::nullopt, "D1", "news.example.com"},
      {"empty marker", "https://news.example.com/a", "", "", "news.example.com"},
      {"on the permission page", "https://news.example.com/a", "D1", "D1", std::nullopt},
      {"moved on from it", "https://news.example.com/a", "D1", "D2", "news.example.com"},
      {"page of this machine", "http://localhost:5173/", std::nullopt, "D1", std::nullopt},
      {"not a web page", "about:blank", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser::TabRecord tab;
    tab.url = c.url;
    tab.permission_page = c.permission_page;
    tab.document = c.document;
    EXPECT_EQ(domains::tab_external_host(tab), c.host);
  }
}

}  // namespace
