// tests/support/login_bus.h: the real systemd-logind on a private system bus,
// for the keep-awake tests. It starts, each as a child whose pid it keeps:
//   - dbus-daemon with a bus configuration of its own (no service folders,
//     so nothing is ever activated);
//   - python3-dbusmock's systemd template, the stand-in for what logind asks
//     of systemd (starting suspend.target and reporting it done);
//   - systemd-logind under `unshare --mount`, with tmpfs over /run and
//     /sys/class/tty (no virtual terminal is touched), the test's logind.conf
//     and "freeze mem" bound over /sys/power/state.
// It needs root; unavailable() says why it cannot run here. A fake sysfs
// for VORO_POWER_ROOT lives beside the bus. The destructor stops each child
// by its pid and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

namespace test_support {

class LoginBus {
 public:
  // Why these tests cannot run on this machine; none when they can.
  static std::optional<std::string> unavailable();

  // Starts the pieces in `dir`; fails saying which did not come up.
  static Result<std::unique_ptr<LoginBus>> start(const std::filesystem::path& dir);
  ~LoginBus();
  LoginBus(const LoginBus&) = delete;
  LoginBus& operator=(const LoginBus&) = delete;

  // The value for DBUS_SYSTEM_BUS_ADDRESS.
  std::string address() const { return "unix:path=" + socket_.string(); }
  // The root of the fake sysfs and lid files, for VORO_POWER_ROOT.
  const std::filesystem::path& power_root() const { return power_; }
  // The pairs a daemon under test needs to find both.
  std::vector<std::pair<std::string, std::string>> env() const;

  // Writes the fake power supply: on AC or not, and a battery with `percent`
  // (none: no battery).
  void set_power(bool on_ac, std::optional<int> percent) const;

  // Runs `program` (busctl, systemd-inhibit, ...) with the bus's address.
  Result<runner::Finished> run(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Starts `program` with the bus's address and leaves it running until the
  // bus stops (systemd-inhibit holding a lock).
  Status spawn(const std::string& program, const std::vector<std::string>& args);

  // What logind has written to its standard error so far.
  std::string logind_log() const;

 private:
  explicit LoginBus(std::filesystem::path dir);
  Status start_bus();
  Status start_systemd();
  Status start_logind();
  runner::Env bus_env() const;

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  std::filesystem::path power_;
  std::vector<runner::Child> children_;  // stopped last to first
};

}  // namespace test_support
