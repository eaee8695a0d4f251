// cli/daemon/automations/state.h: everything the automation engine keeps in
// the daemon, behind one mutex: the saved history (written to
// automations.json), the registry of projects and their rules, the cache of
// folder-to-project keys and the two save flags. Nobody holds the mutex
// across a file write, a git command, an agent start or a message to clients.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/automations/firing_log.h"
#include "core/automation/saved.h"
#include "core/result.h"

namespace automations {

// A rules file as last seen: modification time and size, none for no file.
struct FileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::uintmax_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One project's rules as last read. Rules run only while `trusted`.
struct ProjectEntry {
  std::string text;
  std::vector<automation::Rule> rules;
  std::optional<std::string> error;
  std::optional<FileStamp> stamp;
  bool trusted = false;
};

inline constexpr std::uint64_t kSaveDelayMs = 30'000;
inline constexpr std::size_t kFiringsPerRule = 50;
inline constexpr std::size_t kDailyAgents = 20;
inline constexpr std::uint64_t kDayMs = 86'400'000;

struct AutomationState {
  explicit AutomationState(std::filesystem::path file) : file(std::move(file)) {}

  std::mutex mu;
  bool dirty = false;
  std::uint64_t dirty_since = 0;
  bool save_now = false;
  // The saved history but its firings, which live in `firings` while the
  // daemon runs: `saved.firings` is filled only in the snapshot written.
  automation::Saved saved;
  FiringLog firings;
  std::map<std::filesystem::path, std::filesystem::path> folders;
  std::map<std::filesystem::path, ProjectEntry> registry;
  // Numbers the snapshots so that the older of two racing saves is dropped.
  std::uint64_t serial = 0;
  // Whether the last write failed: a full disk is said once, not at every tick.
  bool save_failing = false;
  automation::SavedFile file;
};

// The daemon's one state, over paths::automations_path().
AutomationState& daemon_state();

// Reads automations.json into `state` (before any automation thread runs):
// registers its projects, turns firings cut short by a restart into failures
// and writes a fresh file when the old one was set aside or older.
void load(AutomationState& state, std::uint64_t now);

// Writes the file when a change is due: `save_now`, or `dirty` for 30 s.
void save(AutomationState& state, std::uint64_t now);
// Writes any pending change now; for the daemon's stop paths.
void flush(AutomationState& state);

// Locked: the main repository folder of `folder`, cached.
std::filesystem::path project_key(AutomationState& state, const std::filesystem::path& folder);
// Locked: project_key without caching what it finds, for a folder a request
// names that may never be registered.
std::filesystem::path find_project_key(const AutomationState& state, const std::filesystem::path& folder);
// Locked: registers the project; false when it was known already.
bool ensure_project(AutomationState& state, const std::filesystem::path& key);
// Locked: appends the firing, keeping the newest 50 of its project and rule.
void record_firing(AutomationState& state, automation::Firing firing);
// Locked: appends the firing and asks for a save, leaving the bound of 50 to
// the caller (the engine keeps it for all the firings of an event at once).
void append_firing(AutomationState& state, automation::Firing firing);
// Locked: keeps the newest 50 firings of each project and rule.
void trim_firings(AutomationState& state);
// Locked: the firing of that id.
automation::Firing* find_firing(AutomationState& state, std::string_view id);
// Locked: a copy of the project's rule of that id.
std::optional<automation::Rule> find_rule(const AutomationState& state, const std::filesystem::path& key,
                                          std::string_view rule);

// Takes one of the project's 20 daily agent starts, or says why not.
Status take_daily_slot(AutomationState& state, const std::filesystem::path& key, std::uint64_t now);

}  // namespace automations
