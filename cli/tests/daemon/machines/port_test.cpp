// A fleet machine's port opened here. The SSH way against a stand-in ssh on
// PATH that really listens at the -L address: the same forward given twice
// with one ssh, another port when the number is taken here, ssh's last
// error line when the forwarding is refused, a forward that never opens
// killed at its limit, an ended forward replaced, and removal ending it.
// The network way with a stand-in node that listens at the port dials.json
// names, and with no node at all on the test's clock. Readiness is read
// from /proc/net/tcp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/machines/machines.h"
#include "cli/daemon/machines/port.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/tests/daemon/machines/processes.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Listens like `ssh -N -L 127.0.0.1:L:localhost:R` once it is set up;
// remote port 9 is refused as a server refuses a forwarding, remote port 8
// never opens.
constexpr const char* kFakeSsh = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_SSH_LOG"
for a; do case "$a" in 127.0.0.1:*:localhost:*) fwd="$a";; esac; done
[ -n "$fwd" ] || { echo "ssh: connect to host x port 22: Connection refused" >&2; exit 255; }
rest="${fwd#127.0.0.1:}"; local_port="${rest%%:*}"; remote="${fwd##*:}"
case "$remote" in
  9) echo "Warning: Permanently added '10.77.0.2' (ED25519) to the list of known hosts." >&2
     echo "channel_setup_fwd_listener_tcpip: cannot listen to port: $local_port" >&2
     echo "Could not request local forwarding." >&2
     exit 255 ;;
  8) exec sleep 1000 ;;
esac
exec perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 5, ReuseAddr => 1)
    or die "bind: $!"; sleep 1000' "$local_port"
)";

constexpr const char* kKey = "2222222222222222222222222222222222222222222222222222222222222222";

// A listening (or only bound) TCP socket of the test's own.
struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};
Listener listen_on(in_addr_t address, std::uint16_t port, bool listening = true) {
  Listener l{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  int on = 1;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  EXPECT_EQ(::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  if (listening) EXPECT_EQ(::listen(l.fd.get(), 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin_port);
  return l;
}

// A port number nothing here uses now: tests run side by side, and a fixed
// number that another one listens on would read as the node's.
std::uint16_t unused_port() { return listen_on(INADDR_LOOPBACK, 0, false).port; }

using machines_test::alive;
using machines_test::pid_in;

// The real clock at a quarter of its pace: 15 s of the forward's limit are
// a minute here, enough for a loaded machine to start perl.
machines::PortClock patient_clock() {
  const auto start = std::chrono::steady_clock::now();
  return machines::PortClock{[start] { return start + (std::chrono::steady_clock::now() - start) / 4; },
                             [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }};
}

// A clock that moves only when the forward sleeps; `on_sleep` sees each step.
machines::PortClock test_clock(std::function<void()> on_sleep) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return machines::PortClock{[now] { return *now; }, [now, on_sleep](std::chrono::milliseconds step) {
                               if (on_sleep) on_sleep();
                               *now += step;
                             }};
}

class Ports : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const machines::MachineView& v : machines::current()) machines::remove(*state_, v.machine.id);
    const fs::path ssh = bin_.path() / "ssh";
    std::ofstream(ssh) << kFakeSsh;
    fs::permissions(ssh, fs::perms::owner_all);
    fs::create_directories(home_.path() / "machines");
  }
  void TearDown() override {
    // Ends every forward's stand-in too, also when the test failed midway.
    for (const machines::MachineView& v : machines::current()) machines::remove(*state_, v.machine.id);
  }
  void add_ssh_machine(const std::string& id) {
    machines::Machine m;
    m.id = id;
    m.name = id;
    m.ssh = "vtest@10.77.0.2";
    machines::register_machine(m);  // no keeper: only the forwards run ssh
  }
  void add_network_machine(const std::string& id) {
    machines::Machine m;
    m.id = id;
    m.name = id;
    m.endpoint = kKey;
    machines::register_machine(m);
  }
  std::size_t ssh_runs() {
    std::ifstream in(bin_.path() / "calls");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  test_support::TempHome home_;
  test_support::TempDir bin_{"voro-fake-ssh"};
  test_support::ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
  test_support::ScopedEnv log_{"FAKE_SSH_LOG", (bin_.path() / "calls").string()};
  machines::StateHandle state_ = std::make_shared<vorod::DaemonState>();
};

TEST(PortReadiness, OnlyALoopbackListenerCounts) {
  const std::string lo = procs::loopback_address_text();
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: " + lo + ":1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
      "   1: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
      "   2: " + lo + ":1F92 " + lo + ":9C40 01 00000000:00000000 00:00000000 00000000  1000        0 333 1\n";
  std::map<std::uint64_t, procs::LocalAddress> sockets;
  procs::add_listening_sockets(table, sockets);
  EXPECT_EQ(sockets, (std::map<std::uint64_t, procs::LocalAddress>{{111, {lo, 8080}}, {222, {"00000000", 8081}}}));

  Listener loopback = listen_on(INADDR_LOOPBACK, 0);
  Listener everywhere = listen_on(INADDR_ANY, 0);
  Listener bound_only = listen_on(INADDR_LOOPBACK, 0, false);
  EXPECT_TRUE(procs::loopback_listening(loopback.port));
  EXPECT_FALSE(procs::loopback_listening(everywhere.port));
  EXPECT_FALSE(procs::loopback_listening(bound_only.port));
}

TEST_F(Ports, AnSshForwardIsOpenedOnceAndEndsWithItsMachine) {
  add_ssh_machine("vm-c");
  // A port nobody holds here, so the forward gets the same number.
  const std::uint16_t remote = listen_on(INADDR_LOOPBACK, 0, false).port;
  Result<std::uint16_t> local = machines::open_port("vm-c", remote, patient_clock());
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(*local, remote);
  EXPECT_TRUE(procs::loopback_listening(*local));
  std::ifstream calls(bin_.path() / "calls");
  std::string args;
  std::getline(calls, args);
  EXPECT_TRUE(args.ends_with("-N -o ExitOnForwardFailure=yes -L 127.0.0.1:" + std::to_string(remote) +
                             ":localhost:" + std::to_string(remote) + " vtest@10.77.0.2"))
      << args;

  Result<std::uint16_t> again = machines::open_port("vm-c", remote, patient_clock());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *local);
  EXPECT_EQ(ssh_runs(), 1u);

  const std::optional<pid_t> ssh = pid_in(machines::forward_pid_file("vm-c", remote));
  ASSERT_TRUE(ssh);
  machines::remove(*state_, "vm-c");
  EXPECT_FALSE(alive(*ssh));  // killed and reaped before remove returned
  EXPECT_FALSE(procs::loopback_listening(*local));
}

TEST_F(Ports, ATakenNumberGetsAnotherPortNamedInTheAnswer) {
  add_ssh_machine("vm-c");
  Listener taken = listen_on(INADDR_LOOPBACK, 0);
  Result<std::uint16_t> local = machines::open_port("vm-c", taken.port, patient_clock());
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_NE(*local, taken.port);
  EXPECT_TRUE(procs::loopback_listening(*local));
}

TEST_F(Ports, AnEndedForwardIsReplacedByTheNextRequest) {
  add_ssh_machine("vm-c");
  Result<std::uint16_t> first = machines::open_port("vm-c", 4100, patient_clock());
  ASSERT_TRUE(first) << first.error().text();
  const std::optional<pid_t> ssh = pid_in(machines::forward_pid_file("vm-c", 4100));
  ASSERT_TRUE(ssh);
  ::kill(*ssh, SIGKILL);
  ASSERT_TRUE(test_support::wait_until([&] { return !alive(*ssh); }, test_support::kPatience));

  Result<std::uint16_t> second = machines::open_port("vm-c", 4100, patient_clock());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(ssh_runs(), 2u);
  EXPECT_TRUE(procs::loopback_listening(*second));
  EXPECT_NE(pid_in(machines::forward_pid_file("vm-c", 4100)), ssh);
}

TEST_F(Ports, SshFailuresAreOneSentence) {
  add_ssh_machine("vm-c");
  Result<std::uint16_t> refused = machines::open_port("vm-c", 9, patient_clock());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Could not request local forwarding.");

  // Never listening: killed at 15 s of the forward's clock.
  Result<std::uint16_t> silent = machines::open_port("vm-c", 8, test_clock(nullptr));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "the machine did not answer in time");
  const std::optional<pid_t> ssh = pid_in(machines::forward_pid_file("vm-c", 8));
  ASSERT_TRUE(ssh);
  EXPECT_FALSE(alive(*ssh));

  Result<std::uint16_t> unknown = machines::open_port("nowhere", 3000, patient_clock());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "That machine is not in the fleet.");
  Result<std::uint16_t> zero = machines::open_port("vm-c", 0, patient_clock());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "invalid port: 0");
}

TEST_F(Ports, WithNoNetworkNodeThePortLeavesTheDialListAfterTenSeconds) {
  add_network_machine("vm-b");
  const std::uint16_t remote = unused_port();
  std::vector<net::DialPort> during;
  std::size_t steps = 0;
  Result<std::uint16_t> local = machines::open_port("vm-b", remote, test_clock([&] {
    if (steps++ == 0) during = net::read_dials().ports;
  }));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().text(), "the Voro network did not open the port");
  EXPECT_EQ(steps, 100u);  // every 100 ms for 10 s
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].machine, "vm-b");
  EXPECT_EQ(during[0].endpoint, kKey);
  EXPECT_EQ(during[0].remote, remote);
  EXPECT_TRUE(net::read_dials().ports.empty());
  EXPECT_TRUE(machines::port_dials().empty());
}

TEST_F(Ports, TheNodeServesTheListedPortUntilTheMachineLeaves) {
  add_network_machine("vm-b");
  // The node's part: listen at the local port dials.json names.
  std::atomic<bool> stop{false};
  std::optional<Listener> served;
  std::thread node([&] {
    while (!stop.load()) {
      std::vector<net::DialPort> ports = net::read_dials().ports;
      if (!ports.empty()) {
        served = listen_on(INADDR_LOOPBACK, ports[0].local);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  const std::uint16_t remote = unused_port();
  Result<std::uint16_t> local = machines::open_port("vm-b", remote, patient_clock());
  stop = true;
  node.join();
  ASSERT_TRUE(local) << local.error().text();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->port, *local);

  served.reset();  // asked again, the listed port is given without looking
  Result<std::uint16_t> again = machines::open_port("vm-b", remote, test_clock(nullptr));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *local);
  EXPECT_EQ(net::read_dials().ports.size(), 1u);

  machines::remove(*state_, "vm-b");
  EXPECT_TRUE(net::read_dials().ports.empty());
  EXPECT_TRUE(machines::port_dials().empty());
}

}  // namespace
