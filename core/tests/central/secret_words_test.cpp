#include <gtest/gtest.h>

#include <string>

#include "core/central/secret.h"

namespace {

TEST(secret_names, KeysThatNameSecrets) {
  for (const char* name : {"API_KEY", "apiKey", "x-api-key", "SLACK_TOKEN", "dbPassword", "senhaAdmin", "LOGIN_COOKIE",
                           "Authorization", "db_pass", "APIKey", "key_path", "password_file", "client_secret"}) {
    EXPECT_TRUE(secret::is_secret_name(name)) << name;
  }
  for (const char* name : {"key", "KEY", "Chave", "tokens", "passport", "pass_through", "keyboard", "monkey",
                           "pass_file", "passwords_file", "", "--_.", "model"}) {
    EXPECT_FALSE(secret::is_secret_name(name)) << name;
  }
}

TEST(secret_names, LoginWords) {
  EXPECT_TRUE(secret::is_login_word("username"));
  EXPECT_TRUE(secret::is_login_word("sshpass"));
  EXPECT_FALSE(secret::is_login_word("Username"));
}

TEST(secret_values, References) {
  for (const char* v : {"${HOME}", "{env:API_KEY}", "{env:}", "$TOKEN_2", "  $X  "}) {
    EXPECT_TRUE(secret::is_reference(v)) << v;
  }
  for (const char* v : {"$", "$HOME/bin", "{env}", "abc", ""}) EXPECT_FALSE(secret::is_reference(v)) << v;
  EXPECT_TRUE(secret::is_env_lookup("process.env.API_KEY"));
  EXPECT_TRUE(secret::is_env_lookup("ENV['X']"));
  EXPECT_FALSE(secret::is_env_lookup(" os.getenv('X')"));
}

TEST(secret_values, PlainValues) {
  for (const char* v : {"^[a-z]+", "\\d{3}", "/usr/bin", "./run", "~/x", "1e-3", "NaN", "OFF", "7", "-2.5",
                        "https://example.com/a/b", "rgb(255, 0, 0)", "/^a.*$/"}) {
    EXPECT_TRUE(secret::is_plain_value(v)) << v;
  }
  for (const char* v : {"https://u:p@example.com", "https://example.com/?k=v", "a", "a.*", "0x1F", " inf x", "",
                        "1e", "hunter2"}) {
    EXPECT_FALSE(secret::is_plain_value(v)) << v;
  }
  EXPECT_TRUE(secret::is_plain_value("^a.*"));
}

TEST(secret_values, NumericCallsHostsAndAlgorithms) {
  EXPECT_TRUE(secret::is_numeric_call("rgb(255, 0, 0)"));
  EXPECT_TRUE(secret::is_numeric_call("HSL(120,50,50)"));
  for (const char* v : {"Rgb(1,2,3)", "fn(1,2)", "rgb()", "rgb(a,b)", "rgb"}) EXPECT_FALSE(secret::is_numeric_call(v)) << v;

  for (const char* v : {"settings.json", "backup.tar.gz", "api.example.com"}) {
    EXPECT_TRUE(secret::is_host_or_file_name(v)) << v;
  }
  for (const char* v : {"v1.2.3", "backup.tar.GZ", "notes.markdown", "localhost", "a_b.com"}) {
    EXPECT_FALSE(secret::is_host_or_file_name(v)) << v;
  }

  for (const char* v : {"HMAC-SHA256", "utf-8", "Ed25519", "SHA-256", "AES_256_GCM"}) {
    EXPECT_TRUE(secret::is_algorithm_name(v)) << v;
  }
  for (const char* v : {"sha", "sha257"}) EXPECT_FALSE(secret::is_algorithm_name(v)) << v;
}

TEST(secret_values, TrimSpan) {
  struct Case {
    std::string text;
    std::string want;
    bool quoted;
  };
  const Case cases[] = {
      {"(\"word\"),", "word", true},
      {"${TOKEN}.", "${TOKEN}", false},
      {"[[[", "", false},
      {"'abc", "abc", false},
      {"<x>", "x", false},
  };
  for (const auto& c : cases) {
    const secret::Trimmed t = secret::trim_span(c.text, 0, c.text.size());
    EXPECT_EQ(c.want, c.text.substr(t.start, t.end - t.start)) << c.text;
    EXPECT_EQ(c.quoted, t.quoted) << c.text;
  }
  const secret::Trimmed empty = secret::trim_span("[[[", 0, 3);
  EXPECT_EQ(3u, empty.start);
}

TEST(secret_values, WordSpans) {
  const std::string text = "  a\u00a0bc\tdef  ";
  const auto words = secret::word_spans(text, 0, text.size());
  ASSERT_EQ(3u, words.size());
  EXPECT_EQ("a", text.substr(words[0].start, words[0].end - words[0].start));
  EXPECT_EQ("bc", text.substr(words[1].start, words[1].end - words[1].start));
  EXPECT_EQ("def", text.substr(words[2].start, words[2].end - words[2].start));
}

TEST(secret_randomness, WordTest) {
  for (const char* p : {"", "parser", "12345", "parseV2Value", "build12345", "timeout200ms", "size10MB", "wait5Kb",
                        "x2x", "e2e", "e2eTests", "abcd4XL5", "k8s"}) {
    EXPECT_TRUE(secret::looks_like_words(p)) << p;
  }
  for (const char* p : {"a+b", "a/b", "parseV2VAlue", "ab12345cd", "size10kB", "xyz9kQz", "ab4XL5"}) {
    EXPECT_FALSE(secret::looks_like_words(p)) << p;
  }
  EXPECT_TRUE(secret::looks_like_words("ab1234cd"));
}

TEST(secret_randomness, EntropyTest) {
  const std::string distinct32 = "ABCDEFGHIJKLMNOPabcdefghijklmnop";
  EXPECT_TRUE(secret::is_high_entropy(distinct32));
  EXPECT_FALSE(secret::is_high_entropy(distinct32.substr(1)));
  EXPECT_FALSE(secret::is_high_entropy("qwertyuiopasdfghjklzxcvbnmqwertyuiopasdf"));  // one class only
  EXPECT_FALSE(secret::is_high_entropy("0123456789abcdef0123456789abcdef0123456789abcdef"));  // hex
  EXPECT_FALSE(secret::is_high_entropy("ABCDEFGHIJKLMNOP abcdefghijklmnop0123"));
  EXPECT_FALSE(secret::is_high_entropy("/ABCDEFGHIJKLMNOPabcdefghijklmnop0123"));
  EXPECT_FALSE(secret::is_high_entropy("ab://CDEFGHIJKLMNOPabcdefghijklmnop0123"));
  EXPECT_FALSE(secret::is_high_entropy(""));
}

}  // namespace
