// The checks on an extension's own requests: addresses, secret placeholders,
// rate limits, and the JSON forms of its grant.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/plugin/checks.h"
#include "core/plugin/extension.h"

namespace {

TEST(PluginMayCall, AcceptsHttpsToAllowedHostsAndHttpOnlyHere) {
  const std::vector<std::string> patterns = {"api.example.com", "*.cdn.test", "127.0.0.1", "localhost"};
  struct Case {
    const char* url;
    const char* outcome;  // the host, or the error text
  };
  const Case cases[] = {
      {"https://api.example.com/v1?q=1", "api.example.com"},
      {"https://API.Example.COM:8443/x", "api.example.com"},
      {"https://user:pw@api.example.com/", "api.example.com"},
      {"https://cdn.test/a", "cdn.test"},
      {"https://img.eu.cdn.test/a", "img.eu.cdn.test"},
      {"https://evilcdn.test/a", "evilcdn.test is not among the addresses this extension may reach."},
      {"https://other.example.com/", "other.example.com is not among the addresses this extension may reach."},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://localhost/x", "localhost"},
      {"http://api.example.com/", "http://api.example.com/: only https addresses (or http on this computer)."},
      {"ftp://api.example.com/", "ftp://api.example.com/: only https addresses (or http on this computer)."},
      {"https:///nohost", "https:///nohost: only https addresses (or http on this computer)."},
      {"https://[::1]:9/", "::1 is not among the addresses this extension may reach."},
  };
  for (const Case& c : cases) {
    Result<std::string> got = plugin::may_call(patterns, c.url);
    EXPECT_EQ(got ? *got : got.error().text(), c.outcome) << c.url;
  }
  EXPECT_TRUE(plugin::may_call({"*"}, "https://anything.at.all/"));
}

TEST(PluginFillSecrets, PutsGrantedSecretsIntoTheirHostsOnly) {
  const std::vector<plugin::SecretGrant> grants = {
      {"TOKEN", "API token", true, {"api.example.com"}},
      {"PAIR", "Pair", false, {"*.example.com"}},
      {"MISSING", "Not stored", false, {"api.example.com"}},
  };
  const std::map<std::string, std::string> stored = {{"TOKEN", "t0k"}, {"PAIR", "u:p"}, {"EXTRA", "x"}};
  struct Case {
    const char* text;
    const char* outcome;
  };
  const Case cases[] = {
      {"Bearer {{secret:TOKEN}}", "Bearer t0k"},
      {"Basic {{secret:PAIR|base64}} and {{secret:TOKEN}}", "Basic dTpw and t0k"},
      {"no placeholder {{secret:TOKEN", "no placeholder {{secret:TOKEN"},
      {"{{secret:EXTRA}}", "The secret EXTRA is not in the manifest."},
      {"{{secret:MISSING}}", "The secret MISSING was not provided."},
      {"{{secret:TOKEN|hex}}", "Unknown secret format: hex. Use |base64."},
  };
  for (const Case& c : cases) {
    Result<std::string> got = plugin::fill_secrets(c.text, "api.example.com", grants, stored);
    EXPECT_EQ(got ? *got : got.error().text(), c.outcome) << c.text;
  }
  Result<std::string> elsewhere = plugin::fill_secrets("{{secret:TOKEN}}", "evil.test", grants, stored);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().text(), "The secret TOKEN is not valid for that address (evil.test).");
}

TEST(PluginAllowEvent, KeepsAWindowOfTimes) {
  std::deque<std::int64_t> times;
  for (std::int64_t t = 0; t < 3; ++t) EXPECT_TRUE(plugin::allow_event(times, 100 + t, 3, 1000));
  EXPECT_FALSE(plugin::allow_event(times, 1099, 3, 1000));
  EXPECT_EQ(times.size(), 3u);  // a refusal records nothing
  EXPECT_TRUE(plugin::allow_event(times, 1100, 3, 1000));  // the first is a whole window old
  EXPECT_FALSE(plugin::allow_event(times, 1100, 3, 1000));
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotStandard) {
  const std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  for (const std::string& bytes : samples) {
    Result<std::string> back = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(back) << bytes;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Zm-v", "====", "Z===", "Zm=v"}) EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(PluginGrant, WritesItsKeysInOrderIndented) {
  plugin::Grant grant;
  grant.network = {"api.example.com"};
  grant.secrets = {{"TOKEN", "API token", false, {}}};
  grant.notify = true;
  Result<std::string> text = proto::to_json_text(grant, json::Layout::Indented);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, R"({
  "network": [
    "api.example.com"
  ],
  "secrets": [
    {
      "name": "TOKEN",
      "label": "API token",
      "required": false,
      "hosts": []
    }
  ],
  "fleet": false,
  "notify": true,
  "events": []
})");
}

}  // namespace
