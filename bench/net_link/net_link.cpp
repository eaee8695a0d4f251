// bench/net_link: the fleet network's link between two machines of the
// network lab (root only), each leg beside OpenSSH over the same veths in
// the same run:
//   - a 256 MiB update sent by A's node to B's (the control socket's
//     upload) beside `scp` of the same file to the lab's sshd on B
//     (median of 3 each, taken in turn; target ≤ 3×);
//   - the receiving node's peak resident memory for 256 MiB beside 16 MiB,
//     each on a fresh node (target ≤ 1.25×);
//   - a fresh link's first `info` answer (A's node started anew each time)
//     beside `ssh vtest@<B> true` (median of 20; target ≤ 2×);
//   - a dial list entry written by hand until the status file shows the
//     machine connected, on a fresh node (median of 5; target ≤ 2.5 s).
// Prints each figure and PASS or MISS per target. `--rows 13` measures the
// listed rows alone (when profiling one of them).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/net_lab.h"
#include "tests/support/sshd_lab.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::NetLab;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr const char* kAddressB = "10.2.0.2";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Machine {
  TempDir home{"voro-benchhome"};
  std::string id;
  std::string ns;
  runner::Child* node = nullptr;
};

// A node of `m`, started anew, once it is registered.
Result<void> start_node(NetLab& lab, Machine& m, const std::string& voro) {
  if (m.node != nullptr) {
    m.node->kill(SIGTERM);
    m.node->wait();
    m.node = nullptr;
  }
  std::filesystem::remove(m.home.path() / "net" / "status.json");
  UniqueFd err(::open((m.home.path() / "net.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  runner::SpawnOptions spawn;
  spawn.err_fd = err.get();
  runner::Command command{voro, {"net", "serve"}};
  command.env = runner::Env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", m.home.path().string()},
                            {"VORO_RELAY", lab.relay_url()}};
  Result<runner::Child*> child = lab.spawn(m.ns, command, spawn);
  if (!child) return std::move(child).error();
  m.node = *child;
  if (!test_support::wait_until([&] { return slurp(m.home.path() / "net" / "status.json").find(lab.relay_url()) != std::string::npos; },
                                test_support::kPatience)) {
    return Error("the node of " + m.ns + " never registered: " + slurp(m.home.path() / "net.log"));
  }
  return {};
}

std::string control(const Machine& m, const std::string& request) {
  const std::string where = (m.home.path() / "net" / "control.sock").string();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no control socket";
  (void)::write(fd.get(), request.data(), request.size());
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

long peak_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A build that runs: /bin/true, then `size` random bytes.
std::filesystem::path make_build(const TempDir& dir, const std::string& name, std::size_t size) {
  std::string content = "#!/bin/true\n";
  std::string random(size - content.size(), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size()));
  return dir.write(name, content + random);
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  std::optional<std::string> voro_flag;
  std::string rows = "1234";
  const auto set_rows = [&](const std::string& v) {
    if (v.empty() || v.find_first_not_of("1234") != std::string::npos) throw std::invalid_argument(v);
    rows = v;
  };
  if (!harness::parse_flags(argc, argv, {{"--voro", [&](const std::string& v) { voro_flag = v; }}, {"--rows", set_rows}},
                            "net_link [--voro PATH] [--rows 1234]")) {
    return 2;
  }
  const auto row = [&](char n) { return rows.find(n) != std::string::npos; };
  if (std::optional<std::string> why = test_support::net_lab_unavailable()) {
    std::printf("net_link: %s\n", why->c_str());
    return 0;
  }
  if (std::optional<std::string> why = test_support::sshd_lab_unavailable()) {
    std::printf("net_link: %s\n", why->c_str());
    return 0;
  }
  Result<std::filesystem::path> voro = harness::voro_binary(voro_flag);
  if (!voro) {
    std::fprintf(stderr, "net_link: %s\n", voro.error().text().c_str());
    return 1;
  }
  test_support::NetLabOptions options;
  options.a = test_support::Nat::plain;
  options.b = test_support::Nat::plain;
  options.rendezvous = voro->parent_path() / "net" / "voro-rendezvous";
  Result<std::unique_ptr<NetLab>> lab = NetLab::start(options);
  if (!lab) {
    std::fprintf(stderr, "net_link: %s\n", lab.error().text().c_str());
    return 1;
  }
  Machine a, b;
  a.ns = (*lab)->a();
  b.ns = (*lab)->b();
  for (Machine* m : {&a, &b}) {
    ScopedEnv env("VORO_HOME", m->home.path().string());
    m->id = *net::machine_id();
  }
  {
    ScopedEnv env("VORO_HOME", a.home.path().string());
    (void)net::add_peer(b.id, "b", net::PeerKind::machine, true);
  }
  {
    ScopedEnv env("VORO_HOME", b.home.path().string());
    (void)net::add_peer(a.id, "a", net::PeerKind::machine, true);
  }
  test_support::SshdOptions ssh_options;
  ssh_options.address = kAddressB;
  ssh_options.ns = b.ns;
  Result<std::unique_ptr<test_support::SshdLab>> sshd = test_support::SshdLab::start(ssh_options);
  if (!sshd) {
    std::fprintf(stderr, "net_link: %s\n", sshd.error().text().c_str());
    return 1;
  }
  const std::string path = (*sshd)->bin().string() + ":" + std::getenv("PATH");
  auto ssh_run = [&](std::vector<std::string> args) {
    runner::Command command{args.front(), std::vector<std::string>(args.begin() + 1, args.end())};
    command.env = runner::Env{{"PATH", path}, {"HOME", "/nonexistent"}};
    command.timeout = 600s;
    return (*lab)->run(a.ns, command);
  };
  for (Machine* m : {&b, &a}) {
    if (Result<void> up = start_node(**lab, *m, voro->string()); !up) {
      std::fprintf(stderr, "net_link: %s\n", up.error().text().c_str());
      return 1;
    }
  }
  TempDir files{"voro-benchfiles"};
  const std::filesystem::path big = make_build(files, "big", 256u << 20);
  const std::filesystem::path small = make_build(files, "small", 16u << 20);
  auto upload = [&](const std::filesystem::path& file) {
    return control(a, "{\"op\":\"upload\",\"endpoint\":\"" + b.id + "\",\"path\":\"" + file.string() + "\"}");
  };
  const std::string good = "{\"ok\":true,\"message\":\"instalando\"}";
  bool all = true;

  // 1. Throughput, in turn.
  if (row('1')) {
    if (upload(small) != good) {
      std::fprintf(stderr, "net_link: the first upload failed: %s\n", slurp(a.home.path() / "net.log").c_str());
      return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < 3 && !harness::interrupted(); ++run) {
      auto start = Clock::now();
      const std::string answer = upload(big);
      ours.push_back(harness::seconds(Clock::now() - start));
      if (answer != good) std::fprintf(stderr, "net_link: upload answered %s\n", answer.c_str());
      start = Clock::now();
      Result<runner::Finished> copied = ssh_run({"scp", "-q", big.string(), std::string("vtest@") + kAddressB + ":"});
      theirs.push_back(harness::seconds(Clock::now() - start));
      if (!copied || copied->code != 0) std::fprintf(stderr, "net_link: scp failed: %s\n", copied ? copied->err.c_str() : "");
    }
    const double ratio = median(ours) / median(theirs);
    all = all && ratio <= 3.0;
    std::printf("256 MiB upload through the nodes %.2f s, scp %.2f s: %.2fx (<= 3) %s\n", median(ours), median(theirs),
                ratio, harness::verdict(ratio <= 3.0));
  }

  // 2. The receiving node's peak memory, each size on a fresh node.
  if (row('2')) {
    long peaks[2] = {0, 0};
    const std::filesystem::path sizes[2] = {big, small};
    bool received = true;
    for (int i = 0; i < 2; ++i) {
      // The sender keeps its node: the old receiver closed its link as it
      // stopped, so the upload goes on a new one.
      if (Result<void> up = start_node(**lab, b, voro->string()); !up) {
        std::fprintf(stderr, "net_link: %s\n", up.error().text().c_str());
        return 1;
      }
      const std::string answer = upload(sizes[i]);
      if (answer != good) std::fprintf(stderr, "net_link: upload answered %s\n", answer.c_str());
      received = received && answer == good;
      peaks[i] = peak_kib(b.node->pid());
    }
    // A figure of a failed upload says nothing of the memory it would take.
    const double ratio = static_cast<double>(peaks[0]) / static_cast<double>(peaks[1]);
    const bool met = received && ratio <= 1.25;
    all = all && met;
    std::printf("receiving node's peak RSS, 256 MiB %ld KiB, 16 MiB %ld KiB: %.2fx (<= 1.25)%s %s\n", peaks[0], peaks[1],
                ratio, received ? "" : " (an upload failed)", harness::verdict(met));
  }

  // 3. A fresh link's first answer.
  if (row('3')) {
    std::vector<double> ours, theirs;
    const std::string info = "{\"op\":\"info\",\"endpoint\":\"" + b.id + "\"}";
    for (int run = 0; run < 20 && !harness::interrupted(); ++run) {
      if (Result<void> up = start_node(**lab, a, voro->string()); !up) {
        std::fprintf(stderr, "net_link: %s\n", up.error().text().c_str());
        return 1;
      }
      auto start = Clock::now();
      const std::string answer = control(a, info);
      ours.push_back(harness::seconds(Clock::now() - start));
      if (answer.find("\"os\"") == std::string::npos) std::fprintf(stderr, "net_link: info answered %s\n", answer.c_str());
      start = Clock::now();
      Result<runner::Finished> ran = ssh_run({"ssh", std::string("vtest@") + kAddressB, "true"});
      theirs.push_back(harness::seconds(Clock::now() - start));
      if (!ran || ran->code != 0) std::fprintf(stderr, "net_link: ssh failed: %s\n", ran ? ran->err.c_str() : "");
    }
    const double ratio = median(ours) / median(theirs);
    all = all && ratio <= 2.0;
    std::printf("fresh link's first info %.3f s, ssh true %.3f s: %.2fx (<= 2) %s\n", median(ours), median(theirs), ratio,
                harness::verdict(ratio <= 2.0));
  }
  // 4. A dial list entry written by hand, on a fresh node each time: how
  // long until the status file shows the machine connected.
  if (row('4')) {
    std::vector<double> took;
    const std::filesystem::path dials = a.home.path() / "net" / "dials.json";
    const std::string entry = "{\"machines\":[{\"id\":\"b\",\"endpoint\":\"" + b.id +
                              "\",\"relay\":null,\"socket\":\"" + (a.home.path() / "machines" / "b.sock").string() +
                              "\"}],\"ports\":[]}";
    for (int run = 0; run < 5 && !harness::interrupted(); ++run) {
      std::filesystem::remove(dials);
      if (Result<void> up = start_node(**lab, a, voro->string()); !up) {
        std::fprintf(stderr, "net_link: %s\n", up.error().text().c_str());
        return 1;
      }
      const auto start = Clock::now();
      a.home.write("net/dials.json", entry);
      const bool connected = test_support::wait_until(
          [&] { return slurp(a.home.path() / "net" / "status.json").find("\"connected\": true") != std::string::npos; },
          test_support::kPatience);
      took.push_back(harness::seconds(Clock::now() - start));
      if (!connected) std::fprintf(stderr, "net_link: never connected: %s\n", slurp(a.home.path() / "net" / "status.json").c_str());
    }
    std::filesystem::remove(dials);
    const double seconds = median(took);
    all = all && seconds <= 2.5;
    std::printf("a dial list entry connected after %.3f s (<= 2.5) %s\n", seconds, harness::verdict(seconds <= 2.5));
  }
  for (Machine* m : {&a, &b}) {
    if (m->node != nullptr) {
      m->node->kill(SIGTERM);
      m->node->wait();
    }
  }
  return all ? 0 : 1;
}
