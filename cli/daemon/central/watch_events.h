// cli/daemon/central/watch_events.h: what lets the 2-s outside-change check
// skip its stats while nothing happened. The kernel's file events on every
// folder that a watched path is reached through say when one of those paths
// may have moved; only then is the stat fingerprint of the whole list
// computed again. Paths the events cannot vouch for (reached through a
// link, on a file system whose changes may come from elsewhere, or
// unwatchable) are stated at every check instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/unique_fd.h"

namespace central {

class WatchEvents {
 public:
  // Watches the folders of `paths` (a catalogue's watched list), dropping
  // what was watched before. Changes made before this call are not
  // reported: the caller compares the full fingerprint once after it. Armed
  // again after every report, so that a folder that appeared on the way to
  // a missing path gets its own watch.
  void arm(const std::vector<std::filesystem::path>& paths);
  // Drops every watch.
  void disarm();
  bool armed() const { return fd_.valid(); }

  // Whether a path of the armed list may have moved since the last call or
  // arm(): after an event that names one of them or a folder on the way to
  // one, when the kernel dropped events, when a path stated at every check
  // moved, and on every 15th call, since some writes (through a shared
  // memory map, a file system mounted over a folder) raise no event at all.
  // Always true while not armed.
  bool maybe_moved();

  // How many paths rely on events, and how many are stated at every check.
  std::size_t watched_by_events() const { return by_events_; }
  std::size_t stated() const { return stated_.size(); }

 private:
  struct Watch {
    std::unordered_set<std::string> names;  // entries whose change counts
    bool entries = false;  // the folder is itself watched: any entry added or removed counts
  };
  // Watches the folder `dir` (a lexically clean absolute path with no link
  // on the way) and each folder above it, each for the name leading down,
  // up to the first step already in `chained` ("<folder>/<name>").
  bool watch_chain(const std::filesystem::path& dir, const std::string& name,
                   std::unordered_set<std::string>& chained);
  bool add_watch(const std::filesystem::path& dir, const std::string& name, bool entries);
  // Reads every queued event; true when one of them counts.
  bool drain();

  UniqueFd fd_;
  std::unordered_map<int, Watch> watches_;
  std::vector<std::filesystem::path> stated_;
  std::uint64_t stated_print_ = 0;
  std::size_t by_events_ = 0;
  std::uint64_t calls_ = 0;
};

}  // namespace central
