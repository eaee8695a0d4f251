/*
 * Reaches the daemon over a Unix socket, and starts or replaces it when needed.
 * connect_current_until() drives this: it probes the socket with a handshake, lets outgoing()
 * judge the daemon that answered, and goes on to replace() or start(). Both take spawn.lock and
 * then probe again, because another process may have acted while they waited. Error codes carry
 * the verdict of a failed handshake: daemon_went_away() tells a dropped connection, which may be
 * retried, from a daemon that is alive but slow or of another protocol. The processes share the
 * socket, spawn.lock, daemon.lock and the daemon's info file, and waits poll against one deadline.
 */
#include "core/client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "core/central/text.h"
#include "core/frame.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::Welcome;

// For messages only: invalid bytes may be altered here, so system calls must take the path itself.
std::string display(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Clamped at zero, so a passed deadline never gives a negative time-out. Callers put their own
// floor on top.
std::chrono::milliseconds remaining(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool past(Deadline deadline) { return Clock::now() >= deadline; }

void pause() { std::this_thread::sleep_for(kPoll); }

// Splits the time-out into whole seconds and a rest: 1,500,000 µs becomes 1 s and 500,000 µs. Zero
// switches the limit off, so a caller that wants a short limit must not pass zero.
Status set_receive_timeout(int fd, std::chrono::microseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno_error("setsockopt", errno);
  return {};
}

// A receive that hits SO_RCVTIMEO fails with EAGAIN or EWOULDBLOCK, not with a code of its own.
bool timed_out(const Error& e) { return e.code() == EAGAIN || e.code() == EWOULDBLOCK || e.code() == ETIMEDOUT; }

Error mismatch_error(const Welcome& welcome) {
  return Error(i18n::translate("the daemon speaks protocol v%{daemon} and this client v%{client}",
                               {{"daemon", welcome.version}, {"client", proto::kProtocolVersion}}))
      .with_code(kVersionMismatch);
}

// Keeps an unset variable (none) apart from one set to the empty string.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Follows symbolic links, so a link to a regular file counts; a path that cannot be examined does
// not.
bool regular_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain read, without the C++ locale machinery that a file stream sets up.
std::optional<std::string> read_text(const fs::path& p) {
  // A failed read and an absent file both come out as none; callers treat the two alike.
  Result<std::optional<std::string>> text = versioned::read_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The home folder, private where its mode can be changed at all.
Status make_home() {
  // When ensure_home() fails, plain folder creation decides, and its error is the one reported.
  if (paths::ensure_home()) return {};
  return paths::create_folders(paths::voro_home());
}

// The fleet machine the command line talks to, when VORO_MACHINE names one.
std::optional<std::string> other_machine() {
  std::optional<std::string> id = env_text("VORO_MACHINE");
  // An empty value counts as unset, and so does one that is not valid UTF-8, which shows as a text
  // that the lossy conversion changes.
  if (!id || id->empty() || text::lossy_utf8(*id) != *id) return std::nullopt;
  return id;
}

Result<Connection> connect_machine(const std::string& id, ClientKind kind, Deadline deadline) {
  // A remote machine gets at least a second, however little is left.
  std::chrono::milliseconds timeout = std::max<std::chrono::milliseconds>(remaining(deadline), std::chrono::seconds(1));
  Result<Connection> opened = Connection::open_at(paths::socket_path(), kind, timeout);
  if (!opened) return std::move(opened).error().context(i18n::translate("the machine %{id} is not connected", {{"id", id}}));
  return opened;
}

// Replaces the outdated daemon, process `old`, under spawn.lock: retires it
// and starts `program` in its place.
Result<Connection> replace(pid_t old, const fs::path& program, ClientKind kind, Deadline deadline) {
  // The lock is held until the new daemon's socket accepts, so that a client waiting for it probes
  // again and finds the new daemon instead of starting another.
  std::optional<UniqueFd> lock = spawn_lock(deadline);
  if (!lock) return Error(i18n::translate("another client is replacing the daemon"));
  // Another client may have replaced it meanwhile.
  Probe again = open_until(kind, deadline);
  // If nothing answers any more, the old daemon has already left and there is nobody to retire.
  bool gone = !again.answered;
  if (again.answered) {
    std::optional<pid_t> now = outgoing(again, program);
    // Either the daemon is no longer outdated or another process has taken its place; the result
    // of the fresh probe is then passed on, even when it is an error.
    if (!now || *now != old) return std::move(again.connection);
    // Closes our own connection before the old daemon is asked to leave.
    again.connection = Error("");
    gone = retire(old, deadline);
  }
  VORO_TRY_STATUS(spawn_daemon(program));
  // The new process has been started at this point even if the old one still holds on. The caller
  // gets an error at once instead of a wait, since a connection now could still reach the old
  // daemon.
  if (!gone) {
    return Error(i18n::translate("the old daemon (pid %{pid}) is still leaving", {{"pid", static_cast<long>(old)}}));
  }
  wait_for_socket(deadline);
  // Others may go on once the socket accepts; the handshake itself needs no lock.
  lock.reset();
  return wait_for_daemon(kind, deadline);
}

// Starts the daemon from `program` under spawn.lock unless another client
// has started it meanwhile, then waits for it.
Result<Connection> start(const fs::path& program, ClientKind kind, Deadline deadline) {
  // Without the lock, another client is probably starting the daemon, so this one only waits for
  // the result. The lock ends with this block, before the final handshake.
  if (std::optional<UniqueFd> lock = spawn_lock(deadline)) {
    // A plain connection is not proof enough: the daemon that just died may
    // still take one and drop it. Only a daemon that answers counts.
    Probe again = open_until(kind, deadline);
    if (again.answered) return std::move(again.connection);
    VORO_TRY_STATUS(spawn_daemon(program));
    wait_for_socket(deadline);
  }
  return wait_for_daemon(kind, deadline);
}

// Whether `lock_file` is the file of a line of /proc/locks held by `pid`.
bool lock_line_names(const std::string& line, pid_t pid, const struct stat& lock_file) {
  // A holder's line reads like "1: FLOCK ADVISORY WRITE 1234 08:02:131 0 EOF": owner 1234, device
  // 8:2 with both numbers in hexadecimal, inode 131 in decimal. A waiter has "->" as its second
  // field, which shifts the others.
  std::istringstream in(line);
  std::string number, type, mode, access, owner, where;
  if (!(in >> number >> type)) return false;
  if (type == "->") return false;  // a waiter, not a holder
  if (!(in >> mode >> access >> owner >> where)) return false;
  if (type != "FLOCK" || access != "WRITE" || owner != std::to_string(pid)) return false;
  unsigned major_id = 0, minor_id = 0;
  unsigned long long inode = 0;
  if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) != 3) return false;
  // An inode number is unique only within one file system, so the device must match too.
  return inode == lock_file.st_ino && makedev(major_id, minor_id) == lock_file.st_dev;
}

}  // namespace

Result<UniqueFd> Connection::connect() { return connect_at(paths::socket_path()); }

Result<UniqueFd> Connection::connect_at(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& raw = socket.native();
  // The path needs room for its closing NUL, hence ">=": with the 108 bytes of sun_path on Linux,
  // 107 is the longest that passes. The NUL itself comes from the zeroed addr.
  if (raw.empty() || raw.size() >= sizeof addr.sun_path) return errno_error(display(socket), ENAMETOOLONG);
  std::memcpy(addr.sun_path, raw.data(), raw.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error("socket", errno);
  int rc;
  // A signal may interrupt connect() before it finishes; that is not a verdict on the daemon, so
  // the call is repeated.
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno_error(display(socket), errno);
  return fd;
}

Result<Connection> Connection::open(ClientKind kind) {
  Result<UniqueFd> fd = connect();
  if (!fd) return std::move(fd).error().context(i18n::translate("the daemon is not running"));
  // No receive time-out is set on this path, so a daemon that accepts but stays silent blocks the
  // caller.
  Result<Welcome> welcome = handshake(fd->get(), kind);
  if (!welcome) return std::move(welcome).error();
  return Connection(std::move(*fd), *welcome);
}

Result<Connection> Connection::open_at(const fs::path& socket, ClientKind kind, std::chrono::milliseconds timeout) {
  Result<UniqueFd> fd = connect_at(socket);
  if (!fd) {
    return std::move(fd).error().context(i18n::translate("%{path} does not respond", {{"path", display(socket)}}));
  }
  Result<Welcome> welcome = handshake_until(fd->get(), kind, Clock::now() + timeout);
  if (!welcome) return std::move(welcome).error();
  return Connection(std::move(*fd), *welcome);
}

Status Connection::send(const ClientMsg& msg) { return frame::write_message(fd_.get(), msg); }

Result<std::optional<ServerMsg>> Connection::read() { return frame::read_message<ServerMsg>(fd_.get()); }

Result<ServerMsg> Connection::next_reply() {
  Result<std::optional<ServerMsg>> got = read();
  if (!got) return std::move(got).error();
  // An empty optional is the orderly end of the stream. It must become an error here, or
  // request_until() would have no reply to hand on.
  if (!*got) return Error(i18n::translate("the daemon closed the connection"));
  if (auto* error = (*got)->get_if<ServerMsg::Error>()) return Error(error->message);
  return std::move(**got);
}

// The reply is passed as a mutable reference, so `take` may move data out of it. Replies are not
// matched to requests by any number: `take` alone decides which one belongs to `msg`, while an
// Error reply ends the loop whatever caused it.
Status Connection::request_until(const ClientMsg& msg, const std::function<bool(ServerMsg&)>& take) {
  VORO_TRY_STATUS(send(msg));
  for (;;) {
    Result<ServerMsg> reply = next_reply();
    if (!reply) return std::move(reply).error();
    if (take(*reply)) return {};
  }
}

namespace {

// The answer to our Hello: Welcome of our protocol, or the errors handshake() names.
Result<Welcome> read_welcome(int fd, Welcome* mismatch) {
  Result<std::optional<ServerMsg>> got = frame::read_message<ServerMsg>(fd);
  if (!got) return std::move(got).error();
  if (*got) {
    if (auto* welcome = (*got)->get_if<ServerMsg::Welcome>()) {
      if (welcome->version == proto::kProtocolVersion) return *welcome;
      // Written only for a differing version; open_until() relies on this to tell whether a
      // mismatch was seen.
      if (mismatch) *mismatch = *welcome;
      return mismatch_error(*welcome);
    }
    if (auto* error = (*got)->get_if<ServerMsg::Error>()) return Error(error->message);
  }
  Error unexpected(i18n::translate("unexpected reply from the daemon: %{reply}", {{"reply", proto::reply_text(*got)}}));
  // Only the end of the stream gets this code, which daemon_went_away() reads as "no daemon". A
  // wrong message leaves the error without it, because something alive did send it.
  if (!*got) return std::move(unexpected).with_code(kClosedBeforeAnswer);
  return unexpected;
}

}  // namespace

Result<Welcome> handshake(int fd, ClientKind kind, Welcome* mismatch) {
  VORO_TRY_STATUS(frame::write_message(fd, ClientMsg(proto::Hello{proto::kProtocolVersion, kind})));
  return read_welcome(fd, mismatch);
}

Result<Welcome> handshake_until(int fd, ClientKind kind, Deadline deadline, Welcome* mismatch) {
  // The floor also keeps the value from being zero, which would mean no limit. With the deadline
  // passed, remaining() gives 0 and the time-out becomes 100 ms; with 5 s left it is 5 s.
  auto timeout = std::max<std::chrono::microseconds>(remaining(deadline), kHandshakeFloor);
  VORO_TRY_STATUS(set_receive_timeout(fd, timeout));
  Result<Welcome> welcome = handshake(fd, kind, mismatch);
  if (!welcome) {
    if (timed_out(welcome.error())) return Error(i18n::translate("the daemon did not respond in time"));
    return welcome;
  }
  // The connection outlives the handshake, and later reads may rightly wait long for a message.
  // After a failure the time-out stays set.
  VORO_TRY_STATUS(set_receive_timeout(fd, std::chrono::microseconds(0)));
  return welcome;
}

// Decides between retrying or starting a daemon (true) and accepting the error as the answer of a
// live one (false). The codes must therefore survive any wrapping of the error on its way here.
bool daemon_went_away(const Error& e) {
  switch (e.code()) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case kClosedBeforeAnswer:
      return true;
    default:
      return false;
  }
}

Probe open_until(ClientKind kind, Deadline deadline) {
  Probe probe;
  Result<UniqueFd> fd = Connection::connect();
  // The default Probe already says that nothing answered.
  if (!fd) return probe;
  Welcome mismatch;
  // Preset to our own version as a marker: the handshake overwrites it only with a different
  // version, so any other value below proves that a foreign Welcome arrived.
  mismatch.version = proto::kProtocolVersion;
  Result<Welcome> welcome = handshake_until(fd->get(), kind, deadline, &mismatch);
  if (welcome) {
    probe.answered = true;
    probe.connection = Connection(std::move(*fd), *welcome);
  } else if (!daemon_went_away(welcome.error())) {
    // A time-out, an Error reply or another protocol still means that a daemon is there. Marking
    // it as answered keeps callers from starting a second one beside it.
    probe.answered = true;
    probe.connection = std::move(welcome).error();
    if (mismatch.version != proto::kProtocolVersion) probe.mismatch = mismatch;
  }
  return probe;
}

// The order of the writes is the wire format: message index, protocol version, client kind. A
// change to proto::Hello must be repeated here by hand.
wire::Bytes hello_frame(ClientKind kind) {
  wire::Writer w;
  w.index(ClientMsg::Alternatives::index_of<proto::Hello>);
  w.u32(proto::kProtocolVersion);
  w.index(static_cast<std::uint32_t>(kind));
  Result<wire::Bytes> frame = frame::frame_bytes(w.out());
  return frame ? std::move(*frame) : wire::Bytes();
}

std::optional<Welcome> welcome_of(std::span<const std::uint8_t> payload) {
  wire::Reader r(payload);
  const std::uint32_t at = r.index(ServerMsg::Alternatives::count);
  // The index has to be checked first, since the fields below make sense only for a Welcome.
  if (r.failed() || at != ServerMsg::Alternatives::index_of<Welcome>) return std::nullopt;
  Welcome welcome;
  welcome.version = r.u32();
  welcome.pid = r.u32();
  welcome.started_at = r.u64();
  welcome.sessions = r.u32();
  // One check after all the reads is enough: the reader remembers a failure, and a payload cut
  // short anywhere gives none.
  if (r.failed()) return std::nullopt;
  return welcome;
}

std::optional<Connection> open_sending(ClientKind kind, std::span<const std::uint8_t> request,
                                      std::chrono::milliseconds timeout) {
  // The fast path serves only this home's own daemon; a fleet machine is left to
  // connect_current_until().
  if (other_machine()) return std::nullopt;
  // Ready before the connection: the daemon wakes for it, and finds the
  // request the sooner.
  wire::Bytes bytes = hello_frame(kind);
  bytes.insert(bytes.end(), request.begin(), request.end());
  Result<UniqueFd> fd = Connection::connect();
  if (!fd || !frame::write_all(fd->get(), bytes) || !set_receive_timeout(fd->get(), timeout)) return std::nullopt;
  Result<std::optional<wire::Bytes>> reply = frame::read_frame(fd->get());
  if (!reply || !*reply) return std::nullopt;
  std::optional<Welcome> welcome = welcome_of(**reply);
  // The request went out before the version was known, so the answer counts only if the daemon
  // speaks our protocol.
  if (!welcome || welcome->version != proto::kProtocolVersion) return std::nullopt;
  return Connection(std::move(*fd), *welcome);
}

Result<Connection> connect_current(ClientKind kind, const std::optional<fs::path>& program) {
  return connect_current_until(kind, program, Clock::now() + kDefaultWait);
}

// The outcomes in order: a named machine is connected to and nothing else is done; a daemon that
// answers is kept or replaced; with no answer one is started, which needs a `program`.
Result<Connection> connect_current_until(ClientKind kind, const std::optional<fs::path>& program, Deadline deadline) {
  if (std::optional<std::string> machine = other_machine()) return connect_machine(*machine, kind, deadline);
  Probe probe = open_until(kind, deadline);
  if (probe.answered) {
    const fs::path replacement = program.value_or(paths::stable_bin());
    std::optional<pid_t> old = outgoing(probe, program);
    // Without a file to start, replacing would end with no daemon at all, so the probe's result
    // stands. For a foreign protocol that is the mismatch error.
    if (!old || !regular_file(replacement)) return std::move(probe.connection);
    probe.connection = Error("");  // the old daemon's connection closes before it is asked to leave
    return replace(*old, replacement, kind, deadline);
  }
  if (!program) return Error(i18n::translate("the daemon is not running"));
  return start(*program, kind, deadline);
}

// Works from what the probe learned. A failed probe can name a process only through a mismatched
// Welcome, so a daemon that was merely slow is left alone. A successful one is judged by where the
// daemon runs from, then by its build.
std::optional<pid_t> outgoing(const Probe& probe, const std::optional<fs::path>& program) {
  if (!probe.connection) {
    if (probe.mismatch && replaceable_protocol(*probe.mismatch)) return static_cast<pid_t>(probe.mismatch->pid);
    return std::nullopt;
  }
  if (!program) return std::nullopt;
  const auto pid = static_cast<pid_t>(probe.connection->welcome().pid);
  // A transient program never displaces a daemon on account of its place; only the build check
  // below can still do so.
  if (!paths::is_transient(*program)) {
    std::optional<fs::path> running = paths::process_path(pid);
    if (running && paths::is_transient(*running)) return pid;
  }
  // The info file may have been left by an earlier daemon, so older_build() also compares the
  // process id in it.
  std::optional<std::string> info = read_text(paths::daemon_info_path());
  if (info && older_build(*info, pid)) return pid;
  return std::nullopt;
}

// Sessions decide only below version 24: version 23 with two sessions stays, version 23 with none
// may go, and version 24 may go with any number as long as it is below ours. An equal or newer
// version is never replaced.
bool replaceable_protocol(const Welcome& welcome) {
  return welcome.version < proto::kProtocolVersion && (welcome.version >= 24 || welcome.sessions == 0);
}

// " +42\n" gives 42. Blank text, a lone "+", "++4" and "4 2" give none.
std::optional<std::uint64_t> parse_build(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161, a digit of 5 still
    // fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool older_build(std::string_view daemon_json, pid_t pid) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in false below.
  nlohmann::json info = nlohmann::json::parse(daemon_json, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return false;
  auto p = info.find("pid");
  if (p == info.end() || !p->is_number_integer() || p->get<long long>() != pid) return false;
  auto build = info.find("build");
  if (build == info.end() || !build->is_string()) return false;
  std::optional<std::uint64_t> number = parse_build(build->get_ref<const std::string&>());
  // An equal build is not older, so a daemon of our own build is kept.
  return number && *number < build_info::kBuildNumber;
}

std::optional<UniqueFd> spawn_lock(Deadline deadline) {
  if (!make_home()) return std::nullopt;
  // Close-on-exec matters for the lock: flock belongs to the open file, and a daemon that
  // inherited the descriptor would keep spawn.lock held after we close it.
  UniqueFd fd(::open(paths::spawn_lock().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::nullopt;
  // flock has no time limit of its own, so a non-blocking attempt is repeated every 25 ms. At
  // least one attempt is made even when the deadline has already passed.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (past(deadline)) return std::nullopt;
    pause();
  }
  return fd;
}

runner::Env daemon_environment() {
  static constexpr const char* kCopied[] = {"HOME",         "USER",          "LOGNAME",   "SHELL",
                                            "PATH",         "TMPDIR",        "LANG",      "SSH_AUTH_SOCK",
                                            "__CF_USER_TEXT_ENCODING", "VORO_HOME", "VORO_SOCKET", "VORO_CLOUD",
                                            "VORO_NO_NOTIFY", "CODEX_HOME", "VORO_LLDB_DAP",
                                            // The buses the keep-awake hold talks to, and where
                                            // its tests root the power readings.
                                            "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                            "VORO_POWER_ROOT", "TZ", "VORO_NO_NET",
                                            // The phone app's address, for the pairing links.
                                            "VORO_PWA_URL"};
  runner::Env env;
  for (const char* name : kCopied) {
    // A variable that is set but empty is copied as empty; one that is unset is left out.
    if (std::optional<std::string> value = env_text(name)) env.emplace_back(name, std::move(*value));
  }
  env.emplace_back("VORO_DAEMON_CHILD", "1");
  return env;
}

Status spawn_daemon(const fs::path& program) {
  VORO_TRY_STATUS(make_home());
  const fs::path log = paths::log_path();
  // Append mode lets the output of successive daemons, and of one still leaving, share the log
  // without overwriting each other.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!out.valid()) return errno_error(display(log), errno);
  runner::Command command;
  command.program = program.native();
  command.args = {"daemon"};
  command.cwd = paths::home_dir();
  command.env = daemon_environment();
  command.new_session = true;
  runner::SpawnOptions streams;
  // Both streams use the one descriptor, which `out` still owns; it must stay open until the spawn
  // has returned.
  streams.err_fd = out.get();
  streams.out_fd = out.get();
  Result<runner::Child> child = runner::spawn(command, streams);
  if (!child) return std::move(child).error().context(i18n::translate("failed to start %{path}", {{"path", display(program)}}));
  // The child is not waited for here: its handle's end leaves a detached
  // thread that reaps it, so it never lingers as a zombie.
  return {};
}

// Gives no result on purpose to keep in mind: the caller cannot tell success from a passed
// deadline here and has to find out by a handshake.
void wait_for_socket(Deadline deadline) {
  while (!Connection::connect()) {
    if (past(deadline)) return;
    pause();
  }
}

Result<Connection> wait_for_daemon(ClientKind kind, Deadline deadline) {
  for (;;) {
    Result<UniqueFd> fd = Connection::connect();
    // Remembers why this round failed, as the cause to put under the final message.
    Error last = fd ? Error("") : fd.error();
    if (fd) {
      Result<Welcome> welcome = handshake_until(fd->get(), kind, deadline);
      if (welcome) return Connection(std::move(*fd), *welcome);
      // Only a refused or dropped connection is worth another round. A time-out, an Error reply or
      // a foreign protocol comes from a live daemon and is returned at once.
      if (!daemon_went_away(welcome.error())) return std::move(welcome).error();
      last = std::move(welcome).error();
    }
    if (past(deadline)) return std::move(last).context(i18n::translate("the daemon did not start in time"));
    pause();
  }
}

// Compares device and inode rather than a path, as /proc/locks names no paths. If the lock file or
// the lock list cannot be read the answer is false, and retire() then sends no signal.
bool holds_daemon_lock(pid_t pid) {
  struct stat lock_file;
  if (::stat(paths::daemon_lock().c_str(), &lock_file) != 0) return false;
  const std::string locks = versioned::read_bytes_or_none("/proc/locks").value_or("");
  for (std::string_view line : text::lines(locks)) {
    if (lock_line_names(std::string(line), pid, lock_file)) return true;
  }
  return false;
}

bool retire(pid_t pid, Deadline deadline) {
  // The pid came from the daemon's own answer; a process that does not hold
  // this home's daemon lock is not that daemon and is never signalled.
  if (pid > 1 && holds_daemon_lock(pid)) ::kill(pid, SIGTERM);
  for (;;) {
    std::error_code ec;
    // Either sign is enough: the socket file has gone, or it is still there but nobody accepts on
    // it. The wait also runs when no signal was sent.
    if (!fs::exists(paths::socket_path(), ec) || !Connection::connect()) return true;
    if (past(deadline)) return false;
    pause();
  }
}

// Looks at file names only and connects to nothing. A missing folder sets `ec` and gives false.
bool holders_alive() {
  std::error_code ec;
  for (fs::directory_iterator it(paths::pty_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    // A bare ".sock" has no extension, so it does not count.
    if (it->path().filename().extension() == ".sock") return true;
  }
  return false;
}

bool daemon_running() {
  UniqueFd fd(::open(paths::daemon_lock().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A shared lock is refused while another process holds the exclusive one, yet several probes at
  // once do not disturb each other. A lock that is granted goes away with `fd` on return.
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
}

Result<bool> revive(Deadline deadline) {
  if (!holders_alive() || daemon_running()) return false;
  const fs::path program = paths::stable_bin();
  if (!regular_file(program)) return Error(i18n::translate("%{path} does not exist", {{"path", display(program)}}));
  std::optional<UniqueFd> lock = spawn_lock(deadline);
  if (!lock) return false;
  // Asked again under the lock, since another client may have started the daemon during the wait.
  // Without this, two clients could each start one.
  if (!holders_alive() || daemon_running()) return false;
  VORO_TRY_STATUS(spawn_daemon(program));
  // The wait only gives the daemon time to come up; true means that it was started, even if the
  // deadline passes before its socket accepts.
  wait_for_socket(deadline);
  return true;
}

Result<std::vector<proto::SessionInfo>> fetch_sessions(Connection& connection) {
  return connection.request<std::vector<proto::SessionInfo>>(
      proto::ClientMsg::ListSessions{},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::SessionInfo>> {
        // Moves the list out of the reply, which is dropped afterwards; any other message gives
        // none and is skipped.
        if (auto* list = reply.get_if<proto::ServerMsg::Sessions>()) return std::move(list->sessions);
        return std::nullopt;
      });
}

}  // namespace client
