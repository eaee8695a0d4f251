#include "core/cdp/pipe.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/unique_fd.h"

namespace cdp {

Result<PipeBrowser> cdp_launch_pipe(const runner::Command& command, int err_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return Error(std::string("socketpair: ") + std::strerror(errno)).context("could not start the browser");
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  runner::SpawnOptions options;
  options.err_fd = err_fd;
  options.extra_fds = {theirs.get(), theirs.get()};
  Result<runner::Child> child = runner::spawn(command, options);
  if (!child) return std::move(child).error().context("could not start the browser");
  // Only the browser holds the other end now: its end of the pipe is seen
  // by us as the socket's end, and ours by it.
  theirs.reset();
  Result<std::shared_ptr<Connection>> connection = cdp_wrap_socket(std::move(ours));
  if (!connection) {
    child->kill(SIGKILL);
    return std::move(connection).error().context("could not start the browser");
  }
  return PipeBrowser{std::move(*connection), std::move(*child)};
}

}  // namespace cdp
