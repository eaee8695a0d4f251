// core/sound/sound.h: the notification sounds, synthesized in code: the
// tonal voices, the filter section, the noise sounds (clicks and the motor
// hum), stereo, WAV files and the sound set written for the apps.
//
// Samples are mono 32-bit floats at 44100 per second unless said otherwise;
// the time of sample i is the single-precision i / 44100. A voice of n
// samples gives exactly n values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sound {

inline constexpr int kRate = 44100;

enum class Timbre : std::uint8_t { Marimba, Glass, Harp, Pulse, Kalimba, Rhodes, WoodBlock, Vibraphone, Pip, Bell };
enum class Gesture : std::uint8_t { Arrived, NeedsYou, Held, Failed, Merged, Tick };

struct Partial {
  float ratio = 1;      // of the note frequency
  float amplitude = 1;
  float decay = 1;      // seconds to 1/10000
};

// A second-order filter section, a0 normalised to 1, in double precision.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double step(double x);

  // Audio EQ Cookbook designs at 44100 Hz.
  static Biquad low_pass(double f0, double q);
  static Biquad high_pass(double f0, double q);
  // Band-pass with a constant 0 dB peak gain.
  static Biquad band_pass(double f0, double q);
};
// The cookbook's Q of the fixed filters, as the single-precision 0.707.
inline constexpr double kQ = static_cast<double>(0.707f);

// Tonal voices.
std::vector<float> partials(float f, float g, std::size_t n, const std::vector<Partial>& set, float attack);
std::vector<float> glass(float f, float g, std::size_t n);
std::vector<float> rhodes(float f, float g, std::size_t n);
// 1, 3, 5, ... while f x k stays below 8000 Hz.
std::vector<float> odd_harmonics(float f);
std::vector<float> pulse(float f, float g, std::size_t n, const std::vector<float>& harmonics, Biquad filter);
// `muted` 0: the long, ringing decay set; any other value: the short one.
std::vector<float> bell_partials(float f, float g, std::size_t n, std::uint8_t muted);

// Uniform noise in -1 .. 1 from a 32-bit xorshift state (0 acts as 1).
struct Noise {
  std::uint32_t state = 1;
  float next();
};

// What one click is made of.
struct ClickParams {
  Biquad band;
  std::uint32_t noise = 1;
  float pitch = 1;
  float a1 = 0.4f;  // the high tone
  float a2 = 0.7f;  // the low tone
};
// The parameters of click number k (k modulo 8) at pitch factor x.
ClickParams click_params(std::uint32_t k, float x);
std::vector<float> click_samples(ClickParams params, std::size_t n);
// 1323 samples (30 ms) of click k, without its DC, peaking at 1.
std::vector<float> click(std::uint32_t k, float x);

// Filtered noise: the low-pass, then the high-pass section.
std::vector<float> sea_noise(Biquad low, Biquad high, std::uint32_t state, std::size_t n);
// n samples that loop without a seam, from n + fade samples; with fewer, the
// samples that are there, unfaded.
std::vector<float> loop_crossfade(const std::vector<float>& in, std::size_t n, std::size_t fade);
// A seamless loop of low filtered noise, `seconds` long, at unit RMS.
std::vector<float> motor(float seconds);

// Interleaved left, right.
std::vector<float> stereo(const std::vector<float>& mono, float left, float right);
// A 16-bit PCM stereo WAV file of interleaved samples.
std::string wav(const std::vector<float>& interleaved);

struct SoundFile {
  std::string name;
  std::string bytes;
};
// "estalo-<k>.wav" for each k in [first, last), in order.
void click_set(std::uint32_t first, std::uint32_t last, std::vector<SoundFile>& out);
// The sound set: estalo-0.wav ... estalo-7.wav, then motor.wav.
std::vector<SoundFile> sound_set();

struct Loudness {
  float loudness = 1e-9f;  // the largest 100 ms RMS
  float peak = 1e-9f;      // the largest absolute sample
};
using SampleSource = std::function<std::vector<float>(Timbre)>;
// One measure per timbre of the samples `source` gives for it, in order.
void loudness(const std::vector<Timbre>& timbres, std::vector<Loudness>& out, const SampleSource& source);
// The measure of one list of samples.
Loudness measure(const std::vector<float>& samples);

// The samples of a duration: round(44100 x seconds), none for a negative
// or not-a-number duration.
std::size_t samples_of(double seconds);

// Instruments.
std::vector<float> note(Timbre timbre, float f, float g, float seconds);
// `kind` 0 rings, 1 is damped.
std::vector<float> bell_strike(std::uint8_t kind, float f, float g, float seconds);
// The arrival motif of a timbre before its levelling gain.
std::vector<float> arrived_raw(Timbre timbre);

// Notification sounds.
inline constexpr Timbre kTimbres[] = {Timbre::Marimba, Timbre::Glass,     Timbre::Harp,       Timbre::Pulse,
                                      Timbre::Kalimba, Timbre::Rhodes,    Timbre::WoodBlock,  Timbre::Vibraphone,
                                      Timbre::Pip,     Timbre::Bell};
std::vector<float> mono(Gesture gesture, Timbre timbre);
// Interleaved stereo at `pan` (-1 left .. 1 right), equal power.
std::vector<float> render(Gesture gesture, Timbre timbre, float pan);
// "voro-<gesture>-<timbre>-<e|c|d>".
std::string file_name(Gesture gesture, Timbre timbre, float pan);
// The ten arrival gains, in timbre order, that make the arrival sounds
// equally loud with the loudest peak at 0.1; computed once per process.
const std::vector<float>& arrived_gains();
// The 66 notification files, named without the extension.
std::vector<SoundFile> notification_files();
// The sound set, built once per process.
const std::vector<SoundFile>& extra_files();

// For the menu-bar app: the arrivals of several agents staggered into one
// chord, and a seamless loop of surf, both interleaved stereo.
std::vector<float> arpeggio(const std::vector<std::pair<Timbre, float>>& arrivals);
std::vector<float> sea(double seconds);
// The tray app's ambient surf: `seconds` of interleaved stereo at 44.1 kHz,
// the channels independent, -24 dB RMS, looping without a seam; the same
// duration always gives the same samples. Empty when it gives no frames.
std::vector<float> sea_stereo(float seconds);

}  // namespace sound
