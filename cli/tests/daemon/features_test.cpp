// The in-process tests run the daemon's core as the daemon does: with the
// features wired into it before the first case.
#include <gtest/gtest.h>

#include "cli/daemon/features.h"

namespace {

class WiredFeatures : public testing::Environment {
 public:
  void SetUp() override { vorod::wire_features(); }
};

[[maybe_unused]] testing::Environment* const wired = testing::AddGlobalTestEnvironment(new WiredFeatures);

}  // namespace
