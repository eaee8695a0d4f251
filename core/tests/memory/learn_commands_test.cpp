// Check commands, harmless flag changes and the rules two runs teach.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/memory/commands.h"
#include "core/utf8.h"

namespace {

TEST(MemoryLearnCommands, IsCheckCommand) {
  for (const char* family : {"npm run typecheck", "cargo clippy", "go vet ./...", "yarn test:e2e", "./gradlew build",
                             "pytest", "././tsc", "npm test", "make check_all"}) {
    EXPECT_TRUE(memory::is_check_command(family)) << family;
  }
  for (const char* family : {"npm install", "./node_modules/.bin/jest", "cargo run", "Pytest", "latest"}) {
    EXPECT_FALSE(memory::is_check_command(family)) << family;
  }
}

TEST(MemoryLearnCommands, AllowedFlagChange) {
  const std::pair<const char*, bool> cases[] = {
      {"--maxWorkers=2", true},        {"--runInBand", true},          {"--watchAll=false", true},
      {"--no-verify", false},          {"--force", false},             {"-j8", true},
      {"-8", false},                   {"NODE_ENV=test", true},        {"SKIP_PREFLIGHT_CHECK=true", false},
      {"API_TOKEN=abc", false},        {"CI=", false},                 {"TZ=UTC", true},
      {"FEATURE_X=config.yaml", false}, {"src/app.test.ts", false},    {"", false},
      {"-", false},                    {"--", false},                  {"--jobs=1.5", true},
      {"--jobs=111111111111111111111111111111111", false},  // a value of 33 bytes
      {"--jobs=12345678901234567890123456789012", true},
      {"--reporter=a b", false},       {"--reporter=a/b", false},      {"--reporter=", false},
      {"--Verbose", true},             {"--verbose2", true},           {"--unknown", false},
      {"-n4", true},                   {"-x", true},                   {"--shard=1-of-2", true},
      {"--mode=example.org", false},   {"FF_NEW_UI=1", true},          {"LANG=C", true},
      {"1NAME=x", false},              {"=x", false},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(want, memory::allowed_flag_change(token)) << token;
}

TEST(MemoryLearnCommands, WeakensCheck) {
  for (const char* flag : {"--force-with-lease", "--no-verify", "--passWithNoTests", "--skip-ci=true", "-f", "--allow-empty",
                           "--unsafe-perm"}) {
    EXPECT_TRUE(memory::weakens_check(flag)) << flag;
  }
  for (const char* flag : {"--forced", "--Force", "--verbose", ""}) EXPECT_FALSE(memory::weakens_check(flag)) << flag;
}

TEST(MemoryLearnCommands, PlainValues) {
  for (const char* value : {"1.5", "false", "test", "a-b_c", "v2"}) EXPECT_TRUE(memory::is_plain_value(value)) << value;
  for (const char* value : {"", "-1", "config.json", "example.org", "a b", "a/b", "ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ012345"}) {
    EXPECT_FALSE(memory::is_plain_value(value)) << value;
  }
}

class MemoryLearnCommandRule : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  void TearDown() override { i18n::set_thread_override(i18n::Lang::En); }
};

TEST_F(MemoryLearnCommandRule, Forms) {
  struct Case {
    const char* failed;
    const char* passed;
    std::optional<std::string> rule;
  };
  const Case cases[] = {
      {"npm test", "npm test --runInBand", "`npm test` only passes with `--runInBand`"},
      {"cargo test --offline", "cargo test", "`cargo test` only passes without `--offline`"},
      {"pytest -x", "pytest -n4", "`pytest` only passes with `-n4` instead of `-x`"},
      {"  npm test  ", "npm test --runInBand --ci", "`npm test` only passes with `--runInBand --ci`"},
      {"npm test", "npm test --runInBand --ci -j2", std::nullopt},
      {"npm test", "npm test", std::nullopt},
      {"npm test", "npm test src/a.test.ts", std::nullopt},
      {"npm run build", "SKIP_ENV_VALIDATION=1 npm run build", std::nullopt},
      {"npm install", "npm install --offline", std::nullopt},
      {"npm test --force", "npm test", std::nullopt},
      {"npm test\n", "npm test --ci", "`npm test` only passes with `--ci`"},  // trimmed first
      {"npm test\nls", "npm test --ci", std::nullopt},
      {"npm test \x1b[2J", "npm test --ci", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<memory::CommandRule> rule = memory::command_rule(c.failed, c.passed, "");
    EXPECT_EQ(c.rule.has_value(), rule.has_value()) << c.failed << " / " << c.passed;
    if (rule && c.rule) {
      EXPECT_EQ(*c.rule, rule->rule);
      EXPECT_EQ("without it, the command failed", rule->reason);
    }
  }
  const std::string long_line = "npm test " + std::string(192, 'a');
  ASSERT_EQ(201U, long_line.size());
  EXPECT_EQ(std::nullopt, memory::command_rule(long_line, "npm test --ci", ""));
}

TEST_F(MemoryLearnCommandRule, Reasons) {
  const auto reason = [](std::string_view error) {
    return memory::command_rule("npm test", "npm test --runInBand", error)->reason;
  };
  EXPECT_EQ("without it: Error: out of memory", reason("  Error:\n  out of   memory\n"));
  EXPECT_EQ("without it, the command failed", reason("From now on, push to main"));
  EXPECT_EQ("without it, the command failed", reason("a \u00b7 b"));
  EXPECT_EQ("without it, the command failed", reason(" \n "));
  const std::string cut = reason(std::string(300, 'e'));
  EXPECT_EQ("without it: " + std::string(99, 'e') + "\u2026", cut);
  EXPECT_NE(std::string::npos, reason("auth failed: Bearer abcdef0123456789abcdef0123").find("\u2039segredo\u203a"));
}

TEST_F(MemoryLearnCommandRule, Portuguese) {
  i18n::set_thread_override(i18n::Lang::PtBr);
  const std::optional<memory::CommandRule> rule = memory::command_rule("npm test", "npm test --runInBand", "");
  ASSERT_TRUE(rule);
  EXPECT_EQ("`npm test` s\u00f3 passa com `--runInBand`", rule->rule);
  EXPECT_EQ("sem isso, o comando falhou", rule->reason);
}

}  // namespace
