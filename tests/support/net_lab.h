// tests/support/net_lab.h: a small internet in network namespaces for the
// fleet network's tests. Two machines, A and B, each behind an nft NAT of
// its own, and a relay namespace holding a real coturn and the rendezvous:
//
//   A 10.1.0.2 -- 10.1.0.1 [NAT a] 198.51.100.2 -- 198.51.100.1 [relay] 203.0.113.1 -- 203.0.113.2 [NAT b] 10.2.0.1 -- 10.2.0.2 B
//
// The namespaces hold loopback and veth links only, so nothing they do
// reaches the machine's own network or beyond. Needs root; everything it
// made is removed when it goes, also when a test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace test_support {

// Why the lab cannot run here, as a sentence; none when it can.
std::optional<std::string> net_lab_unavailable();

// Ends what runs in network namespace `ns`, but the processes `spare`:
// SIGTERM, then SIGKILL for what is still there 10 s later (a zombie its
// parent has yet to reap counts as gone).
void end_namespace_processes(const std::string& ns, const std::vector<pid_t>& spare = {});

enum class Nat {
  plain,              // routed, no translation
  masquerade,         // keeps source ports where it can: hole punching works
  masquerade_random,  // a new random port per mapping: hole punching fails
};

struct NetLabOptions {
  Nat a = Nat::masquerade;
  Nat b = Nat::masquerade;
  std::filesystem::path rendezvous;  // the voro-rendezvous program
  std::vector<std::string> rendezvous_args;  // more arguments, such as --misroute
  // Two machines on one link and nothing else: A 10.77.0.1 -- 10.77.0.2 B,
  // coturn and the rendezvous in A's namespace (relay() is a()); `a` and
  // `b` are not used.
  bool pair = false;
};

class NetLab {
 public:
  static Result<std::unique_ptr<NetLab>> start(NetLabOptions options);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // The namespaces' names, for `ip netns exec` and in_namespace.
  std::string a() const { return prefix_ + "a"; }
  std::string b() const { return prefix_ + "b"; }
  std::string relay() const { return options_.pair ? a() : prefix_ + "r"; }

  static constexpr const char* kRelayAddress = "198.51.100.1";
  static constexpr const char* kPairA = "10.77.0.1";
  static constexpr const char* kPairB = "10.77.0.2";
  // Where coturn and the rendezvous listen: kRelayAddress, or A's address
  // in a pair.
  std::string relay_address() const { return options_.pair ? kPairA : kRelayAddress; }
  static constexpr int kTurnPort = 3478;
  static constexpr int kRendezvousPort = 8080;
  std::string relay_url() const;
  const std::string& turn_secret() const { return secret_; }

  // Starts `command` inside the namespace `ns`; the lab ends it at the latest.
  Result<runner::Child*> spawn(const std::string& ns, runner::Command command, runner::SpawnOptions options = {});
  // Runs `command` inside `ns` to its end.
  Result<runner::Finished> run(const std::string& ns, runner::Command command);
  // Ends every process inside `ns` that is not one of the lab's own
  // children (what a daemon there started: its node, its sessions'
  // holders), SIGTERM first, then SIGKILL, and waits for them to go.
  void end_processes(const std::string& ns);
  // Ends the rendezvous (and waits for it), or starts it again.
  void stop_rendezvous();
  Result<void> start_rendezvous();

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  NetLab();
  Result<void> build(const NetLabOptions& options);
  Result<void> build_pair();
  Result<void> start_turn();

  std::string prefix_;
  std::string secret_;
  TempDir dir_{"voro-netlab"};
  std::vector<std::string> namespaces_;
  std::vector<std::unique_ptr<runner::Child>> children_;
  runner::Child* rendezvous_ = nullptr;
  NetLabOptions options_;
};

// Runs `work` on a thread that has entered the network namespace `ns`, and
// waits for it: sockets it opens stay in that namespace whichever thread
// uses them later.
Result<void> in_namespace(const std::string& ns, const std::function<void()>& work);

// Whether a TCP connection to address:port opens from inside `ns`, tried
// until `limit` passes.
bool wait_tcp(const std::string& ns, const std::string& address, int port, std::chrono::milliseconds limit);

}  // namespace test_support
