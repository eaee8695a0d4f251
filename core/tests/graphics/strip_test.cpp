// Inline pictures taken out of a terminal's output for a text-only reader,
// whole even when the output is cut anywhere.
#include "core/graphics/strip.h"

#include <gtest/gtest.h>

namespace {

using graphics::StreamCarry;
using graphics::strip_inline_images;

TEST(StripInlineImages, TakesEachFormOutWhole) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;
    std::vector<std::string> images;
  };
  // Each image comes back without its introducer and terminator. Kitty's ESC _ goes but its G
  // stays, ESC ]1337; goes whole, and the last picture form loses Voro; as well. A multipart file
  // is three sequences, so it gives three entries in stream order.
  const Case cases[] = {
      {"plain text", "hello\r\n", "hello\r\n", {}},
      {"kitty", "a\x1b_Ga=T,f=100;QUJD\x1b\\b", "ab", {"Ga=T,f=100;QUJD"}},
      {"iTerm2 file, BEL", "a\x1b]1337;File=inline=1:QUJD\ab", "ab", {"File=inline=1:QUJD"}},
      {"iTerm2 file, ST", "a\x1b]1337;File=inline=1:QUJD\x1b\\b", "ab", {"File=inline=1:QUJD"}},
      {"iTerm2 multipart", "\x1b]1337;MultipartFile=x\a\x1b]1337;FilePart=QU\a\x1b]1337;FileEnd\aok", "ok",
       {"MultipartFile=x", "FilePart=QU", "FileEnd"}},
      {"the daemon's own", "x\x1b_Voro;img=k;f=png;QUJD\x1b\\y", "xy", {"img=k;f=png;QUJD"}},
      {"other escapes stay", "\x1b[31mred\x1b[0m\x1b]0;title\a\x1b_other\x1b\\", "\x1b[31mred\x1b[0m\x1b]0;title\a\x1b_other\x1b\\",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCarry carry;
    graphics::Stripped out = strip_inline_images(carry, c.in);
    EXPECT_EQ(c.text, out.text);
    EXPECT_EQ(c.images, out.images);
    EXPECT_TRUE(carry.bytes.empty());
  }
}

TEST(StripInlineImages, ASequenceCutAnywhereIsRemovedWhole) {
  const std::string in = "before\x1b_Ga=T;QUJDRA==\x1b\\mid\x1b]1337;File=:QUI=\aafter\x1b[1m";
  // Cuts run from 0 to in.size() inclusive, so some pieces are empty. One carry serves the three
  // pieces of a pair and must end up empty.
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= in.size(); cut2 += 3) {
      SCOPED_TRACE(std::to_string(cut) + "," + std::to_string(cut2));
      StreamCarry carry;
      std::string text;
      std::vector<std::string> images;
      for (auto piece : {in.substr(0, cut), in.substr(cut, cut2 - cut), in.substr(cut2)}) {
        graphics::Stripped out = strip_inline_images(carry, piece);
        text += out.text;
        images.insert(images.end(), out.images.begin(), out.images.end());
      }
      EXPECT_EQ("beforemidafter\x1b[1m", text);
      EXPECT_EQ((std::vector<std::string>{"Ga=T;QUJDRA==", "File=:QUI="}), images);
      EXPECT_TRUE(carry.bytes.empty());
    }
  }
}

TEST(StripInlineImages, AnEscThatMayBeginAPictureWaitsForTheNextPiece) {
  StreamCarry carry;
  EXPECT_EQ("a", strip_inline_images(carry, "a\x1b").text);
  EXPECT_EQ("\x1b", carry.bytes);
  // ESC could still open ESC _ or ESC ], so it was held back. The [ rules out both, and the held
  // byte comes out ahead of the new text.
  EXPECT_EQ("\x1b[1m", strip_inline_images(carry, "[1m").text);
  EXPECT_TRUE(carry.bytes.empty());
}

TEST(StripInlineImages, AQuietCarryKeepsNoPictures) {
  // With false here the images list stays empty, yet the carry must still remember the open
  // sequence, or RA would leak into the text of the next piece.
  StreamCarry carry{{}, false};
  graphics::Stripped out = strip_inline_images(carry, "a\x1b_Ga=T;QUJD");
  EXPECT_EQ("a", out.text);
  out = strip_inline_images(carry, "RA\x1b\\b");
  EXPECT_EQ("b", out.text);
  EXPECT_TRUE(out.images.empty());
}

TEST(StripInlineImages, AnEndlessSequenceIsHeldAtItsIntroducerOnly) {
  StreamCarry carry;
  std::string text;
  const std::string chunk(1 << 20, 'Q');
  text += strip_inline_images(carry, "a\x1b_G").text;
  // The loop stops only once more than kMaxBody bytes have gone in, so the sequence is certain to
  // outgrow what the carry may hold.
  for (std::size_t sent = 0; sent <= graphics::kMaxBody; sent += chunk.size()) {
    text += strip_inline_images(carry, chunk).text;
  }
  EXPECT_LE(carry.bytes.size(), graphics::kMaxBody);
  // Even past the limit the terminator must be recognised when it is split, with ESC ending one
  // piece and the backslash starting the next. Only then does end count as text again.
  text += strip_inline_images(carry, "QQ\x1b").text;
  text += strip_inline_images(carry, "\\end").text;
  EXPECT_EQ("aend", text);
  EXPECT_TRUE(carry.bytes.empty());
}

}  // namespace
