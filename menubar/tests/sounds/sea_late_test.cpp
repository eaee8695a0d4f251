#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "menubar/sounds/player.h"
#include "tests/support/wait.h"

namespace {

// The loop takes longer to render than its 3 s fade in (a loaded machine):
// once it arrives it plays, at the level the fade reached.
TEST(SeaLate, ALoopRenderedAfterItsFadeStillPlays) {
  std::vector<nlohmann::ordered_json> lines;
  std::mutex mu;
  auto output = sounds::logged_output([&](const nlohmann::ordered_json& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  });
  sounds::Sea sea(*output);
  sea.want(1000, nullptr, 0.5f);
  sea.tick(1000 + 5000);  // the fade is over before the loop is there
  ASSERT_TRUE(test_support::wait_until([&] {
    sea.tick(1000 + 6000);
    return sea.loaded();
  }));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "play");
  EXPECT_EQ(lines.back()["loop"], true);
  EXPECT_FLOAT_EQ(lines.back()["volume"].get<float>(), 0.5f);
}

}  // namespace
