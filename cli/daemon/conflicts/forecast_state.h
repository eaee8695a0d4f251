// cli/daemon/conflicts/forecast_state.h: the forecast's shared state and the
// steps of its thread, for the module's own files and its tests.
//
// Locks: the state's one mutex is held only to copy, insert or replace; never
// across git, a channel wait, a broadcast, the signals store or a session lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/conflicts/merge.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace vorod::conflicts {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kChangedCap = 1024;
inline constexpr std::size_t kMemoCap = 1024;
inline constexpr std::uint64_t kFolderCap = 67108864;
inline constexpr std::uint64_t kSnapshotEveryMs = 120000;
inline constexpr std::uint64_t kLaterMs = 86400000;

struct ForecastState {
  std::mutex mu;
  std::vector<intel::Conflict> conflicts;
  std::map<proto::SessionId, ForecastTip> tips;
  std::map<std::string, std::pair<std::string, std::string>> bases;  // folder key -> (branch, commit)
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> changed;
  std::map<proto::SessionId, std::uint64_t> snapshot_asked;
  std::set<proto::SessionId> git_changed;
};

// The process-wide state, made at first use.
ForecastState& state();

// A folder as a key: its components, empty and "." parts dropped.
std::string folder_key(const std::filesystem::path& folder);

struct Due {
  Clock::time_point first;
  Clock::time_point due;
};
using DueTable = std::map<std::string, std::pair<std::filesystem::path, Due>>;

// Schedules a pass of `project` 5 s after the last wake-up, at most 15 s
// after the first one since its last pass.
void mark_due(DueTable& table, const std::filesystem::path& project, Clock::time_point now);

// The size of the files below a folder, symbolic links not followed.
std::uint64_t folder_size(const std::filesystem::path& folder);

// The merges already simulated: (left tip, right tip) -> result.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>{}(p.first) * 31 + std::hash<std::string>{}(p.second);
  }
};
using Memo = std::unordered_map<std::pair<std::string, std::string>, PairResult, PairHash>;

// The project's base: the branch its folder has checked out and its commit.
std::optional<std::pair<std::string, std::string>> base_of(const std::filesystem::path& project);

// The files `tip` changed since its merge base with `base_commit`.
std::optional<std::vector<std::string>> changed_files(const std::filesystem::path& folder,
                                                      const std::filesystem::path& objects, const ForecastTip& tip,
                                                      const std::string& base_commit);

// One forecast pass of one project; the number of merges it had to simulate.
std::uint32_t forecast_project(DaemonState& daemon, const std::filesystem::path& project, Memo& memo);

// "conflict:<a>:<b or base>:<16 hex digits of FNV-1a over the real paths>".
std::string signal_key(const intel::Conflict& c);

// The notices about predicted conflicts (every ~2 s on the thread).
void report_conflicts(DaemonState& daemon);

// "", "a", "a and b", "a, b and c", "a, b and 2 more".
std::string join_names(const std::vector<std::string>& names);

// The detail of the conflict between `a` and `b` (or the base branch).
Result<std::vector<intel::ConflictFile>> detail(DaemonState& daemon, const proto::SessionId& a,
                                                const std::optional<proto::SessionId>& b);

// The detail of one merge, once the two commits are known.
Result<std::vector<intel::ConflictFile>> detail_of(const std::filesystem::path& folder,
                                                   const std::filesystem::path& objects,
                                                   const std::vector<std::string>& alternates,
                                                   const std::string& left, const std::string& right);

// Handles one message of the forecast channel.
void handle(DaemonState& daemon, DueTable& due, ForecastMsg msg, Clock::time_point now);

// Removes the conflicts folder, only under an absolute home.
void remove_conflicts_dir();

}  // namespace vorod::conflicts
