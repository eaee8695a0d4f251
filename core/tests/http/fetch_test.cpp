// The guarded fetch against a scripted server on 127.0.0.1: which addresses
// and hosts pass, the redirects it follows and the ones it hands back, the
// size limit, the test base, and the private ranges over made-up answers of
// the resolver.
#include "core/http/fetch.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/http/address.h"
#include "tests/support/http_server.h"

namespace {

using test_support::HttpServer;

// Builds a request with a ten-second timeout, so a server that never answers ends as a failed
// expectation instead of a test that hangs. Tests that need another method, body, limit or host
// list change the returned value.
fetch::Request get(std::string url) {
  fetch::Request r;
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(10);
  return r;
}

// Sets an environment variable for the life of a scope. The destructor unsets it and does not
// bring back an earlier value. Only the pointer to the name is kept, so the name must outlive the
// object; a string literal does.
struct EnvVar {
  EnvVar(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name); }
  const char* name;
};

TEST(GuardedFetch, AllowsHttpsAndLoopbackHttpAndTheListedHosts) {
  struct Case {
    const char* url;
    std::optional<std::vector<std::string>> hosts;
    bool allowed;
  };
  using V = std::vector<std::string>;
  // A "*." pattern needs at least one label before the dot: "*.example.org" takes a.b.example.org,
  // but neither example.org itself nor badexample.org, which merely ends in the same letters. Host
  // case is ignored, and a port or the brackets of ::1 do not hide a loopback address.
  const Case cases[] = {
      {"https://example.org/", std::nullopt, true},
      {"http://127.0.0.1:9/x", std::nullopt, true},
      {"http://localhost/", std::nullopt, true},
      {"http://[::1]:80/", std::nullopt, true},
      {"http://example.org/", std::nullopt, false},
      {"https://example.org/", V{}, false},
      {"https://EXAMPLE.org/", V{"example.org"}, true},
      {"https://example.org/", V{"*.example.org"}, false},
      {"https://a.b.example.org/", V{"*.example.org"}, true},
      {"https://badexample.org/", V{"*.example.org"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<http_address::Address> a = http_address::parse(c.url);
    ASSERT_TRUE(a);
    EXPECT_EQ(fetch::is_allowed(*a, c.hosts), c.allowed);
  }
  // The first test is on the text as written.
  Result<fetch::Response> upper = fetch::fetch(get("HTTPS://example.org/"));
  ASSERT_FALSE(upper);
  EXPECT_EQ(fetch::code_name(upper.error()), "blocked");
  EXPECT_EQ(upper.error().text(), "HTTPS://example.org/ is not an https address.");
  fetch::Request none = get("https://example.org/");
  none.allowed_hosts = std::vector<std::string>{};
  Result<fetch::Response> refused = fetch::fetch(none);
  ASSERT_FALSE(refused);
  // This refusal names the host alone, whereas the scheme refusal above quotes the whole address
  // as it was written.
  EXPECT_EQ(refused.error().text(), "The address example.org is not allowed for this request.");
}

TEST(GuardedFetch, FollowsRedirectsOnlyWithinItsHost) {
  // Each answer depends on the target only. The loop never ends by itself: "/loop" has 5
  // characters and leads to "/loop5", which has 6 and leads to "/loop6", which also has 6 and so
  // leads to itself.
  HttpServer server([](const HttpServer::Request& r) -> HttpServer::Response {
    if (r.target == "/away") return {302, {{"Location", "http://localhost:1/elsewhere"}}, ""};
    if (r.target == "/again") return {307, {{"Location", "/landed"}}, ""};
    if (r.target == "/see") return {303, {{"Location", "/landed"}}, ""};
    if (r.target.starts_with("/loop")) return {302, {{"Location", "/loop" + std::to_string(r.target.size())}}, ""};
    return {200, {{"X-Method", r.method}}, r.method + ":" + r.body};
  });
  Result<fetch::Response> away = fetch::fetch(get(server.url("/away")));
  ASSERT_TRUE(away) << away.error().text();
  // The target is on another host, so the 302 itself comes back as a successful result and the
  // caller decides what to do with it.
  EXPECT_EQ(away->status, 302);
  bool has_location = false;
  // The server wrote "Location", but the name is compared in lower case, the form in which
  // response headers are handed back.
  for (const auto& [n, v] : away->headers) has_location = has_location || (n == "location" && v == "http://localhost:1/elsewhere");
  EXPECT_TRUE(has_location);

  // A 307 repeats the request with its method and body, and "post" goes out as "POST". The 303
  // below turns the same request into a GET without a body.
  fetch::Request post = get(server.url("/again"));
  post.method = "post";
  post.body = "payload";
  Result<fetch::Response> again = fetch::fetch(post);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->body, "POST:payload");
  post.url = server.url("/see");
  Result<fetch::Response> seen = fetch::fetch(post);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, "GET:");

  Result<fetch::Response> loop = fetch::fetch(get(server.url("/loop")));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->status, 302);
  // One request for /away, two each for /again and /see, and eleven for the loop: the first one
  // plus ten followed redirects. The eleventh 302 is returned as it is, not as an error.
  EXPECT_EQ(server.requests().size(), 1u + 2u + 2u + 11u);
}

TEST(GuardedFetch, LimitsTheBodyAndMapsFailures) {
  HttpServer server([](const HttpServer::Request& r) -> HttpServer::Response {
    return {200, {}, r.target == "/ten" ? std::string(10, 'x') : std::string("y")};
  });
  // The limit is inclusive: ten bytes pass with a limit of 10.
  fetch::Request r = get(server.url("/ten"));
  r.limit = 10;
  EXPECT_TRUE(fetch::fetch(r));
  r.limit = 0;
  Result<fetch::Response> big = fetch::fetch(r);
  ASSERT_FALSE(big);
  EXPECT_EQ(fetch::code_name(big.error()), "too_big");
  // The text says 1 KB although the limit here is 0, so the figure shown is not the exact limit in
  // bytes.
  EXPECT_EQ(big.error().text(), "The response ran past 1 KB.");

  const int port = server.port();
  Result<fetch::Response> closed = fetch::fetch(get("http://127.0.0.1:1/"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(fetch::code_name(closed.error()), "http");
  EXPECT_TRUE(closed.error().text().starts_with("Connection failed: ")) << closed.error().text();
  // The timeout case goes through map_error directly with a made-up ETIMEDOUT, which checks the
  // code and the text without waiting for a real timeout.
  EXPECT_EQ(fetch::code_name(fetch::map_error(Error("x").with_code(ETIMEDOUT))), "timeout");
  EXPECT_EQ(fetch::map_error(Error("x").with_code(ETIMEDOUT)).text(), "The address did not answer in time.");
  (void)port;
}

TEST(GuardedFetch, SendsOutsideRequestsToTheTestBase) {
  HttpServer server([](const HttpServer::Request& r) -> HttpServer::Response { return {200, {}, r.target}; });
  // The host becomes the first path segment; the scheme, user, password, port and fragment are
  // dropped, and the path and query stay.
  EXPECT_EQ(fetch::base_target("https://u:p@example.org:8443/path/a?q=1#frag", "http://127.0.0.1:9"),
            "http://127.0.0.1:9/example.org/path/a?q=1");
  // A loopback address gives nullopt, so requests to local servers are not rerouted even while a
  // base is set.
  EXPECT_EQ(fetch::base_target("http://localhost:5/x", "http://127.0.0.1:9"), std::nullopt);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Must be set before the fetch below, and is unset on leaving the test, also when an ASSERT
  // returns early.
  EnvVar env("VORO_FETCH_BASE", base.c_str());
  Result<fetch::Response> got = fetch::fetch(get("https://example.org/path?q"));
  ASSERT_TRUE(got) << got.error().text();
  // The server echoes its target, so the body shows where the request for example.org really went.
  EXPECT_EQ(got->body, "/example.org/path?q");
}

// Made-up answers of the resolver, by host.
std::optional<std::vector<std::string>> fake_resolve(const std::string& host) {
  if (host == "ten.test") return std::vector<std::string>{"10.1.2.3"};
  if (host == "shared.test") return std::vector<std::string>{"100.64.0.9"};
  if (host == "ula.test") return std::vector<std::string>{"fd00::1"};
  if (host == "mapped.test") return std::vector<std::string>{"::ffff:192.168.1.1"};
  if (host == "link.test") return std::vector<std::string>{"169.254.1.1"};
  // Stands for a name that does not resolve.
  return std::nullopt;
}

TEST(GuardedFetch, RefusesPrivateAddressesUnlessTheHostsNameThem) {
  // The resolver is shared state, so it stays replaced for the fetches below until the call with
  // nullptr.
  fetch::set_resolver(&fake_resolve);
  // The names get their private address from fake_resolve. The last entry is an address already
  // and has no answer there, so its refusal rests on the literal itself.
  for (const char* host : {"ten.test", "shared.test", "ula.test", "mapped.test", "link.test", "10.0.0.1"}) {
    SCOPED_TRACE(host);
    Result<fetch::Response> got = fetch::fetch(get(std::string("https://") + host + "/"));
    ASSERT_FALSE(got);
    EXPECT_EQ(fetch::code_name(got.error()), "blocked");
    EXPECT_EQ(got.error().text(), std::string("The address ") + host + " is not allowed for this request.");
  }
  // Named, the request goes on to that address (nothing listens here on 443).
  fetch::Request named = get("https://ten.test:1/");
  named.allowed_hosts = std::vector<std::string>{"ten.test"};
  named.timeout = std::chrono::seconds(2);
  Result<fetch::Response> tried = fetch::fetch(named);
  ASSERT_FALSE(tried);
  EXPECT_NE(fetch::code_name(tried.error()), "blocked") << tried.error().text();
  Result<fetch::Response> unknown = fetch::fetch(get("https://unknown.test/"));
  ASSERT_FALSE(unknown);
  // A failed lookup counts as a connection problem, not as a refusal.
  EXPECT_EQ(fetch::code_name(unknown.error()), "http");
  fetch::set_resolver(nullptr);
  // Takes both ends of 172.16–172.31 and of 100.64–100.127. An IPv4 address mapped into IPv6 is
  // judged by its IPv4 part.
  for (const char* ip : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.0.1", "100.64.0.1",
                         "100.127.255.255", "fc00::1", "fe80::1", "::ffff:10.0.0.1"}) {
    EXPECT_TRUE(http_address::blocked_ip(ip)) << ip;
  }
  for (const char* ip : {"127.0.0.1", "::1", "8.8.8.8", "172.32.0.1", "100.128.0.1", "::ffff:8.8.8.8", "nope"}) {
    EXPECT_FALSE(http_address::blocked_ip(ip)) << ip;
  }
}

}  // namespace
