// The proxy's cookie filter: the portal's own cookie stays behind.
#include <gtest/gtest.h>

#include "cli/daemon/proxy/cookies.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ProxyCookies, KeepsEveryPieceButThePortalsOwn) {
  struct Case {
    Headers headers;
    std::vector<std::string> kept;
  };
  // Header names match in any case, and pieces are split at semicolons, trimmed and dropped when
  // empty. The portal's cookie is compared as a whole piece, name and value, so voro_portal=Y
  // stays when X is filtered.
  const std::vector<Case> cases = {
      {{{"Cookie", "a=1; voro_portal=X"}, {"Accept", "x; y"}, {"cookie", "b=2"}}, {"a=1", "b=2"}},
      {{{"COOKIE", " voro_portal=X "}}, {}},
      {{{"Cookie", "voro_portal=Y"}}, {"voro_portal=Y"}},
      {{{"Cookie", ";;a=1;; b=2 ;"}}, {"a=1", "b=2"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy::other_cookies(c.headers, "cookie", "voro_portal=X"), c.kept);
}

}  // namespace
