/*
 * Builds a disposable network out of Linux network namespaces by running the `ip` and `nft`
 * programs, then starts coturn and a rendezvous program inside it. `NetLab::start` clears
 * leftovers, lays the links, and brings up the two servers in turn, waiting for each to accept TCP
 * before going on. Each namespace made is recorded in `namespaces_` and each long-running process
 * in `children_`; the destructor works from these two lists, so a start that fails halfway is
 * undone the same way as a finished lab. Entering a namespace from this process happens on a
 * short-lived thread, which leaves the caller's own network untouched.
 */
#include "tests/support/net_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/unique_fd.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A program that ran but exited non-zero becomes an error too, carrying the whole command line and
// its error output: a failing ip({"netns", "add", "x"}) reads "ip netns add x failed: ...".
Result<void> sh_run(const std::string& program, std::vector<std::string> args) {
  runner::Command command{program, std::move(args)};
  command.timeout = 30s;
  Result<runner::Finished> done = runner::run(command);
  if (!done) return std::move(done).error();
  if (done->code != 0) {
    std::string line = program;
    for (const std::string& a : command.args) line += " " + a;
    return Error(line + " failed: " + done->err);
  }
  return {};
}

Result<void> ip(std::vector<std::string> args) { return sh_run("ip", std::move(args)); }

// The nft rules of a NAT namespace: translate what leaves by "wan", and,
// as a home router's firewall does, drop what arrives there unasked. The
// drop matters beyond realism: a dropped packet leaves no conntrack entry,
// while an accepted one (answered by an ICMP error) would keep the tuple
// of an early hole-punching probe taken, and the mapping the machine opens
// a moment later would get another port than the one its peer was told.
std::string nat_rules(Nat nat) {
  // Nat::plain would get the ordinary masquerade rule here, so build() must not call this for it,
  // and skips it. The "wan" in the rules has to match the interface name in build()'s link table.
  std::string rule = "masquerade";
  if (nat == Nat::masquerade_random) rule = "masquerade random";
  return "table ip nat {\n  chain post {\n    type nat hook postrouting priority 100;\n    oifname \"wan\" " + rule +
         "\n  }\n}\n"
         "table ip filter {\n  chain input {\n    type filter hook input priority 0;\n"
         "    iifname \"wan\" ct state new drop\n  }\n"
         "  chain forward {\n    type filter hook forward priority 0;\n"
         "    iifname \"wan\" ct state new drop\n  }\n}\n";
}

std::string random_hex() {
  std::random_device device;
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  // 16 divides the range of a 32-bit random value evenly, so each digit is equally likely; 32
  // digits carry 128 bits.
  for (int i = 0; i < 32; ++i) out += kDigits[device() % 16];
  return out;
}

// Signal 0 delivers nothing and only checks the target. EPERM means the process exists but belongs
// to someone else, so it counts as alive.
bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Namespaces of an earlier lab whose process is gone (it was killed before
// it could clean up) are removed, so they do not pile up.
void remove_stale() {
  // Cleaning up is best effort: if the list can't be had, the new lab is started anyway.
  runner::Command list{"ip", {"netns", "list"}};
  list.timeout = 10s;
  Result<runner::Finished> done = runner::run(list);
  if (!done) return;
  std::size_t at = 0;
  while (at < done->out.size()) {
    std::size_t end = done->out.find('\n', at);
    if (end == std::string::npos) end = done->out.size();
    std::string name = done->out.substr(at, end - at);
    at = end + 1;
    // `ip netns list` may print an id after the name, as in "vlab1234-0a (id: 3)". With no space,
    // find gives npos and substr keeps the whole name.
    name = name.substr(0, name.find(' '));
    if (!name.starts_with("vlab")) continue;
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    // In "vlab1234-0a" the dash is at 8, so substr(4, 4) gives "1234". Text without digits gives
    // 0, which the next check skips.
    const pid_t pid = static_cast<pid_t>(std::atol(name.substr(4, dash - 4).c_str()));
    // A live pid means the lab may still be in use, by a test run beside this one or by this very
    // process, so it is left alone.
    if (pid <= 0 || pid_alive(pid)) continue;
    // A run killed outright left its coturn, rendezvous and nodes working
    // in the namespace; deleting the name alone would leave them running.
    runner::Command pids{"ip", {"netns", "pids", name}};
    pids.timeout = 10s;
    if (Result<runner::Finished> inside = runner::run(pids); inside) {
      std::istringstream lines(inside->out);
      for (long left; lines >> left;) {
        // The test for a positive number matters: kill with 0 or a negative pid signals whole
        // process groups, 0 being our own.
        if (left > 0) ::kill(static_cast<pid_t>(left), SIGKILL);
      }
    }
    (void)ip({"netns", "del", name});
  }
}

// Keeps apart the names of several labs made by one process, which share a pid; atomic, so they
// may be made on different threads.
int lab_counter() {
  static std::atomic<int> n{0};
  return n++;
}

}  // namespace

std::optional<std::string> net_lab_unavailable() {
  if (::geteuid() != 0) return "the network lab needs root (it makes network namespaces), so it is skipped";
  for (const char* program : {"/usr/sbin/ip", "/usr/sbin/nft", "/usr/bin/turnserver"}) {
    if (::access(program, X_OK) != 0) {
      return std::string("the network lab needs ") + program + " (scripts/setup installs it), so it is skipped";
    }
  }
  return std::nullopt;
}

Result<void> in_namespace(const std::string& ns, const std::function<void()>& work) {
  // `ip netns add` keeps a handle to each named namespace under /run/netns, and setns takes a
  // descriptor of it.
  UniqueFd fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_error("could not open the namespace " + ns, errno);
  Result<void> entered;
  // setns moves only the calling thread, so a thread made for this and then discarded spares the
  // caller from having to switch back. `work` must not throw, as an exception leaving a
  // std::thread ends the process. `entered` is read only after the join, so it needs no lock.
  std::thread thread([&] {
    if (::setns(fd.get(), CLONE_NEWNET) != 0) {
      entered = errno_error("could not enter the namespace " + ns, errno);
      return;
    }
    work();
  });
  thread.join();
  return entered;
}

bool wait_tcp(const std::string& ns, const std::string& address, int port, std::chrono::milliseconds limit) {
  // Stays false when the namespace can't be entered, so that failure looks the same to the caller
  // as a port that never opened.
  bool open = false;
  (void)in_namespace(ns, [&] {
    open = wait_until(
        [&] {
          // Each attempt takes a new socket, since one whose connect failed can't portably be used
          // again.
          UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(static_cast<std::uint16_t>(port));
          ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
          return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        },
        limit);
  });
  return open;
}

// remove_stale() reads the pid back out of this name, between "vlab" and the dash, so the two must
// change together.
NetLab::NetLab()
    : prefix_("vlab" + std::to_string(::getpid()) + "-" + std::to_string(lab_counter())), secret_(random_hex()) {}

Result<std::unique_ptr<NetLab>> NetLab::start(NetLabOptions options) {
  if (std::optional<std::string> why = net_lab_unavailable()) return Error(*why);
  remove_stale();
  // make_unique can't reach the private constructor. From here on, any early return destroys the
  // lab, which removes what was built so far.
  std::unique_ptr<NetLab> lab(new NetLab());
  // Must come before build(): relay() and relay_address() look at options_.pair to choose their
  // answer.
  lab->options_ = std::move(options);
  if (Result<void> built = lab->build(lab->options_); !built) return std::move(built).error().context("network lab");
  if (Result<void> turn = lab->start_turn(); !turn) return std::move(turn).error().context("network lab");
  if (Result<void> r = lab->start_rendezvous(); !r) return std::move(r).error().context("network lab");
  return lab;
}

Result<void> NetLab::build_pair() {
  for (const std::string& ns : {a(), b()}) {
    if (Result<void> r = ip({"netns", "add", ns}); !r) return r;
    // Recorded right after the add succeeds: sooner, the destructor would delete a namespace that
    // was not made; later, a failing next step would leave this one behind.
    namespaces_.push_back(ns);
    if (Result<void> r = ip({"-n", ns, "link", "set", "lo", "up"}); !r) return r;
  }
  // Both ends can be called "lan" because each is created directly in its own namespace.
  if (Result<void> r = ip({"link", "add", "lan", "netns", a(), "type", "veth", "peer", "name", "lan", "netns", b()}); !r) {
    return r;
  }
  for (const auto& [ns, address] : {std::pair{a(), std::string(kPairA) + "/24"}, std::pair{b(), std::string(kPairB) + "/24"}}) {
    if (Result<void> r = ip({"-n", ns, "addr", "add", address, "dev", "lan"}); !r) return r;
    if (Result<void> r = ip({"-n", ns, "link", "set", "lan", "up"}); !r) return r;
  }
  return {};
}

Result<void> NetLab::build(const NetLabOptions& options) {
  if (options.pair) return build_pair();
  const std::string na = prefix_ + "na", nb = prefix_ + "nb";
  for (const std::string& ns : {a(), na, relay(), nb, b()}) {
    if (Result<void> r = ip({"netns", "add", ns}); !r) return r;
    namespaces_.push_back(ns);
    if (Result<void> r = ip({"-n", ns, "link", "set", "lo", "up"}); !r) return r;
  }
  struct Link {
    std::string left_ns, left, left_address, right_ns, right, right_address;
  };
  // The address pairs share a /24, so each end reaches the other without a route. The routers'
  // outer ends must be named "wan" for nat_rules() to match them.
  const Link links[] = {
      {a(), "lan", "10.1.0.2/24", na, "lan", "10.1.0.1/24"},
      {na, "wan", "198.51.100.2/24", relay(), "ra", "198.51.100.1/24"},
      {nb, "wan", "203.0.113.2/24", relay(), "rb", "203.0.113.1/24"},
      {b(), "lan", "10.2.0.2/24", nb, "lan", "10.2.0.1/24"},
  };
  for (const Link& l : links) {
    if (Result<void> r = ip({"link", "add", l.left, "netns", l.left_ns, "type", "veth", "peer", "name", l.right,
                             "netns", l.right_ns});
        !r) {
      return r;
    }
    for (const auto& [ns, dev, address] : {std::tuple{l.left_ns, l.left, l.left_address},
                                           std::tuple{l.right_ns, l.right, l.right_address}}) {
      if (Result<void> r = ip({"-n", ns, "addr", "add", address, "dev", dev}); !r) return r;
      if (Result<void> r = ip({"-n", ns, "link", "set", dev, "up"}); !r) return r;
    }
  }
  // Each gateway is the far end of that namespace's own link. The links must already have
  // addresses and be up, or the kernel refuses the gateway as unreachable. The relay is absent
  // here, as its default route goes to the sink below.
  const std::pair<std::string, std::string> routes[] = {
      {a(), "10.1.0.1"}, {na, "198.51.100.1"}, {nb, "203.0.113.1"}, {b(), "10.2.0.1"}};
  for (const auto& [ns, via] : routes) {
    if (Result<void> r = ip({"-n", ns, "route", "add", "default", "via", via}); !r) return r;
  }
  // The relay forwards as well as the routers, because a direct path between A and B crosses it
  // from "ra" to "rb".
  for (const std::string& ns : {na, relay(), nb}) {
    if (Result<void> r = ip({"netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}); !r) return r;
  }
  // The relay's other destinations lead into a sink, as the internet's
  // unknown ones do: a veth pair of its own whose far end drops the frames,
  // sent to a neighbour that is not there. Without a route the kernel
  // refuses the send itself, and coturn ends an allocation whose peer it
  // cannot send to: every relayed pair toward a private host address would
  // take the relay down with it.
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"link", "add", "sink", "type", "veth", "peer", "name", "sunk"},
           {"link", "set", "sink", "up"},
           {"link", "set", "sunk", "up"},
           {"route", "add", "default", "via", "192.0.2.1", "dev", "sink", "onlink"},
           {"neigh", "add", "192.0.2.1", "lladdr", "02:00:00:00:00:01", "dev", "sink", "nud", "permanent"}}) {
    // The order of the steps counts: the route needs the device up. "onlink" makes the kernel
    // accept a gateway no address on the device covers, and the permanent neighbour entry spares
    // it an ARP query nobody would answer.
    std::vector<std::string> args{"-n", relay()};
    args.insert(args.end(), step.begin(), step.end());
    if (Result<void> r = ip(std::move(args)); !r) return r;
  }
  // Behind a plain router the machine keeps its own address, so the relay
  // needs the way back to it.
  if (options.a == Nat::plain) {
    if (Result<void> r = ip({"-n", relay(), "route", "add", "10.1.0.0/24", "via", "198.51.100.2"}); !r) return r;
  }
  if (options.b == Nat::plain) {
    if (Result<void> r = ip({"-n", relay(), "route", "add", "10.2.0.0/24", "via", "203.0.113.2"}); !r) return r;
  }
  for (const auto& [ns, nat] : {std::pair{na, options.a}, std::pair{nb, options.b}}) {
    // A plain router loads no table at all, so it also lacks the drop of unasked traffic.
    if (nat == Nat::plain) continue;
    const std::filesystem::path rules = dir_.write(ns + ".nft", nat_rules(nat));
    if (Result<void> r = ip({"netns", "exec", ns, "nft", "-f", rules.string()}); !r) return r;
  }
  return {};
}

Result<void> NetLab::start_turn() {
  // The secret goes in a file, not the command line.
  const std::filesystem::path config = dir_.write(
      "turnserver.conf", "listening-ip=" + relay_address() + "\nrelay-ip=" + relay_address() +
                             "\nlistening-port=" + std::to_string(kTurnPort) +
                             "\nuse-auth-secret\nstatic-auth-secret=" + secret_ +
                             "\nrealm=voro\nfingerprint\nno-tls\nno-dtls\nno-cli\nsimple-log\nverbose\n"
                             "userdb=" + (dir_.path() / "turndb").string() + "\npidfile=" +
                             (dir_.path() / "turnserver.pid").string() + "\nlog-file=" +
                             (dir_.path() / "turnserver.log").string() + "\n");
  Result<runner::Child*> turn = spawn(relay(), {"turnserver", {"-c", config.string()}});
  if (!turn) return std::move(turn).error();
  // A successful spawn only says the process exists. The check runs inside the relay's namespace,
  // where the address is reachable.
  if (!wait_tcp(relay(), relay_address(), kTurnPort, kPatience)) return Error("turnserver did not start listening");
  return {};
}

Result<void> NetLab::start_rendezvous() {
  // The same secret as in coturn's configuration, so both servers work from one shared value.
  const std::filesystem::path secret = dir_.write("rendezvous.secret", secret_);
  const std::string turn = relay_address() + ":" + std::to_string(kTurnPort);
  std::vector<std::string> args{"--listen", "0.0.0.0:" + std::to_string(kRendezvousPort), "--stun", turn,
                                "--turn", turn, "--secret-file", secret.string()};
  args.insert(args.end(), options_.rendezvous_args.begin(), options_.rendezvous_args.end());
  runner::SpawnOptions spawn_options;
  // Appending keeps the output of earlier runs when a test stops the rendezvous and starts it
  // again.
  UniqueFd log(::open((dir_.path() / "rendezvous.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  spawn_options.err_fd = log.get();
  Result<runner::Child*> child = spawn(relay(), {options_.rendezvous.string(), args}, spawn_options);
  if (!child) return std::move(child).error();
  // A borrowed pointer: children_ owns the object. Set before the wait below, so stop_rendezvous()
  // also works on one that never began to listen.
  rendezvous_ = *child;
  if (!wait_tcp(relay(), relay_address(), kRendezvousPort, kPatience)) return Error("the rendezvous did not start");
  return {};
}

void NetLab::stop_rendezvous() {
  // Makes a second call, or one before any start, do nothing.
  if (rendezvous_ == nullptr) return;
  rendezvous_->kill(SIGTERM);
  rendezvous_->wait();
  rendezvous_ = nullptr;
}

std::string NetLab::relay_url() const {
  return "http://" + relay_address() + ":" + std::to_string(kRendezvousPort);
}

// `command` is rewritten as `ip netns exec <ns> <program> <args>`, keeping its environment and
// working directory; its timeout is not carried over.
Result<runner::Child*> NetLab::spawn(const std::string& ns, runner::Command command, runner::SpawnOptions options) {
  runner::Command wrapped{"ip", {"netns", "exec", ns, command.program}};
  wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
  wrapped.env = std::move(command.env);
  wrapped.cwd = std::move(command.cwd);
  Result<runner::Child> child = runner::spawn(wrapped, options);
  if (!child) return std::move(child).error();
  // Held by unique_ptr so that the pointer handed out stays valid when the vector grows; it lasts
  // until the lab is destroyed.
  children_.push_back(std::make_unique<runner::Child>(std::move(*child)));
  return children_.back().get();
}

Result<runner::Finished> NetLab::run(const std::string& ns, runner::Command command) {
  runner::Command wrapped{"ip", {"netns", "exec", ns, command.program}};
  wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
  wrapped.env = std::move(command.env);
  wrapped.cwd = std::move(command.cwd);
  // A timeout of zero is replaced by kPatience, so a command that hangs can't hold up the test
  // without end.
  wrapped.timeout = command.timeout.count() ? command.timeout : std::chrono::milliseconds(kPatience);
  return runner::run(wrapped);
}

void end_namespace_processes(const std::string& ns, const std::vector<pid_t>& spare) {
  // The processes are listed anew for the second signal, so SIGKILL also reaches any that appeared
  // after SIGTERM was sent.
  for (int signal : {SIGTERM, SIGKILL}) {
    runner::Command pids{"ip", {"netns", "pids", ns}};
    pids.timeout = 10s;
    Result<runner::Finished> inside = runner::run(pids);
    if (!inside) return;
    std::vector<pid_t> left;
    std::istringstream lines(inside->out);
    for (long pid; lines >> pid;) {
      if (pid > 0 && std::find(spare.begin(), spare.end(), static_cast<pid_t>(pid)) == spare.end()) {
        left.push_back(static_cast<pid_t>(pid));
      }
    }
    if (left.empty()) return;
    for (pid_t pid : left) ::kill(pid, signal);
    // Gone, or a zombie its own parent has yet to reap.
    const bool gone = wait_until([&] {
      for (pid_t pid : left) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The state letter follows the program name in parentheses, and that name may itself hold
        // a parenthesis, hence the last one. In "42 (a) b) Z 1" it is at 8, and the state, "Z", at
        // 10. An empty read means the process is gone.
        const std::size_t close = stat.rfind(')');
        if (!stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') {
          return false;
        }
      }
      return true;
    }, 10s);
    if (gone) return;
  }
}

void NetLab::end_processes(const std::string& ns) {
  std::vector<pid_t> ours;
  // These pids can be compared with those `ip netns pids` lists because `ip netns exec` turns into
  // the program and keeps its pid.
  for (const auto& child : children_) ours.push_back(child->pid());
  end_namespace_processes(ns, ours);
}

NetLab::~NetLab() {
  // `ip netns exec` execs the program, so each pid is the program's own.
  for (auto& child : children_) child->kill(SIGTERM);
  // All were signalled first, so they shut down side by side. Each gets up to 10 s from its turn
  // here before SIGKILL; a negative pid counts as ended.
  for (auto& child : children_) {
    const bool ended = wait_until([&] { return child->try_wait().has_value() || child->pid() < 0; }, 10s);
    if (!ended) {
      child->kill(SIGKILL);
      child->wait();
    }
  }
  children_.clear();
  // Comes after the processes have ended, since deleting the name doesn't free a namespace that
  // still has a process in it. The veth links go with their namespaces. A failure is dropped, as a
  // destructor has nobody to report it to.
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) (void)ip({"netns", "del", *it});
}

}  // namespace test_support
