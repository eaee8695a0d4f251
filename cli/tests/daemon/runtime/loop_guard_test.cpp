// A step of a repeating loop that throws is logged once while it fails the
// same way, again when its failure changes, and once more when it works again;
// the loop goes on throughout.
#include "cli/daemon/runtime/loop_guard.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LoopGuard, AThrowingStepIsLoggedOnceAWayItFailsAndTheLoopGoesOn) {
  vorod::LoopGuard guard;
  int rounds = 0, others = 0;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 12; ++round) {
    guard.run("sessions", [&] {
      ++rounds;
      if (round < 5) throw std::runtime_error("basic_filebuf::underflow error reading the file: Is a directory");
      if (round < 8) throw 7;
    });
    guard.run("windows", [&] { ++others; });
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(12, rounds);
  EXPECT_EQ(12, others);
  EXPECT_EQ(1u, count(log, "step sessions failed: basic_filebuf::underflow error reading the file: Is a directory"))
      << log;
  EXPECT_EQ(1u, count(log, "step sessions failed: an unknown failure")) << log;
  EXPECT_EQ(1u, count(log, "step sessions works again")) << log;
  EXPECT_EQ(0u, count(log, "windows")) << log;
}

}  // namespace
