// core/audit/log.h: the black box, a write-only record of what agents and
// people did through the daemon. One JSON line per record in a file per local
// day; every line carries the SHA-256 of its own body and the hash of the line
// before it, and the anchor file holds the chain's first and last hash, so a
// removed, edited or reordered line shows when the chain is computed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace audit {

using std::filesystem::path;

enum class Kind : std::uint8_t { Command = 0, File = 1, Mcp = 2, Permission = 3, Secret = 4, Browser = 5 };

// The lower-case name a kind is written by.
std::string_view kind_name(Kind kind);

// One record, its fields in the order they are written.
struct Event {
  std::uint64_t at = 0;
  Kind kind = Kind::Command;
  // The session id as its 36-character text.
  std::optional<std::string> session;
  std::optional<std::string> agent;
  std::optional<std::string> cli;
  std::optional<path> project;
  std::string what;
  std::optional<std::string> result;
  std::optional<std::string> via;
  std::optional<std::string> by;
  std::optional<std::string> tool;
  // Set by the writer; callers leave it empty.
  std::string prev;
};

// The prev of the chain's very first record: 64 "0".
extern const std::string kChainStart;

// The stored line (without its line end) and the record's hash.
Result<std::pair<std::string, std::string>> encode_line(const Event& event, std::string_view prev);
// The event and its hash when the line is intact; none otherwise.
std::optional<std::pair<Event, std::string>> verify_line(std::string_view line);
// The complete, non-blank lines of a day's file.
std::vector<std::string> read_lines(const path& dir, std::string_view day);
// The days that have a file, oldest first.
std::vector<std::string> list_days(const path& dir);
// The local calendar date of a Unix time in milliseconds, "YYYY-MM-DD".
std::string day_of(std::uint64_t at_ms);
// The home folder joined with "audit".
path dir();
// Replaces folder/name with `text` through a synced owner-only temporary in
// the folder (made private when needed), so a reader never sees half a file.
Status replace_private(const path& folder, std::string_view name, std::string_view text);

// The writer's state: where the chain stands once this process has appended.
struct State {
  path folder;
  std::optional<std::string> first;
  std::optional<std::string> last;
  // Lines for the log: damaged files copied or set aside, and where.
  std::vector<std::string> notes;
};

// Appends the record after the chain's last one (found in the files on the
// first append of the process) and moves the anchor on.
Status append(State& state, Event event);

}  // namespace audit
