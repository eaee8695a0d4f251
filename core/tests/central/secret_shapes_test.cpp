#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/central/secret.h"

namespace {

using central::SecretClass;

std::vector<std::string> shapes(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& hit : secret::find_shapes(text)) {
    EXPECT_EQ(text.substr(hit.start, hit.end - hit.start), hit.raw);
    EXPECT_TRUE(hit.ptr.is<central::Ptr::Section>());
    EXPECT_EQ(SecretClass::Value, hit.class_);
    out.push_back(hit.raw);
  }
  return out;
}

using Found = std::vector<std::string>;

TEST(secret_shapes, PrivateKeyBlocks) {
  const std::string block = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----";
  EXPECT_EQ(Found{block}, shapes("x\n" + block + "\ny"));
  // Without an end marker, or without its closing hyphens, to the end.
  EXPECT_EQ(Found{"-----BEGIN RSA PRIVATE KEY-----\nabc\n"}, shapes("-----BEGIN RSA PRIVATE KEY-----\nabc\n"));
  EXPECT_EQ(Found{"-----BEGIN EC PRIVATE KEY-----\nabc\n-----END EC"},
            shapes("-----BEGIN EC PRIVATE KEY-----\nabc\n-----END EC"));
  // Certificates are public; the scan goes on after their line.
  EXPECT_EQ(Found{}, shapes("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"));
  EXPECT_EQ(Found{"-----BEGIN PRIVATE KEY-----\nk\n-----END PRIVATE KEY-----"},
            shapes("-----BEGIN PUBLIC KEY-----\n-----BEGIN PRIVATE KEY-----\nk\n-----END PRIVATE KEY-----"));
}

TEST(secret_shapes, PrefixTokens) {
  struct Case {
    std::string text;
    Found want;
  };
  const std::string tail20 = "abcdefghij0123456789";
  const Case cases[] = {
      {"key sk-ant-" + tail20 + " end", {"sk-ant-" + tail20}},
      {"sk-" + tail20, {"sk-" + tail20}},
      // The Anthropic row decides: a short tail is not measured again by "sk-".
      {"sk-ant-" + tail20.substr(1), {}},
      {"ghp_" + tail20.substr(1), {}},
      {"ghp_abcdefghijabcdefghijabcd", {}},  // no digit
      {"xghp_" + tail20, {}},                // inside a word
      {"_ghp_" + tail20, {}},
      {"(ghp_" + tail20 + ")", {"ghp_" + tail20}},
      {"ya29.a0AfH6SMB.x1-" + tail20, {"ya29.a0AfH6SMB.x1-" + tail20}},
      {"AKIA0123456789ABCDEF", {"AKIA0123456789ABCDEF"}},
      {"AKIA0123456789ABCDE", {}},
      {"shpat_" + tail20 + "0123456789ab", {"shpat_" + tail20 + "0123456789ab"}},
      {"shpat_" + tail20 + "0123456789a", {}},
      {"sk_live_abc0123456", {"sk_live_abc0123456"}},
      {"rk_test_abc012345", {}},
      {"whsec_0123456789", {"whsec_0123456789"}},
      {"abcdefg_live_0123456789", {}},  // seven letters before the marker
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, shapes(c.text)) << c.text;
}

TEST(secret_shapes, SlackTokensAndJsonWebTokens) {
  EXPECT_EQ(Found{}, shapes("xoxb-123456789"));                    // 14 word characters
  EXPECT_EQ(Found{"xoxb-1234567890"}, shapes("xoxb-1234567890"));  // 15
  const std::string header = "eyJhbGciOi";
  const std::string payload = "eyJzdWIiOi";
  EXPECT_EQ(Found{header + "." + payload + ".sig_-x"}, shapes(header + "." + payload + ".sig_-x"));
  EXPECT_EQ(Found{header + "." + payload + "."}, shapes(header + "." + payload + "."));
  EXPECT_EQ(Found{}, shapes(header.substr(0, 9) + "." + payload + ".s"));
  EXPECT_EQ(Found{}, shapes(header + "." + payload.substr(0, 9) + ".s"));
  EXPECT_EQ(Found{}, shapes(header + "." + payload));
}

TEST(secret_shapes, SecretNamedAssignments) {
  struct Case {
    std::string text;
    Found want;
  };
  const Case cases[] = {
      {"export API_KEY=\"abc123def456\";", {"abc123def456"}},
      {"  export export TOKEN='hunter22'", {"hunter22"}},
      {"DB_PASSWORD=hunter22\r\n", {"hunter22"}},
      {"password: s3cr3tvalue,", {"s3cr3tvalue"}},
      {"\"client_secret\": \"aZ09aZ09\"", {"aZ09aZ09"}},
      {"API_KEY=abcde", {}},             // 5 bytes
      {"API_KEY=abc def ghi", {}},       // a space
      {"API_KEY=${API_KEY}", {}},        // a reference
      {"API_KEY=/etc/key.pem", {}},      // a path
      {"API_KEY=123456789", {}},         // a number
      {"API_KEY=false", {}},
      {"TOKEN_URL=https://example.com/t", {}},
      {"token_file: settings.json", {}},
      {"passwords_file=/x/y/zzzzzz", {}},
      {"API_KEY=process.env.KEY", {}},
      {"=abcdefgh", {}},
      {"my key=abcdefgh", {}},  // not word characters
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, shapes(c.text)) << c.text;
}

TEST(secret_shapes, OverlapsKeepTheFirstFind) {
  // The token pass finds the token; the assignment's value is the same range.
  const std::string text = "GITHUB_TOKEN=ghp_abcdefghij0123456789";
  ASSERT_EQ(1u, secret::find_shapes(text).size());
  std::vector<secret::SecretHit> hits;
  secret::push_hit("abcdef", 0, 3, hits);
  secret::push_hit("abcdef", 3, 6, hits);  // touching: kept
  secret::push_hit("abcdef", 2, 4, hits);  // overlapping: dropped
  EXPECT_EQ(2u, hits.size());
}

TEST(secret_shapes, Hints) {
  EXPECT_EQ("", secret::hint("123456789012345"));
  EXPECT_EQ("\u2026abcd", secret::hint("000000000000abcd"));
  EXPECT_EQ("\u2026\u00e9\u00e8\u00e0\u00fc", secret::hint("000000000000\u00e9\u00e8\u00e0\u00fc"));
}

TEST(secret_shapes, Classify) {
  using P = std::vector<std::string>;
  struct Case {
    P path;
    std::string value;
    std::optional<SecretClass> want;
  };
  const std::string random32 = "Xq7Lm2Pz9Rt4Vb8Nc1Kd6Hf3Jg5Ws0Ya";
  const Case cases[] = {
      {{"env", "TOKEN"}, "\u2039segredo\u203a", std::nullopt},
      {{"env", "TOKEN"}, "", std::nullopt},
      {{"a"}, "ghp_abcdefghij0123456789", SecretClass::Value},
      {{"ENVVARS", "0"}, "hunter22", std::nullopt},
      {{"x", "Env_Vars", "API_KEY"}, "hunter22", std::nullopt},
      {{"token"}, "${TOKEN}", std::nullopt},
      {{"token"}, "anything at all", SecretClass::Key},
      {{"env", "DEBUG"}, "true", std::nullopt},
      {{"env", "HOME_URL"}, "https://example.com/a", std::nullopt},
      {{"env", "REGION"}, "frankfurt2", SecretClass::Key},
      {{"args", "3"}, "--verbose", std::nullopt},
      {{"args", "3"}, random32, SecretClass::Value},
      {{"env", "0"}, "abc", SecretClass::Key},
      {{"env", "1"}, "1", std::nullopt},
      {{"model"}, random32, SecretClass::Value},
      {{"model"}, "opus", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, secret::classify(c.path, c.value)) << c.value;
}

TEST(secret_shapes, DocumentHits) {
  const std::string text = R"({"env": {"TOKEN": "abcdefghijklmnopWXYZ"}})";
  const std::size_t start = text.find("\"abc");
  const auto hit = secret::json_hit(text, {"env", "TOKEN"}, "abcdefghijklmnopWXYZ", start, text.size() - 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ("\"abcdefghijklmnopWXYZ\"", hit->raw);
  EXPECT_EQ("\u2026WXYZ", hit->hint);
  EXPECT_EQ(SecretClass::Key, hit->class_);
  EXPECT_EQ(central::Ptr(central::Ptr::Json{{"env", "TOKEN"}}), hit->ptr);
  const auto toml = secret::toml_hit(text, {"env", "TOKEN"}, "abcdefghijklmnopWXYZ", start, text.size() - 2);
  ASSERT_TRUE(toml);
  EXPECT_EQ(central::Ptr(central::Ptr::Toml{{"env", "TOKEN"}}), toml->ptr);
  EXPECT_FALSE(secret::json_hit(text, {"model"}, "opus", 0, 1));

  EXPECT_EQ("3", secret::segment_text({true, std::nullopt, 3}));
  EXPECT_EQ("k", secret::segment_text({false, "k", 0}));
  EXPECT_EQ(std::nullopt, secret::segment_text({false, std::nullopt, 0}));
}

}  // namespace
