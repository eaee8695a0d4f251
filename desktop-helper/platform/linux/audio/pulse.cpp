// The microphone and the speaker on Linux: the desktop's sound server through
// libpulse (PipeWire's Pulse server answers the same way). Each device has a
// threaded main loop of its own; its callbacks are the audio thread.

#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop-helper/fixture_sound.h"
#include "desktop-helper/frame_queue.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/linux/audio/connection.h"
#include "desktop-helper/platform/linux/pulse_lib.h"
#include "desktop-helper/platform/sound_io.h"

namespace sound_io {
namespace {

// Captures the microphone and plays speech through libpulse, each over a connection of its own.
// microphone() settles on a source and its rate before building a PulseInput, which cuts the
// recorded stream into fixed-size buffers for its tap; player() returns a PulsePlayer that
// connects only in start() and then fills write requests from its frame queue. Both wait on the
// loop for their stream to become ready, and report a later loss through on_lost.
// connect_to_server() returns an object even when it fails, so callers must check ready().
std::unique_ptr<Connection> connect_to_server() {
  auto connection = std::make_unique<Connection>("voro-ai");
  if (!connection->ready()) helper::out::debug([] { return std::string("sem servidor de som"); });
  return connection;
}

// Lives on the caller's stack while the query callbacks fill it. That holds because await() does
// not return while the operation is still running.
struct SourceLookup {
  pa_threaded_mainloop* loop = nullptr;
  std::string name;
  double rate = 0;
  std::string echo;  // an echo-cancelling source, when listing
};

bool echo_cancelling(const pa_source_info* info) {
  auto has = [](const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; };
  // A sink's monitor carries what is being played, not the microphone, so it is refused even if
  // its name contains "echo-cancel".
  if (info->monitor_of_sink != PA_INVALID_INDEX) return false;
  return has(info->driver, "echo-cancel") || has(info->name, "echo-cancel") || has(info->name, "echo_cancel");
}

void found_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* lookup = static_cast<SourceLookup*>(data);
  // libpulse calls once per result and then once more with eol set; a failed lookup brings only
  // the latter, leaving rate at 0 and name empty for microphone() to detect.
  if (eol == 0 && info != nullptr) {
    lookup->name = info->name != nullptr ? info->name : "";
    lookup->rate = info->sample_spec.rate;
  }
  pa_threaded_mainloop_signal(lookup->loop, 0);
}

void listed_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* lookup = static_cast<SourceLookup*>(data);
  // The first match wins; later sources leave it unchanged.
  if (eol == 0 && info != nullptr && lookup->echo.empty() && echo_cancelling(info) && info->name != nullptr) {
    lookup->echo = info->name;
  }
  pa_threaded_mainloop_signal(lookup->loop, 0);
}

// Records one mono float stream from a named source. The loop's thread collects fragments in
// pending_ and passes them on in blocks of kTapFrames, so the tap runs on that thread with the
// loop locked.
class PulseInput : public Input {
 public:
  PulseInput(std::unique_ptr<Connection> connection, std::string source, double rate)
      : connection_(std::move(connection)), source_(std::move(source)), rate_(rate) {}
  ~PulseInput() override { stop(); }

  double rate() const override { return rate_; }

  bool start(Tap tap, std::string* error) override {
    pa_threaded_mainloop* loop = connection_->loop();
    pa_threaded_mainloop_lock(loop);
    tap_ = std::move(tap);
    // Uses the source's own rate, found by microphone(), and asks the server for a single channel.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(rate_), 1};
    stream_ = pa_stream_new(connection_->context(), "microfone", &spec, nullptr);
    bool ok = stream_ != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream_, &PulseInput::input_state_changed, this);
      pa_stream_set_read_callback(stream_, &PulseInput::readable, this);
      pa_buffer_attr attr{};
      attr.maxlength = std::uint32_t(-1);
      // Asks for fragments of one tap block each; deliver() still copes with any other size.
      attr.fragsize = std::uint32_t(kTapFrames * sizeof(float));
      // Not moved to another source when this one goes: the caller hears of
      // it and decides.
      ok = pa_stream_connect_record(stream_, source_.c_str(), &attr,
                                    pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) >= 0;
      // The wait releases the loop's lock so the state callback can run and signal. The state is
      // read again after each wake, as a signal may come from something else.
      while (ok) {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) ok = false;
        else pa_threaded_mainloop_wait(loop);
      }
    }
    // The error is read before stop() disconnects the stream, while it still describes this
    // failure.
    if (!ok && error) *error = pa_strerror(pa_context_errno(connection_->context()));
    // Set only once the stream is ready, so a failure during start() comes back as false and does
    // not also call lost_.
    running_ = ok;
    pa_threaded_mainloop_unlock(loop);
    if (!ok) stop();
    return ok;
  }

  void on_lost(std::function<void()> lost) override {
    pa_threaded_mainloop_lock(connection_->loop());
    lost_ = std::move(lost);
    pa_threaded_mainloop_unlock(connection_->loop());
  }

  void stop() override {
    pa_threaded_mainloop* loop = connection_->loop();
    pa_threaded_mainloop_lock(loop);
    running_ = false;
    if (stream_ != nullptr) {
      // Clearing the callbacks first keeps a deliberate disconnect from being reported as a loss.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    tap_ = nullptr;
    pa_threaded_mainloop_unlock(loop);
  }

 private:
  static void input_state_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInput*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!self->running_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    // Cleared before the call so that one start reports at most one loss. lost_ runs on the loop's
    // thread with the lock held, so it must not call stop() directly; it should hand that work to
    // another thread.
    self->running_ = false;
    if (self->lost_) self->lost_();
  }

  // With the loop's lock held, on its thread.
  static void readable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInput*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // A size of 0 means that nothing was peeked, so there is nothing to drop.
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // Null data with a size above 0 is a hole in the recording. It adds no samples but must
      // still be dropped, or the next peek would return it again.
      if (bytes != nullptr) {
        const auto* samples = static_cast<const float*>(bytes);
        self->pending_.insert(self->pending_.end(), samples, samples + size / sizeof(float));
      }
      pa_stream_drop(stream);
    }
    self->deliver();
  }

  // Sends whole blocks and keeps the remainder for the next read. If kTapFrames were 4, 10 pending
  // samples would give two buffers and leave 2. The erase happens once at the end, so the
  // remainder is moved only once.
  void deliver() {
    std::size_t at = 0;
    audio::Buffer buffer;
    buffer.rate = rate_;
    buffer.channels.resize(1);
    while (pending_.size() - at >= kTapFrames) {
      buffer.channels[0].assign(pending_.begin() + std::ptrdiff_t(at), pending_.begin() + std::ptrdiff_t(at + kTapFrames));
      if (tap_) tap_(buffer);
      at += kTapFrames;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
  }

  std::unique_ptr<Connection> connection_;
  std::string source_;
  double rate_;
  pa_stream* stream_ = nullptr;  // guarded by the loop's lock
  Tap tap_;                      // guarded by the loop's lock
  std::function<void()> lost_;   // guarded by the loop's lock
  bool running_ = false;         // guarded by the loop's lock
  std::vector<float> pending_;   // the loop's thread only
};

// Plays queued mono float samples. A stopped player can be started again: stop() discards the
// connection but keeps the loss handler and the tap, and start() builds a new connection.
class PulsePlayer : public Player {
 public:
  PulsePlayer() : queue_(audio::pcm::kRate) {}
  ~PulsePlayer() override { stop(); }

  bool start(std::string* error) override {
    connection_ = connect_to_server();
    if (!connection_->ready()) {
      if (error) *error = "sem servidor de som";
      return false;
    }
    pa_threaded_mainloop* loop = connection_->loop();
    pa_threaded_mainloop_lock(loop);
    // The sink PULSE_SINK names may be the one that just went away: the
    // server's default takes its place.
    bool ok = connect(nullptr);
    const char* named = std::getenv("PULSE_SINK");
    // The second attempt is made only when PULSE_SINK names a sink; otherwise the first has
    // already tried the default.
    if (!ok && named != nullptr && *named != '\0') ok = connect("@DEFAULT_SINK@");
    if (!ok && error) *error = "nenhuma saída de som disponível";
    if (ok) queue_.start(Clock::now());
    running_ = ok;
    pa_threaded_mainloop_unlock(loop);
    if (!ok) stop();
    return ok;
  }

  void on_lost(std::function<void()> lost) override {
    // With no connection there is no loop thread to race with, so the handler can be stored
    // without a lock. This lets it be set before start().
    if (!connection_) {
      lost_ = std::move(lost);
      return;
    }
    pa_threaded_mainloop_lock(connection_->loop());
    lost_ = std::move(lost);
    pa_threaded_mainloop_unlock(connection_->loop());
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
    if (!connection_) return;
    pa_threaded_mainloop* loop = connection_->loop();
    // The loop is null if the connection could not create one; there is then nothing to lock or
    // drop.
    if (loop != nullptr) {
      pa_threaded_mainloop_lock(loop);
      running_ = false;
      drop_stream();
      pa_threaded_mainloop_unlock(loop);
    }
    // Reset only after unlocking: the Connection destructor takes the lock itself and then stops
    // the loop's thread, which must not be done with the lock held.
    connection_.reset();
  }

 private:
  // With the loop locked: a playback stream on `sink` (none: the client's
  // default), ready; false when the server has no such sink.
  bool connect(const char* sink) {
    // Removes the stream left by a failed first attempt before the second one replaces the
    // pointer.
    drop_stream();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(audio::pcm::kRate), 1};
    stream_ = pa_stream_new(connection_->context(), "voz", &spec, nullptr);
    if (stream_ == nullptr) return false;
    pa_stream_set_state_callback(stream_, &PulsePlayer::state_changed, this);
    pa_stream_set_write_callback(stream_, &PulsePlayer::writable, this);
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    // Keeps about 40 ms queued, so that new speech and flushes are heard soon. At 48000 Hz, for
    // example, that would be 1920 samples or 7680 bytes.
    attr.tlength = std::uint32_t(pa_usec_to_bytes(40000, &spec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    if (pa_stream_connect_playback(stream_, sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) return false;
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  void drop_stream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // A stream the server moves to another sink stays good; one it ends
  // (its sink went and no other was there to take it) is lost.
  static void state_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulsePlayer*>(data);
    // Signals before the running_ check, because connect() waits for these changes while running_
    // is still false.
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!self->running_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    self->running_ = false;
    if (self->lost_) self->lost_();
  }

  static void writable(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<PulsePlayer*>(data);
    // The vector starts zeroed, so any sample that pull() leaves untouched goes out as silence.
    std::vector<float> block(bytes / sizeof(float));
    if (block.empty()) return;
    self->queue_.pull(block.data(), block.size(), Clock::now());
    pa_stream_write(stream, block.data(), block.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    // The tap is copied under mu_ and called after its release, so a slow tap does not hold up
    // set_tap(), and a tap may replace itself. It receives the same samples that were just
    // written.
    std::function<void(const float*, std::size_t)> tap;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      tap = self->tap_;
    }
    if (tap) tap(block.data(), block.size());
  }

  std::unique_ptr<Connection> connection_;
  frame_queue::FrameQueue queue_;
  pa_stream* stream_ = nullptr;   // guarded by the loop's lock
  std::function<void()> lost_;    // guarded by the loop's lock
  bool running_ = false;          // guarded by the loop's lock
  std::mutex mu_;
  std::function<void(const float*, std::size_t)> tap_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<Input> microphone(bool voice_processing, std::string* echo_error) {
  // The fixture's microphone stands in for whatever the server would give.
  if (std::optional<std::unique_ptr<Input>> fixture = fixture_sound::microphone()) {
    // Once a fixture is present it decides the outcome: a rate of 0 means no microphone, with no
    // fallback to the server.
    return (*fixture)->rate() > 0 ? std::move(*fixture) : nullptr;
  }
  auto connection = connect_to_server();
  if (!connection->ready()) return nullptr;
  pa_threaded_mainloop* loop = connection->loop();
  pa_threaded_mainloop_lock(loop);
  SourceLookup lookup;
  lookup.loop = loop;
  std::string wanted = "@DEFAULT_SOURCE@";
  if (const char* named = std::getenv("PULSE_SOURCE"); named != nullptr && *named != '\0') wanted = named;
  // An echo-cancelling source takes priority even over PULSE_SOURCE. Finding none is not fatal:
  // echo_error is filled and the source chosen above is still used.
  if (voice_processing) {
    connection->await(pa_context_get_source_info_list(connection->context(), &listed_source, &lookup));
    if (!lookup.echo.empty()) {
      wanted = lookup.echo;
    } else if (echo_error) {
      *echo_error = "o servidor de som não tem fonte com cancelamento de eco";
    }
  }
  // Resolves an alias such as @DEFAULT_SOURCE@ to the real source name and rate, so the input is
  // opened on that particular device.
  connection->await(pa_context_get_source_info_by_name(connection->context(), wanted.c_str(), &found_source, &lookup));
  // Unlocked before the connection is handed over or, on the null return, destroyed, since its
  // destructor locks and stops the loop.
  pa_threaded_mainloop_unlock(loop);
  if (lookup.rate <= 0 || lookup.name.empty()) return nullptr;
  return std::make_unique<PulseInput>(std::move(connection), lookup.name, lookup.rate);
}

// Makes no connection yet, so a non-null player does not mean that a server is there; start()
// reports that.
std::unique_ptr<Player> player() {
  if (std::optional<std::unique_ptr<Player>> fixture = fixture_sound::player()) return std::move(*fixture);
  return std::make_unique<PulsePlayer>();
}

}  // namespace sound_io
