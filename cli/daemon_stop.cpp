#include "cli/daemon_stop.h"

#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/states.h"
#include "core/proto/server_msg.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLook{50};

using output::tr;

Error still_running(pid_t pid) {
  return Error(tr("the daemon (pid %{pid}) is still running after %{seconds} s",
                  {{"pid", pid}, {"seconds", kStopWait.count()}}));
}

// Sends Shutdown and a Ping after it, so that a refusal (the daemon only
// takes it from the user) arrives as an Error at once instead of as a daemon
// that never leaves. A daemon that stops closes the connection before any Pong.
Status ask_to_stop(client::Connection& connection) {
  VORO_TRY_STATUS(connection.send(proto::ClientMsg::Shutdown{true}));
  VORO_TRY_STATUS(connection.send(proto::ClientMsg::Ping{}));
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection.read();
    if (!got || !*got) return {};
    if (const auto* refused = (*got)->get_if<proto::ServerMsg::Error>()) return Error(refused->message);
    if ((*got)->is<proto::ServerMsg::Pong>()) return {};
  }
}

// A daemon of our protocol answers: stop it unless live agents forbid it.
Status stop_answering(client::Connection& connection, bool force) {
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(connection);
  if (!sessions) return std::move(sessions).error();
  std::size_t live = 0;
  for (const proto::SessionInfo& s : *sessions) live += states::is_live(s.status) ? 1 : 0;
  if (!force && live > 0) return Error(tr("%{n} live agent(s) would be ended; use --force", {{"n", live}}));
  VORO_TRY_STATUS(ask_to_stop(connection));
  const auto pid = static_cast<pid_t>(connection.welcome().pid);
  if (!wait_gone(pid, kStopWait)) return still_running(pid);
  return output::write(tr("daemon stopped") + "\n");
}

// Ends the agents whose holders outlived their daemon; the count ended.
std::size_t end_holders() {
  std::size_t ended = holder::end_orphans();
  if (client::holders_alive()) {
    output::write_err(tr("warning: some agent did not finish in time and is still running") + "\n");
  }
  return ended;
}

Status stop_other_version(const proto::Welcome& other, bool force) {
  const auto pid = static_cast<pid_t>(other.pid);
  if (!force) {
    return Error(tr("the running daemon (pid %{pid}) is another Voro version; use --force to end it along with the "
                    "agents",
                    {{"pid", pid}}));
  }
  // Only the holder of this home's daemon.lock is ever signalled, so that a
  // reused or foreign pid is never hit.
  if (client::holds_daemon_lock(pid)) ::kill(pid, SIGTERM);
  if (!wait_gone(pid, kStopWait)) return still_running(pid);
  std::size_t ended = end_holders();
  return output::write(
      tr("daemon of another version (pid %{pid}) ended, with %{n} agent(s)", {{"pid", pid}, {"n", ended}}) + "\n");
}

Status stop_without_daemon(bool force) {
  if (!client::holders_alive()) return output::write(tr("the daemon is already stopped") + "\n");
  if (!force) return Error(tr("there are live agents without a daemon; use --force to end them"));
  std::size_t ended = end_holders();
  return output::write(tr("%{n} agent(s) without a daemon ended", {{"n", ended}}) + "\n");
}

}  // namespace

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::optional<std::vector<std::string>> fields = procs::stat_fields(pid);
  return !fields || fields->empty() || (*fields)[0] != "Z";
}

bool wait_gone(pid_t pid, std::chrono::milliseconds wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (process_running(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLook);
  }
  return true;
}

Status stop_daemon(bool force) {
  std::optional<UniqueFd> lock = client::spawn_lock(Clock::now() + client::kDefaultWait);
  if (!lock) return Error(tr("another client is swapping the daemon; try again"));
  Found found = open_here();
  if (found.connection) return stop_answering(*found.connection, force);
  if (found.other_version) return stop_other_version(*found.other_version, force);
  return stop_without_daemon(force);
}

}  // namespace cli
