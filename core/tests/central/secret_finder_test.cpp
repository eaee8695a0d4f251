#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/central/frontmatter.h"
#include "core/central/memory_index.h"
#include "core/central/secret.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/utf8.h"

namespace {

using Found = std::vector<std::string>;

Found found(const std::string& text) {
  Found out;
  for (const auto& s : secret::find_secrets(text)) out.push_back(text.substr(s.start, s.end - s.start));
  return out;
}

struct Case {
  std::string text;
  Found want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.want, found(c.text)) << c.text;
}

TEST(secret_finder, EmptyAndShapes) {
  check({
      {"", {}},
      {"postgres://u:Pa55word@h/db", {"Pa55word"}},
      {"push with ghp_abcdefghij0123456789abcdefghij0123 now", {"ghp_abcdefghij0123456789abcdefghij0123"}},
      {"export API_KEY=\"abc123def456\";", {"abc123def456"}},
      {"API_KEY=${API_KEY}", {}},
      {"see /home/user/projects/voro/core/central/secret_finder.cpp", {}},
      {"password: \u2022\u2022\u2022\u2022\u2022\u2022", {}},
      {"password: \u2039segredo\u203a", {}},
  });
}

TEST(secret_finder, UserInformationOfUrls) {
  check({
      {"https://user:@host/x", {}},
      {"https://abcdefghijklmno@host", {}},                       // 15 bytes
      {"https://abcdefghijklmnop@host", {"abcdefghijklmnop"}},  // 16 bytes
      {"redis://:p@ss:w0rd@cache:6379", {"p@ss:w0rd"}},
  });
}

TEST(secret_finder, WebhooksPathsAndQueries) {
  check({
      {"https://hooks.slack.com/services/T000/B000/XXXX.", {"T000/B000/XXXX"}},
      {"https://hooks.slack.com/services/", {}},
      {"https://discord.com/api/webhooks/123/abc", {"123/abc"}},
      {"https://acme.webhook.office.com/webhookb2/abc-1", {"abc-1"}},
      // A webhook host with another path is tested as a path token.
      {"https://hooks.slack.com/other/aB3dEfGhIjKlMnOpQrSt", {"aB3dEfGhIjKlMnOpQrSt"}},
      {"https://x.io/r/aB3dEfGhIjKlMnOpQrS", {}},  // 19 characters
      {"https://x.io/r/aB3dEfGhIjKlMnOpQrSt", {"aB3dEfGhIjKlMnOpQrSt"}},
      {"https://x.io/r/parseV2ValueFromTheDisk", {}},  // reads as words
      {"https://x.io/a?SIGNATURE=abcde", {}},
      {"https://x.io/a?Signature=abcdef&x=1", {"abcdef"}},
      {"https://x.io/a#sig=abcdef", {"abcdef"}},
  });
}

TEST(secret_finder, KeyWords) {
  check({
      {"key: abcdefgh1", {}},
      {"api key: abcdefgh1", {"abcdefgh1"}},
      {"ssh key = abcdefgh1", {"abcdefgh1"}},
      {"chave de acesso: abcdefgh1", {"abcdefgh1"}},
      {"password for the new db: hunter22", {"hunter22"}},
      {"password for the new prod db: hunter22", {}},  // five words
      {"my secret=qwerty", {"qwerty"}},  // tight
      {"my secret: qwerty", {}},
      {"my secret: 'qwerty'", {"qwerty"}},
      {"password is hunter22", {"hunter22"}},
      {"a senha \u00e9 hunter22", {"hunter22"}},
      {"the token: 'mytoken'", {}},  // a secret-like name needs a digit
      {"the token: 'mytoken9'", {"mytoken9"}},
      {"the password: SHA-256", {}},
      {"password: ${DB_PASS}", {}},
  });
}

TEST(secret_finder, AuthorizationPrefixes) {
  check({
      {"Authorization: BEARER abcdefg1", {"abcdefg1"}},
      {"Basic dXNlcjpwYXNz", {"dXNlcjpwYXNz"}},
      {"xbearer abcdefg1", {}},
      {"token abcdef1", {}},     // 7 bytes
      {"token abcdefgh", {}},    // no mark of a token
  });
}

TEST(secret_finder, Flags) {
  check({
      {"run --password hunt", {"hunt"}},
      {"run --api-key \"k3y-v4lue\"", {"k3y-v4lue"}},
      {"run --password --verbose", {}},
      {"run --password $PASS", {}},
  });
}

TEST(secret_finder, CommandOptions) {
  check({
      {"mysql -u root -p mydb", {}},
      {"mysql -u root -phunter22 mydb", {"hunter22"}},
      {"sshpass -p hunter22 ssh host", {"hunter22"}},
      {"docker login -u me -p hunter22 reg", {"hunter22"}},
      {"/usr/bin/redis-cli -a hunter22", {"hunter22"}},
      {"curl -u me:hunter22 https://x.io", {"hunter22"}},
      {"curl --user me https://x.io", {}},
      {"curl https://x.io\n-u me:hunter22", {}},
  });
}

TEST(secret_finder, EncodedBlobs) {
  const std::string blob = "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2RlZg9QzXy7Lk";
  check({
      {"data " + blob + " end", {blob}},
      {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGF", {}},  // 31 bytes
      {"/srv/data/Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2RlZg", {}},
  });
}

TEST(secret_finder, MergesTouchingAndOverlappingSpans) {
  // The assignment scan, the key-word rule and the user information of the
  // URL all find the same password: one span each time.
  EXPECT_EQ(Found{"Pa55word1"}, found("password=Pa55word1"));
  EXPECT_EQ(Found{"https://a:Pa55word1@x.io"}, found("DB_PASSWORD=https://a:Pa55word1@x.io"));
  std::vector<secret::Span> spans{{0, 0}, {0, 3}, {3, 16}};
  secret::drop_masked_spans(spans, "abc\u2039segredo\u203a");
  EXPECT_EQ((std::vector<secret::Span>{{0, 3}}), spans);
}

TEST(secret_finder, ValueEndAndVariety) {
  const std::string t = "abc123)., next";
  EXPECT_EQ(6u, secret::value_end(t, 0));
  EXPECT_EQ(0u, secret::value_end("\"x", 0));
  EXPECT_TRUE(secret::has_variety("abc1"));
  EXPECT_TRUE(secret::has_variety("abc_"));
  EXPECT_TRUE(secret::has_variety("abC"));
  EXPECT_FALSE(secret::has_variety("Abc-def"));
  EXPECT_TRUE(secret::any_command_named({"/usr/bin/curl"}, {"curl"}));
  EXPECT_FALSE(secret::any_command_named({"curlx"}, {"curl"}));
}

bool on_boundary(const std::string& text, std::size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// Random UTF-8 built from pieces that wake every rule, mixed with letters of
// several scripts and stray bytes of ASCII.
std::string random_text(std::mt19937& rng) {
  static const char* pieces[] = {
      "://", "@", ":", "=", "--", "-p", " ", "\t", "\n", "\r\n", "\"", "'", "/", "?", "#", "&", "export ",
      "password", "key", "api ", "Bearer ", "token ", "sk-ant-", "ghp_", "xoxb-", "eyJ", ".", "mysql ", "curl ",
      "sshpass ", "-----BEGIN PRIVATE KEY-----", "-----END ", "\u2039segredo\u203a", "\u2022\u2022\u2022",
      "\u00e9", "\u00a0", "\u3000", "\u0130", "\u2014", "\U0001F600", "\u0915\u094D", "sig=", "https://",
      "hooks.slack.com/services/", "${", "}", "abc", "XYZ", "0123456789", "aB3dEfGhIjKl9", "Zm9vYmFy/",
  };
  std::uniform_int_distribution<int> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> byte(32, 126);
  std::string text;
  for (int n = count(rng); n > 0; --n) {
    if (rng() % 4 == 0) {
      text += static_cast<char>(byte(rng));
    } else {
      text += pieces[pick(rng)];
    }
  }
  return text;
}

TEST(secret_property, SpansKeepToCharactersAndNeverOverlap) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng);
    ASSERT_TRUE(utf8::valid(text));
    std::size_t last_end = 0;
    bool first = true;
    for (const auto& s : secret::find_secrets(text)) {
      ASSERT_LT(s.start, s.end) << text;
      ASSERT_TRUE(on_boundary(text, s.start) && on_boundary(text, s.end)) << text;
      if (!first) {
        ASSERT_GT(s.start, last_end) << text;  // neither overlap nor touch
      }
      last_end = s.end;
      first = false;
    }
    std::size_t prev = 0;
    for (const auto& hit : secret::find_shapes(text)) {
      ASSERT_TRUE(on_boundary(text, hit.start) && on_boundary(text, hit.end)) << text;
      ASSERT_GE(hit.start, prev) << text;
      prev = hit.end;
    }
    for (const auto& format : {central::Format(central::Format::Json{}), central::Format(central::Format::Toml{}),
                               central::Format(central::Format::Markdown{true})}) {
      const auto [masked, hits] = secret::mask(text, format);
      ASSERT_TRUE(utf8::valid(masked)) << text;
      for (const auto& hit : hits) {
        ASSERT_TRUE(on_boundary(text, hit.start) && on_boundary(text, hit.end)) << text;
      }
      // Putting back what was just masked gives the text again whenever the
      // masked text can be saved at all.
      if (auto back = secret::put_back(masked, text, format)) {
        EXPECT_EQ(text, *back) << text;
      }
    }
    const text::TextDiff d = text::unified_diff(text, random_text(rng), 400);
    EXPECT_TRUE(utf8::valid(d.text));
    // The other text services take the same texts without failing.
    const std::string doc = "---\n" + text + "\n---\n" + text;
    (void)frontmatter::parse(frontmatter::split(doc) ? frontmatter::split(doc)->first : text);
    EXPECT_TRUE(utf8::valid(frontmatter::set(doc, "metadata.modified", text)));
    EXPECT_TRUE(utf8::valid(central::memory::upsert_entry(text, "a.md", {"A", "a.md", text})));
    (void)text::first_line(text, 140);
    (void)text::add_to_section(text, "Rules", text);
  }
}

}  // namespace
