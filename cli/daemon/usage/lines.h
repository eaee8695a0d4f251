// cli/daemon/usage/lines.h: how one transcript line of Claude Code or Codex
// changes its transcript's usage state: project, model, sessions, turns,
// active time and tokens per local day, and which replies and prompts the
// transcript claims so that no other transcript counts them again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/usage/cache.h"
#include "core/chat/transcript.h"

namespace usage {

// Identity keys to the path key of the transcript that claimed them. A
// first scan claims a key for nearly every line it counts, so the table is
// one flat array probed in order rather than a node per key.
class OwnerMap {
 public:
  // Adds `key` for `owner` unless it is there; returns its owner and
  // whether it was added.
  std::pair<std::uint64_t, bool> try_emplace(std::uint64_t key, std::uint64_t owner);
  std::optional<std::uint64_t> owner_of(std::uint64_t key) const;
  // Starts loading the memory that looking `key` up reads.
  void prefetch(std::uint64_t key) const;
  // Makes room for `n` keys in all without growing on the way.
  void reserve(std::size_t n);
  // Removes every key of `owner`.
  void drop_owner(std::uint64_t owner);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty (key 0 itself is kept aside)
    std::uint64_t owner = 0;
  };
  std::size_t home_of(std::uint64_t key) const;
  void grow();
  void rehash(std::size_t slots);

  std::vector<Slot> slots_;  // a power of two long, at most 3/4 used
  std::optional<std::uint64_t> zero_owner_;  // the owner of key 0
  std::size_t size_ = 0;
};

// What all transcripts of one scan share.
struct ScanShared {
  std::filesystem::path home;       // the user's home folder
  std::filesystem::path worktrees;  // voro's own worktrees folder
  // Identity key to the path key of the transcript that claimed it.
  OwnerMap owners;
  // Working folder to its project name.
  std::unordered_map<std::string, std::string> project_names;
  // The local day text of the last few 15-minute buckets seen, replaced in
  // turn: the day of an event in one of them is not worked out again.
  struct DayText {
    std::uint64_t bucket = UINT64_MAX;
    std::string text;
  };
  std::array<DayText, 4> day_texts;
  std::size_t next_day_text = 0;
};

using DayEntry = std::map<DayKey, DayTotals>::iterator;

struct LineContext {
  TranscriptState& state;
  std::uint64_t path_key;
  chat::TranscriptReader& reader;  // this file's, for this scan
  ScanShared& shared;
  std::string_view text = {};  // the line being applied
  // The day entry the last line counted into: most lines count into the
  // same one, found again without building its key.
  std::optional<DayEntry> last_day = {};
};

// Applies one complete line (trailing white space removed, valid UTF-8).
void count_line(LineContext& line, std::string_view text);
// The same for a line known to pass the quick filter below.
void count_passing_line(LineContext& line, std::string_view text);
// The quick filter count_line starts with: false when the line surely
// counts nothing. Its patterns end in a quote, so white space after the
// line's end never changes the answer, and neither does its encoding.
bool passes_filter(std::uint32_t kind, std::string_view text);

// The totals of the event's local day, model and project, with the session
// and active time the event adds; returns their entry. `last`, when given,
// is the entry of the previous call for this state, and is kept up.
DayEntry day_entry(TranscriptState& state, ScanShared& shared, std::uint64_t at_ms,
                   std::optional<DayEntry>* last = nullptr);
// Cuts `recent` to its newest kRecentReplies. While a file is read the list
// may hold up to twice that, older entries cut in one batch; only the newest
// kRecentReplies are ever looked at, so the counts are those of a list kept
// at kRecentReplies after every line.
void trim_recent(TranscriptState& state);
// Codex's rule: a key anyone claimed already is refused.
bool claim_key(LineContext& line, std::uint64_t key);
void project_name(TranscriptState& state, ScanShared& shared, std::string_view folder);
void set_model(TranscriptState& state, std::string_view model);
std::optional<CodexTokens> codex_tokens(const nlohmann::json& value);
bool is_prompt(const nlohmann::json& content);
std::uint64_t count_prompts(chat::TranscriptReader& reader, std::string_view line);
// The first `n` characters that are not control characters, trimmed, with
// path separators as "-"; none when that leaves nothing.
std::optional<std::string> clean_text(std::string_view text, std::size_t n);
// The local calendar date of a time in ms, "YYYY-MM-DD".
std::string local_day(std::uint64_t at_ms);

}  // namespace usage
