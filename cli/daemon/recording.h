// cli/daemon/recording.h: every agent session is recorded as it runs, in the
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
// A Recorder takes no lock: its owner (the session's terminal state) uses it
// under that state's lock. Nothing is synced to disk; the owner flushes about
// once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace record {

// What a stream masker carries from one chunk to the next: the end of the
// last chunk that could still be the start of a secret, and its flag.
struct MaskState {
  std::string tail;
  bool flag = true;
};

// Replaces stored secret values in a stream of output chunks. A secret split
// over two chunks is still masked: the masker may hold back the end of a
// chunk and emit it with a later one.
class StreamMasker {
 public:
  virtual ~StreamMasker() = default;
  virtual std::string mask(MaskState& state, std::string_view chunk) const = 0;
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

class Recorder {
 public:
  // Opens <folder>/session.cast (creating the folder), new or resumed, at the
  // terminal size. Fails when the folder or file cannot be made or the header
  // of a new file cannot be written; the caller then records nothing.
  static Result<std::unique_ptr<Recorder>> open(const std::filesystem::path& folder, std::uint16_t cols,
                                                std::uint16_t rows);
  // Flushes what is buffered.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends one event at the current time. The write's error is returned
  // (callers ignore it; later events are tried again).
  Status event(char kind, std::string_view data);
  // Appends a chunk of terminal output as an "o" event, masked, with a UTF-8
  // sequence cut at the chunk's end held back for the next chunk.
  void output(const StreamMasker& masker, std::string_view bytes);
  // An "r" event for the new size.
  void resized(std::uint16_t cols, std::uint16_t rows);
  // Writes out the buffer; errors are ignored.
  void flush();

  // The file's size at opening plus every event line since.
  std::uint64_t written() const { return written_; }

 private:
  Recorder(int fd, double offset, std::uint64_t written);
  Status write_line(std::string_view line);
  double now() const;

  int fd_;
  double offset_;  // seconds added to every event time
  std::uint64_t written_;
  std::chrono::steady_clock::time_point started_;
  std::string buffer_;   // not yet written, at most 64 KiB
  std::string pending_;  // an unfinished UTF-8 sequence from the last chunk
  std::string line_;     // the output event being built, reused
  MaskState mask_state_;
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
