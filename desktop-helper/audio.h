// desktop-helper/audio.h: the helper's audio conversions: float samples to
// and from 16-bit little-endian PCM, a streaming resampler to mono (channel 0
// only), the 44-byte WAV header, audio files to 16 kHz mono WAV, and the
// 0-to-1 input level that user interfaces animate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace audio {

// Non-interleaved float samples: channels[c][frame], channel 0 first.
struct Buffer {
  double rate = 0;
  std::vector<std::vector<float>> channels;
  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

namespace pcm {
inline constexpr double kRate = 24000.0;
// 2 bytes per sample: NaN gives 0, 1 and above 32767, else max(x,-1)×32767
// rounded half away from zero.
std::string int16le(const float* samples, std::size_t count);
// One channel at `rate` holding each 16-bit value ÷ 32768; none for fewer
// than 2 bytes (a last odd byte is dropped).
std::optional<Buffer> buffer(const std::string& bytes, double rate);
float rms(const float* samples, std::ptrdiff_t count);
}  // namespace pcm

// A sample-rate converter for one stream: consecutive calls continue one
// another without clicks at the edges, since the filter state is kept.
class Resampler {
 public:
  // None when the converter cannot be made.
  static std::unique_ptr<Resampler> make(double from, double to = pcm::kRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Channel 0 of `input` at the target rate; none for an empty buffer or a
  // converter error.
  std::optional<Buffer> process(const Buffer& input);
  double from() const { return from_; }
  double to() const { return to_; }

 private:
  Resampler(void* state, double from, double to) : state_(state), from_(from), to_(to) {}
  void* state_;
  double from_;
  double to_;
};

// Microphone or file audio kept as 16 kHz mono 16-bit PCM.
class Recorder {
 public:
  static std::unique_ptr<Recorder> make(double from);
  void append(const Buffer& buffer);
  // The header and the bytes; none when nothing was collected.
  std::optional<std::string> wav() const;

 private:
  explicit Recorder(std::unique_ptr<Resampler> resampler) : resampler_(std::move(resampler)) {}
  std::unique_ptr<Resampler> resampler_;
  mutable std::mutex mu_;
  std::string pcm_;  // guarded by mu_
};

namespace wav {
inline constexpr int kRate = 16000;
std::string header(std::uint32_t data_bytes, std::uint32_t rate = kRate);
// The file's audio as a 16 kHz mono WAV in memory; none when it cannot be
// read or holds no audio. wav, flac, ogg and mp3 are read directly; m4a,
// aac and webm go through the ffmpeg program first.
std::optional<std::string> from(const std::filesystem::path& file);
}  // namespace wav

class LevelMeter {
 public:
  void feed(const float* samples, std::ptrdiff_t count);
  double take();

 private:
  std::mutex mu_;
  float peak_ = 0;  // guarded by mu_
  float smoothed_ = 0;
};

}  // namespace audio
