#include "cli/daemon/term/notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
namespace {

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
