// Random UTF-8 never makes the memory text functions fail or cut a character.
#include <gtest/gtest.h>

#include <random>

#include "core/memory/diff.h"
#include "core/memory/spot.h"
#include "core/memory/utilities.h"
#include "core/utf8.h"

namespace {

// Text mixing ASCII punctuation that the functions react to, multi-byte
// characters and, now and then, a stray byte.
std::string random_text(std::mt19937& rng) {
  // Holds whole markers next to fragments such as "${", "\\" and "--- a/", so that random joins
  // open literals, paths and diff headers without closing them.
  static const std::vector<std::string> pieces = {
      " ",  ".",  "!",  "?",  "\n", "\r\n", "/",  "\"", "'",  "`", "{",  "}",  "${", "[",  "]",  "\\", "=",
      "because", "went with", "always", "turns out", "log", "_", "\u00e9", "\u00c9", "\u2014", "\u00b7", "\u2022",
      "\u4e2d", "\U0001F600", "\u00a0", "\u2028", "a.ts", "src/", "@@ -1,2 +3 @@", "diff --git a/x b/x", "+", "-",
      "--- a/", "+++ b/", "\xc3", "\xff", "x", "1", "\t"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

// A cut is clean at either end of the text or in front of any byte that is not a UTF-8
// continuation byte, those of the form 10xxxxxx.
bool boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The promise holds for valid input only: a piece of text that was already broken may be broken as
// well, so nothing is checked then.
void expect_whole(std::string_view source, std::string_view piece) {
  if (utf8::valid(source)) {
    EXPECT_TRUE(utf8::valid(piece)) << piece;
  }
}

TEST(MemoryLearnProperty, RandomUtf8) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(rng);
    // Even rounds are made valid so that expect_whole has something to check; odd rounds may keep
    // stray bytes and mainly show that no call fails.
    if (round % 2 == 0) text = utf8::sanitize(text);
    for (const std::string& s : memory::sentences(text)) expect_whole(text, s);
    for (std::string_view word : {"log", "because", "\u00e9", "a.ts"}) {
      // Both ends of a hit are checked, since either could fall inside a multi-byte character.
      if (const auto found = memory::find_word(text, word)) {
        EXPECT_TRUE(boundary(text, found->at));
        EXPECT_TRUE(boundary(text, found->at + found->size));
      }
    }
    for (const std::string& p : memory::paths_in(text)) expect_whole(text, p);
    // The result is dropped: the call just has to return for any offset, including ones in the
    // middle of a character and, when the size is a multiple of 3, the end itself.
    for (std::size_t at = 0; at <= text.size(); at += 3) (void)memory::in_literal(text, at, {true, true});
    for (bool user : {false, true}) {
      if (const auto statement = memory::spot_candidate(text, user)) {
        expect_whole(text, statement->text);
        expect_whole(text, statement->sentence);
      }
    }
    for (const memory::ChangedFile& file : memory::parse_diff(text)) {
      expect_whole(text, file.path);
      for (const memory::Hunk& h : file.hunks) {
        for (const std::string_view line : h.added) expect_whole(text, line);
      }
    }
    const memory::ReasonSplit split = memory::split_reason(text);
    expect_whole(text, split.statement);
  }
}

}  // namespace
