// core/sound/notify.cpp: the instruments, the notification gestures and
// their files, and the two sounds of the menu-bar app (arpeggio, sea).
#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

#include "core/sound/sound.h"

namespace sound {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kDecay = -9.2103f;

float time_of(std::size_t i) { return static_cast<float>(i) / static_cast<float>(kRate); }
float decay(float t, float seconds) { return std::exp(kDecay * t / seconds); }

// Frequencies in hertz. In each row of notes_of `second` is about 1.498 times `first`, a fifth
// higher, and `failure` is half of `first`, an octave lower.
struct Notes {
  float first, second, failure;
};
Notes notes_of(Timbre t) {
  switch (t) {
    case Timbre::Marimba: return {880, 1318.51f, 440};
    case Timbre::Glass: return {659.26f, 987.77f, 329.63f};
    case Timbre::Harp: return {220, 329.63f, 110};
    case Timbre::Pulse: return {493.88f, 739.99f, 246.94f};
    case Timbre::Kalimba: return {739.99f, 1108.73f, 369.995f};
    case Timbre::Rhodes: return {329.63f, 493.88f, 164.815f};
    case Timbre::WoodBlock: return {440, 659.26f, 220};
    case Timbre::Vibraphone: return {987.77f, 1479.98f, 493.885f};
    case Timbre::Pip: return {440, 659.26f, 220};
    case Timbre::Bell: return {440, 659.26f, 220};
  }
  return {440, 659.26f, 220};
}

// These words become part of the file names built by file_name, so changing one renames the files
// of that timbre.
const char* timbre_word(Timbre t) {
  switch (t) {
    case Timbre::Marimba: return "marimba";
    case Timbre::Glass: return "vidro";
    case Timbre::Harp: return "harpa";
    case Timbre::Pulse: return "pulso";
    case Timbre::Kalimba: return "kalimba";
    case Timbre::Rhodes: return "rhodes";
    case Timbre::WoodBlock: return "madeira";
    case Timbre::Vibraphone: return "vibrafone";
    case Timbre::Pip: return "pip";
    case Timbre::Bell: return "sino";
  }
  return "sino";
}

const char* gesture_word(Gesture g) {
  switch (g) {
    case Gesture::Arrived: return "chegou";
    case Gesture::NeedsYou: return "precisa";
    case Gesture::Held: return "retido";
    case Gesture::Failed: return "falhou";
    case Gesture::Merged: return "mesclado";
    case Gesture::Tick: return "tique";
  }
  return "tique";
}

// Noise through a filter, one value per sample, in double precision.
void add_filtered_noise(std::vector<float>& out, std::uint32_t seed, Biquad filter, std::size_t count, float gain) {
  Noise noise{seed};
  const std::size_t n = std::min(count, out.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double y = filter.step(static_cast<double>(noise.next()));
    // The ramp is measured against `count`, not `n`, so a shorter buffer cuts the burst off
    // instead of making it fade faster.
    const float ramp = 1.0f - static_cast<float>(i) / static_cast<float>(count);
    out[i] += static_cast<float>(y) * gain * ramp;
  }
}

// A plucked string made from a delay line: one period of noise is read in a circle and softened on
// each pass. The line's length sets the pitch, with half a sample taken off for the delay of the
// averaging: 220 Hz gives 200.45 - 0.5, rounded to 200 samples. The length also seeds the noise,
// so the same pitch yields the same pluck.
std::vector<float> harp(float f, float g, std::size_t n) {
  const auto length = static_cast<std::size_t>(std::max(std::round(44100.0f / f - 0.5f), 2.0f));
  std::vector<float> line(length);
  Noise noise{static_cast<std::uint32_t>(length) ^ 0x4a2fu};
  float m = 0;
  float sum = 0;
  for (float& v : line) {
    // Smooths the noise before it enters the line, which makes the pluck less harsh.
    m = m + (noise.next() - m) * 0.6f;
    v = m;
    sum += m;
  }
  const float mean = sum / static_cast<float>(length);
  // A constant offset is what the averaging damps least, so it is taken out before the string
  // starts.
  for (float& v : line) v -= mean;
  std::vector<float> out;
  out.reserve(n);
  float previous = line.back();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i % length;
    const float c = line[at];
    // The mean of two neighbours times 0.996: high frequencies die first and the whole string
    // slowly fades. `previous` must hold the value read one step earlier, not the one just written
    // back.
    line[at] = (previous + c) * 0.498f;
    out.push_back(std::min(static_cast<float>(i) / 132.3f, 1.0f) * g * c);
    previous = c;
  }
  return out;
}

std::vector<float> pip(float f, float g, std::size_t n) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time_of(i);
    const float tone = std::sin(kTwoPi * f * t) + 0.1f * std::sin(2.0f * kTwoPi * f * t);
    out.push_back(tone * decay(t, 0.12f) * std::min(t / 0.002f, 1.0f) * g);
  }
  return out;
}

// `second` added into `first` from sample `from` on, where both have samples.
void mix_from(std::vector<float>& first, const std::vector<float>& second, std::size_t from) {
  // `first` is never lengthened, so whatever of `second` runs past its end is dropped.
  for (std::size_t i = from, j = 0; i < first.size() && j < second.size(); ++i, ++j) first[i] += second[j];
}

void fade_out(std::vector<float>& s, std::size_t length) {
  const std::size_t l = std::min(length, s.size());
  // Walks back from the end, where the factor is 0. With a length of 4 the last four samples get
  // 9/16, 1/4, 1/16 and 0. An empty buffer skips the loop and its division.
  for (std::size_t k = 1; k <= l; ++k) {
    const float f = static_cast<float>(k - 1) / static_cast<float>(l);
    s[s.size() - k] *= f * f;
  }
}

void dc_block(std::vector<float>& s) {
  float x1 = 0;
  float y1 = 0;
  for (float& v : s) {
    const float y = 0.995f * y1 + (v - x1);
    x1 = v;
    y1 = y;
    v = y;
  }
}

void level(std::vector<float>& s, float db) {
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::abs(v));
  // Sets the peak, not the RMS: -20 dB puts it at 0.1. The floor keeps silence from dividing by
  // zero.
  const float gain = std::pow(10.0f, db / 20.0f) / std::max(peak, 1e-9f);
  for (float& v : s) v *= gain;
}

// Fade, DC blocker and the level of a gesture.
std::vector<float> finish(std::vector<float> s, std::size_t fade, float db) {
  // The level comes last because the fade and the DC blocker both change the peak it is measured
  // from.
  fade_out(s, fade);
  dc_block(s);
  level(s, db);
  return s;
}

// Both strikes last `seconds`, but the second begins `from` samples later and is cut where the
// first ends.
std::vector<float> bell_pair(std::uint8_t kind, float f1, float g1, float f2, float g2, float seconds, std::size_t from) {
  std::vector<float> s = bell_strike(kind, f1, g1, seconds);
  mix_from(s, bell_strike(kind, f2, g2, seconds), from);
  return s;
}

std::vector<float> tick() {
  std::vector<float> s;
  s.reserve(882);
  Noise noise{29124};
  Biquad filter = Biquad::high_pass(2000, kQ);
  for (std::size_t i = 0; i < 882; ++i) {
    s.push_back(static_cast<float>(filter.step(static_cast<double>(noise.next()))) * decay(time_of(i), 0.006f));
  }
  return s;
}

// Left and right gains of an equal-power pan.
std::pair<float, float> pan_gains(float pan) {
  // Maps -1..1 to 0..pi/2. The centre gives about 0.707 on both sides and -0.6 gives about 0.951
  // and 0.309; the squares add up to 1, so panning keeps the power.
  const float theta = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  return {std::cos(theta), std::sin(theta)};
}

std::vector<float> sea_channel(std::size_t n, int channel) {
  // One extra second is rendered as material for the cross-fade below.
  const std::size_t total = n + kRate;
  std::vector<float> s;
  s.reserve(total);
  Noise noise{channel == 0 ? 1587544065u : 1587551984u};
  Biquad filter;
  float a = 0;
  float d = 0;
  float previous = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // Runs at i = 0 too, so the coefficients are set before the first step. Recomputing them every
    // 64 samples saves work, and only these five fields are replaced as the corner sweeps between
    // 250 and 550 Hz.
    if (i % 64 == 0) {
      const double t = static_cast<double>(time_of(i));
      // The phase offset of 1.3 for channel 1 keeps the two sides from sweeping together.
      const double corner = 400.0 + 150.0 * std::sin(0.43982297 * t + 1.3 * channel);
      const double w = 2.0 * std::numbers::pi * corner / kRate;
      const double alpha = std::sin(w) / 1.4140000343322754;
      const double cw = std::cos(w);
      filter.b0 = filter.b2 = (1 - cw) * 0.5 / (1 + alpha);
      filter.b1 = (1 - cw) / (1 + alpha);
      filter.a1 = -2 * cw / (1 + alpha);
      filter.a2 = (1 - alpha) / (1 + alpha);
    }
    // Sums the noise into brown noise. The division leaks a little each time, which holds the sum
    // within -1..1 instead of letting it wander off.
    a = (a + 0.02f * noise.next()) / 1.02f;
    const auto y = static_cast<float>(filter.step(3.5 * static_cast<double>(a)));
    d = 0.995f * d + (y - previous);
    previous = y;
    s.push_back(d);
  }
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < static_cast<std::size_t>(kRate)) {
      const float theta = static_cast<float>(i) / static_cast<float>(kRate) * std::numbers::pi_v<float> / 2.0f;
      // Sample 0 is s[n], which follows s[n - 1] in the raw stream, so with `n` above one second
      // the buffer repeats without a jump.
      out[i] = std::sin(theta) * s[i] + std::cos(theta) * s[n + i];
    } else {
      out[i] = s[i];
    }
  }
  return out;
}

}  // namespace

std::size_t samples_of(double seconds) {
  const double n = std::round(static_cast<double>(kRate) * seconds);
  // Written as a negated test so that NaN gives 0 as well, like zero and negative durations.
  if (!(n > 0)) return 0;
  return static_cast<std::size_t>(n);
}

std::vector<float> note(Timbre timbre, float f, float g, float seconds) {
  const std::size_t n = samples_of(seconds);
  switch (timbre) {
    case Timbre::Marimba:
      return partials(f, g, n, {{1, 1.0f, 0.6f}, {3.99f, 0.18f, 0.12f}, {9.8f, 0.06f, 0.05f}}, 0.003f);
    case Timbre::Kalimba: {
      std::vector<float> s = partials(f, g, n, {{1, 1.0f, 0.5f}, {5.4f, 0.25f, 0.1f}, {11.3f, 0.08f, 0.04f}}, 0.003f);
      // A burst of 88 samples, about 2 ms, adds the noise of the strike to the tone.
      add_filtered_noise(s, 51729, Biquad::high_pass(3000, kQ), 88, 0.3f * g);
      return s;
    }
    case Timbre::WoodBlock:
      return partials(f, g, n, {{1, 1.0f, 0.12f}, {2.7f, 0.5f, 0.05f}, {5.2f, 0.25f, 0.03f}}, 0.002f);
    case Timbre::Vibraphone: {
      std::vector<float> s = partials(f, g, n, {{1, 1.0f, 1.0f}, {4.0f, 0.25f, 0.3f}, {10.0f, 0.08f, 0.1f}}, 0.003f);
      for (std::size_t i = 0; i < s.size(); ++i) {
        // Tremolo at 5.5 Hz: the factor starts at 1 and dips to 0.75.
        s[i] *= 1.0f - 0.25f * (0.5f - 0.5f * std::cos(kTwoPi * 5.5f * time_of(i)));
      }
      return s;
    }
    case Timbre::Glass: return glass(f, g, n);
    case Timbre::Rhodes: return rhodes(f, g, n);
    case Timbre::Pulse: return pulse(f, g, n, odd_harmonics(f), Biquad::low_pass(2000, kQ));
    case Timbre::Harp: return harp(f, g, n);
    case Timbre::Pip: return pip(f, g, n);
    case Timbre::Bell: return bell_strike(0, f, g, seconds);
  }
  return std::vector<float>(n);
}

std::vector<float> bell_strike(std::uint8_t kind, float f, float g, float seconds) {
  std::vector<float> s = bell_partials(f, g, samples_of(seconds), kind);
  // The seed comes from the bits of the frequency, so a given pitch repeats the same strike noise,
  // while another pitch gets its own.
  add_filtered_noise(s, std::bit_cast<std::uint32_t>(f) ^ 0xbe11u, Biquad::band_pass(3000, 1.0), 132, 0.6f * g);
  return s;
}

std::vector<float> arrived_raw(Timbre timbre) {
  const Notes n = notes_of(timbre);
  std::vector<float> s = note(timbre, n.first, 0.7f, 0.5f);
  // The second note enters 3969 samples (90 ms) in and lasts 0.41 s, or 18081 samples, so both
  // notes end together at 22050.
  mix_from(s, note(timbre, n.second, 1.0f, 0.41f), 3969);
  fade_out(s, 2646);
  dc_block(s);
  return s;
}

// Finds one gain per timbre that makes the arrivals equally loud with no peak above 0.1. Each
// timbre's loudness is taken as if its peak were 0.1, and the lowest becomes the common target.
// Loudness 0.2 with peak 0.8 gives 0.025, and 0.1 with 0.2 gives 0.05; the target is 0.025, so the
// gains are 0.125 and 0.25. Computed once, on first use.
const std::vector<float>& arrived_gains() {
  static const std::vector<float> gains = [] {
    std::vector<Loudness> measures;
    loudness(std::vector<Timbre>(std::begin(kTimbres), std::end(kTimbres)), measures, arrived_raw);
    float smallest = 1e30f;
    for (const Loudness& m : measures) smallest = std::min(smallest, 0.1f * m.loudness / m.peak);
    std::vector<float> out;
    for (const Loudness& m : measures) out.push_back(smallest / m.loudness);
    return out;
  }();
  return gains;
}

std::vector<float> mono(Gesture gesture, Timbre timbre) {
  switch (gesture) {
    case Gesture::Arrived: {
      std::vector<float> s = arrived_raw(timbre);
      // Indexed by the enum's value, so kTimbres must list the timbres in enum order, starting at
      // 0.
      const float gain = arrived_gains()[static_cast<std::size_t>(timbre)];
      for (float& v : s) v *= gain;
      return s;
    }
    case Gesture::NeedsYou:
      return finish(bell_pair(0, 329.63f, 1.0f, 329.63f, 0.8f, 1.6f, 7056), 15435, -14);
    case Gesture::Held:
      return finish(bell_pair(1, 329.63f, 1.0f, 277.18f, 0.9f, 0.38f, 5292), 3528, -22);
    case Gesture::Failed: {
      std::vector<float> s = note(timbre, notes_of(timbre).failure, 1.0f, 0.2f);
      Biquad filter = Biquad::low_pass(500, kQ);
      // The low-pass runs before finish(), so the level is set on the dulled note.
      for (float& v : s) v = static_cast<float>(filter.step(static_cast<double>(v)));
      return finish(std::move(s), 2205, -22);
    }
    case Gesture::Merged:
      return finish(bell_strike(0, 660, 0.6f, 1.2f), 13230, -20);
    case Gesture::Tick:
      return finish(tick(), 132, -30);
  }
  return {};
}

std::vector<float> render(Gesture gesture, Timbre timbre, float pan) {
  const auto [left, right] = pan_gains(pan);
  return stereo(mono(gesture, timbre), left, right);
}

std::string file_name(Gesture gesture, Timbre timbre, float pan) {
  // The other gestures sound the same in every timbre, so they share the bell's name.
  const bool own = gesture == Gesture::Arrived || gesture == Gesture::Failed;
  float p = std::clamp(pan, -0.6f, 0.6f);
  // Snaps the pan to -0.6, 0 or 0.6, the positions notification_files writes: 0.2 becomes 0 and
  // 0.4 becomes 0.6.
  p = std::clamp(std::round((p + 0.6f) / 0.6f) * 0.6f - 0.6f, -0.6f, 0.6f);
  const char* letter = p < -0.1f ? "e" : p > 0.1f ? "d" : "c";
  return std::string("voro-") + gesture_word(gesture) + "-" + (own ? timbre_word(timbre) : "sino") + "-" + letter;
}

std::vector<SoundFile> notification_files() {
  std::vector<SoundFile> out;
  for (Gesture g : {Gesture::Arrived, Gesture::Failed, Gesture::NeedsYou, Gesture::Held}) {
    const bool each = g == Gesture::Arrived || g == Gesture::Failed;
    for (Timbre t : kTimbres) {
      // Gestures that ignore the timbre are made once, under Bell; otherwise the same names would
      // be repeated for each timbre.
      if (!each && t != Timbre::Bell) continue;
      // Rendered once and reused for the three pans, which differ only in their gains.
      const std::vector<float> sound = mono(g, t);
      for (float pan : {-0.6f, 0.0f, 0.6f}) {
        const auto [left, right] = pan_gains(pan);
        out.push_back({file_name(g, t, pan), wav(stereo(sound, left, right))});
      }
    }
  }
  return out;
}

const std::vector<SoundFile>& extra_files() {
  static const std::vector<SoundFile> files = sound_set();
  return files;
}

std::vector<float> arpeggio(const std::vector<std::pair<Timbre, float>>& arrivals) {
  const std::size_t parts = std::clamp<std::size_t>(arrivals.size(), 1, 4);
  // Counts interleaved values: one arrival needs 44100, which is 0.5 s of stereo, and each further
  // one, up to four, adds 7938.
  std::vector<float> out(36162 + 7938 * parts, 0.0f);
  for (std::size_t j = 0; j < arrivals.size(); ++j) {
    const std::vector<float> sound = render(Gesture::Arrived, arrivals[j].first, arrivals[j].second);
    // The offset of 7938 values is 3969 frames, or 90 ms. It has to be even, or left and right
    // would swap. Past the fourth arrival the buffer stops growing, so the tails of later ones are
    // cut.
    mix_from(out, sound, 7938 * j);
  }
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::abs(v));
  // Only lowers the mix when overlapping arrivals exceed 0.1; a quieter one keeps its level.
  if (peak > 0.1f) {
    for (float& v : out) v *= 0.1f / peak;
  }
  return out;
}

std::vector<float> sea(double seconds) {
  const std::size_t n = samples_of(seconds);
  // Returns before the RMS below would divide by zero.
  if (n == 0) return {};
  const std::vector<float> left = sea_channel(n, 0);
  const std::vector<float> right = sea_channel(n, 1);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
  }
  const double rms = std::sqrt(sum / (2.0 * static_cast<double>(n)));
  // Both channels share one gain, taken from their joint RMS, so the balance between them is kept
  // while the pair lands at -24 dB.
  const auto gain = static_cast<float>(0.063095726 / std::max(rms, 1e-9));
  std::vector<float> out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(left[i] * gain);
    out.push_back(right[i] * gain);
  }
  return out;
}

}  // namespace sound
