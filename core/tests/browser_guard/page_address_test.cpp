// Which pages are this computer's, how addresses are shown, and the host of
// an outside web page.
#include "core/browser_guard/page_address.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/browser_guard/local_addresses.h"

namespace {

TEST(IsOnThisMachine, PagesOfThisComputer) {
  for (const char* address :
       {"about:blank", "ABOUT:srcdoc", "data:text/html,hi", "DATA:,", "blob:https://example.com/5e1d", "blob:",
        "http://localhost/", "http://localhost:3000/app", "http://shop.localhost:8080/", "http://127.0.0.1:5173/",
        "http://[::1]:8000/x", "http://0.0.0.0/", "ws://127.0.0.1:9/ws", "https://LOCALHOST./"}) {
    EXPECT_TRUE(guard::is_on_this_machine(address)) << address;
  }
  for (const char* address : {"https://example.com/", "file:///home/me/index.html", "", "localhost:3000",
                              "http://localhost.example.com/", "https://198.51.100.1/", "chrome://settings"}) {
    EXPECT_FALSE(guard::is_on_this_machine(address)) << address;
  }
}

TEST(IsOnThisMachine, PagesOnTheInterfacesOwnAddresses) {
  // Every address of this machine's interfaces serves its pages; one that is
  // none of them (a documentation address) does not.
  const std::vector<std::string> own = guard::local_addresses();
  for (const std::string& address : own) {
    // The list writes IPv6 addresses bracketed, as an address holds them.
    EXPECT_TRUE(guard::is_on_this_machine("http://" + address + ":8080/x")) << address;
  }
  for (const char* other : {"192.0.2.7", "198.51.100.7", "203.0.113.7"}) {
    if (std::find(own.begin(), own.end(), other) != own.end()) continue;
    EXPECT_FALSE(guard::is_on_this_machine("http://" + std::string(other) + ":8080/x")) << other;
    break;
  }
}

TEST(DisplayUrl, ShowsAddressesShort) {
  const std::string long_data = "data:" + std::string(295, 'a');
  const std::string long_page = "https://" + std::string(192, 'b');
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/", "example.com"},
      {"https://example.com", "example.com"},
      {"http://localhost:3000/", "localhost:3000"},
      {"http://localhost:3000/app/", "localhost:3000/app/"},
      {"https://a.example/x?q=1", "a.example/x?q=1"},
      {"https://user:pw@a.example/x", "a.example/x"},
      {"ftp://me@files.example.com/", "ftp://files.example.com/"},
      {"http://", ""},
      {"HTTPS://Example.com/", "HTTPS://Example.com/"},
      {"ftp://files.example.com/", "ftp://files.example.com/"},
      {"localhost:3000/", "localhost:3000"},
      {"about:blank", "about:blank"},
      {"data:", "data:"},
      {"data:text/html,/", "data:text/html,/"},
      {long_data, long_data.substr(0, 39) + "…"},
      {long_page, long_page.substr(8, 119) + "…"},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(tools::display_url(address), shown) << address;
}

TEST(ExternalHttpHost, HostOfAnOutsideWebPage) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Shop.Example.COM:8443/cart", "shop.example.com"},
      {"http://user@example.org", "example.org"},
      {"http:example.net/a", "example.net"},
      {"https://203.0.113.9/", "203.0.113.9"},
      {"ftp://example.com/", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {"http://localhost:3000/", std::nullopt},
      {"http://[::1]/", std::nullopt},
      {"about:blank", std::nullopt},
      {"htt", std::nullopt},
      {"", std::nullopt},
      {"http:", std::nullopt},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(guard::external_http_host(address), host) << address;
}

}  // namespace
