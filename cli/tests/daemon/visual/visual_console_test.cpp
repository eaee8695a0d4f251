#include <gtest/gtest.h>

#include "cli/daemon/visual/visual_console.h"

namespace {

TEST(visual_console, KeepsTheFirstLineCutOnACharacterBoundary) {
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "é";  // 300 bytes
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"first\r\n    at stack (x.js:1)", "first"},
      {"only\r", "only\r"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(200, 'a'), std::string(160, 'a') + "…"},
      {two_byte, two_byte.substr(0, 160) + "…"},
      {"a" + two_byte, "a" + two_byte.substr(0, 158) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    EXPECT_EQ(visual::console_line(c.in), c.out);
  }
}

TEST(visual_console_lines, YieldsUnhandledErrorsOfTheCurrentLoadUpToTheLimit) {
  std::deque<visual::ConsoleError> ring;
  std::uint32_t load = 2;
  ring.push_back({"old page", 1, false});
  ring.push_back({"seen", 2, true});
  for (int i = 1; i <= 7; ++i) ring.push_back({"e" + std::to_string(i), 2, false});
  visual::ConsoleLines lines(ring, load, 5);
  std::vector<std::string> got;
  while (auto line = lines.next()) got.push_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
  EXPECT_FALSE(lines.next());
}

TEST(visual_console_lines, ReadsThePageLoadAtEachStepAndEndsWhenNothingQualifies) {
  std::deque<visual::ConsoleError> ring{{"a", 1, false}, {"b", 1, false}, {"c", 2, false}};
  std::uint32_t load = 1;
  visual::ConsoleLines lines(ring, load, 5);
  EXPECT_EQ(lines.next(), "a");
  load = 2;
  EXPECT_EQ(lines.next(), "c");
  EXPECT_FALSE(lines.next());
  load = 1;
  EXPECT_FALSE(lines.next());  // once ended, it stays ended
}

}  // namespace
