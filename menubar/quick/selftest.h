// menubar/quick/selftest.h: the quick-task diagnostic (VORO_QUICK_SELFTEST),
// the quick-task path end to end against a running daemon: the shortcut's
// state, the panel shown and (VORO_QUICK_SNAPSHOT) its picture, the task
// typed and submitted, and the agent it made. Lines begin with "[quick] "
// on standard error.
#pragma once

#include <string>

#include "core/result.h"
#include "menubar/platform/platform.h"

namespace quick {

struct SelfTest {
  std::string task;          // the value of VORO_QUICK_SELFTEST
  std::string snapshot;      // VORO_QUICK_SNAPSHOT, or ""
  std::string label;         // the quick-task shortcut's display label
  bool registered = false;   // whether start-up registered it
};

// Runs the diagnostic on the installed panel; the main thread only.
Status self_test(platform::Platform& platform, const platform::Events& events, const SelfTest& test);

}  // namespace quick
