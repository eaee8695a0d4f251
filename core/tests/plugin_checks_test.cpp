// The checks on an extension's own requests: addresses, secret placeholders,
// rate limits, and the JSON forms of its grant.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base64.h"
#include "core/plugin/checks.h"
#include "core/plugin/extension.h"

namespace {

TEST(PluginUrlHost, OpensHttpsAnywhereAndHttpOnlyHere) {
  using Opened = std::optional<std::pair<std::string, std::string>>;
  const auto opened = [](const char* scheme, const char* host) { return Opened(std::pair{scheme, host}); };
  struct Case {
    const char* url;
    Opened outcome;
  };
  const Case cases[] = {
      {"https://API.Example.COM:8443/x?q=1#f", opened("https", "api.example.com")},
      {"HTTPS://a.example", opened("https", "a.example")},
      {"http://localhost:9999/x", opened("http", "localhost")},
      {"http://127.0.0.1/", opened("http", "127.0.0.1")},
      {"http://[::1]:8080/", opened("http", "::1")},
      {"https://[2001:DB8::1]/", opened("https", "2001:DB8::1")},
      {"http://api.example.com/", std::nullopt},
      {"http://127.0.0.2/", std::nullopt},
      {"https://user@api.example.com/", std::nullopt},
      {"https://api.example.com/?at=@", opened("https", "api.example.com")},
      {"ftp://api.example.com/", std::nullopt},
      {"api.example.com", std::nullopt},
      {"https:///nohost", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin::url_host(c.url), c.outcome) << c.url;
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(plugin::is_loopback(host)) << host;
  for (const char* host : {"LOCALHOST", "127.0.0.2", "[::1]", "localhost.", ""}) EXPECT_FALSE(plugin::is_loopback(host)) << host;
}

TEST(PluginHostMatches, AWildcardCoversTheHostsBelowItsDomainOnly) {
  struct Case {
    const char* entry;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"*.example.com", "api.example.com", true},
      {"*.example.com", "API.Example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "badexample.com", false},
      {"*", "anything.at.all", false},
      {"api.example.com", "API.EXAMPLE.COM", true},
      {"api.example.com", "api.example.com.evil", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin::host_matches(c.entry, c.host), c.allowed) << c.entry << " " << c.host;
}

TEST(PluginMayCall, AcceptsHttpsToAllowedHostsAndHttpOnlyHere) {
  const std::vector<std::string> network = {"api.example.com", "*.cdn.test", "127.0.0.1", "localhost"};
  const std::string only = ": only https addresses (or http on this computer).";
  const std::string not_among = " is not among the addresses this extension may reach.";
  struct Case {
    std::string url;
    std::string outcome;  // the host, or the error text
  };
  const Case cases[] = {
      {"https://api.example.com/v1?q=1", "api.example.com"},
      {"https://API.Example.COM:8443/x", "api.example.com"},
      {"https://user:pw@api.example.com/", "https://user:pw@api.example.com/" + only},
      {"https://cdn.test/a", "cdn.test" + not_among},
      {"https://img.eu.cdn.test/a", "img.eu.cdn.test"},
      {"https://evilcdn.test/a", "evilcdn.test" + not_among},
      {"https://other.example.com/", "other.example.com" + not_among},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://localhost/x", "localhost"},
      {"http://api.example.com/", "http://api.example.com/" + only},
      {"ftp://api.example.com/", "ftp://api.example.com/" + only},
      {"https:///nohost", "https:///nohost" + only},
      {"https://[::1]:9/", "::1" + not_among},
      {"http://[::1]:9/", "::1" + not_among},
  };
  for (const Case& c : cases) {
    Result<std::string> got = plugin::may_call(network, c.url);
    EXPECT_EQ(got ? *got : got.error().text(), c.outcome) << c.url;
  }
  Result<std::string> star = plugin::may_call({"*"}, "https://anything.at.all/");
  ASSERT_FALSE(star);
  EXPECT_EQ(star.error().text(), "anything.at.all" + not_among);
}

TEST(PluginFillSecrets, PutsDeclaredSecretsIntoTheirHostsOnly) {
  const std::vector<plugin::SecretGrant> secrets = {
      {"TOKEN", "API token", true, {"api.example.com"}},
      {"PAIR", "Pair", false, {"*.example.com"}},
      {"MISSING", "Not stored", false, {"api.example.com"}},
      {"EMPTY", "Stored empty", false, {"api.example.com"}},
  };
  const std::map<std::string, std::string> stored = {
      {"TOKEN", "t0k"}, {"PAIR", "u:p"}, {"EXTRA", "x"}, {"EMPTY", ""}, {"NEST", "{{secret:TOKEN}}"}};
  struct Case {
    const char* text;
    const char* host;
    const char* outcome;
  };
  const Case cases[] = {
      {"Bearer {{secret:TOKEN}}", "api.example.com", "Bearer t0k"},
      {"Basic {{secret:PAIR|base64}} and {{secret:TOKEN}}", "api.example.com", "Basic dTpw and t0k"},
      {"no placeholder {{secret}}", "api.example.com", "no placeholder {{secret}}"},
      {"Bearer {{secret:TOKEN", "api.example.com", "A {{secret:\u2026}} was left unclosed."},
      {"{{secret:TOKEN}} {{secret:TOKEN", "api.example.com", "A {{secret:\u2026}} was left unclosed."},
      {"{{secret:EXTRA}}", "api.example.com", "The secret EXTRA is not in the manifest."},
      {"{{secret:EXTRA|hex}}", "api.example.com", "Unknown secret format: hex. Use |base64."},
      {"{{secret:token}}", "api.example.com", "The secret token is not in the manifest."},
      {"{{secret:MISSING}}", "api.example.com", "The secret MISSING was not provided."},
      {"{{secret:EMPTY}}", "api.example.com", "The secret EMPTY was not provided."},
      {"{{secret:TOKEN}}", "evil.test", "The secret TOKEN is not valid for that address (evil.test)."},
      {"{{secret:PAIR}}", "eu.api.example.com", "u:p"},
      {"{{secret:PAIR}}", "example.com", "The secret PAIR is not valid for that address (example.com)."},
  };
  for (const Case& c : cases) {
    Result<std::string> got = plugin::fill_secrets(c.text, c.host, secrets, stored);
    EXPECT_EQ(got ? *got : got.error().text(), c.outcome) << c.text;
  }
  // A value is never read as a placeholder itself.
  const std::vector<plugin::SecretGrant> nest = {{"NEST", "N", true, {"api.example.com"}}, secrets[0]};
  Result<std::string> nested = plugin::fill_secrets("{{secret:NEST}}", "api.example.com", nest, stored);
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_EQ(*nested, "{{secret:TOKEN}}");
}

TEST(PluginSecretForms, CoverTheValueWhereverAnEncodedAnswerPutsIt) {
  EXPECT_EQ(plugin::secret_forms("a"), (std::vector<std::string>{"61", "Y", "a", "h"}));
  for (const std::string value : {std::string("s3cr3t!?\xfb\xff"), std::string("tok-1.x~"), std::string("ab")}) {
    SCOPED_TRACE(value);
    const std::vector<std::string> forms = plugin::secret_forms(value);
    EXPECT_TRUE(std::is_sorted(forms.begin(), forms.end()));
    EXPECT_EQ(std::adjacent_find(forms.begin(), forms.end()), forms.end());
    EXPECT_LE(forms.size(), 10u);
    const auto has = [&](const std::string& f) { return std::find(forms.begin(), forms.end(), f) != forms.end(); };
    // Inside any longer text, at each of the three alignments, in both
    // alphabets, some form stands in the encoded answer.
    for (std::size_t before = 0; before < 3; ++before) {
      const std::string encoded = base64::encode(std::string(before, 'q') + value + "zz");
      std::string url_safe = encoded;
      std::replace(url_safe.begin(), url_safe.end(), '+', '-');
      std::replace(url_safe.begin(), url_safe.end(), '/', '_');
      for (const std::string& text : {encoded, url_safe}) {
        EXPECT_TRUE(std::any_of(forms.begin(), forms.end(),
                                [&](const std::string& f) { return f != value && text.find(f) != std::string::npos; }))
            << before << " " << text;
      }
    }
    std::string hex;
    for (unsigned char c : value) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_TRUE(has(value) && has(hex));
  }
  const std::vector<std::string> spaced = plugin::secret_forms("a b"), plain = plugin::secret_forms("tok-1.x~");
  EXPECT_NE(std::find(spaced.begin(), spaced.end(), "a%20b"), spaced.end());
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "tok-1.x~"), 1);  // its percent form is itself
}

TEST(PluginRateOk, KeepsASlidingWindowOfTimes) {
  constexpr std::uint64_t kHour = 3'600'000;
  std::deque<std::uint64_t> times;
  for (std::uint64_t t = 0; t < 6; ++t) EXPECT_TRUE(plugin::rate_ok(times, 1000 + t * 10, 6, kHour)) << t;
  EXPECT_FALSE(plugin::rate_ok(times, 1000 + kHour - 1, 6, kHour));
  EXPECT_EQ(times.size(), 6u);  // a refusal records nothing
  EXPECT_TRUE(plugin::rate_ok(times, 1000 + kHour, 6, kHour));  // the first is a whole window old
  EXPECT_FALSE(plugin::rate_ok(times, 1000 + kHour, 6, kHour));
  // A clock that went back makes no stamp older.
  EXPECT_FALSE(plugin::rate_ok(times, 5, 6, kHour));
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
