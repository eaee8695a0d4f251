// The parsing engine on its own: value conversions, UTF-8 checks, the
// similarity of names, and the table features the voro tree does not use
// everywhere (clusters of short flags, environment fallbacks).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/grammar/parser.h"
#include "cli/grammar/suggest.h"
#include "cli/grammar/values.h"
#include "tests/support/temp_home.h"

namespace {

using grammar::Arg;
using grammar::Command;

// Exercises the parsing engine below the command tree: number conversions, UTF-8 checks, name
// similarity, and a small tree built by tool(). The conversions return either a value or an error
// whose message is compared word for word. The engine tests build the tree, parse an argument list
// against it and look up the matches by argument name. Where a parse is meant to succeed they go
// through parsed(), which turns an early end into a test failure; where it is meant to end they
// take the Exit directly.
TEST(GrammarValues, SignedConversion) {
  // A null error marks a case that must convert; otherwise value is ignored and only the message
  // is checked.
  struct Case {
    const char* text;
    std::int64_t value;
    const char* error;
  };
  // The limits are tested on both sides: 9223372036854775807 converts and one more is too large.
  // In the last row the overflow is reported rather than the trailing x, so digits are judged from
  // left to right and the first problem wins. A lone sign counts as an invalid digit, not as an
  // empty string.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"+7", 7, nullptr},
      {"-7", -7, nullptr},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), nullptr},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"9223372036854775808", 0, "number too large to fit in target type"},
      {"-9223372036854775809", 0, "number too small to fit in target type"},
      {"", 0, "cannot parse integer from empty string"},
      {"-", 0, "invalid digit found in string"},
      {"+", 0, "invalid digit found in string"},
      {"1 ", 0, "invalid digit found in string"},
      {"0x10", 0, "invalid digit found in string"},
      {"99999999999999999999x", 0, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = grammar::parse_i64(c.text);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.value);
    }
  }
}

TEST(GrammarValues, UnsignedConversion) {
  EXPECT_EQ(*grammar::parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // An unsigned number may carry a plus sign but no minus, not even in front of zero.
  EXPECT_EQ(*grammar::parse_u64("+0"), 0u);
  EXPECT_EQ(grammar::parse_u64("-0").error().message(), "invalid digit found in string");
  EXPECT_EQ(grammar::parse_u64("18446744073709551616").error().message(),
            "number too large to fit in target type");
  EXPECT_EQ(grammar::parse_u64("").error().message(), "cannot parse integer from empty string");
}

TEST(GrammarValues, FractionConversion) {
  struct Case {
    const char* text;
    double value;
  };
  // Values beyond the range of a double are not errors: 1e400 becomes infinity and 1e-400 becomes
  // 0. Digits may be missing on one side of the point, but not on both.
  const Case good[] = {
      {"1", 1},      {"+1.5", 1.5},     {"-0.25", -0.25},         {".5", 0.5},         {"5.", 5},
      {"1e3", 1000}, {"1E-2", 0.01},    {"2.5e+1", 25},           {"1e400", INFINITY}, {"-1e400", -INFINITY},
      {"1e-400", 0}, {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"INF", INFINITY},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    auto got = grammar::parse_f64(c.text);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.value);
  }
  // NaN is unequal to itself, so it cannot go through the EXPECT_EQ of the table.
  EXPECT_TRUE(std::isnan(*grammar::parse_f64("NaN")));
  // The C function strtod would accept a leading space, hexadecimal floats and nan(1), so handing
  // the text straight to it would break these rows.
  for (const char* bad :
       {".", "e5", "1e", "1e+", "1.2.3", " 1", "0x1p3", "infinit", "nan(1)", "1_000", "--1"}) {
    SCOPED_TRACE(bad);
    auto got = grammar::parse_f64(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid float literal");
  }
  EXPECT_EQ(grammar::parse_f64("").error().message(), "cannot parse float from empty string");
}

TEST(GrammarValues, Utf8) {
  for (const char* good :
       {"", "plain", "h\xc3\xa9llo", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(grammar::valid_utf8(good)) << good;
  }
  // These cover overlong forms, a surrogate, a code point above U+10FFFF, a sequence cut short and
  // a stray continuation byte.
  for (const char* bad :
       {"\xff", "\xc0\x80", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "a\x80"}) {
    EXPECT_FALSE(grammar::valid_utf8(bad)) << bad;
  }
  // The invalid byte becomes one U+FFFD, and the valid text on both sides of it is kept.
  EXPECT_EQ(grammar::lossy_utf8("a\xffz\xe2\x82\xac"), "a\xEF\xBF\xBDz\xe2\x82\xac");
}

TEST(GrammarSuggest, JaroSimilarity) {
  // The score averages the matched share of each word and the share of matches in order. For
  // martha and marhta all 6 letters match with one swap, giving (1 + 1 + 5/6) / 3 = 0.9444.
  EXPECT_NEAR(grammar::jaro("martha", "marhta"), 0.9444, 1e-4);
  EXPECT_NEAR(grammar::jaro("dixon", "dicksonx"), 0.7667, 1e-4);
  EXPECT_NEAR(grammar::jaro("dwayne", "duane"), 0.8222, 1e-4);
  EXPECT_EQ(grammar::jaro("", ""), 1.0);
  EXPECT_EQ(grammar::jaro("a", ""), 0.0);
  // The best match comes first in the result; a name with no letter in common yields an empty
  // list.
  EXPECT_EQ(grammar::similar_names("stauts", {"status", "stop", "start"}).front(), "status");
  EXPECT_TRUE(grammar::similar_names("zzz", {"status", "stop"}).empty());
}

// A small tree of its own, for features that voro's tree uses rarely.
Command tool() {
  return Command{.name = "tool",
                 .version = "9",
                 .args = {Arg::flag("all").short_name_is('a'), Arg::flag("brief").short_name_is('b'),
                          Arg::option("level").short_name_is('l').int_range(0, 3),
                          Arg::option("token").env_var("GRAMMAR_TEST_TOKEN").help_text("Access token"),
                          Arg::positional_arg("file")}};
}

grammar::Matches parsed(const Command& root, const std::vector<std::string>& args) {
  grammar::Outcome outcome = grammar::parse(root, args);
  if (auto* exit = std::get_if<grammar::Exit>(&outcome)) {
    ADD_FAILURE() << exit->text;
    // An empty set of matches lets the calling test go on after the failure is recorded.
    return grammar::Matches(root);
  }
  return std::get<grammar::Matches>(std::move(outcome));
}

TEST(GrammarEngine, ShortFlagsCluster) {
  Command root = tool();
  // a and b are flags, so the cluster continues after them; l takes a value, so the rest of the
  // word, 2, becomes that value.
  grammar::Matches m = parsed(root, {"-abl2", "f"});
  EXPECT_TRUE(m.given("all"));
  EXPECT_TRUE(m.given("brief"));
  EXPECT_EQ(std::get<std::int64_t>(m.get("level")->values.front()), 2);
  EXPECT_EQ(std::get<std::string>(m.get("file")->values.front()), "f");

  // Only the unknown letter is named in the error, not the whole cluster.
  auto bad = std::get<grammar::Exit>(grammar::parse(root, {"-ax"}));
  EXPECT_TRUE(bad.text.starts_with("error: unexpected argument '-x' found\n")) << bad.text;
  auto repeated = std::get<grammar::Exit>(grammar::parse(root, {"-aa"}));
  EXPECT_TRUE(repeated.text.starts_with("error: the argument '--all' cannot be used multiple times\n"));
}

TEST(GrammarEngine, EnvironmentFallsBackOnlyWhenTheOptionIsAbsent) {
  Command root = tool();
  test_support::ScopedEnv token("GRAMMAR_TEST_TOKEN", "from-env");
  grammar::Matches from_env = parsed(root, {});
  EXPECT_EQ(std::get<std::string>(from_env.get("token")->values.front()), "from-env");
  EXPECT_EQ(from_env.get("token")->source, grammar::Source::Env);
  // The variable is still set here, which proves that a typed value wins over it.
  grammar::Matches given = parsed(root, {"--token", "typed"});
  EXPECT_EQ(std::get<std::string>(given.get("token")->values.front()), "typed");
  EXPECT_NE(grammar::help({&root}).find("Access token [env: GRAMMAR_TEST_TOKEN]"), std::string::npos);
}

TEST(GrammarEngine, VersionAndHelpOfATreeWithoutAbout) {
  Command root = tool();
  auto version = std::get<grammar::Exit>(grammar::parse(root, {"-V"}));
  EXPECT_EQ(version.text, "tool 9\n");
  auto help = std::get<grammar::Exit>(grammar::parse(root, {"--help"}));
  EXPECT_TRUE(help.text.starts_with("Usage: tool [OPTIONS] [FILE]\n")) << help.text;
}

}  // namespace
