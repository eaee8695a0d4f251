// net/files.h: where the fleet network keeps its files, and the one way it
// writes them. The daemon, the command line and the network node share
// these files, so every write replaces a file whole and privately.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace net {

// Under <home>/net, looked up again at each call. They create nothing.
std::filesystem::path dials_path();      // dials.json
std::filesystem::path peers_path();      // peers.json
std::filesystem::path invites_path();    // invites.json
std::filesystem::path status_path();     // status.json
std::filesystem::path control_path();    // control.sock
std::filesystem::path companion_path();  // companion.sock
// <home>/net/.lock: what changes of the shared files hold.
std::filesystem::path lock_path();

// Held from the read of a shared file to its write: an in-process mutex and
// flock on lock_path(), so that no process or thread writes back what
// another one changed meanwhile.
class FilesLock {
 public:
  FilesLock();
  ~FilesLock();
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes `bytes` to `target` through a temporary file beside it
// (<stem>.tmp<pid>-<n>, n counted per process, so two writes of one file
// from two threads never share it) that is made 0600 and renamed over the
// target; the parent folder is created when missing and set to 0700. The
// target is left as it was on failure.
Result<void> write_private(const std::filesystem::path& target, std::string_view bytes);

}  // namespace net
