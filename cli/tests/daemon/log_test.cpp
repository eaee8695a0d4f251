/*
 * Checks the daemon log's line format, first as a pure function of time and text, then as written
 * to standard error.
 */
#include "cli/daemon/log.h"

#include <gtest/gtest.h>

namespace {

TEST(DaemonLog, LineHasSecondsAndThreeDigitMilliseconds) {
  struct Case {
    std::uint64_t ms;
    const char* line;
  };
  // The remainder is padded with zeros: 1700000000045 splits into 1700000000 and 45, printed as
  // .045.
  const Case cases[] = {
      {1700000000045, "[1700000000.045] hello\n"},
      {1700000000500, "[1700000000.500] hello\n"},
      {1700000000007, "[1700000000.007] hello\n"},
      {0, "[0.000] hello\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, vorod::log_line(c.ms, "hello"));
}

TEST(DaemonLog, WritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  vorod::log("voro daemon 1.0.0 (pid 1) at /tmp/x.sock");
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.empty());
  // The real clock sets the time, so only the text around it is compared.
  EXPECT_EQ('[', out.front());
  EXPECT_NE(std::string::npos, out.find("] voro daemon 1.0.0 (pid 1) at /tmp/x.sock\n"));
}

}  // namespace
