/*
 * Checks how OSC strings are picked out of a byte stream and how one such string becomes a notice.
 * Fixed streams pin down the scanner's edge cases, then random ones compare it with a plain
 * reference scan kept here. The parsing cases start from the text between introducer and
 * terminator, the form the scanner hands to its callback.
 */
#include "cli/daemon/term/notice.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace term {
namespace {

// One scanner takes the chunks in order, so a string begun in one can end in a later one. The
// callback gets a view, hence the copy into an owned string.
std::vector<std::string> scan(const std::vector<std::string>& chunks) {
  OscScan s;
  std::vector<std::string> found;
  for (const std::string& c : chunks) s.feed(c, [&found](std::string_view seq) { found.emplace_back(seq); });
  return found;
}

TEST(TermNotice, ScanFindsSequencesAcrossChunks) {
  EXPECT_EQ(scan({"a\x1b]9;hi\x07" "b"}), (std::vector<std::string>{"9;hi"}));
  EXPECT_EQ(scan({"\x1b]9;", "he", "llo\x1b", "\\"}), (std::vector<std::string>{"9;hello"}));
  EXPECT_EQ(scan({"\x1b\x1b]2;t\x07"}), (std::vector<std::string>{"2;t"}));
  // ESC and anything but "\" abandons the sequence.
  EXPECT_EQ(scan({"\x1b]9;a\x1bx\x1b]9;b\x07"}), (std::vector<std::string>{"9;b"}));
  // Longer than 4,096 bytes: abandoned; the scan goes on at the next ESC.
  EXPECT_EQ(scan({"\x1b]9;" + std::string(5000, 'x') + "\x07\x1b]9;ok\x07"}), (std::vector<std::string>{"9;ok"}));
}

// The scan one byte at a time, as the stream's states read most plainly.
std::vector<std::string> scan_bytewise(const std::string& bytes) {
  std::vector<std::string> found;
  // 0 is plain data, 1 follows an ESC, 2 is inside a string and 3 follows an ESC inside it.
  int state = 0;
  std::string buffer;
  for (char ch : bytes) {
    if (state == 0) {
      if (ch == '\x1b') state = 1;
    } else if (state == 1) {
      if (ch == ']') buffer.clear();
      state = ch == ']' ? 2 : ch == '\x1b' ? 1 : 0;
    } else if (state == 2) {
      if (ch == '\x07') {
        state = 0;
        found.push_back(buffer);
      } else if (ch == '\x1b') {
        state = 3;
      } else if (buffer.size() < OscScan::kLimit) {
        // The size is tested before the push, so a string of exactly kLimit bytes is kept and one
        // more byte drops it.
        buffer.push_back(ch);
      } else {
        state = 0;
      }
    } else {
      // The byte after the inner ESC is used up whatever it is: in ESC ] a ESC ESC ] b BEL the
      // second ESC starts nothing, and no string is found.
      state = 0;
      if (ch == '\\') found.push_back(buffer);
    }
  }
  return found;
}

TEST(TermNotice, ScanAgreesWithAByteWiseScanOverRandomChunks) {
  std::mt19937 rng(3);
  // Two of the long pieces in one string, 3,000 bytes, stay under the limit and three, 4,500
  // bytes, pass it.
  const std::string pieces[] = {"\x1b", "]", "\x07", "\\", "9;", "x", "ab", std::string(1500, 'y')};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 500; ++round) {
    std::string stream;
    for (int i = 0; i < 40; ++i) stream += pieces[pick(rng)];
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t len = std::uniform_int_distribution<std::size_t>(1, 3000)(rng);
      chunks.push_back(stream.substr(at, len));
      at += len;
    }
    EXPECT_EQ(scan_bytewise(stream), scan(chunks));
  }
  const std::string at_limit = "\x1b]" + std::string(OscScan::kLimit, 'z') + "\x07";
  EXPECT_EQ(scan({at_limit.substr(0, 100), at_limit.substr(100)}).size(), 1u);
  EXPECT_TRUE(scan({"\x1b]" + std::string(OscScan::kLimit + 1, 'z') + "\x07"}).empty());
}

TEST(TermNotice, ParsesNotices) {
  struct Case {
    const char* bytes;
    std::optional<OscNotice> notice;
  };
  auto notify = [](std::string title, std::string body) {
    OscNotice n;
    n.title = std::move(title);
    n.body = std::move(body);
    return n;
  };
  auto progress = [](std::uint8_t state, std::optional<std::uint8_t> value) {
    OscNotice n;
    n.kind = OscNotice::Kind::Progress;
    n.state = state;
    n.value = value;
    return n;
  };
  // An empty optional is not the same as a notice with empty fields: "9" gives none, "9;" gives
  // one with an empty body. A progress value must fit in a byte, so 256 voids the whole notice.
  const Case cases[] = {
      {"9;hello", notify("", "hello")},
      {"9;", notify("", "")},
      {"9;4;1;50", progress(1, 50)},
      {"9;4;+3", progress(3, std::nullopt)},
      {"9;4;1;256", std::nullopt},
      {"9;4;x", std::nullopt},
      {"777;notify;Build;done", notify("Build", "done")},
      {"777;notify;Build", notify("Build", "")},
      {"777;notify;A;b;c", notify("A", "b;c")},
      {"2;title", std::nullopt},
      {"9", std::nullopt},
      {"9;\xff", notify("", "\xef\xbf\xbd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(parse_osc_notice(c.bytes), c.notice);
  }
}

}  // namespace
}  // namespace term
