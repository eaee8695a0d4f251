// cli/daemon/holder/holder_socket.h: the descriptor and Unix-socket pieces that the
// terminal holder and the daemon's side of it share. Every descriptor made
// here is close-on-exec, so no program started later (an agent of another
// session, a tool server) inherits a terminal or a socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/daemon/access/peer.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace holder {

using ::UniqueFd;

// The peer checks are the daemon connection's own (peer.h).
using vorod::PeerCredentials;
using vorod::peer_credentials;
using vorod::peer_is_us;

// A stream connection to the socket at `socket`. Fails with the system error
// alone (the caller names what it was connecting to); errno of the failure is
// kept in `err` when given.
Result<UniqueFd> connect_unix(const std::filesystem::path& socket, int* err = nullptr);
// Errors of these three are the system text alone.
// A listening socket at `socket` (the file must not exist) whose file has mode
// 0600, with the largest backlog the system allows.
Result<UniqueFd> listen_unix(const std::filesystem::path& socket);
// A connected pair of stream sockets.
Result<std::pair<UniqueFd, UniqueFd>> socket_pair();

// Sets a terminal's window size: `rows` × `cols`, and a pixel size of 16 ×
// cols by 34 × rows, each capped at 65535 (programs that draw images size
// them from it).
Status set_window_size(int terminal, std::uint16_t cols, std::uint16_t rows);

// Sets or (with zero) removes the read time limit of a socket.
void set_read_timeout(int fd, std::chrono::milliseconds limit);
// Writes all of `size` bytes, repeating interrupted and partial writes; false
// on the first other failure. Never raises SIGPIPE on a socket.
bool write_all(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes; false on end of file (errno 0) or an error
// (errno set) first.
bool read_exact(int fd, void* data, std::size_t size);

}  // namespace holder
