// Addresses split into scheme, host and rest; hosts in one form; which hosts
// are this computer; the web address parser against the web platform's own
// cases.
#include "core/browser_guard/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/browser_guard/web_url.h"
#include "core/tests/url/web_platform_cases.h"

namespace {

namespace fs = std::filesystem;

TEST(ClassifyUrl, SplitsAddresses) {
  struct Case {
    const char* address;
    const char* scheme;
    const char* host;
    const char* rest;
  };
  const Case cases[] = {
      // Web addresses, as the browser reads them.
      {"https://User:Pass@EXAMPLE.com.:8443/a/b?q=1#frag", "https", "example.com", "/a/b?q=1#frag"},
      {"HTTP://Example.COM", "http", "example.com", "/"},
      {"http://127.1:8080", "http", "127.0.0.1", "/"},
      {"http://0x7f.1/", "http", "127.0.0.1", "/"},
      {"https://[2001:DB8:0:0::1]/x", "https", "[2001:db8::1]", "/x"},
      {"http://[::FFFF:127.0.0.1]:80/", "http", "127.0.0.1", "/"},
      {"http://%6cocalhost/", "http", "localhost", "/"},
      {"http://münchen.de/ä?x y#z w", "http", "xn--mnchen-3ya.de", "/%C3%A4?x%20y#z%20w"},
      {"ws://h/a/../b/./c\\d", "ws", "h", "/b/c/d"},
      {"http:example.com/x", "http", "example.com", "/x"},
      {"  https://example.com/?\t", "https", "example.com", "/?"},
      // Everything else, by hand.
      {"about:blank", "about", "", "blank"},
      {"no colon here", "", "", "no colon here"},
      {"data:text/html,<b>hi</b>", "data", "", "text/html,<b>hi</b>"},
      {"mailto:a@b.c", "mailto", "", "a@b.c"},
      {"file:///home/me/a.html", "file", "", "/home/me/a.html"},
      {"chrome://settings/passwords", "chrome", "settings", "/passwords"},
      {"Foo://[::1]:9000/x", "foo", "[::1]", "/x"},
      {"foo://[::1", "foo", "[::1]", "/"},
      {"foo://me@HOST:12?x", "foo", "host", "?x"},
      {"http://exa mple.com/", "http", "exa mple.com", "/"},
      {"http://user@/x", "http", "", "/x"},
      {"http://a:99999/", "http", "a", "/"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const UrlParts parts = classify_url(c.address);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.rest, c.rest);
  }
}

TEST(NormalizeHost, OneFormForEachHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"[::FFFF:127.0.0.1]", "127.0.0.1"},
      {"::1", "[::1]"},
      {"[0:0::1]", "[::1]"},
      {"127.1", "127.0.0.1"},
      {"LOCALHOST.", "localhost"},
      {"  Example.COM.. ", "example.com"},
      {"Bücher.example", "xn--bcher-kva.example"},
      {"example.com:8080", "example.com"},
      {"a b", "a b"},
      {"ÉCOLE/x", "école/x"},
      {"[zz]", "[zz]"},
      {"", ""},
  };
  for (const auto& [host, normal] : cases) EXPECT_EQ(browser_guard::normalize_host(host), normal) << host;
}

TEST(IsLocalHost, NamesAndAddressesOfThisComputer) {
  const std::vector<std::string> none;
  for (const char* host : {"localhost", "LOCALHOST.", "a.b.localhost", "127.5.6.7", "127.1", "0.0.0.0", "[::1]", "::1",
                           "::", "::ffff:127.0.0.1", "[::ffff:7f00:1]", "::2", "::7f00:1"}) {
    EXPECT_TRUE(browser_guard::is_local_host(host, none)) << host;
  }
  for (const char* host : {"", "localhost.example.com", "localhostx", "10.0.0.1", "192.168.1.20", "example.com",
                           "128.0.0.1", "[fe80::1]", "::ffff:10.0.0.1", "[::ffff:7f00:1"}) {
    EXPECT_FALSE(browser_guard::is_local_host(host, none)) << host;
  }
}

TEST(IsLocalHost, OwnAddressesCountAsTheSameAddress) {
  const std::vector<std::string> own = {"192.168.1.20", "fe80::1", "[2001:db8::7]", "not an address"};
  for (const char* host : {"192.168.1.20", "[::ffff:192.168.1.20]", "[FE80:0::1]", "fe80::1", "2001:db8::7"}) {
    EXPECT_TRUE(browser_guard::is_local_host(host, own)) << host;
  }
  // The same bytes in the other family are another address.
  for (const char* host : {"192.168.1.21", "::c0a8:114", "[fe80::2]", "not an address"}) {
    EXPECT_FALSE(browser_guard::is_local_host(host, own)) << host;
  }
}

TEST(IpText, CompressesTheLongestZeroRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "[2001:db8::1]"},
      {"1:0:0:2:0:0:0:3", "[1:0:0:2::3]"},
      {"1:0:0:2:0:0:3:4", "[1::2:0:0:3:4]"},
      {"1:2:3:4:5:6:7:0", "[1:2:3:4:5:6:7:0]"},
      {"::", "[::]"},
      {"1::", "[1::]"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::1.2.3.4", "[::102:304]"},
      {"10.0.0.255", "10.0.0.255"},
  };
  for (const auto& [text, shown] : cases) {
    std::optional<browser_guard::IpAddress> ip = browser_guard::parse_ip(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(browser_guard::ip_text(*ip), shown) << text;
  }
  for (const char* text : {"01.2.3.4", "1.2.3", "[::1]", "1:2:3:4:5:6:7:8:9", "::1%lo", ""}) {
    EXPECT_FALSE(browser_guard::parse_ip(text)) << text;
  }
}

TEST(BaseDomain, KeepsTheRegistrablePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.b.example.com", "example.com"},
      {"sub.example.co.uk", "example.co.uk"},
      {"example.co.uk", "example.co.uk"},
      {"co.uk", "co.uk"},
      {"shop.example.com.br", "example.com.br"},
      {"www.example.io", "example.io"},
      {"x.Example.COM", "Example.COM"},
      {"a..b", ".b"},
      {"localhost", "localhost"},
      {"192.168.1.1", "192.168.1.1"},
      {"fe80::1:2", "fe80::1:2"},
      {"", ""},
  };
  for (const auto& [host, base] : cases) EXPECT_EQ(browser_guard::base_domain(host), base) << host;
}

// --- the web platform's URL cases ---

// The scheme the text starts with, lower-cased, as the parser finds it after
// its clean-up; "" when it starts with none.
std::string leading_scheme(std::string text, std::string* after) {
  std::string clean;
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  for (char c : text.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  std::size_t i = 0;
  while (i < clean.size() && (std::isalnum(static_cast<unsigned char>(clean[i])) || clean[i] == '+' ||
                              clean[i] == '-' || clean[i] == '.')) {
    ++i;
  }
  if (i == 0 || i >= clean.size() || clean[i] != ':' || !std::isalpha(static_cast<unsigned char>(clean[0]))) return "";
  if (after) *after = clean.substr(i + 1);
  std::string scheme = clean.substr(0, i);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

TEST(WebUrl, ReadsTheWebPlatformCases) {
  const nlohmann::json cases = url_cases::web_platform_cases();
  int checked = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    std::string after;
    const std::string scheme = leading_scheme(input, &after);
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") continue;
    // Against a base of its own scheme, a text without "//" is relative.
    if (c["base"].is_string() && leading_scheme(c["base"], nullptr) == scheme && after.substr(0, 2) != "//") continue;
    SCOPED_TRACE(input);
    ++checked;
    const std::optional<browser_guard::WebUrl> url = browser_guard::parse_web_url(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << url->host;
      continue;
    }
    ASSERT_TRUE(url);
    const std::string href = c["href"];
    std::string host = c["hostname"];
    if (!host.empty() && host.front() == '[') {
      host = browser_guard::ip_text(*browser_guard::parse_ip(host.substr(1, host.size() - 2)));
    }
    while (!host.empty() && host.back() == '.') host.pop_back();
    const std::string port = c["port"];
    EXPECT_EQ(url->scheme, scheme);
    EXPECT_EQ(url->host, host);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", port);
    EXPECT_EQ(url->rest, href.substr(href.find('/', scheme.size() + 3)));
  }
  // The file holds a few hundred such cases: none read means a wrong file.
  EXPECT_GT(checked, 100);
}

}  // namespace
