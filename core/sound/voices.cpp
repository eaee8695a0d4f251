// core/sound/voices.cpp: the tonal voices and the filter section.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sound/sound.h"

namespace sound {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// The natural logarithm of 1/10000, so decay() has fallen to 1/10000 when t equals `seconds`.
constexpr float kDecay = -9.2103f;

float time_of(std::size_t i) { return static_cast<float>(i) / static_cast<float>(kRate); }
// Rises in a straight line from 0 to 1 over `attack` seconds, then holds at 1, so a voice starts
// at zero without a click. `attack` must be above 0.
float ramp(float t, float attack) { return std::min(t / attack, 1.0f); }
float decay(float t, float seconds) { return std::exp(kDecay * t / seconds); }

struct Design {
  double cos_w0, alpha;
};
// The two values the three filter designs share. q is a divisor, so it must not be 0.
Design design(double f0, double q) {
  const double w0 = 2.0 * std::numbers::pi * f0 / kRate;
  return {std::cos(w0), std::sin(w0) / (2.0 * q)};
}
// Dividing by a0 here spares step() a division for each sample. The delay values stay 0, so a new
// filter starts from silence.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  Biquad f;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
  return f;
}

}  // namespace

double Biquad::step(double x) {
  const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // The older value moves first: with x1 overwritten before x2 takes it, the second delay would be
  // lost. The same holds for y.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

Biquad Biquad::low_pass(double f0, double q) {
  const Design d = design(f0, q);
  return normalised((1 - d.cos_w0) / 2, 1 - d.cos_w0, (1 - d.cos_w0) / 2, 1 + d.alpha, -2 * d.cos_w0, 1 - d.alpha);
}

Biquad Biquad::high_pass(double f0, double q) {
  const Design d = design(f0, q);
  return normalised((1 + d.cos_w0) / 2, -(1 + d.cos_w0), (1 + d.cos_w0) / 2, 1 + d.alpha, -2 * d.cos_w0, 1 - d.alpha);
}

Biquad Biquad::band_pass(double f0, double q) {
  const Design d = design(f0, q);
  return normalised(d.alpha, 0, -d.alpha, 1 + d.alpha, -2 * d.cos_w0, 1 - d.alpha);
}

std::vector<float> partials(float f, float g, std::size_t n, const std::vector<Partial>& set, float attack) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    float sum = 0;
    for (const Partial& p : set) sum += p.amplitude * std::sin(kTwoPi * f * p.ratio * t) * decay(t, p.decay);
    // The sum is not scaled by the amplitudes, so a set adding up to more than 1 can peak above g.
    out.push_back(ramp(t, attack) * sum * g);
  }
  return out;
}

std::vector<float> glass(float f, float g, std::size_t n) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    const float m = std::sin(kTwoPi * 3.5f * f * t);
    // The depth of the phase modulation: 2 at the start, 1 at 0.45 s and 0 from 0.9 s on, which
    // leaves a plain sine.
    const float k = 2.0f * std::max(0.0f, 1.0f - t / 0.9f);
    out.push_back(ramp(t, 0.004f) * decay(t, 0.9f) * std::sin(kTwoPi * f * t + k * m) * g);
  }
  return out;
}

std::vector<float> rhodes(float f, float g, std::size_t n) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    const float m = std::sin(kTwoPi * f * t);
    // This depth falls from 1.5 to 0.3 over 0.6 s and stays there, so the body keeps some
    // overtones.
    const float k = 0.3f + 1.2f * std::max(0.0f, 1.0f - t / 0.6f);
    const float body = decay(t, 1.0f) * std::sin(kTwoPi * f * t + k * m);
    const float tine = 0.25f * std::sin(kTwoPi * 14.0f * f * t) * decay(t, 0.015f);
    out.push_back(ramp(t, 0.003f) * (tine + body) * g);
  }
  return out;
}

std::vector<float> odd_harmonics(float f) {
  std::vector<float> out;
  // f must be above 0 for this limit to end the loop. 1000 Hz gives 1, 3, 5 and 7, as 9 would
  // reach 9000; from 8000 Hz up the list is empty.
  for (int k = 1; f * static_cast<float>(k) < 8000.0f; k += 2) out.push_back(static_cast<float>(k));
  return out;
}

std::vector<float> pulse(float f, float g, std::size_t n, const std::vector<float>& harmonics, Biquad filter) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    float sum = 0;
    for (float k : harmonics) sum += std::sin(kTwoPi * f * k * t) / k;
    // 4/pi times the sum of sin(kx)/k is the Fourier series of a square wave of height 1. It is
    // filtered before the envelope is applied.
    const float x = 4.0f * sum / kPi;
    const auto y = static_cast<float>(filter.step(static_cast<double>(x)));
    out.push_back(ramp(t, 0.003f) * (decay(t, 0.18f) * y) * g);
  }
  return out;
}

std::vector<float> bell_partials(float f, float g, std::size_t n, std::uint8_t muted) {
  static constexpr float kRatios[6] = {0.5f, 1.0f, 1.19f, 1.56f, 2.0f, 2.51f};
  static constexpr float kAmplitudes[6] = {0.35f, 1.0f, 0.6f, 0.45f, 0.3f, 0.2f};
  static constexpr float kLong[6] = {3.2f, 2.8f, 2.2f, 1.6f, 1.2f, 0.9f};
  // Each value is 0.18 of the long decay, as in 3.2 x 0.18 = 0.576.
  static constexpr float kShort[6] = {0.576f, 0.504f, 0.396f, 0.288f, 0.216f, 0.162f};
  const float* decays = muted == 0 ? kLong : kShort;
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    float sum = 0;
    for (int p = 0; p < 6; ++p) {
      const float amplitude = p == 0 && muted != 0 ? 0.56f : kAmplitudes[p];
      sum += amplitude * std::sin(kTwoPi * f * kRatios[p] * t) * decay(t, decays[p]);
    }
    out.push_back(ramp(t, 0.004f) * sum * g);
  }
  return out;
}

}  // namespace sound
