/*
 * Runs a daemon for a benchmark and talks to it over one client connection, both held in Parts
 * together with what cleanup needs. start() launches the daemon before it connects, and the
 * request methods share that connection, each picking its own reply out of the messages.
 * create_session() also records the new session's process id, which stop() reads at destruction.
 * Cleanup first asks over the connection, then falls back on signals, so the connection has to
 * live as long as the daemon.
 */
#include "bench/voro_server.h"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "bench/harness.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/daemon_launcher.h"

namespace bench {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// One limit for each wait of the shutdown: the daemon's reply, its exit after the request, and its
// exit after SIGTERM. A daemon that ignores all of them can hold the destructor for about 30
// seconds.
constexpr std::chrono::seconds kStopWait{10};

}  // namespace

struct VoroServer::Parts {
  test_support::DaemonLauncher daemon;
  client::Connection connection;
  std::string home_variable;           // VORO_HOME=<home>, as holders carry it
  std::vector<pid_t> agents;           // the programs of the sessions made
};

VoroServer::VoroServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defaulted here rather than in the header because unique_ptr can only destroy Parts where the
// type is complete.
VoroServer::VoroServer(VoroServer&&) noexcept = default;

VoroServer::~VoroServer() {
  // A moved-from object has no Parts, so only the object that now holds them stops the daemon.
  if (parts_) stop();
}

Result<VoroServer> VoroServer::start(const std::filesystem::path& binary) {
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(binary);
  if (!daemon) return std::move(daemon).error().context("starting the voro daemon");
  Result<client::Connection> connection =
      client::Connection::open_at(daemon->socket(), proto::ClientKind::Cli, std::chrono::seconds(20));
  if (!connection) return std::move(connection).error().context("connecting to the voro daemon");
  // The VORO_HOME entry is built once and kept, so holders() goes on searching for the home that
  // was current at the start.
  auto parts = std::make_unique<Parts>(Parts{std::move(*daemon), std::move(*connection),
                                             "VORO_HOME=" + paths::voro_home().string(), {}});
  return VoroServer(std::move(parts));
}

Result<proto::SessionId> VoroServer::create_session(const std::string& command, const std::filesystem::path& cwd,
                                                    int columns, int rows) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Custom;
  request.agent.command = command;
  request.cwd = cwd;
  // Both sizes are narrowed to 16 bits, so callers must pass values from 0 to 65535.
  request.cols = static_cast<std::uint16_t>(columns);
  request.rows = static_cast<std::uint16_t>(rows);
  Result<proto::SessionId> id = parts_->connection.request<proto::SessionId>(
      ClientMsg::CreateSession{request}, [](const ServerMsg& m) -> std::optional<proto::SessionId> {
        if (auto* created = m.get_if<ServerMsg::Created>()) return created->id;
        return std::nullopt;
      });
  if (!id) return std::move(id).error().context("creating a session");
  // Remembered so that cleanup can end it even when the daemon cannot.
  Result<std::vector<proto::SessionInfo>> listed = parts_->connection.request<std::vector<proto::SessionInfo>>(
      ClientMsg::ListSessions{}, [](const ServerMsg& m) -> std::optional<std::vector<proto::SessionInfo>> {
        if (auto* s = m.get_if<ServerMsg::Sessions>()) return s->sessions;
        return std::nullopt;
      });
  // This bookkeeping is best effort: the session exists by now, so a failed listing does not fail
  // the call. A session listed without a process id adds nothing, and cleanup then has only its
  // holder to go by.
  if (listed) {
    for (const proto::SessionInfo& s : *listed)
      if (s.id == *id && s.pid) parts_->agents.push_back(static_cast<pid_t>(*s.pid));
  }
  return id;
}

Result<std::string> VoroServer::capture(const proto::SessionId& id, bool scrollback) {
  return parts_->connection
      .request<std::string>(ClientMsg::Capture{id, scrollback},
                            [&id](const ServerMsg& m) -> std::optional<std::string> {
                              auto* captured = m.get_if<ServerMsg::Captured>();
                              // The id is compared so that a capture of another session is not
                              // taken for this one.
                              if (captured && captured->id == id) return captured->text;
                              return std::nullopt;
                            })
      .context("capturing the screen");
}

pid_t VoroServer::pid() const { return parts_->daemon.pid(); }

std::vector<pid_t> VoroServer::holders() const { return proc_memory::find("pty-hold", parts_->home_variable); }

Result<proc_memory::Usage> VoroServer::usage() const {
  // The holders are looked up on each call, so sessions made since the last measurement are
  // counted.
  std::vector<pid_t> pids = holders();
  pids.push_back(pid());
  return proc_memory::total(pids);
}

std::string VoroServer::log() const { return parts_->daemon.log(); }

// Asks the daemon to stop with its agents: true once it has exited. Only
// the user may ask, and a process that does not count as the user (one
// without a terminal, say) gets an Error back instead.
bool VoroServer::shut_down() {
  if (!parts_->connection.send(ClientMsg::Shutdown{true})) return false;
  const harness::Clock::time_point deadline = harness::Clock::now() + kStopWait;
  while (harness::Clock::now() < deadline) {
    // Polling in steps of 50 ms lets the loop look at the deadline again while the daemon is
    // silent.
    pollfd p{parts_->connection.fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      Result<std::optional<ServerMsg>> frame = parts_->connection.read();
      if (!frame || !*frame) break;  // the daemon closed the connection
      // An Error means the request was refused, so waiting for an exit would be pointless; stop()
      // goes on to SIGTERM. Other messages are read and dropped.
      if ((*frame)->is<ServerMsg::Error>()) return false;
    }
  }
  return parts_->daemon.wait_exit(kStopWait).has_value();
}

void VoroServer::stop() {
  // Holders are collected before the request and again after it, so one that appeared during the
  // shutdown is caught too. The list may name a process twice or one that has gone, hence the
  // check just before each kill.
  std::vector<pid_t> left = holders();
  left.insert(left.end(), parts_->agents.begin(), parts_->agents.end());
  const bool exited = shut_down();
  for (pid_t pid : holders()) left.push_back(pid);
  for (pid_t pid : left)
    if (proc_memory::alive(pid)) ::kill(pid, SIGKILL);
  if (exited) return;
  parts_->daemon.signal(SIGTERM);
  if (!parts_->daemon.wait_exit(kStopWait)) parts_->daemon.signal(SIGKILL);
}

}  // namespace bench
