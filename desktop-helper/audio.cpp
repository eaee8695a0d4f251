/*
 * Converts audio between sample formats and rates, chiefly into 16 kHz mono 16-bit WAV held in a
 * string. Files and live buffers share one path: Recorder::append runs each chunk through a
 * streaming Resampler, packs the floats as PCM and collects the bytes, and Recorder::wav puts a
 * header before them. File types that need ffmpeg are first decoded into a temporary WAV and then
 * read like the rest. The mutexes guard the collected bytes and the level peak, not the converter
 * state or the smoothed level, so append and take each need one calling thread at a time.
 */
#include "desktop-helper/audio.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/runner.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/linux/sound_files_lib.h"

namespace audio {
namespace {

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Counted in frames, not samples: a stereo file fills up to 32768 floats per read.
constexpr sf_count_t kReadFrames = 16384;

// Reads an open file through a recorder at the file's own rate.
std::optional<std::string> read_sound(SNDFILE* file, const SF_INFO& info) {
  if (info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  std::unique_ptr<Recorder> recorder = Recorder::make(double(info.samplerate));
  if (!recorder) return std::nullopt;
  std::vector<float> interleaved(std::size_t(kReadFrames) * std::size_t(info.channels));
  Buffer buffer;
  buffer.rate = info.samplerate;
  buffer.channels.resize(std::size_t(info.channels));
  for (;;) {
    sf_count_t got = sf_readf_float(file, interleaved.data(), kReadFrames);
    if (got <= 0) break;
    for (std::size_t c = 0; c < buffer.channels.size(); ++c) {
      std::vector<float>& channel = buffer.channels[c];
      // A read can come up short, so the channel shrinks to what arrived; otherwise the tail of
      // the previous round would be appended again.
      channel.resize(std::size_t(got));
      // Sample c of frame f sits at f × channels + c: frame 3 of a stereo file's right channel is
      // float 7.
      for (sf_count_t f = 0; f < got; ++f) channel[std::size_t(f)] = interleaved[std::size_t(f) * buffer.channels.size() + c];
    }
    recorder->append(buffer);
  }
  return recorder->wav();
}

std::optional<std::string> read_with_sndfile(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (sound == nullptr) return std::nullopt;
  std::optional<std::string> out = read_sound(sound, info);
  sf_close(sound);
  return out;
}

// The extension alone decides, in any letter case; the contents are not looked at.
bool needs_ffmpeg(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".m4a" || ext == ".aac" || ext == ".webm";
}

// ffmpeg decodes the file into a float WAV at its own rate and channels in a
// private folder; the usual path then takes channel 0 to 16 kHz.
std::optional<std::string> read_with_ffmpeg(const std::filesystem::path& file) {
  std::string folder = (std::filesystem::temp_directory_path() / "voro-ai-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so `folder` names the new directory from
  // here on.
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  const std::filesystem::path decoded = std::filesystem::path(folder) / "audio.wav";
  runner::Command command;
  command.program = "ffmpeg";
  // -nostdin keeps ffmpeg off standard input and -vn drops cover art or video. Float output leaves
  // the rounding to 16 bits to int16le.
  command.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", file.string(),
                  "-vn", "-c:a", "pcm_f32le", "-f", "wav", decoded.string()};
  command.timeout = std::chrono::minutes(2);
  Result<runner::Finished> ran = runner::run(command);
  std::optional<std::string> out;
  if (!ran) {
    helper::out::debug([&] { return "ffmpeg: " + ran.error().text(); });
  } else if (ran->code != 0 || ran->timed_out) {
    helper::out::debug([&] { return "ffmpeg falhou: " + ran->err; });
  } else {
    out = read_with_sndfile(decoded);
  }
  // Reached after success and failure alike, once the decoded file has been read. With an error
  // code, a failed removal does not throw away the audio.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return out;
}

}  // namespace

namespace pcm {

std::string int16le(const float* samples, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    double v = 0;
    // NaN fails the comparison below and would pass through std::max, and converting it to an
    // integer is undefined.
    if (std::isnan(x)) {
      v = 0;
    } else if (x >= 1.0f) {
      v = 32767;
    } else {
      // Scaling by 32767 keeps the range symmetric: -1 and below give -32767, and 0.5 gives
      // 16383.5, rounded to 16384.
      v = std::round(double(std::max(x, -1.0f)) * 32767.0);
    }
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

std::optional<Buffer> buffer(const std::string& bytes, double rate) {
  if (bytes.size() < 2) return std::nullopt;
  const std::size_t frames = bytes.size() / 2;
  Buffer out;
  out.rate = rate;
  out.channels.assign(1, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    // The cast through 16 bits restores the sign: bytes 00 80 make 0x8000, which is -32768 and
    // becomes -1.0.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    out.channels[0][i] = float(v) / 32768.0f;
  }
  return out;
}

float rms(const float* samples, std::ptrdiff_t count) {
  if (count <= 0) return 0;
  float sum = 0;
  for (std::ptrdiff_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / float(count));
}

}  // namespace pcm

std::unique_ptr<Resampler> Resampler::make(double from, double to) {
  // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
  if (!(from > 0) || !(to > 0) || !std::isfinite(from) || !std::isfinite(to)) return nullptr;
  if (src_is_valid_ratio(to / from) == 0) return nullptr;
  int error = 0;
  // One channel, matching process, which feeds channel 0 only. The Resampler owns this state and
  // frees it in its destructor.
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<Resampler>(new Resampler(state, from, to));
}

Resampler::~Resampler() { src_delete(static_cast<SRC_STATE*>(state_)); }

std::optional<Buffer> Resampler::process(const Buffer& input) {
  const std::size_t frames = input.frames();
  if (frames == 0) return std::nullopt;
  // Channel 0 only: a stereo source gives its left channel.
  std::vector<float> copy(input.channels.front().begin(), input.channels.front().end());
  const double ratio = to_ / from_;
  Buffer out;
  out.rate = to_;
  // The filter holds samples back and releases them later, so a call may yield more than the ratio
  // says; 64 spare frames leave room. From 48000 to 16000 Hz, 480 frames get 160 + 64 = 224.
  out.channels.assign(1, std::vector<float>(std::size_t(std::ceil(ratio * double(frames))) + 64));
  SRC_DATA data{};
  data.data_in = copy.data();
  data.input_frames = long(frames);
  data.data_out = out.channels[0].data();
  data.output_frames = long(out.channels[0].size());
  data.src_ratio = ratio;
  data.end_of_input = 0;  // the stream goes on: the filter keeps its state
  int error = src_process(static_cast<SRC_STATE*>(state_), &data);
  if (error != 0) {
    helper::out::debug([&] { return std::string("conversão falhou: ") + (src_strerror(error) ? src_strerror(error) : "?"); });
    return std::nullopt;
  }
  // Cut to what was really produced. This can be 0 while the filter fills, which gives an empty
  // channel rather than none.
  out.channels[0].resize(std::size_t(data.output_frames_gen));
  return out;
}

std::unique_ptr<Recorder> Recorder::make(double from) {
  std::unique_ptr<Resampler> resampler = Resampler::make(from, wav::kRate);
  if (!resampler) return nullptr;
  return std::unique_ptr<Recorder>(new Recorder(std::move(resampler)));
}

void Recorder::append(const Buffer& buffer) {
  // Converted before the lock is taken, so wav() waits only for the bytes to be appended.
  std::optional<Buffer> converted = resampler_->process(buffer);
  if (!converted || converted->channels.empty()) return;
  std::string bytes = pcm::int16le(converted->channels[0].data(), converted->channels[0].size());
  std::lock_guard<std::mutex> lock(mu_);
  pcm_ += bytes;
}

std::optional<std::string> Recorder::wav() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (pcm_.empty()) return std::nullopt;
  return wav::header(std::uint32_t(pcm_.size())) + pcm_;
}

namespace wav {

std::string header(std::uint32_t data_bytes, std::uint32_t rate) {
  std::string out;
  out.reserve(44);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 + data - 8 = data + 36.
  put32(out, data_bytes + 36);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  // Bytes per second for one channel of 2-byte samples: 32000 at 16 kHz.
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  return out;
}

std::optional<std::string> from(const std::filesystem::path& file) {
  if (needs_ffmpeg(file)) return read_with_ffmpeg(file);
  return read_with_sndfile(file);
}

}  // namespace wav

void LevelMeter::feed(const float* samples, std::ptrdiff_t count) {
  const float level = pcm::rms(samples, count);
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps the loudest block since the last take, so a short sound between two takes still shows.
  peak_ = std::max(peak_, level);
}

double LevelMeter::take() {
  float peak = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Read and cleared under one lock, so a block fed meanwhile counts for this take or the next.
    peak = peak_;
    peak_ = 0;
  }
  // Maps -60 to 0 dB onto 0 to 1: an RMS of 0.1 is -20 dB and gives 0.667. The floor keeps log10
  // away from zero; silence becomes -1 and is clamped to 0.
  float level = (20.0f * std::log10(std::max(peak, 0.000001f)) + 60.0f) / 60.0f;
  if (std::isnan(level)) level = 0;
  level = std::clamp(level, 0.0f, 1.0f);
  // Rises faster than it falls: at a steady level of 1 it goes 0, 0.6, 0.84, and one silent take
  // then brings it to 0.672.
  if (smoothed_ < level) {
    smoothed_ += (level - smoothed_) * 0.6f;
  } else {
    smoothed_ += (level - smoothed_) * 0.2f;
  }
  return std::round(double(smoothed_) * 1000.0) / 1000.0;
}

}  // namespace audio
