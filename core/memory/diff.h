// core/memory/diff.h: what memory reads from git's unified diffs (asked for
// without context lines): the changed files and their hunks, the places
// where the user rewrote lines an agent had just added, and two path tests
// shared by the reviewer and the memory tools. Only text is read here: no
// path found is ever opened. Pure, total, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/memory_queue.h"

namespace memory {

// The text one parse_diff() read: its own copy of the diff and the tables of
// removed and added lines that hunks point into.
struct DiffLines;

// A diff of a whole turn can hold a few hundred thousand lines: rather than
// one string per line, a hunk's lines are slices of its diff's one copy,
// which every hunk (and every copy of one) keeps alive.
struct Hunk {
  std::span<const std::string_view> removed;  // each "-" line without its sign
  std::span<const std::string_view> added;    // each "+" line without its sign
  std::uint32_t old_start = 0;
  std::uint32_t old_count = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_count = 0;
  std::shared_ptr<const DiffLines> lines;
  // The same lines and ranges, wherever their text is kept.
  bool operator==(const Hunk& other) const;
};

struct ChangedFile {
  std::string path;  // the "+++ b/" name when there is one, else the "--- a/" one
  std::vector<Hunk> hunks;
  bool new_file = false;
  bool deleted = false;
  bool operator==(const ChangedFile&) const = default;
};

// The files of a unified diff; files without a text path (binary, mode-only,
// pure renames) are left out.
std::vector<ChangedFile> parse_diff(std::string_view diff);

// One side of a hunk header ("12,3", "5"): start and count (1 when omitted).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text);

// The user's rewrites, in `later`, of lines the agent added in `agent`:
// one pair per touched hunk, layout-only changes and big rewrites left out.
std::vector<Pair> corrections(const std::vector<ChangedFile>& agent, const std::vector<ChangedFile>& later);

// Whether a path is documentation (Markdown, text, changelogs, docs/).
bool is_doc_path(std::string_view path);

// The file paths a free text names, at most 8, neighbours not repeated.
std::vector<std::string> paths_in(std::string_view text);

}  // namespace memory
