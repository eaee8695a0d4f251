#include <gtest/gtest.h>

#include <string>

#include "core/central/text.h"

namespace {

std::string numbered(int n, int changed = -1, const char* eol = "\n") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i == changed ? "changed " : "line ") + std::to_string(i) + eol;
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(textdiff, EqualTextsGiveNothing) {
  for (const auto& [a, b] : {std::pair<std::string, std::string>{"", ""}, {numbered(5), numbered(5, -1, "\r\n")},
                             {"a\nb", "a\nb\n"}}) {
    const text::TextDiff d = text::unified_diff(a, b, 400);
    EXPECT_EQ("", d.text);
    EXPECT_EQ(0u, d.added);
    EXPECT_EQ(0u, d.removed);
  }
}

TEST(textdiff, OneChangedLineWithContext) {
  const text::TextDiff d = text::unified_diff(numbered(30), numbered(30, 13), 400);
  EXPECT_EQ(
      "@@ -10,7 +10,7 @@\n line 10\n line 11\n line 12\n-line 13\n+changed 13\n line 14\n line 15\n line 16\n",
      d.text);
  EXPECT_EQ(1u, d.added);
  EXPECT_EQ(1u, d.removed);
}

TEST(textdiff, NearbyChangesShareAHunk) {
  // Lines 5 and 12 changed: 6 unchanged lines between them.
  std::string b = numbered(30, 5);
  b.replace(b.find("line 12\n"), 8, "changed 12\n");
  EXPECT_EQ(1u, count(text::unified_diff(numbered(30), b, 400).text, "@@ -"));
  b = numbered(30, 5);
  b.replace(b.find("line 13\n"), 8, "changed 13\n");
  EXPECT_EQ(2u, count(text::unified_diff(numbered(30), b, 400).text, "@@ -"));
}

TEST(textdiff, InsertIntoEmpty) {
  const text::TextDiff d = text::unified_diff("", "a\nb\n", 400);
  EXPECT_EQ("@@ -0,0 +1,2 @@\n+a\n+b\n", d.text);
  EXPECT_EQ(2u, d.added);
}

TEST(textdiff, FindsTheShortestScript) {
  const text::TextDiff d = text::unified_diff("a\nb\nc\nd\ne\n", "a\nx\nc\ne\ny\n", 400);
  EXPECT_EQ("@@ -1,5 +1,5 @@\n a\n-b\n+x\n c\n-d\n e\n+y\n", d.text);
  EXPECT_EQ(2u, d.added);
  EXPECT_EQ(2u, d.removed);
}

TEST(textdiff, UnrelatedLongTextsAreOneReplacement) {
  std::string a, b;
  for (int i = 0; i < 800; ++i) {
    a += "old " + std::to_string(i) + "\n";
    b += "new " + std::to_string(i) + "\n";
  }
  const text::TextDiff d = text::unified_diff(a, b, 5000);
  EXPECT_EQ(800u, d.added);
  EXPECT_EQ(800u, d.removed);
  // Every deletion comes before every insertion.
  EXPECT_LT(d.text.rfind("\n-old 799\n"), d.text.find("\n+new 0\n"));
}

TEST(textdiff, StopsAtTheLimit) {
  std::string b;
  for (int i = 0; i < 500; ++i) b += std::to_string(i) + "\n";
  const text::TextDiff d = text::unified_diff("", b, 300);
  EXPECT_EQ(300u, count(d.text, "\n+"));  // the header ends with a line break too
  EXPECT_TRUE(d.text.ends_with("\n+299\n\u2026\n"));
  EXPECT_EQ(500u, d.added);
}

}  // namespace
