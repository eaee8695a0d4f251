// Clips on the desktop's sound server: each play is a playback stream of its
// own, fed from the clip's samples by the server's write requests, scaled by
// the clip's volume as they go out; a clip played once drains and ends.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "desktop-helper/platform/linux/audio/connection.h"
#include "desktop-helper/platform/linux/pulse_lib.h"
#include "desktop-helper/platform/sound_io.h"

namespace sound_io {
namespace {

// Plays 16-bit clips through libpulse, over one connection that the factory and its clips share.
// clips() connects, PulseClips hands out PulseClip objects, and play() opens a stream whose write
// callback copies samples on the loop's thread until the clip ends or is stopped. The stream,
// position and drain flag change only under the loop's lock, while volume, looping and the
// finished flag are atomics usable without it. play(), stop() and the destructor take that lock,
// so they must not run on the loop's own thread.
class PulseClip final : public Clip {
 public:
  PulseClip(std::shared_ptr<Connection> connection, pa_sample_spec spec,
            std::shared_ptr<const std::vector<std::int16_t>> samples)
      : connection_(std::move(connection)), spec_(spec), samples_(std::move(samples)) {}
  ~PulseClip() override { stop(); }
  // The stream's callbacks hold a raw pointer to this object, so it must stay at one address while
  // a stream exists.
  PulseClip(const PulseClip&) = delete;
  PulseClip& operator=(const PulseClip&) = delete;

  void play() override {
    pa_threaded_mainloop_lock(connection_->loop());
    drop_stream();
    at_ = 0;
    draining_ = false;
    // An empty clip ends here without a stream, even when looping; this also keeps writable() from
    // wrapping to index 0 of an empty vector.
    finished_ = samples_->empty();
    if (!finished_) {
      stream_ = pa_stream_new(connection_->context(), "voro-menubar", &spec_, nullptr);
      if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, &PulseClip::state_changed, this);
        pa_stream_set_write_callback(stream_, &PulseClip::writable, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        // Asks for about 100 ms of buffered sound: 44100 Hz stereo is 176400 bytes a second, so
        // 17640 bytes. The fields set to -1 leave the choice to the server.
        attr.tlength = std::uint32_t(pa_usec_to_bytes(100000, &spec_));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        const char* sink = std::getenv("PULSE_SINK");
        if (sink != nullptr && *sink == '\0') sink = nullptr;
        if (pa_stream_connect_playback(stream_, sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
          drop_stream();
      }
      // A failure to open shows up only as playing() turning false; play() itself reports nothing.
      if (stream_ == nullptr) finished_ = true;
    }
    pa_threaded_mainloop_unlock(connection_->loop());
  }

  void stop() override {
    pa_threaded_mainloop_lock(connection_->loop());
    drop_stream();
    finished_ = true;
    pa_threaded_mainloop_unlock(connection_->loop());
  }

  bool playing() const override { return !finished_; }
  void set_volume(float volume) override { volume_ = std::clamp(volume, 0.0f, 1.0f); }
  void set_loops(bool loops) override { loops_ = loops; }

 private:
  // With the loop locked.
  void drop_stream() {
    if (stream_ == nullptr) return;
    // Callbacks are cleared before the disconnect so that the ending stream cannot mark a replay
    // as finished or reach a destroyed clip.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void state_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseClip*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->finished_ = true;
  }

  static void drained(pa_stream*, int, void* data) { static_cast<PulseClip*>(data)->finished_ = true; }

  static void writable(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<PulseClip*>(data);
    const std::vector<std::int16_t>& samples = *self->samples_;
    std::size_t count = bytes / sizeof(std::int16_t);
    // Keeps whole frames only, so channels never slip: 10 bytes hold 5 samples, and stereo takes 4
    // of them.
    count -= count % self->spec_.channels;
    std::vector<std::int16_t> block;
    block.reserve(count);
    const float volume = self->volume_;
    while (block.size() < count) {
      // Wrapping inside the loop lets a short looping clip fill one request several times over.
      // With 3 samples and a request for 8, it plays 0 1 2 0 1 2 0 1 and leaves at_ at 2.
      if (self->at_ >= samples.size()) {
        if (!self->loops_) break;
        self->at_ = 0;
      }
      const float v = std::round(static_cast<float>(samples[self->at_++]) * volume);
      block.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
    }
    if (!block.empty())
      pa_stream_write(stream, block.data(), block.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
    // The last samples are written but not yet heard, so playing() stays true until the drain
    // completes. draining_ keeps later write requests from starting a second drain.
    if (!self->loops_ && self->at_ >= samples.size() && !self->draining_) {
      self->draining_ = true;
      if (pa_operation* op = pa_stream_drain(stream, &PulseClip::drained, self))
        pa_operation_unref(op);
      else
        self->finished_ = true;
    }
  }

  // Shared ownership lets a clip outlive the PulseClips that made it.
  std::shared_ptr<Connection> connection_;
  pa_sample_spec spec_;
  std::shared_ptr<const std::vector<std::int16_t>> samples_;
  pa_stream* stream_ = nullptr;  // guarded by the loop's lock
  std::size_t at_ = 0;           // guarded by the loop's lock
  bool draining_ = false;        // guarded by the loop's lock
  std::atomic<bool> finished_{true};
  std::atomic<float> volume_{1};
  std::atomic<bool> loops_{false};
};

class PulseClips final : public Clips {
 public:
  explicit PulseClips(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::unique_ptr<Clip> clip(std::uint32_t rate, std::uint16_t channels,
                             std::shared_ptr<const std::vector<std::int16_t>> samples) override {
    // writable() takes a remainder by the channel count and play() dereferences the samples, so
    // zero and null are refused here.
    if (rate == 0 || channels == 0 || !samples) return nullptr;
    return std::make_unique<PulseClip>(connection_, pa_sample_spec{PA_SAMPLE_S16LE, rate, std::uint8_t(channels)},
                                       std::move(samples));
  }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<Clips> clips(const char* client) {
  auto connection = std::make_shared<Connection>(client);
  if (!connection->ready()) return nullptr;
  return std::make_unique<PulseClips>(std::move(connection));
}

}  // namespace sound_io
