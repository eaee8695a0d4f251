// `voro fleet`, `voro port` and `voro continue` against two real daemons in
// homes of their own: vm-b is the second daemon, reached through its
// forwarded socket as the network node would give it; vm-c is known by SSH
// only, and its stand-in ssh refuses every login but really listens for a
// port forward.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/procs/procfs.h"
#include "cli/tests/voro_run.h"
#include "core/json.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// A port number nothing here uses now: another test's server on a fixed
// number would read as the node having opened it.
std::string unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? std::to_string(ntohs(addr.sin_port)) : "8000";
}

constexpr const char* kFakeSsh = R"(#!/bin/sh
for a; do case "$a" in 127.0.0.1:*:localhost:*) fwd="$a";; esac; done
if [ -n "$fwd" ]; then
  rest="${fwd#127.0.0.1:}"
  exec perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 5, ReuseAddr => 1)
      or die "bind: $!"; sleep 1000' "${rest%%:*}"
fi
echo "ssh: connect to host vm-c port 22: Connection refused" >&2
exit 255
)";

// Ends the forwards' stand-ins the daemon recorded, also when a test fails.
struct ForwardGuard {
  fs::path folder;
  ~ForwardGuard() {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".pid") continue;
      std::ifstream in(it->path());
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
  }
};

machines::Machine machine(std::string id, std::string ssh, std::optional<std::string> endpoint, std::uint64_t at) {
  machines::Machine m;
  m.id = id;
  m.name = std::move(id);
  m.ssh = std::move(ssh);
  m.endpoint = std::move(endpoint);
  m.added_at = at;
  return m;
}

TEST(FleetLive, MapPortAndContinueAcrossTwoDaemons) {
  test_support::become_terminal_user();  // only the user opens ports
  test_support::TempDir bin("voro-fake-ssh");
  std::ofstream(bin.path() / "ssh") << kFakeSsh;
  fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
  const std::string path = bin.path().string() + ":" + std::getenv("PATH");

  // B first, in its own home; then this test's home A, whose daemon lists B.
  test_support::TempHome home_b;
  Result<test_support::DaemonLauncher> b = test_support::DaemonLauncher::start(VORO_BINARY);
  ASSERT_TRUE(b) << b.error().text();
  const fs::path b_socket = b->socket();
  test_support::TempHome home_a;
  ForwardGuard guard{home_a.path() / "machines"};
  ASSERT_TRUE(machines::save({machine("vm-b", "", std::string(64, 'b'), 1), machine("vm-c", "vtest@vm-c", std::nullopt, 2)}));
  fs::create_directories(home_a.path() / "machines");
  fs::create_symlink(b_socket, paths::remote_machine("vm-b"));
  Result<test_support::DaemonLauncher> a =
      test_support::DaemonLauncher::start(VORO_BINARY, std::chrono::seconds(20), {{"PATH", path}});
  ASSERT_TRUE(a) << a.error().text();

  std::string listed;
  ASSERT_TRUE(test_support::wait_until([&] {
    listed = voro_run::run({"machines"}).out;
    return listed.find("connected · 0 sessions") != std::string::npos && listed.find("offline") != std::string::npos;
  }, test_support::kPatience)) << listed;

  // The map: this computer, vm-b with B's own figures, vm-c with its link only.
  voro_run::Ran map = voro_run::run({"fleet"});
  ASSERT_EQ(map.code, 0) << map.err;
  std::vector<std::string> rows;
  for (std::size_t at = 0, end; (end = map.out.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(map.out.substr(at, end - at));
  }
  ASSERT_EQ(rows.size(), 3u) << map.out;
  EXPECT_NE(rows[0].find(" (this one)"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(" here "), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(" agents · 0 approvals"), std::string::npos) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("vm-b                   network · connected · 0 sessions")) << rows[1];
  EXPECT_NE(rows[1].find(" load "), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find(" GB · 0 agents · 0 approvals"), std::string::npos) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("vm-c                   SSH · offline for ")) << rows[2];
  EXPECT_NE(rows[2].find("Connection refused"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[2].find(" load "), std::string::npos) << rows[2];

  // A port of vm-c through its ssh forward, named as typed.
  const std::string remote = "4180";
  voro_run::Ran opened = voro_run::run({"port", remote + "@vm-c"});
  ASSERT_EQ(opened.code, 0) << opened.err;
  const std::string prefix = "http://localhost:";
  ASSERT_TRUE(opened.out.starts_with(prefix)) << opened.out;
  const std::string local = opened.out.substr(prefix.size(), opened.out.find(' ') - prefix.size());
  EXPECT_EQ(opened.out.substr(opened.out.find(' ')),
            " → vm-c:" + remote + " (stays open while Voro runs on this computer)\n");
  EXPECT_TRUE(procs::loopback_listening(static_cast<std::uint16_t>(std::stoi(local))));
  voro_run::Ran again = voro_run::run({"port", "+" + remote + "@vm-c"});
  EXPECT_EQ(again.out, opened.out) << again.err;

  voro_run::Ran nobody = voro_run::run({"port", "3000@vm-x"});
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(nobody.err, "voro: no machine vm-x\n");
  voro_run::Ran routed = voro_run::run({"--machine", "vm-b", "port", "3000@vm-b"});
  EXPECT_EQ(routed.err, "voro: run without --machine: the machine goes after the @\n");
  voro_run::Ran no_at = voro_run::run({"port", "3000"});
  EXPECT_EQ(no_at.err, "voro: use port@machine, like 3000@vps\n");

  // Carrying a session: the options' refusals, and --from looks on vm-b.
  const std::string to_or_from =
      "voro: give --to <machine> (take it from here) or --from <machine> (bring it from there)\n";
  EXPECT_EQ(voro_run::run({"continue", "api"}).err, to_or_from);
  EXPECT_EQ(voro_run::run({"continue", "api", "--to", "vm-b", "--from", "vm-b"}).err, to_or_from);
  EXPECT_EQ(voro_run::run({"continue", "api", "--to", "vm-x"}).err,
            "voro: no machine vm-x in the fleet (see `voro machines`)\n");
  EXPECT_EQ(voro_run::run({"continue", "api", "--from", "vm-b"}).err, "voro: no session matches \"api\"\n");
  EXPECT_EQ(voro_run::run({"--machine", "vm-b", "continue", "api", "--to", "vm-b"}).err,
            "voro: run without --machine: use --to or --from\n");

  // vm-b is reached through the network node, and there is none here: the
  // port is in dials.json while the daemon waits, and gone after 10 s.
  voro_run::Ran no_node = voro_run::run({"port", unused_port() + "@vm-b"});
  EXPECT_EQ(no_node.code, 1);
  EXPECT_EQ(no_node.err, "voro: the Voro network did not open the port\n");
  std::ifstream dials_file(home_a.path() / "net" / "dials.json");
  const std::string dials_text((std::istreambuf_iterator<char>(dials_file)), std::istreambuf_iterator<char>());
  Result<nlohmann::ordered_json> dials = json::parse(dials_text);
  ASSERT_TRUE(dials) << dials_text;
  EXPECT_EQ((*dials)["ports"].size(), 0u) << dials_text;
  EXPECT_EQ((*dials)["machines"].size(), 1u) << dials_text;

  // vm-c's forward ends with the machine.
  ASSERT_EQ(voro_run::run({"machines", "rm", "vm-c"}).code, 0);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return !procs::loopback_listening(static_cast<std::uint16_t>(std::stoi(local))); },
      test_support::kPatience));
  EXPECT_TRUE(a->stop());
}

}  // namespace
