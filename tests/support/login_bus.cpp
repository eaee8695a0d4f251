/*
 * Builds a small login stack in one directory: a private D-Bus system bus, a mock of systemd on
 * it, and the real systemd-logind talking to both. `start` brings them up in that order and waits
 * for each to answer before starting the next, since each needs the ones before it. Every started
 * process goes into `children_`, which the destructor stops from the back. Programs run through
 * `run` and `spawn` find the bus by the address in their environment, and `set_power` writes the
 * files of a fake power supply beside it.
 */
#include "tests/support/login_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/versioned.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/wait.h"

extern char** environ;

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogind = "/lib/systemd/systemd-logind";
constexpr const char* kPython = "/usr/bin/python3";

// A bus with no service folders: nothing on it is ever activated.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

// Delay locks can hold up a suspend for at most 2 seconds here, which bounds how long a test waits
// for one. The lid leads to suspend unless docked, while keys and idling trigger nothing.
constexpr const char* kLogindConf = R"([Login]
NAutoVTs=0
ReserveVT=0
InhibitDelayMaxSec=2
HandleLidSwitch=suspend
HandleLidSwitchExternalPower=suspend
HandleLidSwitchDocked=ignore
HandlePowerKey=ignore
HandleSuspendKey=ignore
HandleHibernateKey=ignore
IdleAction=ignore
)";

// The mounts of logind's own namespace, then logind itself; the paths come
// as arguments, never inside the script.
constexpr const char* kLogindScript =
    "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount -t tmpfs tmpfs /sys/class/tty && "
    "mount --bind \"$1\" /etc/systemd/logind.conf && mount --bind \"$2\" /sys/power/state && exec \"$3\"";

// Creates missing parent folders, which is how `set_power` gets its AC and BAT0 directories on the
// first write.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

// The inherited environment with `extra` on top. Inherited entries whose name is in `extra` are
// left out, so a name is not listed twice with two values. Only the first '=' splits an entry:
// "A=b=c" gives the name "A" and the value "b=c".
runner::Env environment_with(std::vector<std::pair<std::string, std::string>> extra) {
  runner::Env env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(entry.substr(0, eq));
    if (std::any_of(extra.begin(), extra.end(), [&](const auto& x) { return x.first == name; })) continue;
    env.emplace_back(name, std::string(entry.substr(eq + 1)));
  }
  for (auto& x : extra) env.push_back(std::move(x));
  return env;
}

// Asks with SIGTERM and allows 5 seconds for the exit; after that SIGKILL, which cannot be
// ignored, makes the blocking wait return. A child without a pid has nothing to stop.
void stop_child(runner::Child& child) {
  if (child.pid() < 0) return;
  child.kill(SIGTERM);
  if (!wait_until([&] { return child.try_wait().has_value() || child.pid() < 0; }, std::chrono::seconds(5))) {
    child.kill(SIGKILL);
    (void)child.wait();
  }
}

}  // namespace

// Goes from the cheapest check to the dearest: the import test starts a Python process, so it
// comes last and has a time limit. The text returned names the first thing that is lacking.
std::optional<std::string> LoginBus::unavailable() {
  if (::geteuid() != 0) return "these tests start logind in a mount namespace of their own, which needs root";
  for (const char* program : {"/usr/bin/dbus-daemon", kLogind, "/usr/bin/unshare", "/usr/bin/busctl",
                              "/usr/bin/systemd-inhibit", kPython}) {
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  Result<runner::Finished> mock =
      runner::run({kPython, {"-c", "import dbusmock"}, std::nullopt, std::nullopt, std::chrono::seconds(20)});
  if (!mock || mock->code != 0) return "python3-dbusmock is not installed for /usr/bin/python3";
  return std::nullopt;
}

// Only sets the paths; nothing is started yet. `socket_` and `power_` are built from `dir_`, so
// `dir_` must stay declared before them.
LoginBus::LoginBus(fs::path dir) : dir_(std::move(dir)), socket_(dir_ / "system_bus_socket"), power_(dir_ / "power") {}

// The object exists before the first process does, so when a step fails and returns early, its
// destructor stops whatever had already been started.
Result<std::unique_ptr<LoginBus>> LoginBus::start(const fs::path& dir) {
  std::unique_ptr<LoginBus> bus(new LoginBus(dir));
  fs::create_directories(bus->power_ / "sys/class/power_supply");
  VORO_TRY_STATUS(bus->start_bus());
  VORO_TRY_STATUS(bus->start_systemd());
  VORO_TRY_STATUS(bus->start_logind());
  return bus;
}

// Last to first, so that programs using the bus stop before logind, and logind before the bus it
// is connected to.
LoginBus::~LoginBus() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop_child(*it);
}

std::vector<std::pair<std::string, std::string>> LoginBus::env() const {
  return {{"DBUS_SYSTEM_BUS_ADDRESS", address()}, {"VORO_POWER_ROOT", power_.string()}};
}

runner::Env LoginBus::bus_env() const { return environment_with({{"DBUS_SYSTEM_BUS_ADDRESS", address()}}); }

// Returns once the program is started, without waiting for it to do anything: a caller that needs
// its effect, such as a lock being held, must wait for that itself. Being the newest child, it is
// the first to be stopped.
Status LoginBus::spawn(const std::string& program, const std::vector<std::string>& args) {
  runner::Command command{program, args, std::nullopt, bus_env()};
  Result<runner::Child> child = runner::spawn(command, {});
  if (!child) return child.error();
  children_.push_back(std::move(*child));
  return {};
}

Result<runner::Finished> LoginBus::run(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout) const {
  return runner::run({program, args, std::nullopt, bus_env(), timeout});
}

Status LoginBus::start_bus() {
  std::string config = kBusConfig;
  // 8 is the length of "@SOCKET@", so exactly the placeholder is replaced.
  config.replace(config.find("@SOCKET@"), 8, socket_.string());
  write_file(dir_ / "bus.conf", config);
  const int log = ::open((dir_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  runner::SpawnOptions options;
  options.err_fd = log;
  // `--nofork` keeps the bus in the process started here, so the pid held in `children_` is the
  // one to signal.
  Result<runner::Child> child = runner::spawn(
      {"/usr/bin/dbus-daemon", {"--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"}}, options);
  ::close(log);
  if (!child) return child.error().context("could not start dbus-daemon");
  // Kept before the wait, so that a bus which never opens its socket is still stopped by the
  // destructor. The other two start steps do the same.
  children_.push_back(std::move(*child));
  if (!wait_for_socket(socket_, kPatience)) return Error("the private system bus did not come up");
  return {};
}

Status LoginBus::start_systemd() {
  const int log = ::open((dir_ / "systemd-mock.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  runner::SpawnOptions options;
  options.err_fd = log;
  options.out_fd = log;
  Result<runner::Child> child =
      runner::spawn({kPython, {"-m", "dbusmock", "--system", "--template", "systemd"}, std::nullopt, bus_env()}, options);
  ::close(log);
  if (!child) return child.error().context("could not start the systemd stand-in");
  children_.push_back(std::move(*child));
  const bool up = wait_until(
      [&] {
        Result<runner::Finished> r = run("/usr/bin/busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "NameHasOwner", "s",
                                                             "org.freedesktop.systemd1"});
        return r && r->code == 0 && r->out.find("true") != std::string::npos;
      },
      kPatience);
  if (!up) return Error("the systemd stand-in did not come up");
  // logind waits for the job of suspend.target; the stand-in needs the unit.
  Result<runner::Finished> unit = run("/usr/bin/busctl", {"--system", "call", "org.freedesktop.systemd1",
                                                         "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock",
                                                         "AddMockUnit", "s", "suspend.target"});
  if (!unit || unit->code != 0) return Error("the systemd stand-in did not take suspend.target: " + (unit ? unit->err : unit.error().text()));
  // The stand-in escapes unit names in its own way; logind reads the unit
  // at the path systemd gives it, so the unit is there too.
  Result<runner::Finished> escaped = run(
      "/usr/bin/busctl",
      {"--system", "call", "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock", "AddObject",
       "ssa{sv}a(ssss)", "/org/freedesktop/systemd1/unit/suspend_2etarget", "org.freedesktop.systemd1.Unit", "4", "Id", "s",
       "suspend.target", "Names", "as", "1", "suspend.target", "LoadState", "s", "loaded", "ActiveState", "s", "inactive", "0"});
  // In the call above, the '.' of "suspend.target" is byte 0x2e, which systemd writes as "_2e" in
  // an object path, hence "suspend_2etarget". The "4" counts the properties that follow (Id,
  // Names, LoadState, ActiveState), and the closing "0" is an empty list of methods.
  if (!escaped || escaped->code != 0)
    return Error("the systemd stand-in did not take the unit's path: " + (escaped ? escaped->err : escaped.error().text()));
  return {};
}

Status LoginBus::start_logind() {
  write_file(dir_ / "logind.conf", kLogindConf);
  // Bound over /sys/power/state in logind's namespace, so reads and writes there reach this file
  // and not the kernel's.
  write_file(dir_ / "power_state", "freeze mem\n");
  const int log = ::open((dir_ / "logind.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  runner::SpawnOptions options;
  options.err_fd = log;
  options.out_fd = log;
  runner::Env env = bus_env();
  // Sends logind's debug messages to its standard error, and so into the file that `logind_log`
  // reads.
  env.emplace_back("SYSTEMD_LOG_LEVEL", "debug");
  env.emplace_back("SYSTEMD_LOG_TARGET", "console");
  // Private propagation keeps the script's mounts out of the machine's own namespace. The "sh"
  // after the script fills $0, so logind.conf is $1, the power state file $2 and logind's path $3.
  // The script ends in exec, so logind takes the shell's place and the stored pid is its own.
  Result<runner::Child> child = runner::spawn(
      {"/usr/bin/unshare",
       {"--mount", "--propagation", "private", "/bin/sh", "-c", kLogindScript, "sh", (dir_ / "logind.conf").string(),
        (dir_ / "power_state").string(), kLogind},
       std::nullopt, env},
      options);
  ::close(log);
  if (!child) return child.error().context("could not start systemd-logind");
  children_.push_back(std::move(*child));
  // Reading any property would do: the bus has no service folders to start logind from, so an
  // answer proves that the one started here has taken its name and is serving.
  const bool up = wait_until(
      [&] {
        Result<runner::Finished> r = run("/usr/bin/busctl", {"--system", "get-property", "org.freedesktop.login1",
                                                             "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                             "Docked"});
        return r && r->code == 0;
      },
      kPatience);
  if (!up) return Error("systemd-logind did not come up: " + logind_log());
  return {};
}

// `set_power(false, 40)` writes online 0, capacity 40 and "Discharging"; `set_power(true,
// std::nullopt)` writes online 1 and removes BAT0. The files are written one after another, so a
// reader polling meanwhile may see a mix of old and new values.
void LoginBus::set_power(bool on_ac, std::optional<int> percent) const {
  const fs::path supplies = power_ / "sys/class/power_supply";
  write_file(supplies / "AC/type", "Mains\n");
  write_file(supplies / "AC/online", on_ac ? "1\n" : "0\n");
  std::error_code ec;
  if (!percent) {
    fs::remove_all(supplies / "BAT0", ec);
    return;
  }
  write_file(supplies / "BAT0/type", "Battery\n");
  write_file(supplies / "BAT0/capacity", std::to_string(*percent) + "\n");
  write_file(supplies / "BAT0/status", on_ac ? "Charging\n" : "Discharging\n");
}

// A log that cannot be read and one that does not exist yet both give an empty string, so this can
// be used while building an error message.
std::string LoginBus::logind_log() const {
  Result<std::optional<std::string>> text = versioned::read_file(dir_ / "logind.log");
  return text && *text ? **text : std::string();
}

}  // namespace test_support
