// cli/daemon/usage/scan.h: the usage scan, which turns the transcripts of
// Claude Code and Codex into daily rows per CLI, model and project, reading
// only what was appended since the previous scan; and the calendar days the
// usage requests speak in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/daemon/usage/cache.h"
#include "core/proto/cloud.h"

namespace usage {

struct TranscriptFile {
  std::filesystem::path path;
  std::uint32_t kind = 0;  // 0 Claude Code, 1 Codex
  bool subagent = false;   // a component of the path is "subagents"
  std::uint64_t modified_ms = 0;
  // The size found by discovery when the entry is a regular file itself (no
  // symbolic link), so that its own status serves the scan; none otherwise.
  std::optional<std::uint64_t> size;
};

struct ScanInputs {
  std::filesystem::path claude_dir;
  std::filesystem::path codex_dir;
  std::filesystem::path home;
  std::filesystem::path worktrees;
  std::filesystem::path cache_file;
  std::string since;  // the first day wanted, "YYYY-MM-DD"
  // The scan's clock in ms; 0 reads the system clock.
  std::uint64_t now_ms = 0;
};

// (day, cli, model, project) to the summed totals, in byte order.
using DayRowKey = std::tuple<std::string, std::string, std::string, std::string>;
using DayRowMap = std::map<DayRowKey, DayTotals>;

// Never fails: unreadable files are skipped, a damaged cache is rebuilt,
// a cache that cannot be saved is logged.
std::vector<stats::UsageDay> scan(const ScanInputs& in);
// Appends the "*.jsonl" files down to four folders below `folder`.
void find_transcripts(const std::filesystem::path& folder, std::uint32_t kind, std::vector<TranscriptFile>& out);
// The rows in order, without those of all-zero totals, active time in
// minutes rounded half up.
std::vector<stats::UsageDay> day_rows(const DayRowMap& rows);

// Days since 1970-01-01 of a strict "YYYY-MM-DD"; none for anything else.
std::optional<std::int64_t> parse_day(std::string_view text);
std::string format_day(std::int64_t day);
// Today's local date as a day number; 0 when it cannot be read.
std::int64_t today();

// The rows of this machine from `since` on, one scan at a time in the
// whole process.
std::vector<stats::UsageDay> days_since(std::string_view since);

}  // namespace usage
