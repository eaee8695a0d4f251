#include "cli/daemon/machines/keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "cli/daemon/machines/ssh.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "net/control.h"

namespace machines {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::mutex hook_mu;
std::atomic<std::size_t> keepers{0};
std::function<void(DaemonState&, const std::string&)>& online_hook() {
  static auto* hook = new std::function<void(DaemonState&, const std::string&)>();
  return *hook;
}

bool is_installing(std::string_view id) {
  std::optional<Link> link = link_of(id);
  return link && link->is<Link::Installing>();
}

Link offline(std::string reason) { return Link::Offline{now_ms(), std::move(reason)}; }

bool file_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The result of one check of a daemon's socket.
struct Check {
  std::optional<Link> link;  // Online or Mismatch; none when it did not answer
  Error error;
};

Check check_socket(const std::filesystem::path& socket, std::chrono::seconds limit) {
  Result<UniqueFd> fd = client::Connection::connect_at(socket);
  if (!fd) return {std::nullopt, std::move(fd).error()};
  proto::Welcome mismatch;
  mismatch.version = 0;
  Result<proto::Welcome> welcome =
      client::handshake_until(fd->get(), proto::ClientKind::Cli, Clock::now() + limit, &mismatch);
  if (welcome) return {Link::Online{welcome->sessions}, {}};
  if (welcome.error().code() == client::kVersionMismatch) return {Link::Mismatch{mismatch.version}, {}};
  return {std::nullopt, std::move(welcome).error()};
}

struct RemoteSocket {
  std::string socket;
  std::string arch;
};

// The remote user's home folder and architecture, asked over ssh.
Result<RemoteSocket> learn_remote_socket(const std::string& ssh) {
  Result<std::string> out = ssh_run(ssh, R"sh(printf '%s\n%s\n' "$HOME" "$(uname -m)")sh", 20);
  if (!out) return std::move(out).error();
  std::string_view text = *out;
  const std::size_t end = text.find('\n');
  std::string_view home = text.substr(0, end);
  if (home.ends_with('\r')) home.remove_suffix(1);
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  std::string_view arch = rest.substr(0, rest.find('\n'));
  if (home.empty() || home.front() != '/') return Error(i18n::tr("the machine did not say where the user folder is"));
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home == "/") home = "";
  return RemoteSocket{std::string(home) + "/.voro/vorod.sock", std::string(proto::trim(arch))};
}

enum class CycleEnd { Next, Stop };

class Keeper {
 public:
  Keeper(const StateHandle& state, std::string id, WakeCounter counter, const KeeperClock& clock)
      : state_(state), id_(std::move(id)), counter_(std::move(counter)), clock_(clock) {}

  void run() {
    while (true) {
      watch_ = Watch{counter_, counter_->load(), id_};
      std::optional<Machine> machine = get(id_);
      if (!machine) return;
      const CycleEnd end = machine->endpoint ? network_cycle(*machine) : ssh_cycle(*machine);
      if (end == CycleEnd::Stop) return;
    }
  }

 private:
  bool gone() const { return !get(id_).has_value(); }

  // Waits the retry delay; Stop when the machine left the table meanwhile.
  CycleEnd retry_after_failure(bool reset_on_wake) {
    const bool woken = clock_.retry_wait(delay_, watch_);
    if (woken && gone()) return CycleEnd::Stop;
    delay_ = woken && reset_on_wake ? 2 : next_delay(delay_);
    return CycleEnd::Next;
  }

  CycleEnd ssh_cycle(const Machine& m) {
    DaemonState& state = *state_;
    set_checked_link(state, id_, Link::Connecting{});
    std::string remote = m.remote_socket.value_or("");
    if (remote.empty()) {
      Result<RemoteSocket> learned = learn_remote_socket(m.ssh);
      if (!learned) {
        set_checked_link(state, id_, offline(learned.error().text()));
        return retry_after_failure(true);
      }
      remote = learned->socket;
      const std::string arch = learned->arch;
      update_record(id_, [&](Machine& r) {
        r.remote_socket = remote;
        r.arch = arch;
      });
      save();
    }
    const std::filesystem::path local = paths::remote_machine(id_);
    (void)::unlink(local.c_str());
    runner::Command command = ssh_command(m.ssh);
    for (const char* a : {"-N", "-o", "ExitOnForwardFailure=yes", "-o", "StreamLocalBindUnlink=yes", "-L"}) {
      command.args.emplace_back(a);
    }
    command.args.push_back(local.string() + ":" + remote);
    // ssh takes the destination before its options only for the remote
    // command; for -N and -L it must come last.
    std::rotate(command.args.begin() + 10, command.args.begin() + 11, command.args.end());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      set_checked_link(state, id_, offline(std::string("pipe: ") + std::strerror(errno)));
      return retry_after_failure(false);
    }
    UniqueFd err_read(pipe_fds[0]);
    UniqueFd err_write(pipe_fds[1]);
    const std::filesystem::path pid_file = tunnel_pid_file(id_);
    stop_stale_ssh(pid_file, local.string());
    Result<runner::Child> started = runner::spawn(command, {runner::Stdio::Null, runner::Stdio::Null, err_write.get()});
    err_write.reset();
    if (!started) {
      set_checked_link(state, id_, offline(i18n::tr("ssh not found: %{e}", {{"e", started.error().text()}})));
      return CycleEnd::Stop;
    }
    runner::Child ssh = std::move(*started);
    write_pid_file(pid_file, ssh.pid());
    std::optional<int> exited;
    const auto tunnel_deadline = Clock::now() + 15s;
    while (Clock::now() < tunnel_deadline && !file_exists(local) && !watch_.woken()) {
      if ((exited = ssh.try_wait())) break;
      std::this_thread::sleep_for(50ms);
    }
    auto last_check = Clock::now() - 60s;
    std::string reason;
    while (true) {
      if (watch_.woken()) {
        if (!exited) {
          ssh.kill(SIGKILL);
          ssh.wait();
        }
        (void)::unlink(local.c_str());
        (void)::unlink(pid_file.c_str());
        if (gone()) return CycleEnd::Stop;
        delay_ = 2;
        return CycleEnd::Next;
      }
      if (exited || (exited = ssh.try_wait())) {
        const std::string err = read_error_output(err_read.get());
        reason = ssh_error_line(err).value_or(i18n::tr("the SSH connection dropped"));
        break;
      }
      if (Clock::now() - last_check >= 20s) {
        last_check = Clock::now();
        Check check = check_socket(local, 10s);
        Link link;
        if (check.link) {
          link = *check.link;
          if (link.is<Link::Online>()) delay_ = 2;
        } else if (Result<std::string> there = ssh_run(m.ssh, "test -S " + shell_quote(remote), 15); !there) {
          link = Link::NotInstalled{};
          last_check += 40s;
        } else {
          link = offline(i18n::tr("Voro over there did not answer: %{e}", {{"e", check.error.text()}}));
        }
        set_checked_link(state, id_, std::move(link));
        continue;
      }
      std::this_thread::sleep_for(250ms);
    }
    (void)::unlink(pid_file.c_str());
    set_checked_link(state, id_, offline(reason));
    const bool woken = clock_.retry_wait(delay_, watch_);
    if (woken && gone()) {
      (void)::unlink(local.c_str());
      return CycleEnd::Stop;
    }
    delay_ = next_delay(delay_);
    return CycleEnd::Next;
  }

  CycleEnd network_cycle(const Machine& m) {
    DaemonState& state = *state_;
    sync_dials();
    const std::filesystem::path local = paths::remote_machine(id_);
    // The node reads the new dial list on its own time: until it serves the
    // machine's socket, a check would only find no socket and call a machine
    // just installed offline. Its own 15-second limit bounds the wait.
    const auto listening_by = Clock::now() + 15s;
    while (state.node_pid.load() > 0 && !file_exists(local) && Clock::now() < listening_by && !watch_.woken()) {
      std::this_thread::sleep_for(250ms);
    }
    while (!watch_.woken()) {
      if (!is_installing(id_)) {
        Check check = check_socket(local, 15s);
        Link link;
        if (check.link) {
          link = *check.link;
        } else {
          std::string reason;
          std::optional<net::Status> status = net::read_status();
          if (status) {
            auto it = status->machines.find(m.id);
            if (it != status->machines.end() && it->second.error) reason = *it->second.error;
          }
          if (reason.empty()) {
            reason = state.node_pid.load() > 0 ? i18n::tr("the machine did not answer")
                                               : i18n::tr("the Voro network is not running");
          }
          std::uint64_t since = now_ms();
          if (std::optional<Link> before = link_of(id_)) {
            if (const auto* o = before->get_if<Link::Offline>()) since = o->since;
          }
          link = Link::Offline{since, reason};
        }
        const bool online = link.is<Link::Online>();
        set_checked_link(state, id_, std::move(link));
        if (online) {
          std::function<void(DaemonState&, const std::string&)> hook;
          {
            std::lock_guard<std::mutex> lock(hook_mu);
            hook = online_hook();
          }
          if (hook) hook(state, id_);
        }
      }
      announce(state);
      const auto until = Clock::now() + 10s;
      while (Clock::now() < until && !watch_.woken()) std::this_thread::sleep_for(250ms);
    }
    return CycleEnd::Next;
  }

  StateHandle state_;
  std::string id_;
  WakeCounter counter_;
  const KeeperClock& clock_;
  Watch watch_;
  double delay_ = 2;
};

}  // namespace

KeeperClock KeeperClock::real() {
  return KeeperClock{[](double seconds, const Watch& watch) { return wait_or_wake(seconds, watch); }};
}

double next_delay(double delay) { return std::min(delay, 30.0) * 2; }

void link_keeper(const StateHandle& state, const std::string& id, const WakeCounter& counter,
                 const KeeperClock& clock) {
  keepers.fetch_add(1);
  Keeper(state, id, counter, clock).run();
  keepers.fetch_sub(1);
}

std::size_t running_keepers() { return keepers.load(); }

void set_online_hook(std::function<void(DaemonState&, const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(hook_mu);
  online_hook() = std::move(hook);
}

std::filesystem::path tunnel_pid_file(std::string_view id) {
  return paths::voro_home() / "machines" / (std::string(id) + ".pid");
}

}  // namespace machines
