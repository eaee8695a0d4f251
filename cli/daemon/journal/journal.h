// cli/daemon/journal/journal.h: the output journal of a session, the file
// "output.journal" in the session's folder (0600). The session's output, as
// the feed masked it for stored secrets (the same bytes the screen, the
// clients and the recording get), is written here one record per fed chunk;
// the kernel keeps a written byte through a killed daemon, so the screen
// (screen.bin) and the recording (session.cast) can be brought up to date
// from it at the next start. Neither of those files changes shape: what
// each covers is written down here, as marks. No secret value is ever
// written here: a stored value a chunk holds is already bullets.
//
// Positions. The session's masked output is one stream of bytes; a position
// counts the bytes of it before that point since the journal began (it goes
// on across program runs and daemon restarts and never goes back). The feed
// appends at the end position and counts what it fed (SessionCore::
// journal_fed). The output as read, before masking, has positions of its
// own, the raw positions, which only the landing (below) and the data
// records' raw ends use.
//
// Layout: records, one after another. Each has a 32-byte head, all integers
// little-endian:
//   0  u32 "VJR1"   4 u8 kind  5..7 zero   8 u32 payload length
//   12 u32 check: FNV-1a (32-bit) of bytes 0..11 and 16..31, and of the
//      payload too for the marks, and of its first 16 bytes for masked data
//      (the output itself is not checked: it is written by the megabyte)
//   16 u64 position  24 u64 wall-clock milliseconds
// and its payload:
//   kind 5 masked data: u64 the raw position after the output it holds,
//      u64 the content_hash of the holder's tail.bin it ends with (0: none,
//      so a tail is never taken twice), then the masked output from the
//      position on; it counts only whole (one cut short by a dying write is
//      still in the landing);
//   kind 2 screen mark: u64 content_hash and u64 size of the bytes written
//      as screen.bin, which show the screen as fed up to the position;
//   kind 3 cast mark: u64 size of session.cast, f64 the recording's time at
//      the wall time of the head; the cast's first `size` bytes hold the
//      output before the position, no more and no less;
//   kind 1 data and kind 4 holder tail: output as read, unmasked, at raw
//      positions, written by older daemons; such a journal is read once, to
//      catch up, and started over masked.
// A reader stops at the first head that does not check, and at a record
// cut short.
//
// Who writes and when:
//   - the feed appends a masked data record for every chunk it fed (append);
//   - the recorder's writer appends a cast mark each time it wrote out its
//     whole 64 KiB buffer, on a flush or when the buffer filled (mark_cast);
//   - Session::save_screen appends a screen mark, replaces screen.bin, then
//     trims (mark_screen, trim); a save is due every 20 s and whenever 4 MiB
//     came in since the last one (save_due; the feeder then saves without
//     waiting for the recording, whose marks keep up by themselves), which
//     keeps the file to about 4 MiB plus what the recording's writer holds;
//   - the re-adoption reads it back (read), takes in what the landing and
//     the holder kept (find_lost, keep_lost), brings the cast up to date
//     (recover_cast), and starts it anew (create).
//
// The landing, "output.landing" (0600) beside it: a shared mapping of a
// file that the reader reads the terminal into, so a read is on file before
// read(2) returns, and that holds each read, as read, until the feed has
// masked it and kept it here. Layout: "VJL2", u32 the ring's size R, u64
// the base, u64 the released raw position, u64 zero, then R bytes, a ring:
// the byte at raw position p lies at (p - base) mod R. The bytes from the
// released position on, up to the first run of zeros that reaches the
// released position again, are the output read but not yet kept (a read's
// trailing NUL bytes, which a terminal ignores, are not told from the
// zeros); everything else is zero. The reader moves the base to its next
// position whenever nothing is held, so a session that is kept up with
// uses the front of the ring only; and once the terminal went quiet with
// everything fed, the pages past the first leave the daemon's memory (the
// file keeps their zeros, so nothing on file changes). Older daemons wrote "VJL1", u32
// zero, u64 the raw position of its first byte, then the bytes of one read.
//
// Crash points, and what keeps each safe:
//   - killed between a read(2) from the terminal and its feed: the reader
//     reads into the landing, which the kernel fills before read(2)
//     returns, so the bytes are on file; the next start masks and takes in
//     what of them the journal lacks (find_lost, keep_lost). So are the
//     bytes the masker holds back (what may begin a secret): the landing
//     releases only what the feed kept.
//   - killed between a masked data record and the landing's release: the
//     record's raw end tells how far the journal got; only what lies after
//     it is taken from the landing.
//   - killed between a recorder flush and its cast mark: the cast is longer
//     than the last mark says; recovery cuts it back to the mark's size before
//     appending from the mark's position, so no byte goes in twice.
//   - bytes the recorder holds back (an unfinished UTF-8 sequence) are not
//     covered: a cast mark's position stops before them, and recovery hands
//     them to the next live recorder as its first bytes.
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
//     The landing is removed once its bytes are in the journal, before the
//     journal is written anew.
//   - the holder's tail.bin: the holder reads only what no daemon read, so its
//     bytes follow the journal's and the landing's; they are masked with the
//     landing's and kept in one record that names the tail before tail.bin
//     is removed, and a tail already taken (same hash) is not taken again.
// A journal without a screen mark belongs to a screen.bin that covers
// everything before its first byte.
#pragma once

#include <atomic>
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
// The most one read is given of the landing.
inline constexpr std::size_t kLandingSize = 64 * 1024;
// The landing's ring: more than the reader's queue, the batch being fed and
// a read together hold, so that a flood never finds it full.
inline constexpr std::size_t kRingSize = 2u << 20;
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
  // The raw position after the output that the masked data holds; for a
  // new journal, where its landing's positions begin.
  std::uint64_t raw_end = 0;
  // The chunks hold output as read, at raw positions (an older daemon's
  // journal): it must be masked before it is used.
  bool raw = false;

  // The output from `pos` on, the first chunk cut to start there.
  std::vector<Chunk> from(std::uint64_t pos) const;
  std::string bytes_from(std::uint64_t pos) const;
  // Adds `bytes` at the end, in memory only.
  void add(std::uint64_t wall, std::string_view bytes);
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

// Output that reached no journal record: what the landing of a killed
// daemon holds past what `contents` kept, then `tail` (the holder's
// tail.bin) unless contents took it already. As read: not masked.
struct Lost {
  std::string bytes;
  std::uint64_t raw_end = 0;    // the raw position after the landing's part
  std::uint64_t tail_hash = 0;  // the tail it ends with; 0: none
  bool empty() const { return bytes.empty() && tail_hash == 0; }
};
// Never fails: a landing that cannot be read, or is damaged, gives nothing.
// An older daemon's landing that starts past the journal's end (a journal
// write failed) is left out too: its place in the output is not known.
Lost find_lost(const std::filesystem::path& folder, const Contents& contents, const std::optional<std::string>& tail);

// Appends `masked` (lost.bytes masked) to the journal file of `folder` as one
// masked data record at contents.end, and adds it to `contents`. A damaged
// end of the file is cut off first. Requires: !contents.raw.
Status keep_lost(const std::filesystem::path& folder, Contents& contents, const Lost& lost,
                 std::string_view masked);

// Removes the landing of `folder`, whose output is kept by now.
void drop_landing(const std::filesystem::path& folder);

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
// The landing's two calls are the reader's and take no lock at all.
class Journal {
 public:
  // Writes the journal of `folder` anew (through output.journal.tmp and a
  // rename) with the marks and the chunks of `start` (masked) from
  // `keep_from` on, and opens it; positions go on from start.end, raw
  // positions from start.raw_end. With `landing`, a new landing is made
  // first (an old one is emptied); without, the journal has none.
  static Result<std::shared_ptr<Journal>> create(const std::filesystem::path& folder, const Contents& start,
                                                 std::uint64_t keep_from, bool landing = true);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // The reader's side of the landing, from one reader thread at a time:
  // the buffer the next read goes into, at most kLandingSize bytes (empty
  // when there is no landing or it is full: the reader reads into its own
  // buffer, and the landing is left alone until the feed caught up), and
  // each read, as read(2) gave it, in order.
  std::span<char> landing();
  void took(std::string_view read);
  // The terminal went quiet: with everything fed, the ring's pages past the
  // first leave memory (a later read maps them again).
  void idle();

  // The feed's output: `masked` is the masked form of the next `taken` bytes
  // as read (the masker may hold bytes back, and give them later). Written
  // as a masked data record; the landing then lets go of those bytes. A
  // failed write is cut back off the file; positions move on anyway (the
  // output is then only in memory).
  void append(std::string_view masked, std::uint64_t taken);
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
  Journal(std::filesystem::path folder, UniqueFd fd, std::uint64_t size, std::uint64_t end, std::uint64_t raw);
  bool write_record(int fd, std::string_view head, std::string_view payload);
  // Zeroes the landing's bytes before raw position `to` and moves its
  // released position there. The feed's, under mu_.
  void release(std::uint64_t to);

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

  // The landing: its mapping (none without one), then raw positions. The
  // ring holds [released_, head_); the reader moves head_ and base_ (the
  // latter only while the ring is empty), the feed moves released_ (under
  // mu_). Off the ring (`off_ring_`, the reader's), reads went to the
  // reader's own buffer: the ring takes reads again once released_ reaches
  // read_, the reader's count of every byte read.
  char* landing_ = nullptr;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> base_{0};
  std::atomic<std::uint64_t> released_{0};
  std::uint64_t read_ = 0;
  bool off_ring_ = false;
  // How far into the ring reads went since its pages last went (the reader's).
  std::size_t touched_ = 0;
};

// What a recorder reports after a flush (record::Recorder::track), written
// to `journal` as a cast mark.
std::function<void(std::uint64_t pos, std::uint64_t size, double time)> cast_marker(std::shared_ptr<Journal> journal);

}  // namespace journal
