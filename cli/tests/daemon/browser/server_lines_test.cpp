// The errors report's server lines, read from a dev server's log view.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/tools/page_reading.h"

namespace {

// Checks that server_lines drops the view's heading and notices, strips leading times and carriage
// returns, keeps an entry that has no time as well as a repeat mark such as (×3), and cuts 300
// characters to 200 plus an ellipsis.
TEST(ServerLines, EntriesWithoutHeadingCountsOrTimes) {
  EXPECT_EQ((std::vector<std::string>{"Error: db down", "TypeError: x (×3)", "whole"}),
            tools::server_lines("web · .voro/dev · running · port 41000\n(+7 earlier lines; use since or limit)\n"
                                "09:05:03 Error: db down\r\n09:05:04 TypeError: x (×3)\nwhole"));
  EXPECT_TRUE(tools::server_lines("web · x · running\nno errors in the log").empty());
  const std::vector<std::string> cut = tools::server_lines("head\n10:00:00 " + std::string(300, 'e'));
  ASSERT_EQ(1u, cut.size());
  EXPECT_EQ(std::string(200, 'e') + "…", cut[0]);
}

}  // namespace
