// core/versioned.h: files written so that a reader, or the next start after a
// crash, sees the whole old file or the whole new one, and long-lived state kept
// in versioned JSON files that never lose user data silently.
//
// Three writers, each through a temporary file in the target's folder named
// from the target, the process id and a per-writer counter, so concurrent
// writers never share one (the later rename wins):
//   write_atomic         owner-only temporary, no flush to disk: quick records;
//   write_atomic_synced  temporary flushed to disk before the rename: state;
//   write_atomic_mode    flushed owner-only file in an owner-only folder, which
//                        the secret store renames over the target itself.
// None leaves its temporary file behind after a failure it saw.
//
// A versioned file is a JSON object, two-space indented, whose last member is
// "version" (absent: version 0). load() migrates an older file step by step
// after copying it to <name>.v<old>.bak, and moves a file it cannot read to
// <name>.bad-<unix ms> instead of ever overwriting it. A missing file is not an
// error. Nothing here locks: callers serialise their own saves of one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace versioned {

using Json = nlohmann::ordered_json;
using std::filesystem::path;

// The same folder, the file name followed by `suffix`; a path without a final
// name (such as "/" or "..") gets `suffix` as its name.
path with_name_suffix(const path& p, std::string_view suffix);

// The whole content of `p`; none when it does not exist. Fails with "could
// not read <p>" and the cause (a folder, a named pipe, a socket, a device, a
// link to nothing, no permission, ...), at once: a named pipe is never
// waited on, a device never read. Every file the programs read goes through
// this reader (or read_bytes, read_chunks below): a file stream would throw
// on a folder from inside istreambuf_iterator, and block on a named pipe.
Result<std::optional<std::string>> read_file(const path& p);
// The bytes of `p` from `offset` on, as they are (their text is not checked);
// none when it does not exist. Fails as read_file does. Unlike a file stream
// read through istreambuf_iterator, a folder in the file's place is an error
// value, never an exception.
Result<std::optional<std::string>> read_bytes(const path& p, std::uint64_t offset = 0);
// The bytes of `p` from `offset` on, handed to `take` a chunk at a time
// (views valid during the call) until the end or until `take` says false;
// for files too long to hold whole. False when `p` does not exist. Fails as
// read_file does.
Result<bool> read_chunks(const path& p, std::uint64_t offset, const std::function<bool(std::string_view)>& take);
// Whether read_lines hands on a last line that has no line feed (one a
// writer may still be in the middle of).
enum class LastLine { Left, Taken };
// The lines of `p` from `offset` on, each without its line feed, handed to
// `take` with the offset just past it, until the end or until `take` says
// false. Gives the offset past the last line handed (where the next read
// goes on); none when `p` does not exist. Fails as read_file does.
Result<std::optional<std::uint64_t>> read_lines(const path& p, std::uint64_t offset, LastLine last,
                                                const std::function<bool(std::string_view, std::uint64_t)>& take);
// Moves the damaged file (or folder) `p` out of the way under the name
// set_aside(p) gives, copying it when it cannot be moved, and gives the line
// for the daemon's log: "<p> is damaged (<reason>); set aside as <name>".
std::string put_aside(const path& p, std::string_view reason);
// The code() of a read that found something other than a regular file at
// the path (a folder, a named pipe, a socket, a device, a link to nothing).
inline constexpr int kNotAFile = 1001;
// read_bytes, with every failure read as no file. What stood in the file's
// place (kNotAFile) is told to the on_unreadable note, each line once while
// it is among the last 64 told.
std::optional<std::string> read_bytes_or_none(const path& p, std::uint64_t offset = 0);
// Where read_bytes_or_none tells of a path it found no file at: the daemon
// logs it. Set once at start; none by default.
void on_unreadable(std::function<void(const std::string&)> note);
// Copies `p` to the name set_aside(p) gives, leaving `p` as it is: that
// name, or none when the copy failed.
std::optional<path> keep_copy(const path& p);
// Whether something other than a regular file (a folder, a link, a device)
// stands at `p`.
bool not_a_file(const path& p);
// read_bytes for a file the daemon reads at start: a folder (or anything but
// a regular file) in its place is put aside and `note` says so; none then, as
// for a missing or unreadable file.
std::optional<std::string> read_bytes_or_aside(const path& p, std::optional<std::string>& note);
// read_bytes_or_aside, then `decode` (text -> Result<T>): a file it refuses
// is put aside as well, its error the reason. None for a missing, unreadable
// or set-aside file; `note` says when one was set aside, so that a caller
// never writes a partial list over what the user had.
template <class T, class Decode>
std::optional<T> decode_or_aside(const path& p, Decode&& decode, std::optional<std::string>& note) {
  std::optional<std::string> text = read_bytes_or_aside(p, note);
  if (!text) return std::nullopt;
  Result<T> value = decode(*text);
  if (!value) {
    note = put_aside(p, value.error().text());
    return std::nullopt;
  }
  return std::move(*value);
}

// A file of one JSON value a line, appended to line by line, as read back.
struct Lines {
  std::vector<Json> values;          // the lines that read, in file order
  std::optional<std::string> note;   // the line for the log when it was damaged
};
// Reads the lines of `p` that parse and that `sound` accepts. A damaged file
// is mended so that the next read finds it sound and appends go on after a
// whole line, and says so once in `note`: a folder in its place, or a file of
// which no line reads, is put aside; one with lines that do not read (or a
// last line cut short) is copied aside and rewritten with the lines that
// read; an empty one (which no writer leaves) is removed.
Lines load_lines(const path& p, const std::function<bool(const Json&)>& sound);

// Replaces `target` with `contents` (text or bytes). Creates missing folders.
// Fails with "could not write <target>" and the cause.
Status write_atomic(const path& target, std::string_view contents);
// write_atomic, but the data reaches the disk before the rename.
Status write_atomic_synced(const path& target, std::string_view contents);
// Makes `dir` private (paths::ensure_private_dir), writes a flushed file of mode
// exactly 0600 there and gives its path; the caller renames it over
// dir/name.
Result<path> write_atomic_mode(const path& dir, std::string_view name, std::string_view contents);

// Turns `value`, at version `from`, into the next version, in place.
using Migrate = std::function<Status(std::uint32_t from, Json& value)>;
// Reads the caller's record from the value (without its "version").
using ReadRecord = std::function<Status(const Json& value)>;

// Writes `value` with "version": `version` as its last member (when it is an
// object) through write_atomic_synced.
Status save(const path& p, std::uint32_t version, const Json& value);

// Loads `p` at version `version`, migrating older files with `migrate` and
// handing the value to `read`. False when the file does not exist. An unreadable
// file (bad JSON, bad version, failed backup, migration or read) is set aside
// and the error says where: "<p> is unreadable, kept at <aside>" with the cause.
// Other read failures ("could not read <p>") leave the file in place. When
// `read` skipped entries (note_skipped) a copy is also kept under a set-aside
// name while the file stays.
Result<bool> load_value(const path& p, std::uint32_t version, const Migrate& migrate,
                        const ReadRecord& read);

// load_value for a record read by `from_json` (const Json& -> Result<T>); none
// when the file does not exist.
template <class T, class FromJson>
Result<std::optional<T>> load(const path& p, std::uint32_t version, const Migrate& migrate,
                              FromJson&& from_json) {
  std::optional<T> record;
  Result<bool> found = load_value(p, version, migrate, [&](const Json& value) -> Status {
    Result<T> read = from_json(value);
    if (!read) return std::move(read).error();
    record = std::move(read).value();
    return {};
  });
  if (!found) return std::move(found).error();
  return record;
}

// The migration step of list files: at version 0 such a file was a bare array,
// which becomes {"items": array}; later versions pass unchanged. Fails with
// "expected a list, found <kind>".
Status wrap_list(std::uint32_t from, Json& value);

// The first free name among <p>.bad-<unix ms>, then ...-1, -2, ...
path set_aside(const path& p);
// The same for a given time (ms since the Unix epoch).
path set_aside_at(const path& p, std::uint64_t ms);

// Readers of list members that skip entries they cannot read count them here,
// per thread, so that load_value keeps a copy of the file.
void note_skipped(std::uint64_t count);
std::uint64_t skipped_count();
// The line for the log of the last load on this thread that left entries
// out ("<file>: 2 entries that could not be read were left out; the whole
// file is kept as <name>"), once; none when no load did since the last call.
std::optional<std::string> take_left_out_note();

}  // namespace versioned
