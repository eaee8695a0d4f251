#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/sound/sound.h"

namespace {

constexpr std::size_t kRate = 44100;

double rms(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(SeaStereo, DurationsThatGiveNoFramesGiveNothing) {
  for (float seconds : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-6f})
    EXPECT_TRUE(sound::sea_stereo(seconds).empty()) << seconds;
}

TEST(SeaStereo, SixteenSecondsAtTheTargetLoudnessTheSameEachTime) {
  const std::vector<float> a = sound::sea_stereo(16);
  ASSERT_EQ(a.size(), 2 * 705'600u);
  EXPECT_NEAR(rms(a), 0.063095726, 1e-7);
  EXPECT_EQ(a, sound::sea_stereo(16));
  // The channels come from streams of their own.
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); i += 2) same += a[i] == a[i + 1];
  EXPECT_LT(same, 10u);
}

// A buffer ends where its stream goes on and begins with that continuation
// (faded into the stream's own beginning), so a loop has no seam: against a
// longer buffer of the same streams, which holds them unfaded from the first
// second on, the first frame of 2 s is frame 88,200 of 3 s and its last
// frame is frame 88,199, both by the ratio of the two gains.
TEST(SeaStereo, TheLoopSeamContinuesTheStream) {
  const std::vector<float> two = sound::sea_stereo(2);
  const std::vector<float> three = sound::sea_stereo(3);
  ASSERT_EQ(two.size(), 2 * 2 * kRate);
  ASSERT_EQ(three.size(), 2 * 3 * kRate);
  const std::size_t n = 2 * kRate;
  for (std::size_t c = 0; c < 2; ++c) {
    const double ratio = static_cast<double>(two[2 * (kRate + 7) + c]) / three[2 * (kRate + 7) + c];
    EXPECT_NEAR(two[c] / ratio, three[2 * n + c], 1e-6) << "first frame, channel " << c;
    EXPECT_NEAR(two[2 * (n - 1) + c] / ratio, three[2 * (n - 1) + c], 1e-6) << "last frame, channel " << c;
  }
}

TEST(SeaStereo, HalfASecondIsAllCrossFade) {
  const std::vector<float> half = sound::sea_stereo(0.5f);
  ASSERT_EQ(half.size(), 2 * 22'050u);
  EXPECT_NEAR(rms(half), 0.063095726, 1e-7);
}

}  // namespace
