/*
 * Installs, stops and reports the systemd user service that runs the daemon, and creates invites
 * for other machines. A plain user's install copies the program into a folder for its build,
 * points the stable link at it, writes the unit, ends a daemon running outside the service and
 * restarts the service. Root instead prepares a user and runs `voro host up` again as that user,
 * which then takes the plain path. Places carries the system paths, the pause and the number of
 * tries, so the waits are bounded, and a wait that runs out is not an error.
 */
#include "cli/host.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/daemon_info.h"
#include "cli/host_unit.h"
#include "core/build_info.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/unique_fd.h"
#include "core/qr.h"
#include "core/versioned.h"
#include "net/peers.h"

namespace host {
namespace {

namespace fs = std::filesystem;

using i18n::tr;

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Bytes as text with white space trimmed at both ends.
std::string trimmed(std::string_view bytes) {
  std::string text = text::lossy_utf8(bytes);
  // "active\n" becomes "active"; text of white space alone becomes empty, which callers take as no
  // answer.
  std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// A missing file, which read_bytes reports as an empty optional, becomes an ENOENT error here.
// Callers thus have one failure to handle: most treat it as "nothing there", while home_of_user
// passes it on.
Result<std::string> read_file(const path& p) {
  Result<std::optional<std::string>> read = versioned::read_bytes(p);
  if (!read) return std::move(read).error();
  if (!*read) return errno_error(tr("could not read %{path}", {{"path", p.string()}}), ENOENT);
  return std::move(**read);
}

// One step of the polling loops. With 50 tries and a pause of 100 ms, for example, a loop gives up
// after about 5 seconds.
void pause(const Places& places) { std::this_thread::sleep_for(places.pause); }

Result<runner::Finished> run_program(std::string program, std::vector<std::string> args) {
  return runner::run({.program = std::move(program), .args = std::move(args)});
}

// What a command meant for the terminal printed: the runner collects it, so it
// is shown once the command ends.
void echo_output(const Result<runner::Finished>& finished) {
  // A program that could not be run has no output to show; reporting that failure is left to the
  // caller.
  if (finished) write_to(stdout, finished->out);
}

// systemctl's complaint: its error output when there is some, else what it
// printed, else its exit status.
std::string failure_text(const Ran& ran) {
  for (const std::string* text : {&ran.err, &ran.out}) {
    std::string t = trimmed(*text);
    if (!t.empty()) return t;
  }
  return ran.code ? tr("exit status %{code}", {{"code", *ran.code}}) : tr("ended by a signal");
}

// Copies everything from `from` to the open descriptor, which stays open and owned by the caller.
// On failure part of the bytes may already be written, so the caller has to discard the target.
Status copy_into(const path& from, int to_fd) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errno_error(tr("could not open %{path}", {{"path", from.string()}}), errno);
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(in.get(), buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error(tr("could not read %{path}", {{"path", from.string()}}), errno);
    if (got == 0) break;
    // write may take fewer bytes than asked, so the rest of the buffer is offered again: if 40000
    // of 65536 bytes went out, the next call starts at offset 40000.
    for (ssize_t done = 0; done < got;) {
      ssize_t n = ::write(to_fd, buf + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error(tr("could not write the copy"), errno);
      done += n;
    }
  }
  // mkostemp creates its file with mode 0600, which could not be executed. fchmod is also not
  // subject to the umask, so the mode comes out as 0755 whatever the user's setting.
  if (::fchmod(to_fd, 0755) != 0) return errno_error(tr("could not write the copy"), errno);
  return {};
}

// A copy of `program` in `dir` under a fresh name from mkostemp (created with
// O_EXCL, so a file planted there beforehand is never written through).
Result<path> copy_to_fresh_file(const path& program, const path& dir) {
  // mkostemp replaces the six X characters in this buffer, so afterwards `pattern` holds the real
  // name used for the unlink and the result.
  std::string pattern = (dir / (".voro-" + std::to_string(::getpid()) + "-XXXXXX")).native();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return errno_error(tr("could not create a file in %{path}", {{"path", dir.string()}}), errno);
  Status copied = copy_into(program, fd.get());
  // Some file systems report a failed write only at close, so the descriptor is released from its
  // owner and closed by hand to see the result. A copy that fails here is removed like any other.
  if (copied && ::close(fd.release()) != 0) copied = errno_error(tr("could not write the copy"), errno);
  if (!copied) {
    ::unlink(pattern.c_str());
    return std::move(copied).error();
  }
  return path(pattern);
}

// Compares after resolving symbolic links. A path that cannot be resolved counts as different, so
// on the first install of a build, where the target does not exist yet, the answer is false and
// the copy is made.
bool same_real_path(const path& a, const path& b) {
  std::error_code ea, eb;
  path ra = fs::canonical(a, ea);
  path rb = fs::canonical(b, eb);
  return !ea && !eb && ra == rb;
}

// `program` copied to `installed` through a fresh file renamed over it.
Status install_copy(const path& program, const path& installed) {
  // The fresh file is made in the target's own folder because a rename cannot cross file systems.
  // Writing into the target directly would fail with ETXTBSY while it is being executed.
  const path dir = installed.parent_path();
  Result<path> copy = copy_to_fresh_file(program, dir);
  if (!copy) {
    return std::move(copy).error().context(tr("copy %{from} to %{to}", {{"from", program.string()},
                                                                       {"to", dir.string()}}));
  }
  Status renamed = paths::rename_file(*copy, installed);
  if (!renamed) ::unlink(copy->c_str());
  return renamed;
}

// The program copied to versions/<build>/voro under the home folder, unless
// it already runs from there. The terminal holder built beside it goes
// first, so the installed daemon's sessions are held by it from the start.
Result<path> install_program(const path& program) {
  path version_dir = paths::voro_home() / "versions" / build_info::kBuild;
  path installed = version_dir / "voro";
  if (same_real_path(program, installed)) return installed;
  VORO_TRY_STATUS(paths::create_folders(version_dir));
  const path holder = holder::terminal_holder_beside(program);
  // When the lookup returns `program` itself there is no separate holder to copy.
  if (holder != program) VORO_TRY_STATUS(install_copy(holder, version_dir / holder::kHolderProgram));
  VORO_TRY_STATUS(install_copy(program, installed));
  // An uploaded ".incoming-" file is used up by the install. It goes last, since both copies above
  // start from `program` or its folder.
  if (program.filename().native().starts_with(".incoming-")) ::unlink(program.c_str());
  return installed;
}

path unit_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  path base = config ? path(config) : home ? path(home) / ".config" : path("/") / ".config";
  return base / "systemd" / "user";
}

// Writes voro.service from the current environment and what the earlier unit held. A unit that
// cannot be read counts as empty, so a first install and an update take the same path.
Status write_unit(const std::optional<std::string>& tz) {
  path folder = unit_folder();
  VORO_TRY_STATUS(paths::create_folders(folder));
  path unit = folder / "voro.service";
  Result<std::string> existing = read_file(unit);
  Earlier earlier = read_earlier(existing ? *existing : "");
  const char* home = std::getenv("VORO_HOME");
  // The node of this machine must keep using the relay it was installed
  // with, or the machine that installed it could not find it again.
  Relay relay;
  // The fallback is looked at only together with a non-empty VORO_RELAY; on its own it has no
  // effect.
  if (const char* r = std::getenv("VORO_RELAY"); r != nullptr && *r != '\0') {
    relay.relay = r;
    if (const char* f = std::getenv("VORO_RELAY_FALLBACK")) relay.fallback = f;
  }
  // A time zone given now wins over the earlier one, so running `up` again without a zone keeps
  // the zone chosen before.
  Result<std::string> text = unit_text(paths::stable_bin(), tz ? tz : earlier.tz,
                                       home ? std::optional<std::string>(home) : std::nullopt, earlier.kept, relay);
  if (!text) return std::move(text).error();
  // An unchanged unit is not rewritten.
  if (existing && *existing == *text) return {};
  return versioned::write_atomic(unit, *text);
}

// Linger lets the user's services run without a login. Failing to get it is only a warning,
// because the service still works while the user is logged in.
void enable_linger(const Places& places) {
  if (linger_enabled(places)) return;
  std::string user = current_user();
  // The name check comes first because a name starting with "-" would be read by loginctl as an
  // option.
  if (usable_login_name(user) && command_succeeded(run_program("loginctl", {"enable-linger", user}))) return;
  write_to(stderr, tr("warning: could not enable linger; the daemon only starts when you log in to this "
                      "machine. As root: loginctl enable-linger %{user}\n",
                      {{"user", user}}));
}

// The pid that daemon.json names, when it is a whole number that fits a pid.
std::optional<int> daemon_info_pid() {
  Result<std::string> text = read_file(paths::daemon_info_path());
  if (!text) return std::nullopt;
  nlohmann::json info = nlohmann::json::parse(*text, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  auto pid = info.find("pid");
  if (pid == info.end() || !pid->is_number_integer()) return std::nullopt;
  // The parser stores non-negative numbers as unsigned, and these are compared in that type:
  // 18446744073709551615 read as a signed number would turn into -1. Zero and negative values are
  // refused because kill takes them as process groups, not as one process.
  if (pid->is_number_unsigned()) {
    auto value = pid->get<std::uint64_t>();
    if (value == 0 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
  }
  auto value = pid->get<std::int64_t>();
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

Status systemctl_must_succeed(const std::vector<std::string>& args, std::string_view failure) {
  Result<Ran> ran = systemctl(args);
  if (!ran) return std::move(ran).error();
  // A systemctl ended by a signal has no exit code, which also compares unequal to 0 and so counts
  // as failure.
  if (ran->code != 0) return Error(tr(failure, {{"error", failure_text(*ran)}}));
  return {};
}

// The reload comes first so that systemd knows the unit just written. Its exit status is not
// checked, only whether systemctl could be run; enable and restart must both succeed. restart also
// starts a service that is not running.
Status restart_service() {
  Result<Ran> reload = systemctl({"daemon-reload"});
  if (!reload) return std::move(reload).error();
  VORO_TRY_STATUS(systemctl_must_succeed({"enable", "voro.service"}, "systemctl --user enable failed: %{error}"));
  return systemctl_must_succeed({"restart", "voro.service"}, "systemctl --user restart failed: %{error}");
}

// --- root's part ---------------------------------------------------------------

// A private copy of the program for another user: a fresh mkdtemp folder
// holding "voro", both removed when the object goes.
class UserCopy {
 public:
  static Result<UserCopy> make(const path& program, const path& temp_dir) {
    std::string pattern = (temp_dir / "voro-host-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return errno_error(tr("could not create a file in %{path}", {{"path", temp_dir.string()}}), errno);
    }
    // The object owns the folder from here on, so a failure in the lines below removes it together
    // with a partial copy.
    UserCopy copy(pattern);
    UniqueFd fd(::open(copy.program().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd.valid()) return errno_error(tr("could not create %{path}", {{"path", copy.program().string()}}), errno);
    VORO_TRY_STATUS(copy_into(program, fd.get()));
    // The descriptor closes as this function returns, before the caller runs the copy; Linux
    // refuses to execute a file that is still open for writing.
    return copy;
  }
  // Leaves the source's path empty, which its destructor takes as nothing to remove. Otherwise the
  // moved-from object could delete the folder still in use.
  UserCopy(UserCopy&& other) noexcept : dir_(std::exchange(other.dir_, path())) {}
  UserCopy(const UserCopy&) = delete;
  ~UserCopy() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const path& dir() const { return dir_; }
  path program() const { return dir_ / "voro"; }

 private:
  explicit UserCopy(path dir) : dir_(std::move(dir)) {}
  path dir_;
};

bool user_exists(const std::string& user) { return command_succeeded(run_program("id", {user})); }

// Lets whoever can log in as root with a key log in as the new user too. It is called just after
// useradd, so the overwrite concerns a fresh home folder, not the keys of a user who was there
// before. Without a regular key file there is nothing to do, which is success.
Status give_root_keys(const std::string& user, const Places& places) {
  struct stat st;
  if (::stat(places.root_keys.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  Result<path> home = home_of_user(user, places);
  if (!home) return std::move(home).error();
  path ssh = *home / ".ssh";
  std::error_code ec;
  fs::create_directories(ssh, ec);
  if (ec) return Error(ec.message()).context(tr("could not create %{path}", {{"path", ssh.string()}}));
  fs::copy_file(places.root_keys, ssh / "authorized_keys", fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message()).context(tr("could not copy %{path}", {{"path", places.root_keys.string()}}));
  // Root made the folder and the file, so they are handed over; with mode 700 a folder still owned
  // by root would be closed to the user.
  echo_output(run_program("chown", {"-R", user + ":" + user, ssh.string()}));
  echo_output(run_program("chmod", {"700", ssh.string()}));
  return {};
}

Status create_user(const std::string& user, const Places& places) {
  Result<runner::Finished> added = run_program("useradd", {"-m", "-s", "/bin/bash", user});
  echo_output(added);
  if (!command_succeeded(added)) return Error(tr("could not create user %{name}", {{"name", user}}));
  write_to(stdout, tr("user %{name} created\n", {{"name", user}}));
  return give_root_keys(user, places);
}

// Turns the output of `id -u`, such as "1000\n", into "1000". An empty answer, a non-digit or
// ill-formed UTF-8 is an error.
Result<std::string> user_id(const std::string& user) {
  Result<runner::Finished> ran = run_program("id", {"-u", user});
  if (!ran) return std::move(ran).error();
  std::string id = trimmed(ran->out);
  // The id lands in paths and the environment, so only digits will do.
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || text::lossy_utf8(ran->out) != ran->out) {
    return Error(tr("could not read the user id of %{name}", {{"name", user}}));
  }
  return id;
}

// Returns without a result even when the path never appeared; the command that needs it then
// reports the failure. symlink_status does not follow links, so a dangling link counts as present.
void wait_for_path(const path& p, const Places& places) {
  for (int i = 0; i < places.tries; ++i) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) return;
    pause(places);
  }
}

// Runs `voro host up` in the user's name. The environment is spelled out because runuser opens no
// login session that would set the runtime folder and bus address, which `systemctl --user` needs
// to reach the user's service manager.
Status run_as_user(const path& program, const std::string& user, const std::optional<std::string>& tz,
                   const Places& places) {
  Result<std::string> uid = user_id(user);
  if (!uid) return std::move(uid).error();
  path runtime = places.run_user / *uid;
  path bus = runtime / "bus";
  // The bus socket appears once the user's service manager has started, which enabling linger has
  // just set off.
  wait_for_path(bus, places);
  // The copy must live until runuser has returned. The inner run installs its own copy under the
  // user's home, so the temporary folder can go afterwards. mkdtemp makes that folder with mode
  // 0700, so the user can enter it only after the chown below.
  Result<UserCopy> copy = UserCopy::make(program, places.temp_dir);
  if (!copy) return std::move(copy).error();
  (void)run_program("chown", {user, copy->dir().string(), copy->program().string()});
  Result<path> home = home_of_user(user, places);
  if (!home) return std::move(home).error();
  std::vector<std::string> args = {"-u", user, "--", "env", "XDG_RUNTIME_DIR=" + runtime.string(),
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string(),
                                   "HOME=" + home->string(), copy->program().string(), "host", "up"};
  // Joined with "=" into one argument, so a zone starting with "-" is not taken for another
  // option.
  if (tz) args.push_back("--tz=" + *tz);
  Result<runner::Finished> ran = run_program("runuser", std::move(args));
  echo_output(ran);
  if (!command_succeeded(ran)) return Error(tr("`voro host up` as %{name} failed", {{"name", user}}));
  return {};
}

}  // namespace

// The real path of the running executable, or the bare name "voro" when /proc cannot tell.
path running_program() {
  std::error_code ec;
  path self = fs::canonical("/proc/self/exe", ec);
  return ec ? path("voro") : self;
}

// The strict rule for names given with --user: ASCII letters, digits, "_" and "-", not starting
// with "-". The name becomes an argument of several commands and part of chown's "user:group", so
// a ":" must not get in.
bool check_user_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The wider rule for a login name the system already has: "ana.maria" passes here but not
// check_user_name. It has to work as one path component under the linger folder and as a command
// argument, hence no "/", no "." or ".." alone and no leading "-".
bool usable_login_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes of non-ASCII letters are negative and would fall below 0x20; the
    // cast keeps such names usable.
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '/' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Accepts a zone when its characters are allowed and it names a regular file in the zone folder.
// "Europe/Berlin" passes where that file exists; "Europe", a folder, does not.
Status check_time_zone(std::string_view tz, const Places& places) {
  bool ok = !tz.empty() && tz.find("..") == std::string_view::npos;
  for (char c : tz) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '_' || c == '+' || c == '-');
  }
  // Joined as text: a zone starting with "/" must stay under the folder.
  std::string file = places.zoneinfo.native() + "/" + std::string(tz);
  struct stat st;
  if (ok && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  return Error(tr("invalid time zone: %{tz}", {{"tz", tz}}));
}

// An error means systemctl could not be run at all. A non-zero exit is still a result, which
// state_text relies on: is-active prints "inactive" and exits non-zero.
Result<Ran> systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--user"};
  all.insert(all.end(), args.begin(), args.end());
  Result<runner::Finished> ran = run_program("systemctl", std::move(all));
  if (!ran) return std::move(ran).error().context(tr("systemctl not found: this machine needs systemd"));
  return Ran{ran->code, std::move(ran->out), std::move(ran->err)};
}

bool command_succeeded(const Result<runner::Finished>& finished) {
  return finished && finished->code == 0;
}

std::string current_user() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  Result<runner::Finished> ran = run_program("id", {"-un"});
  return ran ? trimmed(ran->out) : "";
}

// systemd marks a lingering user with a file of that name, so its mere presence is the answer and
// its content is not read.
bool linger_enabled(const Places& places) {
  std::string user = current_user();
  if (!usable_login_name(user)) return false;
  struct stat st;
  return ::lstat((places.linger_dir / user).c_str(), &st) == 0;
}

Result<path> home_of_user(std::string_view name, const Places& places) {
  Result<std::string> passwd = read_file(places.passwd);
  if (!passwd) return std::move(passwd).error();
  std::istringstream lines(*passwd);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    // getline yields no field after a final ":", so the empty last one is added by hand.
    // "bob:x:1:1::" gives five fields from the loop and six with this line, enough to read its
    // empty home.
    if (!line.empty() && line.back() == ':') fields.emplace_back();
    if (fields.size() >= 6 && fields[0] == name) return path(fields[5]);
  }
  return Error(tr("%{name} is not in /etc/passwd", {{"name", name}}));
}

// Needs "daemon" as the first argument, then either a program called "voro" or, for a copy under
// another name, the same executable file as `program`.
bool is_voro_daemon(int pid, const path& program) {
  std::optional<std::vector<std::string>> args = procs::cmdline(pid);
  if (!args || args->size() < 2 || (*args)[1] != "daemon") return false;
  if (path((*args)[0]).filename() == "voro") return true;
  std::optional<path> exe = paths::process_path(pid);
  return exe && same_real_path(*exe, program);
}

// Ends a daemon started by hand or by an older client, which would otherwise still be running when
// the service starts. A daemon that is the service's own main process is left to the restart.
void stop_outside_daemon(const path& program, const Places& places) {
  std::optional<int> pid = daemon_info_pid();
  if (!pid) return;
  Result<Ran> main_pid = systemctl({"show", "-p", "MainPID", "--value", "voro.service"});
  if (main_pid && trimmed(main_pid->out) == std::to_string(*pid)) return;
  // daemon.json may be stale and its pid reused: only a voro daemon is ended.
  if (::kill(*pid, 0) != 0 || !is_voro_daemon(*pid, program)) return;
  ::kill(*pid, SIGTERM);
  // Signal 0 sends nothing and only tests whether the process is there. After the last try the
  // install goes on even if it has not ended.
  for (int i = 0; i < places.tries && ::kill(*pid, 0) == 0; ++i) pause(places);
}

void wait_for_service_socket(const Places& places) {
  for (int i = 0; i < places.tries; ++i) {
    std::string socket_path = paths::socket_path().native();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict "<" leaves room for the closing zero byte, which the zeroed address supplies. A
    // longer path cannot be connected to, so the loop then just runs out its tries.
    if (socket_path.size() < sizeof(addr.sun_path)) {
      socket_path.copy(addr.sun_path, socket_path.size());
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return;
    }
    pause(places);
  }
}

// Builds the whole report without failing: an unreadable host name or an empty or failed systemctl
// answer is replaced by a fallback text, so status also works where nothing is installed.
std::string state_text(const Places& places) {
  Result<std::string> hostname = read_file(places.hostname);
  std::string machine = hostname ? trimmed(*hostname) : "";
  if (machine.empty()) machine = tr("this machine");
  Result<Ran> active = systemctl({"is-active", "voro.service"});
  Result<Ran> enabled = systemctl({"is-enabled", "voro.service"});
  std::string active_text = active ? trimmed(active->out) : "";
  std::string enabled_text = enabled ? trimmed(enabled->out) : "";
  if (active_text.empty()) active_text = tr("absent");
  if (enabled_text.empty()) enabled_text = tr("not installed");
  std::string linger = linger_enabled(places) ? tr("on: starts at boot") : tr("off: only starts while you are logged in");
  return tr("machine   %{name}\n", {{"name", machine}}) +
         tr("service   %{active} (%{enabled})\n", {{"active", active_text}, {"enabled", enabled_text}}) +
         tr("linger    %{state}\n", {{"state", linger}}) +
         tr("version   %{build} (protocol %{protocol})\n",
            {{"build", build_info::kBuild}, {"protocol", vorod::kInfoProtocol}}) +
         tr("socket    %{path}\n", {{"path", text::lossy_utf8(paths::socket_path().native())}});
}

void print_state(const Places& places) { write_to(stdout, state_text(places)); }

// The order matters: the unit names the stable link, so the program and the link are in place
// before it is written, and an outside daemon is ended before the service starts. The state is
// printed after the wait, to show the service as it settled.
Status install_as_user(const path& program, const std::optional<std::string>& tz, const Places& places) {
  Result<path> installed = install_program(program);
  if (!installed) return std::move(installed).error();
  VORO_TRY_STATUS(paths::link_stable_bin(*installed).context(tr("point ~/.voro/bin/voro at this version")));
  VORO_TRY_STATUS(write_unit(tz));
  enable_linger(places);
  stop_outside_daemon(program, places);
  VORO_TRY_STATUS(restart_service());
  wait_for_service_socket(places);
  print_state(places);
  return {};
}

Status install_as_root(const path& program, const std::optional<std::string>& user,
                       const std::optional<std::string>& tz, const Places& places) {
  if (!user) {
    return Error(tr("Voro does not run as root: agents would get the whole machine.\nRun `voro host up --user "
                    "voro` to create a dedicated user, or log in as the user that owns the projects."));
  }
  if (!check_user_name(*user)) return Error(tr("invalid user name: %{name}", {{"name", *user}}));
  if (!user_exists(*user)) VORO_TRY_STATUS(create_user(*user, places));
  // Unlike for a plain user, a failure here ends the install: a user who is not logged in has no
  // service manager for run_as_user to reach unless linger starts one.
  Result<runner::Finished> linger = run_program("loginctl", {"enable-linger", *user});
  echo_output(linger);
  if (!command_succeeded(linger)) return Error(tr("could not enable linger for %{name}", {{"name", *user}}));
  return run_as_user(program, *user, tz, places);
}

Status install_host_service(const path& program, const std::optional<std::string>& user,
                            const std::optional<std::string>& tz, const Places& places) {
  if (::geteuid() == 0) return install_as_root(program, user, tz, places);
  return install_as_user(program, tz, places);
}

namespace {

// A single-use invite for another machine to add this one, with its QR code.
Status invite() {
  // 900 seconds are the 15 minutes named in the message below; change both together.
  Result<std::string> link = net::create_invite(std::chrono::seconds(900));
  if (!link) return std::move(link).error();
  write_to(stdout,
           tr("In the Voro app: Machines › Add › paste the invite (valid for 15 minutes, single use):") + "\n\n");
  write_to(stdout, *link + "\n\n");
  // The link is already printed, so a code that cannot be drawn is simply left out.
  if (std::optional<std::string> code = qr::render(*link)) write_to(stdout, *code + "\n");
  return {};
}

}  // namespace

// Runs one action, "status" when none is given. The time zone is checked before the install
// begins, so a mistyped zone leaves no new user, copied program or changed unit behind.
Status host(const path& program, const std::optional<std::string>& action, const std::optional<std::string>& user,
            const std::optional<std::string>& tz, const Places& places) {
  std::string chosen = action.value_or("status");
  if (chosen == "up") {
    if (tz) VORO_TRY_STATUS(check_time_zone(*tz, places));
    return install_host_service(program, user, tz, places);
  }
  if (chosen == "down") {
    // `--now` also stops the running service, where disable alone would just keep it from starting
    // next time.
    VORO_TRY_STATUS(systemctl_must_succeed({"disable", "--now", "voro.service"},
                                           "systemctl --user disable failed: %{error}"));
    write_to(stdout, tr("service stopped; running agents keep going until they finish\n"));
    return {};
  }
  if (chosen == "status") {
    print_state(places);
    return {};
  }
  if (chosen == "invite") return invite();
  return Error(tr("unknown action: %{action} (use up, down, status or invite)", {{"action", chosen}}));
}

Status run(const cli::Context&, const cmd::Host& command) {
  return host(running_program(), command.action, command.user, command.tz);
}

}  // namespace host
