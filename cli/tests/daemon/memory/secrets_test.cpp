#include "cli/daemon/memory/secrets.h"

#include <gtest/gtest.h>

#include "cli/daemon/state.h"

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
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::url_password(text)) << text;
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

}  // namespace
