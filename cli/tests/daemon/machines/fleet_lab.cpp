// The fleet in the fleet lab: this test's home is machine A, the lab's
// vtest at 10.77.0.2 is machine B, with the real OpenSSH, the built voro on
// both sides and their network nodes. A adds B by SSH, installs Voro there
// (probe, scp, `host up`, the key exchange) and reaches B's daemon over the
// network; an update goes over the network alone; an invite of B's adds it
// by its key. B is also added under an SSH alias as "vm-c", reached over its
// tunnel alone: B's ports open here both ways, the fleet map asks both, and
// a session goes to B and comes back. Needs root; skipped otherwise.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/build_info.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/git_repo.h"
#include "tests/support/fleet_lab.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::FleetLab;
using test_support::wait_until;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string listed() { return voro_run::run({"machines"}).out; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// The line of `voro machines` that starts with `id`; "" when none.
std::string listed_line(const std::string& id) {
  for (const std::string& line : lines_of(listed())) {
    if (line.starts_with(id + " ")) return line;
  }
  return "";
}

std::string padded(std::string text, std::size_t width) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  if (count < width) text.append(width - count, ' ');
  return text;
}

// The local port of `voro port`'s line; 0 when the line is not one.
int local_port_of(const std::string& line) {
  const std::string head = "http://localhost:";
  if (!line.starts_with(head)) return 0;
  return std::atoi(line.c_str() + head.size());
}

// Whether some process runs in `folder` (its working directory).
bool runs_in(const fs::path& folder) {
  std::error_code error;
  const fs::path wanted = fs::canonical(folder, error);
  if (error) return false;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::error_code gone;
    if (fs::read_symlink(e.path() / "cwd", gone) == wanted) return true;
  }
  return false;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whether `out` is some of `steps`, each at most once and in their order,
// then `last` as its last line. The install watch looks every half second:
// a step shorter than that may pass unseen.
testing::AssertionResult steps_in_order(const std::string& out, const std::vector<std::string>& steps,
                                        const std::string& last) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) return testing::AssertionFailure() << "no line end after " << out.substr(at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty() || lines.back() != last) return testing::AssertionFailure() << "does not end on " << last;
  std::size_t next = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    while (next < steps.size() && steps[next] != lines[i]) ++next;
    if (next == steps.size()) return testing::AssertionFailure() << "unexpected or out of order: " << lines[i];
    ++next;
  }
  return testing::AssertionSuccess();
}

class FleetLabTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();  // only the user touches the fleet
    if (std::optional<std::string> why = test_support::fleet_lab_unavailable()) GTEST_SKIP() << *why;
    Result<std::unique_ptr<FleetLab>> started = FleetLab::start({VORO_BINARY, VORO_RENDEZVOUS_PATH, ship_build});
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
    Result<void> daemon = lab->start_daemon();
    ASSERT_TRUE(daemon) << daemon.error().text();
  }

  // Waits until the list shows `text`; the list, for the failure message.
  testing::AssertionResult list_shows(const std::string& text) {
    std::string list;
    if (wait_until([&] { return (list = listed()).find(text) != std::string::npos; }, test_support::kPatience)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the list never showed \"" << text << "\":\n"
                                       << list << "\nA's daemon:\n" << lab->daemon_log() << "\nB's service:\n"
                                       << lab->b_daemon_log();
  }

  // `voro machines add vtest@10.77.0.2 --name vm-b`, then the install up to
  // "connected · 0 sessions"; the install's output.
  voro_run::Ran add_and_install() {
    add();
    return voro_run::run({"machines", "install", "vm-b"});
  }

  // `voro machines add vtest@10.77.0.2 --name vm-b`, until its keeper finds
  // no Voro there.
  void add() {
    voro_run::Ran added = voro_run::run({"machines", "add", FleetLab::kB, "--name", "vm-b"});
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "vm-b added; `voro machines` shows the connection\n");
    EXPECT_TRUE(list_shows("Voro not installed"));
    EXPECT_EQ(listed(), "10-77-0-2        vtest@10.77.0.2          SSH         "
                        "Voro not installed: `voro machines install 10-77-0-2`\n");
  }

  // `voro machines add vm-c`, B under the SSH alias, until its tunnel
  // reaches B's daemon.
  void add_c() {
    voro_run::Ran added = voro_run::run({"machines", "add", FleetLab::kC});
    ASSERT_EQ(added.code, 0) << added.err;
    std::string line;
    ASSERT_TRUE(wait_until([&] {
      line = listed_line("vm-c");
      return line.find("connected") != std::string::npos;
    }, test_support::kPatience)) << listed() << lab->daemon_log();
    EXPECT_NE(line.find(" SSH "), std::string::npos) << line;
  }

  // `curl` of `url` in A's namespace: the body, or why not.
  std::string fetched(const std::string& url) {
    Result<runner::Finished> got = lab->run_in_a("curl -sS -m 20 " + url);
    if (!got) return got.error().text();
    return got->out + got->err;
  }

  std::unique_ptr<FleetLab> lab;
  bool ship_build = true;
};

class FleetLabWithoutBuild : public FleetLabTest {
 protected:
  FleetLabWithoutBuild() { ship_build = false; }
};

std::optional<pid_t> tunnel_pid() {
  std::ifstream in(paths::voro_home() / "machines" / "10-77-0-2.pid");
  pid_t pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

bool runs_ssh(pid_t pid) {
  const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find("ssh") != std::string::npos && cmdline.find("-L") != std::string::npos;
}

TEST_F(FleetLabTest, AddInstallOverSshThenUpdateOverTheNetwork) {
  voro_run::Ran empty = voro_run::run({"machines"});
  EXPECT_EQ(empty.out, "no machines in the fleet; `voro machines add user@address` adds one\n") << empty.err;

  const voro_run::Ran install = add_and_install();
  EXPECT_EQ(voro_run::run({"machines", "add", FleetLab::kB}).err, "voro: vtest@10.77.0.2 is already in the fleet.\n");

  const std::string mb = std::to_string(fs::file_size(VORO_BINARY) / 1000000);
  EXPECT_EQ(install.code, 0) << install.out << install.err << lab->daemon_log();
  EXPECT_TRUE(steps_in_order(install.out, {"Checking the machine…", "Sending Voro (" + mb + " MB)…",
                                           "Installing the service…", "Exchanging keys…", "connecting…"},
                             "connected · 0 sessions"))
      << install.out << install.err;
  EXPECT_NE(lab->scp_log().find(":.voro-install"), std::string::npos) << lab->scp_log();
  EXPECT_NE(lab->systemctl_log().find("--user restart voro.service"), std::string::npos) << lab->systemctl_log();

  // The record now holds B's network key and architecture, in the file's layout.
  const std::vector<machines::Machine> saved = machines::load_machines();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].endpoint);
  EXPECT_EQ(saved[0].endpoint->size(), 64u);
  EXPECT_EQ(read_file(paths::voro_home() / "machines.json"),
            "[\n  {\n    \"id\": \"10-77-0-2\",\n    \"name\": \"vm-b\",\n    \"ssh\": \"vtest@10.77.0.2\",\n"
            "    \"remote_socket\": null,\n    \"arch\": \"x86_64\",\n    \"added_at\": " +
                std::to_string(saved[0].added_at) + ",\n    \"endpoint\": \"" + *saved[0].endpoint + "\"\n  }\n]");
  // B admitted A by its key.
  Result<std::string> own = net::machine_id();
  ASSERT_TRUE(own);
  const std::string peers = read_file(lab->voro_b() / "net" / "peers.json");
  EXPECT_NE(peers.find(*own), std::string::npos) << peers;

  EXPECT_TRUE(list_shows("direct"));
  EXPECT_EQ(listed(), "10-77-0-2        vtest@10.77.0.2          direct      connected · 0 sessions\n");

  // `-m vm-b` reaches B's daemon through the nodes: a shell started there
  // is listed there, and not here.
  voro_run::Ran made = voro_run::run({"-m", "vm-b", "new", "-a", "shell", "--name", "from-a", "x"});
  EXPECT_EQ(made.code, 0) << made.out << made.err << lab->b_daemon_log();
  voro_run::Ran there = voro_run::run({"-m", "vm-b", "ls"});
  EXPECT_EQ(there.code, 0) << there.err;
  EXPECT_NE(there.out.find("from-a"), std::string::npos) << there.out;
  EXPECT_EQ(voro_run::run({"ls"}).out.find("from-a"), std::string::npos);

  // The update goes over the network: a new copy of the build reaches B's
  // versions/ (host up installs it over the old one) and scp is not called.
  const fs::path installed = lab->voro_b() / "versions" / build_info::kBuild / "voro";
  struct stat before {};
  ASSERT_EQ(::stat(installed.c_str(), &before), 0) << installed;
  lab->clear_logs();
  voro_run::Ran update = voro_run::run({"machines", "install", "vm-b"});
  EXPECT_EQ(update.code, 0) << update.out << update.err << lab->daemon_log() << lab->b_daemon_log();
  EXPECT_TRUE(steps_in_order(update.out, {"Checking the machine…", "Sending Voro (" + mb + " MB)…",
                                          "Installing the service…", "connecting…"},
                             "connected · 1 sessions"))
      << update.out;
  EXPECT_EQ(lab->scp_log(), "");
  EXPECT_EQ(lab->ssh_log(), "");
  struct stat after {};
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_TRUE(list_shows("connected · 1 sessions"));

  // Removed, then added again by its key alone, typed in capitals: stored in
  // lower case, reached over the network without SSH.
  ASSERT_EQ(voro_run::run({"machines", "rm", "vm-b"}).code, 0);
  ASSERT_TRUE(wait_until([&] { return listed().find("no machines") != std::string::npos; }, test_support::kPatience));
  std::string key = *saved[0].endpoint;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  runner::Command by_key{VORO_DEV, {"machine-by-key", "vm-b", key}};
  by_key.timeout = test_support::kPatience;
  Result<runner::Finished> added = runner::run(by_key);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(added->code, 0) << added->err;
  EXPECT_NE(added->out.find("\"endpoint\":\"" + *saved[0].endpoint + "\""), std::string::npos) << added->out;
  EXPECT_TRUE(list_shows("key only"));
  EXPECT_TRUE(list_shows("connected · 1 sessions"));
}

TEST_F(FleetLabTest, AnInviteAddsAKeyOnlyMachineOnce) {
  const voro_run::Ran install = add_and_install();
  ASSERT_EQ(install.code, 0) << install.out << install.err << lab->daemon_log();
  ASSERT_EQ(voro_run::run({"machines", "rm", "vm-b"}).code, 0);
  ASSERT_TRUE(wait_until([&] { return listed().find("no machines") != std::string::npos; }, test_support::kPatience));
  // B forgets A too: only the invite lets A in again.
  Result<std::string> own = net::machine_id();
  ASSERT_TRUE(own);
  Result<runner::Finished> forgot = lab->run_in_a(std::string("ssh ") + FleetLab::kB + " .voro/bin/voro net rm " + *own);
  ASSERT_TRUE(forgot && forgot->code == 0) << (forgot ? forgot->err : forgot.error().text());
  const fs::path peers = lab->voro_b() / "net" / "peers.json";
  ASSERT_EQ(read_file(peers).find(*own), std::string::npos) << read_file(peers);

  Result<runner::Finished> invite = lab->run_in_a(std::string("ssh ") + FleetLab::kB + " .voro/bin/voro host invite | sed -n 3p");
  ASSERT_TRUE(invite) << invite.error().text();
  const std::string link(proto::trim(invite->out));
  ASSERT_TRUE(link.starts_with("voro://")) << invite->out << invite->err;

  voro_run::Ran added = voro_run::run({"machines", "add", link});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(list_shows("key only"));
  EXPECT_TRUE(list_shows("connected · 0 sessions"));
  EXPECT_NE(read_file(peers).find(*own), std::string::npos) << read_file(peers);

  voro_run::Ran again = voro_run::run({"machines", "add", link});
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.err.find("invalid or expired invite"), std::string::npos) << again.err;
}

TEST_F(FleetLabWithoutBuild, AnInstallEndsOnTheMissingBuild) {
  add();
  voro_run::Ran install = voro_run::run({"machines", "install", "vm-b"});
  EXPECT_EQ(install.code, 1);
  EXPECT_EQ(install.err, "voro: The installation failed: this Voro does not ship the Linux build for x86_64\n")
      << install.out;
  EXPECT_TRUE(list_shows("offline for"));
  EXPECT_NE(listed().find(": The installation failed: this Voro does not ship the Linux build for x86_64\n"),
            std::string::npos)
      << listed();
  EXPECT_EQ(lab->scp_log(), "");
}

// The real tunnel outlives a daemon killed outright; the next daemon stops
// it (its pid file names it) before it opens its own, and the removal ends
// that one with its socket.
TEST_F(FleetLabTest, ARestartedDaemonStopsTheLeftTunnelAndARemovalEndsItsOwn) {
  add();
  const std::optional<pid_t> first = tunnel_pid();
  ASSERT_TRUE(first);
  ASSERT_TRUE(runs_ssh(*first));
  lab->kill_daemon();
  ASSERT_TRUE(runs_ssh(*first)) << "the tunnel went with the daemon";
  Result<void> again = lab->start_daemon();
  ASSERT_TRUE(again) << again.error().text();
  std::optional<pid_t> second;
  EXPECT_TRUE(wait_until([&] {
    second = tunnel_pid();
    return !runs_ssh(*first) && second && *second != *first && runs_ssh(*second);
  }, test_support::kPatience)) << lab->daemon_log();
  EXPECT_TRUE(list_shows("Voro not installed"));

  ASSERT_EQ(voro_run::run({"machines", "rm", "vm-b"}).code, 0);
  EXPECT_TRUE(wait_until([&] {
    return !runs_ssh(*second) && !tunnel_pid() && !fs::exists(paths::remote_machine("10-77-0-2"));
  }, test_support::kPatience));
}

// B's web server reached from here over both ways: through the nodes for
// vm-b (its dial listed in dials.json), over an `ssh -L` for vm-c; then the
// map of the three machines, and of two when vm-c's ssh is refused.
TEST_F(FleetLabTest, PortsOfBothWaysOpenHereAndTheMapAsksEachMachine) {
  const voro_run::Ran install = add_and_install();
  ASSERT_EQ(install.code, 0) << install.out << install.err << lab->daemon_log();
  add_c();
  const fs::path www = lab->scratch() / "www";
  fs::create_directories(www);
  std::ofstream(www / "index.html") << "a page of vm-b\n";
  Result<void> served = lab->serve_on_b(www, 8000);
  ASSERT_TRUE(served) << served.error().text();
  const std::string tail = " (stays open while Voro runs on this computer)\n";

  // Through the nodes: 8000 is free here, so it is the local port too.
  const voro_run::Ran by_net = voro_run::run({"port", "8000@vm-b"});
  EXPECT_EQ(by_net.code, 0) << by_net.err << lab->daemon_log();
  EXPECT_EQ(by_net.out, "http://localhost:8000 → vm-b:8000" + tail) << by_net.err;
  const net::Dials dials = net::read_dials();
  ASSERT_EQ(dials.ports.size(), 1u);
  EXPECT_EQ(dials.ports[0].machine, "10-77-0-2");
  EXPECT_EQ(dials.ports[0].remote, 8000);
  EXPECT_EQ(dials.ports[0].local, 8000);
  EXPECT_EQ(fetched("http://localhost:8000/"), "a page of vm-b\n");

  // Over SSH: 8000 is taken here now, so the line names another port.
  lab->clear_logs();
  const voro_run::Ran by_ssh = voro_run::run({"port", "8000@vm-c"});
  EXPECT_EQ(by_ssh.code, 0) << by_ssh.err << lab->daemon_log();
  const int local = local_port_of(by_ssh.out);
  ASSERT_GT(local, 0) << by_ssh.out << by_ssh.err;
  EXPECT_NE(local, 8000);
  EXPECT_EQ(by_ssh.out, "http://localhost:" + std::to_string(local) + " → vm-c:8000" + tail);
  EXPECT_EQ(fetched("http://localhost:" + std::to_string(local) + "/"), "a page of vm-b\n");
  // Asked again (by its id this time): the same forward, still one ssh.
  const voro_run::Ran again = voro_run::run({"port", "+8000@vm-c"});
  EXPECT_EQ(again.out, by_ssh.out) << again.err;
  EXPECT_EQ(count_of(lab->ssh_log(), ":localhost:8000"), 1u) << lab->ssh_log();
  EXPECT_EQ(voro_run::run({"port", "8000"}).err, "voro: use port@machine, like 3000@vps\n");

  // The map: this computer, then both machines with their own figures.
  const voro_run::Ran map = voro_run::run({"fleet"});
  EXPECT_EQ(map.code, 0) << map.err;
  std::vector<std::string> rows = lines_of(map.out);
  ASSERT_EQ(rows.size(), 3u) << map.out;
  EXPECT_NE(rows[0].find(" (this one)"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(" here "), std::string::npos) << rows[0];
  const std::string figures = " load ";
  for (const std::string& row : rows) {
    EXPECT_NE(row.find(figures), std::string::npos) << row;
    EXPECT_NE(row.find(" GB · disk free "), std::string::npos) << row;
    EXPECT_NE(row.find(" agents · 0 approvals"), std::string::npos) << row;
  }
  EXPECT_TRUE(rows[1].starts_with(padded("vm-b", 22) + " direct · connected · 0 sessions")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with(padded("vm-c", 22) + " SSH · connected · 0 sessions")) << rows[2];

  // vm-c's ssh refused: its tunnel, ended, cannot come back; its row keeps
  // the route and the link alone and the map still succeeds.
  lab->refuse_c(true);
  std::ifstream tunnel(paths::voro_home() / "machines" / "vm-c.pid");
  pid_t pid = 0;
  ASSERT_TRUE(tunnel >> pid && pid > 0);
  ::kill(pid, SIGTERM);
  std::string line;
  ASSERT_TRUE(wait_until([&] {
    line = listed_line("vm-c");
    return line.find("Connection refused") != std::string::npos;
  }, test_support::kPatience)) << listed() << lab->daemon_log();
  const voro_run::Ran refused = voro_run::run({"fleet"});
  EXPECT_EQ(refused.code, 0) << refused.err;
  rows = lines_of(refused.out);
  ASSERT_EQ(rows.size(), 3u) << refused.out;
  EXPECT_NE(rows[1].find(figures), std::string::npos) << rows[1];
  EXPECT_TRUE(rows[2].starts_with(padded("vm-c", 22) + " SSH · offline")) << rows[2];
  EXPECT_NE(rows[2].find("Connection refused"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[2].find(figures), std::string::npos) << rows[2];
  // A forward that ssh cannot open answers with ssh's last error line.
  const voro_run::Ran unreachable = voro_run::run({"port", "8001@vm-c"});
  EXPECT_EQ(unreachable.code, 1);
  EXPECT_EQ(unreachable.err, "voro: ssh: connect to host vm-c port 2222: Connection refused\n") << unreachable.out;
}

// A shell session in a repository goes to B with its uncommitted work and
// runs there; brought back, it runs here again, in a folder of its own.
TEST_F(FleetLabTest, ASessionGoesToTheMachineAndComesBack) {
  const voro_run::Ran install = add_and_install();
  ASSERT_EQ(install.code, 0) << install.out << install.err << lab->daemon_log();
  test_support::GitRepo repo;
  repo.write("feature.txt", "work in progress\n");
  const std::string repo_name = repo.path().filename().string();
  const voro_run::Ran made = voro_run::run({"new", "-a", "shell", "--name", "api", "--cwd", repo.path().string()});
  ASSERT_EQ(made.code, 0) << made.out << made.err;

  const voro_run::Ran took = voro_run::run({"continue", "api", "--to", "vm-b"});
  EXPECT_EQ(took.code, 0) << took.out << took.err << lab->daemon_log() << lab->b_daemon_log();
  // The folder as B's daemon names it: B's home is not this one's "~".
  const fs::path there = lab->home_b() / "projects" / repo_name;
  EXPECT_TRUE(took.out.starts_with("taking to vm-b…\napi continues on vm-b, in " + there.string() + " (session "))
      << took.out << took.err;
  EXPECT_EQ(read_file(there / "feature.txt"), "work in progress\n");
  const voro_run::Ran on_b = voro_run::run({"-m", "vm-b", "ls"});
  EXPECT_NE(on_b.out.find("api"), std::string::npos) << on_b.out << on_b.err;
  EXPECT_TRUE(wait_until([&] { return runs_in(there); }, test_support::kPatience)) << "nothing runs on B in " << there;
  EXPECT_TRUE(wait_until([&] { return !runs_in(repo.path()); }, test_support::kPatience)) << "the shell still runs here";
  EXPECT_TRUE(wait_until([] { return voro_run::run({"ls"}).out.find("api → continued on vm-b") != std::string::npos; },
                         test_support::kPatience))
      << voro_run::run({"ls"}).out;

  const voro_run::Ran back = voro_run::run({"continue", "api", "--from", "vm-b"});
  EXPECT_EQ(back.code, 0) << back.out << back.err << lab->daemon_log() << lab->b_daemon_log();
  EXPECT_TRUE(back.out.starts_with("bringing from vm-b…\napi continues here in ~/projects/" + repo_name + " (session "))
      << back.out << back.err;
  const fs::path here = lab->home_a() / "projects" / repo_name;
  EXPECT_EQ(read_file(here / "feature.txt"), "work in progress\n");
  EXPECT_TRUE(wait_until([&] { return runs_in(here); }, test_support::kPatience)) << "nothing runs here in " << here;
  EXPECT_TRUE(wait_until([&] { return !runs_in(there); }, test_support::kPatience)) << "the shell still runs on B";
  EXPECT_TRUE(wait_until([] {
    return voro_run::run({"-m", "vm-b", "ls"}).out.find("api → back on the computer") != std::string::npos;
  }, test_support::kPatience))
      << voro_run::run({"-m", "vm-b", "ls"}).out;
  EXPECT_EQ(voro_run::run({"continue", "api", "--to", "vm-b", "--from", "vm-b"}).err,
            "voro: give --to <machine> (take it from here) or --from <machine> (bring it from there)\n");
}

}  // namespace
