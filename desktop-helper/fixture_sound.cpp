/*
 * Plays the parts of microphone and speaker with sound files, at the pace of real time. The input
 * reads a whole file into memory and hands it to a tap buffer by buffer; the player pulls frames
 * from a queue and writes them to a WAV file. Each runs its own thread, timed from one starting
 * moment so that delays do not add up. stop() sets a flag under the mutex, wakes the thread and
 * joins it.
 */
#include "desktop-helper/fixture_sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop-helper/fixture.h"
#include "desktop-helper/frame_queue.h"
#include "desktop-helper/platform/linux/sound_files_lib.h"

namespace fixture_sound {
namespace {

using sound_io::Clock;

// None means the fixture has no such member. A member without a usable path still gives an empty
// string, so the caller gets a device whose start() fails instead of no device.
std::optional<std::string> path_of(const char* name) {
  std::optional<helper::Json> section = fixture::section(name);
  if (!section) return std::nullopt;
  if (section->is_string()) return section->get<std::string>();
  if (section->is_object() && section->contains("wav") && (*section)["wav"].is_string()) {
    return (*section)["wav"].get<std::string>();
  }
  return std::string();
}

class WavInput : public sound_io::Input {
 public:
  // A file that does not open or holds no frames leaves rate_ at 0, which start() reports as the
  // error.
  explicit WavInput(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return;
    if (info.channels > 0 && info.samplerate > 0) {
      std::vector<float> all(std::size_t(info.frames) * std::size_t(info.channels));
      sf_count_t got = sf_readf_float(file, all.data(), info.frames);
      if (got > 0) {
        // Fewer frames may be read than the file's header announces; the rest is cut off.
        all.resize(std::size_t(got) * std::size_t(info.channels));
        samples_ = std::move(all);
        channels_ = std::size_t(info.channels);
        rate_ = info.samplerate;
      }
    }
    sf_close(file);
  }
  ~WavInput() override { stop(); }

  double rate() const override { return rate_; }

  bool start(sound_io::Tap tap, std::string* error) override {
    if (rate_ <= 0) {
      if (error) *error = "o áudio do microfone de teste não abre";
      return false;
    }
    feeder_ = std::thread([this, tap = std::move(tap)] { feed(tap); });
    return true;
  }

  void stop() override {
    {
      // Taking the lock keeps the wake-up from falling between the thread's check of the flag and
      // its sleep.
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The check allows repeated calls and a stop without a start. The tap runs on this thread, so
    // it must not call stop() itself.
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  // Buffer n goes out when its last frame would have been heard.
  void feed(const sound_io::Tap& tap) {
    const std::size_t frames = samples_.size() / channels_;
    const auto began = Clock::now();
    audio::Buffer buffer;
    buffer.rate = rate_;
    buffer.channels.resize(channels_);
    for (std::size_t at = 0; at < frames; at += sound_io::kTapFrames) {
      const std::size_t n = std::min(sound_io::kTapFrames, frames - at);
      // Counted from `began`, not from the previous buffer: at 48000 Hz, a buffer ending at frame
      // 4800 is due 0.1 s after the start.
      const auto due = began + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(double(at + n) / rate_));
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        buffer.channels[c].resize(n);
        // The file's samples are interleaved, the buffer's are split by channel. In stereo, frame
        // 5 of channel 1 is sample 11.
        for (std::size_t f = 0; f < n; ++f) buffer.channels[c][f] = samples_[(at + f) * channels_ + c];
      }
      tap(buffer);
    }
  }

  std::vector<float> samples_;
  std::size_t channels_ = 1;
  double rate_ = 0;
  std::thread feeder_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
};

// Pulls the frame line every 10 ms at the wall clock's pace into the file.
class WavPlayer : public sound_io::Player {
 public:
  explicit WavPlayer(std::string path) : path_(std::move(path)), queue_(audio::pcm::kRate) {}
  ~WavPlayer() override { stop(); }

  bool start(std::string* error) override {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      if (error) *error = "o arquivo do alto-falante de teste não abre";
      return false;
    }
    // A header for zero frames holds the place; run() overwrites it as the sound grows.
    const std::string header = audio::wav::header(0, std::uint32_t(audio::pcm::kRate));
    (void)!::write(fd_, header.data(), header.size());
    const auto began = Clock::now();
    queue_.start(began);
    clock_ = std::thread([this, began] { run(began); });
    return true;
  }

  void schedule(std::vector<float> samples, std::optional<Clock::time_point> at,
                std::function<void()> played) override {
    queue_.schedule(std::move(samples), at, std::move(played));
  }
  void flush() override { queue_.flush(); }
  void set_tap(std::function<void(const float*, std::size_t)> tap) override {
    std::lock_guard<std::mutex> lock(mu_);
    tap_ = std::move(tap);
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The thread writes to fd_, so it is joined before the descriptor is closed.
    if (clock_.joinable()) clock_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void run(Clock::time_point began) {
    std::int64_t written = 0;
    std::vector<float> block;
    for (auto next = began;;) {
      next += std::chrono::milliseconds(10);
      std::function<void(const float*, std::size_t)> tap;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
        // Copied under the lock and called outside it, so a slow tap does not hold up set_tap() or
        // stop().
        tap = tap_;
      }
      const auto now = Clock::now();
      // The frames that should exist by now, whatever the wake-ups did. Were the rate 24000, 25 ms
      // would make 600 due; with 240 written, 360 are pulled.
      const auto due = std::int64_t(std::chrono::duration<double>(now - began).count() * audio::pcm::kRate);
      if (due <= written) continue;
      block.resize(std::size_t(due - written));
      queue_.pull(block.data(), block.size(), now);
      written = due;
      const std::string bytes = audio::pcm::int16le(block.data(), block.size());
      (void)!::write(fd_, bytes.data(), bytes.size());
      // Two bytes per sample. The header is renewed after each block so that the file reads as a
      // WAV of the right length at that point; pwrite leaves the append position alone.
      const std::string header = audio::wav::header(std::uint32_t(written * 2), std::uint32_t(audio::pcm::kRate));
      (void)!::pwrite(fd_, header.data(), header.size(), 0);
      if (tap) tap(block.data(), block.size());
    }
  }

  std::string path_;
  frame_queue::FrameQueue queue_;
  int fd_ = -1;
  std::thread clock_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::function<void(const float*, std::size_t)> tap_;  // guarded by mu_
};

}  // namespace

// None only when the fixture does not script a microphone; a bad file shows up later, in start().
std::optional<std::unique_ptr<sound_io::Input>> microphone() {
  std::optional<std::string> path = path_of("mic");
  if (!path) return std::nullopt;
  return std::unique_ptr<sound_io::Input>(new WavInput(*path));
}

// The output file is not touched until start().
std::optional<std::unique_ptr<sound_io::Player>> player() {
  std::optional<std::string> path = path_of("player");
  if (!path) return std::nullopt;
  return std::unique_ptr<sound_io::Player>(new WavPlayer(*path));
}

}  // namespace fixture_sound
