// Phone links: which addresses may carry one, and the token and cookie
// check of a phone's requests.
#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/proxy/phone.h"

namespace {

using proxy::Access;

TEST(PhoneAddress, OnlyLocalNetworks) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"10.0.0.5", true},       {"172.16.0.1", true},  {"172.31.255.254", true}, {"172.32.0.1", false},
      {"192.168.50.2", true},   {"192.169.0.1", false}, {"169.254.3.4", true},   {"100.64.0.1", true},
      {"100.127.255.1", true},  {"100.128.0.1", false}, {"203.0.113.5", false},  {"8.8.8.8", false},
      {"127.0.0.1", false},     {"0.0.0.0", false},
  };
  for (const Case& c : cases) {
    in_addr a{};
    // inet_pton leaves s_addr in network byte order, and that is the form local_network_address is
    // given.
    ASSERT_EQ(1, ::inet_pton(AF_INET, c.address, &a));
    EXPECT_EQ(c.local, proxy::local_network_address(a.s_addr)) << c.address;
  }
}

TEST(PhoneAccess, TokenInTheQueryThenTheCookie) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Differs from the right token in its last character only, so a check that compares just a
  // prefix would let it through.
  const std::string wrong = "0123456789abcdef0123456789abcdee";
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    Access::Kind kind;
    std::string location;
  } cases[] = {
      {"/?voro=" + token, {}, Access::Redirect, "/"},
      {"/x?a=1&voro=" + token + "&b=2", {}, Access::Redirect, "/x?a=1&b=2"},
      // Every voro parameter goes, whatever its value.
      {"/x?voro=old&voro=" + token, {}, Access::Redirect, "/x"},
      // The right token wins over a cookie.
      {"/?voro=" + token, {{"Cookie", "voro_portal=" + token}}, Access::Redirect, "/"},
      {"/?voro=" + wrong, {}, Access::Deny, ""},
      {"/?voro=" + wrong, {{"cookie", "a=1; voro_portal=" + token}}, Access::Allow, ""},
      {"/page", {{"COOKIE", " x=y ;voro_portal=" + token + " "}}, Access::Allow, ""},
      {"/page", {{"Cookie", "voro_portal=" + wrong}}, Access::Deny, ""},
      {"/page", {{"Cookie", "voro_portal=" + token.substr(0, 31)}}, Access::Deny, ""},
      {"/page", {{"X-Cookie", "voro_portal=" + token}}, Access::Deny, ""},
      {"/page", {}, Access::Deny, ""},
  };
  // The header rows show that the name matches in any case but only as a whole (X-Cookie does not
  // count), that spaces around a cookie are ignored, and that a token one character short is
  // refused. A wrong token in the query does not spoil a right cookie.
  for (const Case& c : cases) {
    proxy::Request request;
    request.line = "GET " + c.target + " HTTP/1.1";
    request.headers = c.headers;
    const Access got = proxy::check_phone_access(request, token);
    EXPECT_EQ(c.kind, got.kind) << c.target;
    EXPECT_EQ(c.location, got.location) << c.target;
  }
}

}  // namespace
