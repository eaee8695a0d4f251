#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/central/secret_prose.h"
#include "core/memory/secret_spans.h"
#include "core/utf8.h"

namespace {

using Texts = std::vector<std::string>;

Texts texts_of(const std::string& text, const std::vector<secret::Span>& spans) {
  Texts out;
  for (const auto& s : spans) out.push_back(text.substr(s.start, s.end - s.start));
  return out;
}

struct Case {
  std::string text;
  Texts want;
};

// ---- one word at a time

TEST(word_secrets, FindsWhatOneWordCarries) {
  const Case cases[] = {
      // Assignments: the value without its quotes, never the whole word.
      {"TOKEN='aB3dEf9hQ2'", {"aB3dEf9hQ2"}},
      {"--api-key=\"Zx8!kQ2m\"", {"Zx8!kQ2m"}},
      {"VERSION=1.2.3 HOST=api.example.com KEY=${KEY} MODE=production", {}},
      {"x=aB3dEf9", {}},
      // Accounts and passwords.
      {"root:Pa55word", {"Pa55word"}},
      {"postgres:abcd root:abcd", {"abcd", "abcd"}},
      {"deploy:abcd", {}},
      {"me@corp.com:abcd", {"abcd"}},
      {"app:latest root:12345 root:2024-01-01 root:1.2.3 admin:{password} user:/home/x", {}},
      {"admin / Secret12", {"Secret12"}},
      {"admin /Secret12", {}},
      {"admin / S3cret!x", {"S3cret!x", "S3cret!x"}},
      // Whole words.
      {"the code is aB3dEf9h today", {"aB3dEf9h"}},
      {"sha256 parseV2Value 2024-01-01T10:00:00Z R$1299.00 v1.2.3-beta.1 ../a1b2c3d4e5 HEAD~3abc12", {}},
      {"see https://aB3dEf9h.example/x \u2039segredo\u203a \u2022\u2022\u2022\u2022\u2022\u2022", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, texts_of(c.text, secret::find_word_secrets(c.text))) << c.text;
}

TEST(word_secrets, SecretWords) {
  for (const char* w : {"aB3dEf9h", "p@ss1!", "#aB3dE!x", "a&&b1234", "xY7#kL2m"}) {
    EXPECT_TRUE(secret::looks_like_secret_word(w)) << w;
  }
  for (const char* w : {"aB3dE9", "aB3dEf9", "#aB3dE!", "a&&b123", "a=>b12345", "abc[1]2345", "deadbeef42", "0x1f2e3d4c",
                        "v2rc1-beta", "parse-header-value", "2024-01-01", "$12,50", "dev@example.com", "@scope/my-lib",
                        "${SECRET_1}", "process.env.KEY_1"}) {
    EXPECT_FALSE(secret::looks_like_secret_word(w)) << w;
  }
}

TEST(word_secrets, VersionsAccountsAndAddresses) {
  for (const char* v : {"1.2", "v2.0.1", "^1.4.0-rc.1", ">=3.10", "1.2.3+build.5", "~V1.0"}) {
    EXPECT_TRUE(secret::is_version(v)) << v;
  }
  for (const char* v : {"12", "1.2a-rc", "1..2", "v", "a1.2"}) EXPECT_FALSE(secret::is_version(v)) << v;

  for (const char* a : {"dev@example.com", "me@10.0.0.1", "pkg@1.2.3", "x@12345", "lib@latest", "@scope/my-lib",
                        "@@x@"}) {
    EXPECT_TRUE(secret::looks_like_address(a)) << a;
  }
  for (const char* a : {"aB3dEf9h@example.com", "x@whatever", "me@host_1", "plain", "@a9Xk2Lm7Qw"}) {
    EXPECT_FALSE(secret::looks_like_address(a)) << a;
  }

  for (const char* w : {"ROOT", "Usu\u00c1rio", "dbadmin", "svc-user", "deploy@ci.example.com"}) {
    EXPECT_TRUE(secret::is_account_name(w)) << w;
  }
  for (const char* w : {"rooted", "usr", "user@localhost", "someone"}) EXPECT_FALSE(secret::is_account_name(w)) << w;

  for (const char* p : {"abcde1", "abc!de", "abcDef", "\u00e1bc\u00c9de"}) EXPECT_TRUE(secret::looks_like_password(p)) << p;
  for (const char* p : {"Abcdef", "abcde", "abc1"}) EXPECT_FALSE(secret::looks_like_password(p)) << p;
}

// ---- sentences

TEST(prose_secrets, StatedValues) {
  const Case cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"nothing to see here, move on. Xk9#pQ2m", {}},
      // A plain word after a linking word at the end of the sentence.
      {"the password is banana", {"banana"}},
      {"the password is strong", {}},
      {"a senha \u00e9 forte", {}},
      {"the password is changed", {}},
      {"a senha foi alterada", {}},
      // In the middle of a clause only a closed one counts.
      {"the password is banana, trust me", {"banana"}},
      {"the password is banana for everyone", {}},
      {"the password is banana (the old one)", {"banana"}},
      {"the password is banana and that is all", {"banana"}},
      {"the password is 'banana' for now", {"banana"}},
      // Labels; example words are not labels.
      {"senha: banana", {"banana"}},
      {"password hint: banana", {"banana"}},
      {"password example: banana", {}},
      {"myField: banana", {}},
      {"dbPassword: banana", {"banana"}},
      // Digits.
      {"password 123456", {"123456"}},
      {"password 12345 here", {}},
      {"the pin is 4821", {"4821"}},
      {"the pin is 4821 for the door", {}},
      // Digits belong to a token's words: "pin1" and "token2" are no key words.
      {"the password is pin1", {"pin1"}},
      {"token2 Xk9#pQ2m", {}},
      // A final "!" stays with a value of letters and digits; "." does not.
      {"the password is Xk9#pQ2m!", {"Xk9#pQ2m!", "Xk9#pQ2m!"}},
      {"the password is Xk9#pQ2m.", {"Xk9#pQ2m", "Xk9#pQ2m"}},
      // One span per rule that finds it, repeats included.
      {"my password: Xk9#pQ2m", {"Xk9#pQ2m", "Xk9#pQ2m", "Xk9#pQ2m"}},
      // Names, paths, addresses, versions and variables are not values.
      {"the password is in secrets.yaml", {}},
      {"the password is /etc/app/pass", {}},
      {"the password is me@example.com", {}},
      {"the password is v1.2.3", {}},
      {"the password is DB_PASSWORD_2", {}},
      {"the password is \u2039segredo\u203a", {}},
      {"senha: \u2022\u2022\u2022\u2022\u2022\u2022", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, texts_of(c.text, secret::find_prose_secrets(c.text))) << c.text;
}

TEST(prose_secrets, SentencesClausesAndDistance) {
  const Case cases[] = {
      // A line feed ends a sentence even in the middle of a clause.
      {"my password:\nXk9#pQ2m", {}},
      {"The password is set. Xk9#pQ2m is unrelated", {}},
      {"The password is in the file config.json and it is Xk9#pQ2m", {"Xk9#pQ2m", "Xk9#pQ2m"}},
      // Weak key words reach only their own clause; a lone dash ends one as a comma does.
      {"auth Xk9#pQ2m", {"Xk9#pQ2m"}},
      {"auth \u2014 Xk9#pQ2m", {}},
      {"auth, Xk9#pQ2m", {}},
      {"a chave \u00e9 Xk9#pQ2m", {"Xk9#pQ2m"}},
      {"a chave de api \u00e9 Xk9#pQ2m", {"Xk9#pQ2m", "Xk9#pQ2m"}},
      // "acesso" also names a login, whose rule finds the value once more.
      {"a chave de acesso \u00e9 Xk9#pQ2m", {"Xk9#pQ2m", "Xk9#pQ2m", "Xk9#pQ2m"}},
      {"the password is banana \u2014 trust me", {"banana"}},
      // A linking word more than ten tokens on needs "value" just before it.
      {"the password we chose after a long and tiring meeting had the value = banana", {"banana"}},
      {"the password we chose after a long and tiring meeting had the number = banana", {}},
      // Account words: a value with three kinds of characters.
      {"login Abc-12cdef", {"Abc-12cdef"}},
      {"the word Abc-12cdef", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, texts_of(c.text, secret::find_prose_secrets(c.text))) << c.text;
}

TEST(prose_secrets, QuotedPassphrases) {
  const Case cases[] = {
      {"the password is \"correct horse battery\"", {"correct horse battery"}},
      {"password: \u201ccorrect horse battery\u201d", {"correct horse battery"}},
      {"password: \"horse battery\"", {}},
      {"password: \"horse 42battery\"", {"horse 42battery"}},
      {"password: \"my password is here\"", {}},
      {"password:\"correct horse battery\"", {}},
      {"password: \"a b c\"", {}},
      {"\"correct horse battery\" is the password", {}},
      {"password: \"correct horse battery", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, texts_of(c.text, secret::find_prose_secrets(c.text))) << c.text;
}

TEST(prose_secrets, Folding) {
  EXPECT_EQ("senha  ola a ", secret::fold_all("Senha: Ol\u00e1!A?"));
  EXPECT_EQ("senha: ola!a?", secret::fold_alnum("SENHA: Ol\u00c1!A?"));
  EXPECT_EQ("\u2039segredo\u203a", secret::fold_alnum("\u2039SEGREDO\u203a"));
  const std::string text = "a \n  b\t";
  EXPECT_EQ((std::vector<secret::Span>{{0, 1}, {3, 7}}),
            secret::drop_blank_spans({{0, 1}, {1, 3}, {3, 7}, {7, 7}}, text));
}

TEST(prose_secrets, LongestPhrase) {
  const secret::Phrase rows[] = {{{"secret"}, 1}, {{"secret", "key"}, 2}, {{"secret", "key", "id"}, 3}};
  auto words = [](Texts& keep) {
    std::vector<secret::ProseWord> out;
    for (std::size_t i = 0; i < keep.size(); ++i) out.push_back({keep[i], i});
    return out;
  };
  Texts two{"my", "secret", "key"};
  EXPECT_EQ(2u, secret::longest_phrase_at(rows, 3, words(two), 1, 1));
  Texts three{"secret", "key", "id"};
  EXPECT_EQ(3u, secret::longest_phrase_at(rows, 3, words(three), 0, 1));
  EXPECT_EQ(1u, secret::longest_phrase_at(rows + 2, 1, words(two), 1, 1));
}

// ---- judging values

TEST(secret_judge, Score) {
  struct Score {
    std::string value;
    bool quoted;
    unsigned want;
  };
  const Score cases[] = {
      {"ab!12", false, 0},       {"abc 12345", false, 0},    {"banana", false, 0},
      {"banana", true, 1},       {"banana!", false, 2},      {"banana1", false, 1},
      {"abc123def", false, 2},   {"abcDef12", false, 2},     {"abc12-def34", false, 1},
      {"MY_VAR_2", false, 0},    {"notes.md", true, 0},      {"me@example.com", false, 0},
      {"v1.2.3", false, 0},      {"V10.4", false, 0},        {"https://x.y/abc1", false, 0},
      {"ab/cd12ef", false, 0},   {"123456", false, 0},       {"x\u2039segredo\u203a", false, 0},
      {"aB3/dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3", false, 2},   {"\u00e9l\u00e8ve\u00e0!", false, 2},
      {"=!?+=!?", false, 0},
  };
  for (const Score& c : cases) EXPECT_EQ(c.want, secret::secret_score(c.value, c.quoted)) << c.value;
}

TEST(secret_judge, StatedAndStrongValues) {
  auto token = [](const std::string& text, Texts parts, bool quoted = false) {
    secret::ProseToken t;
    t.parts = std::move(parts);
    t.raw_end = t.end = text.size();
    t.quoted = quoted;
    return t;
  };
  struct Judged {
    std::string core;
    Texts parts;
    bool stated;
    bool strong;
  };
  const Judged cases[] = {
      {"password1", {"password1"}, true, false},
      {"passwords!", {"passwords"}, false, true},
      {"senha#chave", {"senha", "chave"}, false, true},
      {"API_KEY=abc123!", {"api", "key", "abc123"}, false, false},
      {"=abc123!x", {"abc123", "x"}, true, true},
      {"parseV2Value", {"parsev2value"}, true, false},
      {"banana1!", {"banana1"}, true, true},
      {"banana", {"banana"}, false, false},
  };
  for (const Judged& c : cases) {
    const secret::ProseToken t = token(c.core, c.parts);
    EXPECT_EQ(c.stated, secret::is_stated_value(c.core, t)) << c.core;
    EXPECT_EQ(c.strong, secret::is_strong_value(c.core, t)) << c.core;
  }
  EXPECT_TRUE(secret::is_stated_value("banana", token("banana", {"banana"}, true)));
}

// ---- what the project memory joins

TEST(memory_secret_spans, JoinsTheFindersInOrderWithoutMerging) {
  const std::string text = "postgres://u:Pa55word@h/db\nthe password is banana\nroot:abcd and admin / S3cret!x";
  std::vector<secret::Span> want = secret::find_secrets(text);
  for (const auto& more : {secret::find_prose_secrets(text), secret::find_word_secrets(text)}) {
    want.insert(want.end(), more.begin(), more.end());
  }
  const std::vector<secret::Span> got = memory::secret_spans(text);
  EXPECT_EQ(want, got);
  const Texts found = texts_of(text, got);
  EXPECT_EQ("Pa55word", found.front());
  EXPECT_EQ((Texts{"S3cret!x", "abcd", "S3cret!x", "S3cret!x"}), Texts(found.end() - 4, found.end()));
  EXPECT_TRUE(memory::secret_spans("nothing secret here, just a plan for the day.").empty());
}

// Random texts of words that the detectors react to, glued by punctuation,
// white space and characters of every length in UTF-8.
TEST(memory_secret_spans, SpansStayInsideTheTextOnCharacterBoundaries) {
  const std::vector<std::string> pieces = {
      "senha",  "password", "is",  "\u00e9", ":",  "=",      "\"",       "'",       "\u201c", "\u201d", "\u2018",
      "\u2019", "!",        ".",   ",",      "\u2014", "\n",   " ",        "\t",      "\u2028", "\u00a0", "root",
      "admin",  "/",        "@",   "Xk9#pQ2m", "4821",  "banana", "\u2039segredo\u203a", "\u2022", "key",
      "login",  "api",      "chave", "de",   "acesso", "\u00c9", "\u4e2d\u6587", "\U0001F511", "a\u0301",
      "https://u:p@h", "TOKEN=", "value", "(", ")",   "-",   "_",   "\u00b2",   "\u0130",  "Abc-12cdef"};
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<char32_t> code(1, 0x10FFFF);
  auto boundary = [](const std::string& t, std::size_t at) {
    return at == t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) {
      if (n % 7 == 0) {
        char32_t c = code(rng);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xE000;
        utf8::append(text, c);
      } else {
        text += pieces[pick(rng)];
      }
    }
    for (const secret::Span& s : memory::secret_spans(text)) {
      ASSERT_LT(s.start, s.end) << text;
      ASSERT_LE(s.end, text.size()) << text;
      ASSERT_TRUE(boundary(text, s.start) && boundary(text, s.end)) << text << " " << s.start << " " << s.end;
    }
  }
}

}  // namespace
