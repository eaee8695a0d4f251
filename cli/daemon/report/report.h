// cli/daemon/report/report.h: the day report: one self-contained HTML page
// of what every agent session did since a moment (what it was asked, its
// turns, tools, changed files and lines, its working time, its last answer
// and what it showed), and the file `voro digest` writes it to by default.
//
// The report keeps no state: each call builds a new page from its input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/session.h"

namespace report {

// One session as gathered for the day.
struct SessionDay {
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> entries;  // at or after the start, oldest first
  std::uint64_t working_ms = 0;               // in status Working since the start
};

struct DaySummary {
  std::vector<std::string> requests;  // each prompt, white space collapsed, at most 280 characters
  std::vector<std::string> showed;    // the titles of what it showed
  std::optional<std::string> last_answer;
  const SessionDay* session = nullptr;  // never owned
  std::uint64_t working_ms = 0;
  std::uint64_t turns = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t files = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

// One summary per session, in the input's order; each points into `days`.
std::vector<DaySummary> day_summaries(const std::vector<SessionDay>& days);

// The whole page for the period starting at `since` (ms since the epoch),
// in the current language; `now` is the end of the period as shown in the
// subtitle. Never fails.
std::string day_report(std::uint64_t since, const std::vector<SessionDay>& days, std::uint64_t now);
std::string day_report(std::uint64_t since, const std::vector<SessionDay>& days);

// Where `voro digest` writes without a file named: the home's Downloads
// folder when it is one, else the home itself, and the translated
// "voro-summary-<YYYY-MM-DD-HHMM>.html" of `now` in local time.
std::filesystem::path digest_default_path(std::uint64_t now);
std::filesystem::path digest_default_path();

}  // namespace report
