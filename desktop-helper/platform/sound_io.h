// desktop-helper/platform/sound_io.h: the microphone and the speaker. The
// microphone delivers float buffers of 1024 frames at its own rate on an
// audio thread; the player plays 24 kHz mono audio on a frame clock: each
// piece is scheduled at a time or right behind what is scheduled, and says
// when it has been played. The test fixture's "mic" (a WAV fed at real-time
// pace) and "player" (a WAV of what was played) stand in for the devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/audio.h"

namespace sound_io {

inline constexpr std::size_t kTapFrames = 1024;

using Tap = std::function<void(const audio::Buffer& buffer)>;

class Input {
 public:
  virtual ~Input() = default;
  // The source's own sample rate; 0 when none.
  virtual double rate() const = 0;
  // Starts delivering buffers to `tap` on an audio thread; false with the
  // reason when the stream does not start.
  virtual bool start(Tap tap, std::string* error) = 0;
  // Stops delivery; no call of the tap runs after it returns.
  virtual void stop() = 0;
  // Called once, on the audio thread, when the running stream ends without
  // stop(): its device went away.
  virtual void on_lost(std::function<void()> lost) { (void)lost; }
};

// The microphone: the fixture's, else the sound server's default source (or
// PULSE_SOURCE). With `voice_processing`, the server's echo-cancelling source
// when it has one; else `echo_error` gets the reason and the plain source is
// used. None when there is no server or no source.
std::unique_ptr<Input> microphone(bool voice_processing = false, std::string* echo_error = nullptr);

using Clock = std::chrono::steady_clock;

class Player {
 public:
  virtual ~Player() = default;
  // Opens the output; false with the reason.
  virtual bool start(std::string* error) = 0;
  // Plays `samples` (24 kHz mono) at `at` when given and still ahead, else
  // right behind what is scheduled. `played` runs on the player's thread once
  // the last frame has gone out; dropped pieces never call it.
  virtual void schedule(std::vector<float> samples, std::optional<Clock::time_point> at,
                        std::function<void()> played) = 0;
  // Drops everything scheduled (barge-in); the player keeps running.
  virtual void flush() = 0;
  // Every block that goes out, silence included, on the player's thread.
  virtual void set_tap(std::function<void(const float* samples, std::size_t count)> tap) = 0;
  virtual void stop() = 0;
  // Called once, on the player's thread, when the running output ends
  // without stop(): its device went away and the server had none to move
  // it to.
  virtual void on_lost(std::function<void()> lost) { (void)lost; }
};

// The fixture's player, else a playback stream on the sound server: on
// PULSE_SINK when it names one that is there, else on the server's default
// sink.
std::unique_ptr<Player> player();

// A sound the tray app plays: 16-bit PCM at its own rate and channel count,
// on a playback stream of its own, once or in a loop, at a volume.
class Clip {
 public:
  virtual ~Clip() = default;
  // From the start; a clip that loops plays until stop().
  virtual void play() = 0;
  virtual void stop() = 0;
  // Until its last frame has gone out (a loop: until stopped).
  virtual bool playing() const = 0;
  // 0 to 1; applies to what is written next (a fraction of a second on).
  virtual void set_volume(float volume) = 0;
  virtual void set_loops(bool loops) = 0;
};

class Clips {
 public:
  virtual ~Clips() = default;
  virtual std::unique_ptr<Clip> clip(std::uint32_t rate, std::uint16_t channels,
                                     std::shared_ptr<const std::vector<std::int16_t>> samples) = 0;
};

// Clips on the sound server (PULSE_SINK when it names one, else the default
// sink), all over one connection named `client`; none when no server answers.
std::unique_ptr<Clips> clips(const char* client);

}  // namespace sound_io
