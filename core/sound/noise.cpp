// core/sound/noise.cpp: noise, clicks, the motor loop, stereo, WAV files,
// the sound set and the loudness measure.
#include <algorithm>
#include <cmath>

#include "core/sound/sound.h"

namespace sound {
namespace {

constexpr float kPi = 3.1415927f;
// exp(-9.2103) is about 0.0001, so decay() has fallen to a ten-thousandth, or -80 dB, once `t`
// reaches `seconds`.
constexpr float kDecay = -9.2103f;
constexpr std::size_t kClickSamples = 1323;
constexpr std::size_t kSeaFade = 11025;
constexpr std::uint32_t kSeaState = 117907494u;
constexpr float kHalfPower = 0.70710677f;  // 1/sqrt(2)
constexpr float kMotorGain = 0.007943284f;  // -42 dB
constexpr std::size_t kWindow = 4410;      // 100 ms
constexpr std::size_t kHop = 441;          // 10 ms

float time_of(std::size_t i) { return static_cast<float>(i) / static_cast<float>(kRate); }
float decay(float t, float seconds) { return std::exp(kDecay * t / seconds); }

// Writes the low byte first, as WAV requires, whatever the byte order of the machine; put32 builds
// on it in the same order.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

float Noise::next() {
  // Zero must be replaced: shifts and xors of zero give zero, and the generator would stay there.
  std::uint32_t x = state == 0 ? 1 : state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  // The first factor is 2^-32, so the state is scaled to 0..1 and then stretched to -1..1.
  return static_cast<float>(x) * 2.3283064e-10f * 2.0f - 1.0f;
}

// The variant wraps at 8, so k = 8 equals k = 0. From variant 0 to 7 the high tone's gain rises
// from 0.4 to 0.61 while the low one falls from 0.7 to 0.525.
ClickParams click_params(std::uint32_t k, float x) {
  k %= 8;
  ClickParams p;
  p.band = Biquad::band_pass(static_cast<double>(x) * 3200.0, 1.4);
  // Unsigned wrap-around is intended: k = 1 gives 2654497626.
  p.noise = 61865u - k * 1640531535u;  // modulo 2^32
  p.pitch = x;
  p.a1 = 0.4f + 0.03f * static_cast<float>(k);
  p.a2 = 0.7f - 0.025f * static_cast<float>(k);
  return p;
}

// `p` is a copy, so stepping its filter here leaves the caller's parameters as they were.
std::vector<float> click_samples(ClickParams p, std::size_t n) {
  Noise noise{p.noise};
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    const auto b = static_cast<float>(p.band.step(static_cast<double>(noise.next())));
    const float burst = decay(t, 0.003f) * b * 3.0f;
    const float high = std::sin(p.pitch * 6911.504f * t) * decay(t, 0.008f) * p.a1;
    const float low = std::sin(p.pitch * 1319.469f * t) * decay(t, 0.02f) * p.a2 * std::min(t / 0.001f, 1.0f);
    // The 0.4 ms ramp makes the first sample zero, so the sound does not start with a jump.
    out.push_back((burst + high + low) * std::min(t / 0.0004f, 1.0f));
  }
  return out;
}

std::vector<float> click(std::uint32_t k, float x) {
  std::vector<float> s = click_samples(click_params(k, x), kClickSamples);
  float previous_x = 0, previous_y = 0, peak = 0;
  for (float& v : s) {
    // A one-pole DC blocker: a constant input gives a step that shrinks by 0.995 per sample
    // towards zero.
    const float y = 0.995f * previous_y + v - previous_x;
    previous_x = v;
    previous_y = y;
    v = y;
    peak = std::max(peak, std::abs(y));
  }
  // The floor avoids dividing by zero on a silent click; otherwise the peak ends at 1.
  peak = std::max(peak, 1e-9f);
  for (float& v : s) v /= peak;
  return s;
}

std::vector<float> sea_noise(Biquad low, Biquad high, std::uint32_t state, std::size_t n) {
  Noise noise{state};
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The value is rounded to float between the two filters, so chaining them in double would
    // change the samples.
    const auto l = static_cast<float>(low.step(static_cast<double>(noise.next())));
    out.push_back(static_cast<float>(high.step(static_cast<double>(l))));
  }
  return out;
}

std::vector<float> loop_crossfade(const std::vector<float>& in, std::size_t n, std::size_t fade) {
  // Too little input for the overlap: up to `n` samples are returned without a fade.
  if (in.size() < n + fade) return std::vector<float>(in.begin(), in.begin() + static_cast<long>(std::min(n, in.size())));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < fade) {
      const float theta = (static_cast<float>(i) / static_cast<float>(fade)) * kPi * 0.5f;
      // At i = 0 this is in[n], the natural successor of in[n - 1], so with `n` above `fade` the
      // loop's end runs into its start. The squared weights add up to 1, which holds the power of
      // the noise steady across the fade.
      out[i] = std::cos(theta) * in[i + n] + std::sin(theta) * in[i];
    } else {
      out[i] = in[i];
    }
  }
  return out;
}

std::vector<float> motor(float seconds) {
  // Keep 0.0f as the first argument: max returns it when the comparison fails, so a NaN duration
  // gives no samples, as a negative one does.
  const auto n = static_cast<std::size_t>(std::max(0.0f, std::round(seconds * static_cast<float>(kRate))));
  std::vector<float> s = loop_crossfade(
      sea_noise(Biquad::low_pass(160, kQ), Biquad::high_pass(90, kQ), kSeaState, n + kSeaFade), n, kSeaFade);
  double sum = 0;
  for (float v : s) sum += static_cast<double>(v) * v;
  // Dividing by the RMS brings the loop to RMS 1, so the caller's gain directly sets its level.
  const float rms = std::max(static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(s.size(), 1)))), 1e-9f);
  for (float& v : s) v /= rms;
  return s;
}

std::vector<float> stereo(const std::vector<float>& mono, float left, float right) {
  std::vector<float> out;
  out.reserve(mono.size() * 2);
  for (float x : mono) {
    out.push_back(x * left);
    out.push_back(x * right);
  }
  return out;
}

std::string wav(const std::vector<float>& interleaved) {
  const auto data = static_cast<std::uint32_t>(interleaved.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 1000 values give 2000 data bytes and a size of
  // 2036.
  put32(out, 36 + data);
  out += "WAVEfmt ";
  put32(out, 16);
  // In order: PCM, two channels, frames per second, bytes per second, 4 bytes per frame and 16
  // bits per sample. The input must therefore hold left and right values in turn.
  put16(out, 1);
  put16(out, 2);
  put32(out, kRate);
  put32(out, kRate * 4);
  put16(out, 4);
  put16(out, 16);
  out += "data";
  put32(out, data);
  for (float v : interleaved) {
    // A sample that is no number is silence, not undefined bits.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    const float scaled = std::clamp(std::round(clamped * 32767.0f), -32768.0f, 32767.0f);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  return out;
}

void click_set(std::uint32_t first, std::uint32_t last, std::vector<SoundFile>& out) {
  for (std::uint32_t k = first; k < last; ++k) {
    out.push_back({"estalo-" + std::to_string(k) + ".wav", wav(stereo(click(k, 1.0f), kHalfPower, kHalfPower))});
  }
}

std::vector<SoundFile> sound_set() {
  std::vector<SoundFile> out;
  click_set(0, 8, out);
  std::vector<float> hum = motor(2.0f);
  // motor() returns RMS 1, so this factor places the hum at -42 dB RMS before panning.
  for (float& v : hum) v *= kMotorGain;
  out.push_back({"motor.wav", wav(stereo(hum, kHalfPower, kHalfPower))});
  return out;
}

Loudness measure(const std::vector<float>& s) {
  const std::size_t c = s.size();
  // At least one window is measured, even on short or empty input. With 5000 samples the bound is
  // 590, so windows start at 0 and 441.
  const std::size_t starts_below = std::max<std::size_t>(c > kWindow ? c - kWindow : 0, 1);
  float loudest = 0;
  for (std::size_t start = 0; start < starts_below; start += kHop) {
    const std::size_t end = std::min(start + kWindow, c);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(s[i]) * s[i];
    const std::size_t count = end > start ? end - start : 1;
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
    if (!std::isnan(rms)) loudest = std::max(loudest, rms);
  }
  float peak = 0;
  for (float v : s) {
    if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
  }
  // The floors keep both results above zero, because arrived_gains divides by them.
  return {loudest > 1e-9f ? loudest : 1e-9f, peak > 1e-9f ? peak : 1e-9f};
}

void loudness(const std::vector<Timbre>& timbres, std::vector<Loudness>& out, const SampleSource& source) {
  for (Timbre t : timbres) out.push_back(measure(source(t)));
}

}  // namespace sound
