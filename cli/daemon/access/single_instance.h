// cli/daemon/access/single_instance.h: what makes this process the one daemon of its
// home folder and opens its door: the exclusive lock on daemon.lock, the
// listening socket, and taking one connection off it.
//
// Every descriptor made here is close-on-exec, so that no agent or helper the
// daemon starts inherits the lock or the socket (an inherited lock would keep
// the next daemon out after this one ended).
#pragma once

#include <chrono>
#include <filesystem>

#include "core/result.h"
#include "core/unique_fd.h"

namespace vorod {

struct LockTiming {
  std::chrono::milliseconds wait{15000};
  std::chrono::milliseconds retry{50};
};

// Opens `lock_file` for writing (created with mode 0666 before the umask) and
// takes an exclusive flock on it, retrying every `retry` until `wait` has
// passed on the monotonic clock. The lock lasts as long as the descriptor.
// Fails with the open error, or with "a daemon is already running for <home>"
// (the home folder as paths::voro_home gives it at that moment).
Result<UniqueFd> take_lock(const std::filesystem::path& lock_file, LockTiming timing = {});

// Opens the daemon's listening socket at `socket`. Fails with "a daemon is
// already running at <socket>" when something answers there. Otherwise removes
// whatever file is in the way (silently), binds and listens; a failure is
// "could not open <socket>" over the cause. The socket file is created with
// mode 0600, never looser for a moment, since under /tmp anyone could
// otherwise connect before the mode is tightened.
// Requires: no other thread creates files meanwhile (the umask is changed for
// the bind).
Result<UniqueFd> listen_socket(const std::filesystem::path& socket);

// Takes the next connection off `listener`, close-on-exec, retrying calls cut
// short by a signal. A peer address of another family than Unix is refused.
// Fails with the cause, for the log line "accept failed: ...".
Result<UniqueFd> accept_client(int listener);

}  // namespace vorod
