// cli/daemon/journal/journal.h: the output journal of a session, the file
// "output.journal" in the session's folder (0600). Every byte the daemon reads
// from a session's terminal is written here, with one write(2) per read, before
// anything else sees it; the kernel keeps a written byte through a killed
// daemon, so the screen (screen.bin) and the recording (session.cast) can be
// brought up to date from it at the next start. Neither of those files changes
// shape: what each covers is written down here, as marks.
//
// Positions. The session's output is one stream of bytes; a position counts
// the bytes read before it since the journal began (it goes on across program
// runs and daemon restarts and never goes back). The reader appends at the end
// position; the session counts what it fed (SessionCore::journal_fed).
//
// Layout: records, one after another. Each has a 32-byte head, all integers
// little-endian:
//   0  u32 "VJR1"   4 u8 kind  5..7 zero   8 u32 payload length
//   12 u32 check: FNV-1a (32-bit) of bytes 0..11 and 16..31, and of the
//      payload too for the marks (a data payload is not checked: a record cut
//      short by a dying write is still good as far as it goes)
//   16 u64 position  24 u64 wall-clock milliseconds
// and its payload:
//   kind 1 data: raw output bytes from the position on, as read;
//   kind 2 screen mark: u64 content_hash and u64 size of the bytes written
//      as screen.bin, which show the screen as fed up to the position;
//   kind 3 cast mark: u64 size of session.cast, f64 the recording's time at
//      the wall time of the head; the cast's first `size` bytes hold the
//      output before the position, no more and no less;
//   kind 4 holder tail: like data, for bytes taken from the holder's tail.bin
//      (its payload starts with the u64 content_hash of tail.bin, so a tail
//      is never taken twice).
// A reader stops at the first head that does not check; a data record cut
// short counts as far as it goes.
//
// Who writes and when:
//   - the reader thread appends a data record for every read (append);
//   - the recorder's writer appends a cast mark each time it wrote out its
//     whole 64 KiB buffer, on a flush or when the buffer filled (mark_cast);
//   - Session::save_screen appends a screen mark, replaces screen.bin, then
//     trims (mark_screen, trim); a save is due every 20 s and whenever 4 MiB
//     came in since the last one (save_due; the feeder then saves without
//     waiting for the recording, whose marks keep up by themselves), which
//     keeps the file to about 4 MiB plus what the recording's writer and the
//     reader's queue hold;
//   - the re-adoption reads it back (read), brings the cast up to date
//     (recover_cast), and starts it anew (create).
//
// The landing, "output.landing" (0600) beside it: a shared mapping of a
// file that the reader reads the terminal into, so a read is on file before
// read(2) returns. Layout: "VJL1", u32 zero, u64 the position of its first
// byte, then kLandingSize bytes, zero past what was read since the position
// was set (a read's trailing NUL bytes, which a terminal ignores, are not
// told from the zeros).
//
// Crash points, and what keeps each safe:
//   - killed between a read(2) from the terminal and its journal write: the
//     reader reads into the landing, which the kernel fills before read(2)
//     returns, so the bytes are on file; the next start takes in
//     what of them the journal lacks (take_landing).
//   - killed between a read and the feed: the bytes are in a data record and
//     after every mark (marks cover only what was fed), so they are replayed.
//   - killed between a recorder flush and its cast mark: the cast is longer
//     than the last mark says; recovery cuts it back to the mark's size before
//     appending from the mark's position, so no byte goes in twice.
//   - bytes the recorder holds back (an unfinished UTF-8 sequence, the
//     masker's tail that may start a secret) are not covered: a cast mark's
//     position stops before them, and recovery hands them to the next live
//     recorder as its first bytes.
//   - killed between a screen mark and the rename of screen.bin, or between
//     the rename and the trim: recovery uses the last mark whose hash and size
//     match screen.bin as it is, and the journal still holds everything after
//     every mark until the trim, which runs only after a screen.bin that
//     matches its mark was written.
//   - killed during a trim: the trimmed journal is written to
//     "output.journal.tmp" and renamed over the journal, so either the old or
//     the new one is there; the new one begins with the marks it keeps.
//   - killed during recovery: recovery appends to the cast and then writes the
//     new journal; done again, it cuts the cast back to the old mark first.
//   - the holder's tail.bin: the holder reads only what no daemon read, so its
//     bytes follow the journal's and the landing's; they are taken into the journal as a tail
//     record before tail.bin is removed, and a tail already taken (same hash)
//     is not taken again.
// A journal without a screen mark belongs to a screen.bin that covers
// everything before its first byte.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace record {
class StreamMasker;
}

namespace journal {

inline constexpr const char* kFileName = "output.journal";
inline constexpr const char* kLandingName = "output.landing";
inline constexpr std::size_t kLandingSize = 64 * 1024;
// A screen save (and with it a trim) is due once this much output came in.
inline constexpr std::uint64_t kSaveEvery = 4ull << 20;

struct ScreenMark {
  std::uint64_t pos = 0;
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
};

struct CastMark {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  double time = 0;         // the recording's clock, in seconds ...
  std::uint64_t wall = 0;  // ... at this wall-clock time (ms)
};

// Output bytes from a position on, with the wall time they were read at.
struct Chunk {
  std::uint64_t pos = 0;
  std::uint64_t wall = 0;
  std::string bytes;
};

// A journal read back, or what a new one starts with.
struct Contents {
  std::vector<Chunk> chunks;  // in order, none overlapping
  std::vector<ScreenMark> screens;
  std::optional<CastMark> cast;     // the last one
  std::vector<std::uint64_t> tails;  // hashes of holder tails taken in
  std::uint64_t end = 0;             // the position after the last byte
  std::uint64_t valid_size = 0;      // bytes of the file that read well

  // The output from `pos` on, the first chunk cut to start there.
  std::vector<Chunk> from(std::uint64_t pos) const;
  std::string bytes_from(std::uint64_t pos) const;
  // The position that `screen` (the bytes of screen.bin, empty when there is
  // none) shows the output up to: the last screen mark that matches it; the
  // first byte's position when there is no screen mark; none when no mark
  // matches (screen.bin was written by something else).
  std::optional<std::uint64_t> screen_position(std::string_view screen) const;
};

// A 64-bit hash of `bytes` (not for security: it tells saved screens apart).
std::uint64_t content_hash(std::string_view bytes);
ScreenMark screen_mark(std::uint64_t pos, std::string_view screen);

// The journal in `folder`; an empty one when there is none.
Contents read(const std::filesystem::path& folder);

// Appends `tail` (the holder's tail.bin) to the journal file of `folder` as a
// tail record at contents.end, unless contents already took it, and adds it
// to `contents`. A damaged end of the file is cut off first.
Status take_tail(const std::filesystem::path& folder, Contents& contents, std::string_view tail);

// Appends what the landing of `folder` holds and the journal lacks (the
// bytes from contents.end on) as a data record, and adds it to `contents`.
// A landing that starts past the journal's end (a journal write failed) is
// left out: its place in the output is not known.
Status take_landing(const std::filesystem::path& folder, Contents& contents);

// What recover_cast made.
struct CastRecovery {
  CastMark mark;      // the cast as it is now
  std::string carry;  // output after mark.pos, for the next recorder's first bytes
};

// Brings the folder's session.cast up to the journal: cuts it back to
// `mark.size` when it is longer, then appends `chunks` (the output from
// mark.pos on) as "o" events, masked, with times after the mark's. With
// `last`, everything goes in; otherwise an unfinished end stays in `carry`.
// No cast file: an error, and nothing is made.
Result<CastRecovery> recover_cast(const std::filesystem::path& folder, const CastMark& mark,
                                  const std::vector<Chunk>& chunks, const record::StreamMasker& masker, bool last);

// One session's journal, open for appending. Safe to use from any thread;
// each call holds the journal's own lock and takes no other (a trim holds
// it only while it changes the file, not while it copies what it keeps).
class Journal {
 public:
  // Writes the journal of `folder` anew (through output.journal.tmp and a
  // rename) with the marks and the chunks of `start` from `keep_from` on,
  // and opens it; positions go on from start.end.
  static Result<std::shared_ptr<Journal>> create(const std::filesystem::path& folder, const Contents& start,
                                                 std::uint64_t keep_from);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // The reader's side of the landing, from the reader thread only: the
  // buffer the next reads go into, its position set to end() (empty when
  // the landing could not be made), and, once the reads in it are appended
  // and fed on, the first `used` bytes zeroed for the next.
  std::span<char> landing();
  void landed(std::size_t used);

  // One read of the terminal. A failed write is cut back off the file; the
  // position moves on anyway (the bytes are then only in memory).
  void append(std::string_view bytes);
  std::uint64_t end() const;
  void mark_screen(const ScreenMark& mark);
  void mark_cast(const CastMark& mark);
  // Drops what both the last screen mark and the last cast mark cover (what
  // the last screen mark covers alone once the recording lags by far).
  // Requires: screen.bin matches the last screen mark.
  void trim();
  // True, once, each time kSaveEvery bytes came in since the last trim.
  bool save_due();

 private:
  Journal(std::filesystem::path folder, UniqueFd fd, std::uint64_t size, std::uint64_t end);
  bool write_record(int fd, std::string_view head, std::string_view payload);

  const std::filesystem::path folder_;
  std::mutex trim_mu_;  // one trim at a time; taken before mu_
  mutable std::mutex mu_;
  UniqueFd fd_;                // guarded by mu_
  std::uint64_t size_ = 0;     // of the file, guarded by mu_
  std::uint64_t end_ = 0;      // guarded by mu_
  std::uint64_t due_at_ = 0;   // guarded by mu_
  std::optional<ScreenMark> screen_;  // guarded by mu_
  std::optional<CastMark> cast_;      // guarded by mu_
  // Where each data record since the file began starts: (position, offset).
  std::deque<std::pair<std::uint64_t, std::uint64_t>> index_;  // guarded by mu_
  char* landing_ = nullptr;  // the mapping of output.landing, the reader's
};

// What a recorder reports after a flush (record::Recorder::track), written
// to `journal` as a cast mark.
std::function<void(std::uint64_t pos, std::uint64_t size, double time)> cast_marker(std::shared_ptr<Journal> journal);

}  // namespace journal
