// cli/daemon/recording/recording.h: every agent session is recorded as it runs, in the
// asciicast version 2 file session.cast of the session's folder: one header
// line, then one JSON array [time, kind, data] per event ("o" output, "r"
// resize as "<cols>x<rows>", "m" marker). When the agent is started again in
// the same folder, the new events are appended after a "resume" marker with
// times that continue after the last one, so one file holds the session's
// whole life; the header is never written twice.
//
// Output is masked for stored secrets before it is written, through a
// StreamMasker that carries its state from chunk to chunk. Output stops once
// the file has grown past 256 MiB; resize and marker events still go in.
//
// A Recorder's methods are called by one thread at a time: its owner (the
// session's terminal state) uses it under that state's lock. Its writer
// thread takes only the recorder's own lock. Nothing is synced to disk; the
// owner flushes about once a second. What the 64 KiB buffer holds is also in
// the session's output journal (journal/journal.h): after each flush the
// recorder tells how much output its file holds, so that a crash loses none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/result.h"
#include "core/vault/terminal_mask.h"

namespace record {

// What a stream masker carries from one chunk to the next: the end of the
// last chunk that could still be the start of a secret.
using MaskState = vault::StreamMask;

// Replaces stored secret values in a stream of output chunks. A secret split
// over two chunks is still masked: the masker may hold back the end of a
// chunk and emit it with a later one.
class StreamMasker {
 public:
  virtual ~StreamMasker() = default;
  virtual std::string mask(MaskState& state, std::string_view chunk) const = 0;
  // What the state holds back, masked for good, for a stream that ends or
  // goes quiet; the state is left empty. Without secrets: the bytes as held.
  virtual std::string release(MaskState& state) const { return std::exchange(state.tail, {}); }
  // True when mask() returns every chunk unchanged and keeps nothing back,
  // so a caller may skip the call and its copy.
  virtual bool passes_through() const { return false; }
};

// For when no secret is stored: passes every chunk through unchanged.
class NoMasking : public StreamMasker {
 public:
  std::string mask(MaskState& state, std::string_view chunk) const override;
  bool passes_through() const override { return true; }
};

inline constexpr std::uint64_t kOutputLimit = 256ull * 1024 * 1024;
inline constexpr const char* kFileName = "session.cast";

// Makes <folder>/session.cast fit to append to, as Recorder::open does (a
// file without a recording's header set aside, a last line cut short cut
// off, each said once in the log): whether a recording is there to go on with.
bool mend(const std::filesystem::path& folder);

class Recorder {
 public:
  // Opens <folder>/session.cast (creating the folder), new or resumed, at the
  // terminal size. Fails when the folder or file cannot be made or the header
  // of a new file cannot be written; the caller then records nothing.
  static Result<std::unique_ptr<Recorder>> open(const std::filesystem::path& folder, std::uint16_t cols,
                                                std::uint16_t rows);
  // Writes out everything given so far, then closes the file.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends one event at the current time. Write errors are ignored; later
  // events are tried again.
  void event(char kind, std::string_view data);
  // Appends a chunk of terminal output as an "o" event, masked, with a UTF-8
  // sequence cut at the chunk's end held back for the next chunk. `end` is
  // the output position after the chunk (see track).
  void output(const StreamMasker& masker, std::string_view bytes, std::uint64_t end = 0);
  // The same for a chunk that the caller masked already, starting, as this
  // recorder's masker would, from an empty state (nothing held here):
  // `after` is the masker's state after it, which this recorder takes on.
  // Spares masking the same bytes twice.
  void output_masked(std::string masked, std::uint64_t end, const MaskState& after);
  // Writes what the masker held back from output(), masked for good: the
  // stream ended or went quiet. `end` as for output().
  void end_output(const StreamMasker& masker, std::uint64_t end = 0);
  // True while the masker holds back bytes of output() (see end_output).
  bool holding() const { return !mask_state_.tail.empty(); }
  // Whether the masker's state for output() is `state`: the same bytes then
  // mask to the same output, which output_masked() may hand over.
  bool masks_as(const MaskState& state) const {
    return mask_state_.tail == state.tail && mask_state_.hold_short == state.hold_short;
  }
  // An "r" event for the new size, written out soon without waiting for it:
  // the journal keeps only output, so a size change kept in the buffer would
  // be lost with a killed daemon.
  void resized(std::uint16_t cols, std::uint16_t rows);
  // Returns once everything given so far is written out; errors are ignored.
  void flush();

  // Hears, each time the buffer was written out whole (a flush, or a full
  // buffer) and something changed: the output position up to which the file's "o" events hold
  // the output (bytes held back, an unfinished character or what may start
  // a secret, lie after it), the file's size and the recording's time.
  using Covered = std::function<void(std::uint64_t pos, std::uint64_t size, double time)>;
  // Counts output positions from `start` (the position of the next output
  // byte; each output() then gives its end) and reports to `covered`. Called
  // once, before any output.
  void track(std::uint64_t start, Covered covered);

  // The file's size at opening plus every event line written since.
  std::uint64_t written() const { return written_; }

 private:
  // Events are stamped and masked by the caller, then formatted and written
  // in order by a writer thread of the recorder's own, so that recording
  // takes little of the time of the thread that feeds the screen. The
  // writer runs while there is something to write, and a moment longer: an
  // idle recording holds no thread. Without it (none could be started) the
  // caller does it all.
  struct Job {
    enum class Kind : std::uint8_t { Output, Event, Flush, Track };
    Kind kind = Kind::Flush;
    char event = 0;
    double time = 0;
    std::string data;
    std::uint64_t end = 0;   // Output, Track: the output position after it
    std::uint64_t held = 0;  // Output: bytes of it the masker kept back
  };

  Recorder(int fd, double offset, std::uint64_t written);
  double now() const;
  // Whether a writer runs (one is started when none does). Requires: mu_.
  bool writer_runs();
  void give(Job job);
  // Asks the writer to write its buffer out; `wait`: until it has.
  void write_out_buffer(bool wait);
  void run();
  void perform(const Job& job);
  void write_event(double time, char kind, std::string_view data);
  void write_output(double time, std::string_view bytes);
  void write_line(std::string_view line);
  void write_buffer();
  void report_covered();

  const int fd_;
  const double offset_;  // seconds added to every event time
  const std::chrono::steady_clock::time_point started_;
  MaskState mask_state_;                // the caller's
  std::atomic<bool> tracking_{false};   // set by track()
  std::atomic<std::uint64_t> written_;  // counted by the writer

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;                // guarded by mu_
  std::size_t queued_ = 0;              // bytes of jobs_' data, guarded by mu_
  std::uint64_t flushes_asked_ = 0;     // guarded by mu_
  std::uint64_t flushes_done_ = 0;      // guarded by mu_
  bool closing_ = false;                // guarded by mu_
  bool running_ = false;                // guarded by mu_: the writer runs
  // Something was given since the last flush was asked for; guarded by mu_.
  bool unflushed_ = false;

  // The writer's own.
  std::string buffer_;   // not yet written, at most 64 KiB
  std::string pending_;  // an unfinished UTF-8 sequence from the last chunk
  std::string line_;     // the output event being built, reused
  Covered covered_hook_;               // set by track() before its job
  std::uint64_t covered_ = 0;          // the output position the file's events reach
  std::uint64_t reported_pos_ = ~0ull;
  std::uint64_t reported_size_ = ~0ull;
  std::thread writer_;  // the last writer started, guarded by mu_
};

// The time of an event line: rounded to milliseconds, shortest form, with
// ".0" for whole numbers ("12.043", "3.0"); "null" when not finite.
std::string format_time(double seconds);
// The length of the end of `bytes` that is an unfinished but completable
// UTF-8 sequence; 0 when there is none or when an invalid sequence comes
// before it.
std::size_t unfinished_utf8(std::string_view bytes);
// Appends `bytes` to `out` as the inside of a JSON string (no quotes), each
// invalid UTF-8 sequence replaced by U+FFFD as text::lossy_utf8 does, in one
// pass. With `hold_cut`, an unfinished sequence at the end is left out when
// nothing before it was invalid (as unfinished_utf8 finds it), and its length
// is returned; otherwise it is replaced too and 0 is returned.
std::size_t append_json_text(std::string& out, std::string_view bytes, bool hold_cut);

}  // namespace record
