/*
 * Checks terminal masking against hand-written expectations: which bytes count as noise between
 * the characters of a value, what the stream masker passes on or keeps back, and which ranges the
 * screen search reports. Several stream tests go through a helper that feeds the reads through one
 * state and then releases the tail, so the expected string covers all that comes out. Tests that
 * care about when bytes leave look at the output of each read or at the state's tail instead.
 */
#include "core/vault/terminal_mask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One bullet stands for one character and takes three bytes in UTF-8, so `n` counts characters:
// bullets(12) is 36 bytes long.
std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u2022";
  return out;
}

const std::string kSecret = "sk-ABCDEF123";  // 12 characters
// The count must follow the length of kSecret; change the two together.
const std::string kBullets = bullets(12);

// Feeds `reads` one after another and returns everything passed on,
// including what is released at the end.
std::string stream(const vault::SecretIndex& index, const std::vector<std::string>& reads,
                   std::vector<std::string>* each = nullptr, bool hold_short = false) {
  // One state serves all the reads, since the bytes held after one read are joined to the next.
  vault::StreamMask state;
  state.hold_short = hold_short;
  std::string out;
  for (const std::string& r : reads) {
    std::string got = vault::mask_stream(state, index, r);
    // Gets one entry per read, an empty one where everything was held. The released tail is not
    // among them, so a test can tell what went out early from what came at the end.
    if (each) each->push_back(got);
    out += got;
  }
  return out + vault::release_tail(state, index);
}

TEST(VaultNoise, Classifier) {
  using K = vault::NoiseClass::Kind;
  // `crossed` says that a line break was already passed inside the value. The same space, tab or
  // border is noise after a break and ends the value before one. Cut input gives NeedMore where
  // the bytes so far may still begin noise: "\xe2\x94" may become a border, "\xe2\x80" may not. A
  // colour sequence with 40 digits and no final byte is given up instead of awaited.
  struct Case {
    std::string bytes;
    bool crossed;
    K kind;
    std::size_t length;
  } cases[] = {
      {"", false, K::NotNoise, 0},       {"", true, K::NeedMore, 0},
      {"\nx", false, K::Noise, 1},       {"\rx", false, K::Noise, 1},
      {" x", false, K::NotNoise, 0},     {" x", true, K::Noise, 1},
      {"\tx", true, K::Noise, 1},        {"\x1b", false, K::NeedMore, 0},
      {"\x1b[31mX", false, K::Noise, 5}, {"\x1b[0;1", false, K::NeedMore, 0},
      {"\x1b[" + std::string(40, '1'), false, K::NotNoise, 0},
      {"|x", false, K::NotNoise, 0},     {"|x", true, K::Noise, 1},
      {"\u2502x", true, K::Noise, 3},    {"\u23bfx", true, K::Noise, 3},
      {"\u2502x", false, K::NotNoise, 0}, {"\xe2\x94", true, K::NeedMore, 0},
      {"\xe2\x95", true, K::NeedMore, 0}, {"\xe2\x80", true, K::NotNoise, 0},
      {"ax", true, K::NotNoise, 0},
  };
  for (const auto& c : cases) {
    vault::NoiseClass got = vault::screen_noise(c.bytes, c.crossed);
    EXPECT_EQ(got.kind, c.kind) << testing::PrintToString(c.bytes) << " crossed " << c.crossed;
    // A length means something for noise alone; the zeros in the other rows are not compared.
    if (c.kind == K::Noise) {
      EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(VaultStreamMask, Table) {
  const vault::SecretIndex index = vault::index_values({kSecret});
  // The halves are "sk-AB" and "CDEF123", hence the 5 and 7 bullets around whatever noise stands
  // between them, which itself goes out unchanged.
  const std::string half1 = kSecret.substr(0, 5), half2 = kSecret.substr(5);
  struct Case {
    std::string name;
    std::vector<std::string> reads;
    std::string want;
  } cases[] = {
      {"whole", {"a " + kSecret + " b"}, "a " + kBullets + " b"},
      {"split over two reads", {"a " + half1, half2 + " b"}, "a " + kBullets + " b"},
      {"colour in the middle", {half1 + "\x1b[31m" + half2}, bullets(5) + "\x1b[31m" + bullets(7)},
      {"escape cut at the end", {half1 + "\x1b", "[0m" + half2}, bullets(5) + "\x1b[0m" + bullets(7)},
      {"wrapped behind a border", {half1 + "\r\n\u2502  " + half2}, bullets(5) + "\r\n\u2502  " + bullets(7)},
      {"a space on the same line breaks it", {half1 + " " + half2}, half1 + " " + half2},
      {"half, then a whole one", {"x " + half1, kSecret + "\n"}, "x " + half1 + kBullets + "\n"},
      {"twice in a row", {kSecret + kSecret}, kBullets + kBullets},
      {"held at the end of the stream", {"z " + half1}, "z " + half1},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(index, c.reads), c.want) << c.name;
}

TEST(VaultStreamMask, NothingOfASplitValueGoesOutEarly) {
  const vault::SecretIndex index = vault::index_values({kSecret});
  std::vector<std::string> each;
  // The first read ends with "sk-ABCD", which could still become the value, so only "ab " may
  // leave.
  stream(index, {"ab " + kSecret.substr(0, 7), kSecret.substr(7)}, &each);
  ASSERT_EQ(each.size(), 2u);
  EXPECT_EQ(each[0], "ab ");
  EXPECT_EQ(each[1], kBullets);
}

TEST(VaultStreamMask, ShortReadsEchoUnlessHeld) {
  const vault::SecretIndex index = vault::index_values({kSecret});
  std::vector<std::string> each;
  // A typed "s" echoes at once...
  stream(index, {"s"}, &each);
  EXPECT_EQ(each[0], "s");
  // ...but not where the stream holds short reads, nor at the end of a longer read.
  each.clear();
  // The helper returns "s" with or without holding, as the release hands it back; only each[0]
  // shows the wait.
  stream(index, {"s"}, &each, true);
  EXPECT_EQ(each[0], "");
  each.clear();
  stream(index, {"abcs"}, &each);
  EXPECT_EQ(each[0], "abc");
}

TEST(VaultStreamMask, NoSecretsPassesEverything) {
  vault::StreamMask state;
  const vault::SecretIndex empty;
  EXPECT_EQ(vault::mask_stream(state, empty, "sk-ABC\x1b"), "sk-ABC\x1b");
  EXPECT_TRUE(state.tail.empty());
}

TEST(VaultStreamMask, ReleasedTailMasksAWholeValue) {
  // The longer value may still come, so the bytes from its start wait, with
  // a whole shorter value among them.
  const vault::SecretIndex index = vault::index_values({"abc-123456-xyz", "123456"});
  vault::StreamMask state;
  EXPECT_EQ(vault::mask_stream(state, index, "> abc-123456"), "> ");
  // Nothing can complete the longer value any more, so its beginning goes out in clear except for
  // the six digits, which are a stored value of their own.
  EXPECT_EQ(vault::release_tail(state, index), "abc-" + bullets(6));
  EXPECT_TRUE(state.tail.empty());
}

TEST(VaultScreenMask, WrappedValueLeavesBorder) {
  const vault::SecretIndex index = vault::index_values({kSecret});
  const std::string text = "key: sk-ABC\n\u2502  DEF123 done\n";
  auto ranges = vault::find_on_screen(index, text);
  // One match gives two byte ranges, end excluded: 5 to 11 before the break and 17 to 23 after it.
  // The newline, the three-byte border and two spaces between them belong to neither.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(text.substr(ranges[0].first, ranges[0].second - ranges[0].first), "sk-ABC");
  EXPECT_EQ(text.substr(ranges[1].first, ranges[1].second - ranges[1].first), "DEF123");
  EXPECT_TRUE(vault::find_on_screen(index, "sk-ABC DEF123").empty());
  EXPECT_TRUE(vault::find_on_screen(vault::SecretIndex{}, text).empty());
}

}  // namespace
