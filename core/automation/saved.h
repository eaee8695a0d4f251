// core/automation/saved.h: what the automation engine remembers across
// restarts, and the file automations.json that holds it.
//
// The file is a versioned JSON object (core/versioned.h) at version 1. A file
// the reader refuses (garbage, a key repeated in one object, a bad record) is
// moved aside to <name>.bad-<ms> and the engine starts without history; an
// older version is copied to <name>.v<old>.bak first and read as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/automation.h"
#include "core/result.h"

namespace automation {

// The rule of that project does not fire. `itself` is the hourly limit that
// made the rule pause itself; none when the user paused it.
struct Paused {
  std::filesystem::path project;
  std::string rule;
  std::optional<std::uint32_t> itself;
  VORO_RECORD(Paused) {
    v("project", project);
    v("rule", rule);
    v("itself", itself, proto::key_required);
  }
};

// When the rule was last resumed: firings at or before `at` no longer count.
struct Resumed {
  std::filesystem::path project;
  std::string rule;
  std::uint64_t at = 0;
  VORO_RECORD(Resumed) {
    v("project", project);
    v("rule", rule);
    v("at", at);
  }
};

// A pull request an agent opened, followed until it is merged.
struct WatchedPr {
  std::filesystem::path project;
  std::string url;
  std::optional<proto::SessionId> by;
  std::uint64_t opened_at = 0;
  std::uint64_t checked_at = 0;
  VORO_RECORD(WatchedPr) {
    v("project", project);
    v("url", url);
    v("by", by, proto::key_required);
    v("opened_at", opened_at);
    v("checked_at", checked_at);
  }
};

// One agent that automations started: [project, unix ms].
using Started = std::pair<std::filesystem::path, std::uint64_t>;

struct Saved {
  std::vector<std::filesystem::path> projects;
  std::vector<Paused> paused;
  std::vector<Resumed> resumed;
  std::vector<Firing> firings;
  std::vector<WatchedPr> prs;
  std::vector<Event> events;
  std::vector<Started> started;
  VORO_RECORD(Saved) {
    v("projects", projects, proto::or_default);
    v("paused", paused, proto::or_default);
    v("resumed", resumed, proto::or_default);
    v("firings", firings, proto::or_default);
    v("prs", prs, proto::or_default);
    v("events", events, proto::or_default);
    v("started", started, proto::or_default);
  }
};

inline constexpr std::uint32_t kSavedVersion = 1;

// What the file held. `fresh` says the file should be written anew at once:
// it was set aside or of an older version.
struct Loaded {
  Saved saved;
  bool fresh = false;
};

// Reads `file`. A missing file gives an empty history; a refused one is set
// aside and the error (naming where it went) is given for the log, with an
// empty history.
std::pair<Loaded, std::optional<std::string>> load_saved(const std::filesystem::path& file);

// The writer of one automations.json. Snapshots are numbered by the caller
// when it takes them (under its own lock); a snapshot older than the one last
// written is dropped, so two savers racing never put an old state over a new.
class SavedFile {
 public:
  explicit SavedFile(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& path() const { return file_; }
  // Writes `saved` (taken as number `serial`) as a private file; true when it
  // was written or was already outdated.
  Status write(const Saved& saved, std::uint64_t serial);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  std::uint64_t written_ = 0;
};

}  // namespace automation

VORO_EXTERN_CODEC(automation::Paused);
VORO_EXTERN_CODEC(automation::Resumed);
VORO_EXTERN_CODEC(automation::WatchedPr);
VORO_EXTERN_CODEC(automation::Saved);
