// tests/support/fleet_lab.h: two machines of a fleet for the fleet's live
// tests. A (this test's home, its daemon in A's namespace) and B (the user
// "vtest" behind a real sshd), on one link of the network lab:
//
//   A 10.77.0.1 [coturn, rendezvous, A's daemon and node] -- 10.77.0.2 [sshd] B
//
// No systemd runs in the lab: B's logins find a stand-in `systemctl` and
// `loginctl` first on their PATH (sshd's SetEnv); `systemctl --user restart
// voro.service` starts the unit's ExecStart detached, with the unit's
// Environment lines, and records its arguments. B's /etc/hostname reads
// "vm-b". A's daemon reaches B through `ssh` and `scp` wrappers that log
// every call, then run the system's with a configuration of the lab's that
// also knows B under the host alias "vm-c" (the same user, reached by SSH
// alone when added by that name); the ssh wrapper can be told to refuse
// that alias, as a machine that went away. All else is real: OpenSSH, the built
// `voro` on both sides, the network nodes. Needs root; every process and
// namespace it made goes with it, also when a test fails.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runner.h"
#include "tests/support/net_lab.h"
#include "tests/support/sshd_lab.h"
#include "tests/support/temp_home.h"

namespace test_support {

// Why the fleet lab cannot run here, as a sentence; none when it can.
std::optional<std::string> fleet_lab_unavailable();

struct FleetLabOptions {
  std::filesystem::path voro;        // the built program, for A and as B's Linux build
  std::filesystem::path rendezvous;  // the voro-rendezvous program
  bool linux_build = true;           // false: A ships no Linux build at all
  runner::Env daemon_env;            // more variables for A's daemon
};

class FleetLab {
 public:
  static Result<std::unique_ptr<FleetLab>> start(FleetLabOptions options);
  ~FleetLab();
  FleetLab(const FleetLab&) = delete;
  FleetLab& operator=(const FleetLab&) = delete;

  static constexpr const char* kB = "vtest@10.77.0.2";
  static constexpr const char* kC = "vm-c";  // B again, under the SSH configuration's alias

  // Starts A's daemon in A's namespace and waits until its node has
  // registered with the lab's rendezvous.
  Result<void> start_daemon();
  // Ends A's daemon (and its node, which outlives a signal).
  void stop_daemon();
  // Kills A's daemon outright, leaving what it started (its node, its
  // tunnels) running, as a crash would.
  void kill_daemon();

  // A's home; VORO_HOME of the test process while the lab lives.
  const std::filesystem::path& home_a() const { return home_a_.path(); }
  // B's home, vtest's, and its Voro home.
  const std::filesystem::path& home_b() const { return sshd_->home(); }
  std::filesystem::path voro_b() const { return home_b() / ".voro"; }

  // What the wrappers and the stand-in systemctl recorded, a line a call.
  std::string ssh_log() const;
  std::string scp_log() const;
  std::string systemctl_log() const;
  void clear_logs() const;
  std::string daemon_log() const;  // A's daemon's standard error
  std::string b_daemon_log() const;  // B's service's output

  // While set, the ssh wrapper fails every call naming the alias kC as
  // ssh does for a host that refuses the connection.
  void refuse_c(bool refuse) const;

  // Serves `folder` over HTTP on B's `port` (`python3 -m http.server`, in
  // B's namespace, on every address), once it answers.
  Result<void> serve_on_b(const std::filesystem::path& folder, int port);
  // A folder the lab removes, readable by everyone.
  std::filesystem::path scratch() const { return dir_.path() / "scratch"; }

  // Runs `command` as a shell line in A's namespace, the wrappers first on
  // its PATH (`ssh vtest@10.77.0.2 …` reaches B).
  Result<runner::Finished> run_in_a(const std::string& command);

  NetLab& net() { return *net_; }

 private:
  FleetLab() = default;
  Result<void> build();
  void kill_namespace(const std::string& ns);

  FleetLabOptions options_;
  TempDir dir_{"voro-fleet"};
  TempHome home_a_;
  TempDir builds_{"voro-builds"};
  std::unique_ptr<NetLab> net_;
  std::unique_ptr<SshdLab> sshd_;
  runner::Child* daemon_ = nullptr;
};

}  // namespace test_support
