// Holders that no daemon will come back for: the sweep at daemon start and
// the forced end of every holder when no daemon runs.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cli/daemon/holder/holder.h"
#include "cli/pty_hold.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace holder {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sockets of the holders' folder, in directory order; none when it
// cannot be listed.
std::vector<fs::path> holder_sockets() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(paths::pty_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".sock" && p.stem().string().size() >= 1) out.push_back(p);
  }
  return out;
}

bool connect_refused(int err) { return err == ECONNREFUSED || err == ENOENT; }

// A zombie counts as gone: it runs nothing, it only waits for its parent.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::optional<std::string> read = versioned::read_bytes_or_none("/proc/" + std::to_string(pid) + "/stat");
  if (!read || read->empty()) return true;
  const std::string line = read->substr(0, read->find('\n'));
  std::size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 1, 2, " Z") != 0;
}

// Checks every `step` until `done` holds or `limit` passes.
template <class Done>
void wait_for(Done done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(step);
}

struct Orphan {
  std::optional<pid_t> holder;
  pid_t program = 0;
  fs::path socket;
};

std::optional<Orphan> examine(const fs::path& socket) {
  int err = 0;
  Result<UniqueFd> conn = connect_unix(socket, &err);
  if (!conn) {
    if (connect_refused(err)) ::unlink(socket.c_str());
    return std::nullopt;
  }
  PeerCredentials peer = peer_credentials(conn->get());
  if (!peer.uid || *peer.uid != ::geteuid()) return std::nullopt;
  set_read_timeout(conn->get(), std::chrono::seconds(2));
  Result<pty_hold::Received> got = pty_hold::recv_header(conn->get());
  if (!got || !got->header.magic_ok() || got->header.pid() <= 1) return std::nullopt;
  Orphan o;
  if (peer.pid && *peer.pid > 1) o.holder = *peer.pid;
  o.program = static_cast<pid_t>(got->header.pid());
  o.socket = socket;
  return o;
}

bool holder_gone(const Orphan& o) {
  if (o.holder) return !alive(*o.holder);
  std::error_code ec;
  return !fs::exists(fs::symlink_status(o.socket, ec));
}

}  // namespace

void sweep_holders(const std::set<std::string>& known_short_ids,
                   const std::function<void(std::string_view)>& log) {
  for (const fs::path& socket : holder_sockets()) {
    if (known_short_ids.count(socket.stem().string())) continue;
    int err = 0;
    Result<UniqueFd> conn = connect_unix(socket, &err);
    if (conn) {
      log("holder with no known session at " + socket.string() + "; left as is");
    } else if (connect_refused(err)) {
      ::unlink(socket.c_str());
    }
  }
}

std::size_t end_orphans() {
  std::vector<Orphan> found;
  for (const fs::path& socket : holder_sockets()) {
    if (std::optional<Orphan> o = examine(socket)) found.push_back(std::move(*o));
  }
  // Each program leads its own session and group, so the group signal also
  // reaches what the agent started.
  for (const Orphan& o : found) ::killpg(o.program, SIGHUP);
  auto programs_gone = [&] {
    for (const Orphan& o : found) {
      if (alive(o.program)) return false;
    }
    return true;
  };
  wait_for(programs_gone, std::chrono::seconds(3), std::chrono::milliseconds(50));
  for (const Orphan& o : found) {
    if (!alive(o.program)) continue;
    ::killpg(o.program, SIGKILL);
    ::kill(o.program, SIGKILL);
  }
  auto holders_gone = [&] {
    for (const Orphan& o : found) {
      if (!holder_gone(o)) return false;
    }
    return true;
  };
  wait_for(holders_gone, std::chrono::seconds(5), std::chrono::milliseconds(20));
  for (const Orphan& o : found) {
    if (o.holder && !alive(*o.holder)) ::unlink(o.socket.c_str());
  }
  return found.size();
}

}  // namespace holder
