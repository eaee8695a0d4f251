// core/sound/sea.cpp: the tray app's stereo surf. Each channel is brown
// noise through a slowly swept low-pass and a DC blocker, cross-faded over
// its first second into its own continuation so that the buffer loops
// without a seam, then the pair is brought to -24 dB RMS. The arithmetic
// keeps its precisions and order, so a duration always yields the same bits.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/sound/sound.h"

namespace sound {
namespace {

constexpr std::size_t kFade = 44100;  // one second of cross-fade
constexpr double kTargetRms = 0.063095726;

// The channel's raw stream: n + kFade samples of swept, DC-blocked brown noise.
std::vector<float> sea_raw(int channel, std::size_t count) {
  std::vector<float> r(count);
  Noise noise{channel == 0 ? 0x5EA00001u : 0x5EA01EF0u};
  float brown = 0, prev = 0, hp = 0;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Two times the filter's quality, formed in single precision.
  const auto two_q = static_cast<double>(2.0f * 0.707f);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 64 == 0) {
      const float phase = static_cast<float>(i) / 44100.0f * 0.43982297f + static_cast<float>(channel) * 1.3f;
      const float f0 = 400.0f + 150.0f * std::sin(phase);
      const double w0 = static_cast<double>(f0) * (2.0 * std::numbers::pi) / 44100.0;
      const double alpha = std::sin(w0) / two_q;
      const double cw = std::cos(w0);
      const double a0 = 1.0 + alpha;
      b0 = (1.0 - cw) * 0.5 / a0;
      b1 = (1.0 - cw) / a0;
      b2 = b0;
      a1 = -2.0 * cw / a0;
      a2 = (1.0 - alpha) / a0;
    }
    const float w = noise.next();
    brown = (brown + w * 0.02f) / 1.02f;
    const auto x = static_cast<double>(brown * 3.5f);
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const auto v = static_cast<float>(y);
    hp = 0.995f * hp + (v - prev);
    prev = v;
    r[i] = hp;
  }
  return r;
}

}  // namespace

std::vector<float> sea_stereo(float seconds) {
  const float product = std::round(seconds * 44100.0f);
  if (!(product > 0)) return {};
  const auto n = static_cast<std::size_t>(product);
  std::vector<float> out(2 * n);
  for (int c = 0; c < 2; ++c) {
    // One raw stream alive at a time; the cross-faded channel goes straight
    // into its slots of the output.
    const std::vector<float> r = sea_raw(c, n + kFade);
    for (std::size_t i = 0; i < n; ++i) {
      float s = r[i];
      if (i < kFade) {
        const float theta = static_cast<float>(i) / static_cast<float>(kFade) * 3.1415927f * 0.5f;
        s = std::sin(theta) * r[i] + std::cos(theta) * r[i + n];
      }
      out[2 * i + static_cast<std::size_t>(c)] = s;
    }
  }
  // The squares of the left samples, then of the right ones. A sum of a
  // million squares in single precision drifts by parts in ten thousand,
  // which would miss the loudness: it is kept in double.
  double sum = 0;
  for (int c = 0; c < 2; ++c)
    for (std::size_t i = static_cast<std::size_t>(c); i < out.size(); i += 2)
      sum += static_cast<double>(out[i] * out[i]);
  const double rms = std::sqrt(sum / static_cast<double>(2 * n));
  const auto gain = static_cast<float>(kTargetRms / (rms > 1e-9 ? rms : 1e-9));
  for (float& v : out) v *= gain;
  return out;
}

}  // namespace sound
