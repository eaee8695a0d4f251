/*
 * Reads a socket peer's user from the kernel and matches it against the daemon's own, refusing
 * when it is unknown.
 */
#include "cli/daemon/access/peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vorod {

PeerCredentials peer_credentials(int fd) {
  PeerCredentials out;
#ifdef SO_PEERCRED
  ucred cred{};
  socklen_t len = sizeof cred;
  // An answer of another size counts as unread: the zeroed cred would pass for uid 0, root.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return out;
  if (cred.pid >= 1) out.pid = cred.pid;
  out.uid = cred.uid;
#else
  uid_t uid;
  gid_t gid;
  if (::getpeereid(fd, &uid, &gid) == 0) out.uid = uid;
#endif
  return out;
}

bool peer_allowed(const PeerCredentials& peer) { return peer.uid && *peer.uid == ::geteuid(); }

bool peer_is_us(int fd) { return peer_allowed(peer_credentials(fd)); }

}  // namespace vorod
