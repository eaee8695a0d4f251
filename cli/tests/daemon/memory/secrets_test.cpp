#include "cli/daemon/memory/secrets.h"

#include <gtest/gtest.h>

#include "cli/daemon/memory/known.h"
#include "cli/daemon/runtime/state.h"
#include "tests/support/temp_home.h"

namespace {

TEST(MemorySecrets, UrlPassword) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"postgres://app:s3cret@db:5432/main", "s3cret"},
      {"user:pass@host without a scheme", std::nullopt},
      {"https://user@host/path", std::nullopt},
      {"https://user:@host", std::nullopt},
      {"https://u:p:q@host", "p:q"},
      {"https://u:a@b@host/x", "a@b"},
      {"https://host/path?to=u:p@x", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, known::url_password(text)) << text;
}

TEST(MemorySecrets, RedactAndDetect) {
  vorod::DaemonState state;
  const std::string plain = "The cache lives in Redis on port 6380";
  EXPECT_EQ(plain, memory::redact(state, "/p", plain));
  EXPECT_EQ("key \u2039segredo\u203a", memory::redact(state, "/p", "key \u2022\u2022\u2022\u2022\u2022\u2022"));
  EXPECT_FALSE(memory::has_secret(state, "/p", plain));
  EXPECT_FALSE(memory::has_secret(state, "/p", "The key lives in STRIPE_KEY"));
  EXPECT_TRUE(memory::has_secret(state, "/p", "curl -H 'Authorization: Bearer abcDEF123456ghiJKL7890mnoPQ'"));
}

// What a publisher asks before it puts a page out: which of its lines hold a
// secret, by a known value in the text itself or by a token's shape in its
// transformed copy.
TEST(MemorySecrets, SecretLines) {
  known::forget();
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  project.write(".env", "DB_PASSWORD=pg-Secret-77\n");
  vorod::DaemonState state;
  const std::string token = "abcDEF123456ghiJKL7890mnoPQ";
  const std::string text = "# Deploy\nconnect with pg-Secret-77\nplain line\nAuthorization: Bearer " + token +
                           "\npg-Secret-77 and pg-Secret-77";
  std::string no_token = text;
  const std::string header = "Authorization: Bearer " + token;
  no_token.replace(no_token.find(header), header.size(), std::string(header.size(), '.'));
  struct Case {
    std::string companion;
    std::vector<std::size_t> lines;
  };
  const Case cases[] = {
      // The known value on lines 2 and 5 (twice, one line), the token's shape on line 4.
      {text, {2, 4, 5}},
      // Shapes are looked for in the copy only: one without the token adds nothing.
      {no_token, {2, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, memory::secret_lines(state, project.path(), text, c.companion));
  EXPECT_EQ(std::vector<std::size_t>{}, memory::secret_lines(state, project.path(), "nothing here\nat all", ""));
  known::forget();
}

}  // namespace
