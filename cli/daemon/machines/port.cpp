#include "cli/daemon/machines/port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/daemon/machines/machines.h"
#include "cli/daemon/machines/ssh.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"
#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/unique_fd.h"

namespace machines {
namespace {

using namespace std::chrono_literals;

constexpr auto kSshLimit = 15s;
constexpr auto kSshStep = 50ms;
constexpr auto kNetLimit = 10s;
constexpr auto kNetStep = 100ms;

struct Forward {
  runner::Child ssh;
  std::uint16_t local = 0;
};

struct ForwardTable {
  std::mutex mu;  // held for the whole SSH way: forwards open one at a time
  std::map<std::pair<std::string, std::uint16_t>, Forward, std::less<>> entries;  // guarded by mu
};

ForwardTable& forwards() {
  static ForwardTable* t = new ForwardTable();  // lives as long as the process, as the machine table does
  return *t;
}

struct DialList {
  std::mutex mu;
  std::vector<net::DialPort> entries;  // guarded by mu
};

DialList& dial_list() {
  static DialList* d = new DialList();
  return *d;
}

// Binds a TCP socket on 127.0.0.1 at `port` (0: the system picks) and
// gives the port it got; the socket is closed again.
Result<std::uint16_t> bind_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Error(std::strerror(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Error(std::strerror(errno));
  return ntohs(addr.sin_port);
}

// An open forward's ssh keeps writing notices (a refused channel, a dropped
// connection); a pipe nobody reads would fill and stall it. The reader ends
// with ssh.
void drain_in_background(UniqueFd err) {
  auto shared = std::make_shared<UniqueFd>(std::move(err));
  Status started =
      vorod::start_detached("port-stderr", [shared] { (void)read_error_output(shared->get()); }, 128 * 1024);
  if (!started) shared->reset();  // ssh ignores SIGPIPE: its later notices are dropped
}

Result<std::uint16_t> ssh_way(const Machine& m, std::uint16_t remote, const PortClock& clock) {
  ForwardTable& table = forwards();
  std::lock_guard<std::mutex> lock(table.mu);
  const auto key = std::make_pair(m.id, remote);
  if (auto it = table.entries.find(key); it != table.entries.end()) {
    if (!it->second.ssh.try_wait()) return it->second.local;
    table.entries.erase(it);
  }
  Result<std::uint16_t> local = choose_local_port(remote);
  if (!local) return std::move(local).error();

  runner::Command command = ssh_command(m.ssh);
  for (const char* a : {"-N", "-o", "ExitOnForwardFailure=yes", "-L"}) command.args.emplace_back(a);
  command.args.push_back("127.0.0.1:" + std::to_string(*local) + ":localhost:" + std::to_string(remote));
  // The destination goes last, after -N and -L, as the link keeper's tunnel has it.
  std::rotate(command.args.begin() + 10, command.args.begin() + 11, command.args.end());

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd err_read(pipe_fds[0]);
  UniqueFd err_write(pipe_fds[1]);
  const std::filesystem::path pid_file = forward_pid_file(m.id, remote);
  stop_stale_ssh(pid_file, ":localhost:" + std::to_string(remote));
  Result<runner::Child> started = runner::spawn(command, {runner::Stdio::Null, runner::Stdio::Null, err_write.get()});
  err_write.reset();
  if (!started) return Error(i18n::tr("ssh not found: %{e}", {{"e", started.error().text()}}));
  runner::Child ssh = std::move(*started);
  write_pid_file(pid_file, ssh.pid());

  const auto deadline = clock.now() + kSshLimit;
  while (true) {
    if (procs::loopback_listening(*local)) {
      drain_in_background(std::move(err_read));
      table.entries.insert_or_assign(key, Forward{std::move(ssh), *local});
      return *local;
    }
    if (ssh.try_wait()) {
      const std::string err = read_error_output(err_read.get());
      return Error(ssh_error_line(err).value_or(i18n::tr("the forwarding did not open")));
    }
    if (clock.now() >= deadline) {
      ssh.kill(SIGKILL);
      ssh.wait();
      return Error(i18n::tr("the machine did not answer in time"));
    }
    clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kSshStep));
  }
}

std::optional<std::uint16_t> listed_port(std::string_view id, std::uint16_t remote) {
  DialList& list = dial_list();
  std::lock_guard<std::mutex> lock(list.mu);
  for (const net::DialPort& p : list.entries) {
    if (p.machine == id && p.remote == remote) return p.local;
  }
  return std::nullopt;
}

void drop_dials(std::string_view id, std::optional<std::uint16_t> remote) {
  DialList& list = dial_list();
  std::lock_guard<std::mutex> lock(list.mu);
  std::erase_if(list.entries, [&](const net::DialPort& p) { return p.machine == id && (!remote || p.remote == *remote); });
}

Result<std::uint16_t> network_way(const Machine& m, std::uint16_t remote, const PortClock& clock) {
  if (std::optional<std::uint16_t> listed = listed_port(m.id, remote)) return *listed;
  Result<std::uint16_t> local = choose_local_port(remote);
  if (!local) return std::move(local).error();
  {
    DialList& list = dial_list();
    std::lock_guard<std::mutex> lock(list.mu);
    // Another request for the same pair may have listed it meanwhile.
    for (const net::DialPort& p : list.entries) {
      if (p.machine == m.id && p.remote == remote) return p.local;
    }
    list.entries.push_back(net::DialPort{m.id, *m.endpoint, remote, *local});
  }
  sync_dials();
  const auto deadline = clock.now() + kNetLimit;
  while (true) {
    if (procs::loopback_listening(*local)) return *local;
    if (clock.now() >= deadline) break;
    clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kNetStep));
  }
  drop_dials(m.id, remote);
  sync_dials();
  return Error(i18n::tr("the Voro network did not open the port"));
}

}  // namespace

PortClock PortClock::real() {
  return PortClock{[] { return std::chrono::steady_clock::now(); },
                   [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }};
}

Result<std::uint16_t> choose_local_port(std::uint16_t wanted) {
  if (wanted != 0) {
    if (Result<std::uint16_t> same = bind_loopback(wanted)) return *same;
  }
  return bind_loopback(0);
}

std::filesystem::path forward_pid_file(std::string_view id, std::uint16_t remote) {
  return paths::voro_home() / "machines" / (std::string(id) + "-port-" + std::to_string(remote) + ".pid");
}

Result<std::uint16_t> open_port(std::string_view id, std::uint16_t remote, const PortClock& clock) {
  std::optional<Machine> machine = get(id);
  if (!machine) return Error(i18n::tr("That machine is not in the fleet."));
  // Port 0 names no service: the forward would lead nowhere.
  if (remote == 0) return Error(i18n::tr("invalid port: %{port}", {{"port", "0"}}));
  if (machine->endpoint) return network_way(*machine, remote, clock);
  return ssh_way(*machine, remote, clock);
}

std::vector<net::DialPort> port_dials() {
  DialList& list = dial_list();
  std::lock_guard<std::mutex> lock(list.mu);
  return list.entries;
}

void end_forwards(std::string_view id) {
  drop_dials(id, std::nullopt);
  ForwardTable& table = forwards();
  std::lock_guard<std::mutex> lock(table.mu);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->first.first != id) {
      ++it;
      continue;
    }
    Forward& f = it->second;
    if (!f.ssh.try_wait()) {
      f.ssh.kill(SIGKILL);
      f.ssh.wait();
    }
    (void)::unlink(forward_pid_file(id, it->first.second).c_str());
    it = table.entries.erase(it);
  }
}

}  // namespace machines
