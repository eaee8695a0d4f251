// cli/host.h: `voro host [up|down|status]`, this Linux machine as a boot
// service of the fleet. `up` installs the running program as a versioned copy
// under the home folder, points bin/voro at it, writes the systemd user unit
// (cli/host_unit.h), turns on linger so the service runs without a login,
// ends a daemon started on demand outside the service and restarts the
// service. Run as root it needs --user: it creates that user when missing,
// gives it root's SSH keys, enables its linger and runs `host up` again as
// that user. `down` turns the service off; `status` shows the state.
//
// Every outside program (systemctl, loginctl, id, useradd, runuser, chown,
// chmod) runs through runner::run with an argument list. User names are
// checked before they reach any of them, and temporary copies of the program
// are made with O_EXCL / mkdtemp, never at a path that may already exist.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

namespace cli {
struct Context;
}
namespace cmd {
struct Host;
}

namespace host {

using std::filesystem::path;

// Where the machine keeps what this command reads, and how long it waits;
// tests point these at their own folders.
struct Places {
  path passwd = "/etc/passwd";
  path hostname = "/etc/hostname";
  path zoneinfo = "/usr/share/zoneinfo";
  path linger_dir = "/var/lib/systemd/linger";
  path root_keys = "/root/.ssh/authorized_keys";
  path run_user = "/run/user";
  path temp_dir = "/tmp";
  int tries = 50;  // of every wait: the socket, the user's bus, a daemon's end
  std::chrono::milliseconds pause{100};
};

// The `host` handler: the action ("status" when absent) on this machine.
Status run(const cli::Context& context, const cmd::Host& command);
// The same with the program path and the machine's places given.
Status host(const path& program, const std::optional<std::string>& action,
            const std::optional<std::string>& user, const std::optional<std::string>& tz,
            const Places& places = {});

// The running program: /proc/self/exe with links resolved, else "voro".
path running_program();

// Fails with "invalid time zone: <tz>" unless `tz` is a zone name of the
// system: only ASCII letters, digits, "/", "_", "+" and "-", no "..", and a
// regular file of that name under places.zoneinfo.
Status check_time_zone(std::string_view tz, const Places& places = {});

// Installs the boot service (`voro host up`): as root through
// install_as_root, else install_as_user.
Status install_host_service(const path& program, const std::optional<std::string>& user,
                            const std::optional<std::string>& tz, const Places& places = {});
// Root's part: fails with the refusal text without `user`, with "invalid
// user name: <user>" unless check_user_name accepts it; then creates the user
// if needed and runs a private copy of `program` as that user with `host up`.
Status install_as_root(const path& program, const std::optional<std::string>& user,
                       const std::optional<std::string>& tz, const Places& places = {});
// The user's part: program, link, unit, linger, daemon swap, service restart,
// then the state display.
Status install_as_user(const path& program, const std::optional<std::string>& tz,
                       const Places& places = {});

// Non-empty, only ASCII letters, digits, "_" and "-", and not starting with
// "-" (the name goes into argument lists, where it would read as an option).
bool check_user_name(std::string_view name);
// The looser test for a login name that already exists (it may hold "." and
// the like): non-empty, no "/" or control character, not starting with "-".
bool usable_login_name(std::string_view name);

// `systemctl --user <args>`: its exit code and both outputs. Fails with
// "systemctl not found: this machine needs systemd" over the cause when it
// cannot be started.
struct Ran {
  std::optional<int> code;
  std::string out;
  std::string err;  // empty until the runner collects error output
};
Result<Ran> systemctl(const std::vector<std::string>& args);
// True when the command could run and exited with 0.
bool command_succeeded(const Result<runner::Finished>& finished);

// USER when set and not empty, else the trimmed output of `id -un` ("" when
// that cannot run).
std::string current_user();
// Whether the linger marker of the current user exists.
bool linger_enabled(const Places& places = {});
// The sixth field of the first line of places.passwd whose first field is
// `name` and that has at least six fields. Fails with the read error, or with
// "<name> is not in /etc/passwd".
Result<path> home_of_user(std::string_view name, const Places& places = {});

// Ends a daemon of this home folder that was started outside the service:
// the pid of daemon.json, unless systemd names it as the service's MainPID,
// gets SIGTERM when it is alive and is a voro daemon; then up to
// places.tries checks for its end. Reports nothing.
void stop_outside_daemon(const path& program, const Places& places = {});
// Whether `pid` runs `voro daemon`: its second argument is "daemon" and its
// program is named "voro" or is `program`.
bool is_voro_daemon(int pid, const path& program);

// Tries places.tries times to connect to the daemon's socket.
void wait_for_service_socket(const Places& places = {});
// The five lines of `voro host status`.
std::string state_text(const Places& places = {});
void print_state(const Places& places = {});

}  // namespace host
