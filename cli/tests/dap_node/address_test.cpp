// The Node adapter's reading of the inspector's address from Node's error
// stream, and the escaping of paths into breakpoint URL patterns.
#include <gtest/gtest.h>

#include <regex>

#include "cli/dap_node/adapter.h"

namespace {

TEST(DapNodeAddress, LinesWithAndWithoutAnAddress) {
  struct Case {
    const char* line;
    int port;  // 0: no address in the line; -1: a malformed one
    const char* path;
  };
  const Case cases[] = {
      {"Debugger listening on ws://127.0.0.1:9229/0f2c-11\n", 9229, "/0f2c-11"},
      {"  Debugger listening on ws://localhost:+80/abc  ", 80, "/abc"},
      {"ws://[::1]:4000/xws://other:1/y", 4000, "/x"},
      {"For help, see: https://nodejs.org/en/docs/inspector", 0, ""},
      {"wrapper noise", 0, ""},
      {"ws://127.0.0.1:9229", -1, ""},
      {"ws://127.0.0.1/abc", -1, ""},
      {"ws://127.0.0.1:/abc", -1, ""},
      {"ws://127.0.0.1:+/abc", -1, ""},
      {"ws://127.0.0.1:65536/abc", -1, ""},
      {"ws://127.0.0.1:12a/abc", -1, ""},
  };
  for (const Case& c : cases) {
    auto found = dap_node::inspector_address(c.line);
    if (c.port < 0) {
      EXPECT_FALSE(found) << c.line;
    } else if (c.port == 0) {
      ASSERT_TRUE(found) << c.line;
      EXPECT_FALSE(*found) << c.line;
    } else {
      ASSERT_TRUE(found && *found) << c.line;
      EXPECT_EQ((*found)->first, c.port) << c.line;
      EXPECT_EQ((*found)->second, c.path) << c.line;
    }
  }
}

TEST(DapNodeAddress, EscapedPathsMatchOnlyThemselves) {
  EXPECT_EQ(dap_node::regex_escape("/a.b/c+d(1)[2]{3}|^$?*\\"), "\\/a\\.b\\/c\\+d\\(1\\)\\[2\\]\\{3\\}\\|\\^\\$\\?\\*\\\\");
  const std::regex pattern("^" + dap_node::regex_escape("/srv/app.v1+x.js") + "$");
  EXPECT_TRUE(std::regex_match("/srv/app.v1+x.js", pattern));
  EXPECT_FALSE(std::regex_match("/srv/appXv1+x.js", pattern));
  EXPECT_FALSE(std::regex_match("/srv/app.v11x.js", pattern));
}

}  // namespace
