// cli/daemon/access/peer.h: who is at the other end of an accepted connection, as
// the kernel reports it (SO_PEERCRED: the peer's process and effective user at
// the time it connected). The daemon serves only its own user: the socket's
// mode already keeps others out, and this check keeps them out even where the
// mode cannot (a socket path planted or opened up under /tmp).
#pragma once

#include <sys/types.h>

#include <optional>

namespace vorod {

struct PeerCredentials {
  std::optional<pid_t> pid;    // known only when the kernel gave one of 1 or more
  std::optional<uid_t> uid;  // none when the credentials could not be read
};

// The credentials of the connected Unix socket `fd`; both fields none when
// they cannot be read.
PeerCredentials peer_credentials(int fd);

// Whether the daemon talks to this peer: only when its user is known and is
// the daemon's own effective user.
bool peer_allowed(const PeerCredentials& peer);
// peer_allowed of the credentials of `fd`.
bool peer_is_us(int fd);

}  // namespace vorod
