// cli/daemon/central/watch_events.h: what lets the 2-s outside-change check
// skip its stats while nothing happened. The kernel's file events on every
// folder that a watched path is reached through say when one of those paths
// may have moved; only then is the stat fingerprint of the whole list
// computed again. Paths the events cannot vouch for (reached through a
// link, on a file system whose changes may come from elsewhere, or
// unwatchable) are stated at every check instead.
#pragma once

#include <sys/types.h>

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
  // Watches the folders of `paths` (a catalogue's watched list) instead of
  // what was watched before. Changes made before this call are not
  // reported: the caller compares the full fingerprint once after it.
  void arm(const std::vector<std::filesystem::path>& paths);
  // Drops every watch.
  void disarm();
  bool armed() const { return fd_.valid(); }
  // Whether the last report came from an entry that came or went, which may
  // be a folder on the way to a missing path: arm() again before the full
  // comparison, so that it gets its own watch. Also after dropped events.
  bool needs_arming() const { return !armed() || rearm_; }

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
  static constexpr int kNoWatchYet = -2;
  // A folder on the way to watched paths, as found while arming.
  struct Folder {
    enum Kind { Missing, Plain, Other } kind = Other;  // Plain: a real folder, no link on the way
    dev_t dev = 0;
    bool local = false;    // on a file system whose changes all pass through this kernel
    bool chained = false;  // it and every folder above it are watched
    int wd = kNoWatchYet;
  };
  Folder& folder(const std::string& path);
  int watch_folder(Folder& folder, const std::string& path);
  // Whether events alone tell when `path` moves; watches what they need.
  bool by_events(const std::string& path);
  // Reads every queued event; true when one of them counts.
  bool drain();

  UniqueFd fd_;
  std::unordered_map<int, Watch> watches_;
  std::unordered_map<std::string, Folder> folders_;
  std::vector<std::filesystem::path> stated_;
  std::uint64_t stated_print_ = 0;
  std::size_t by_events_ = 0;
  std::uint64_t calls_ = 0;
  bool rearm_ = false;
};

}  // namespace central
