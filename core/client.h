// core/client.h: how every client reaches the daemon of its home folder: the
// command line, `attach`, `hook`, the agents' tool server and the menu-bar
// app. A Connection is one handshaken Unix-socket connection with the request
// loop; connect_current() gives one to the current daemon, starting that
// daemon when none answers and replacing it when it is outdated. Starting and
// replacing are serialised between processes by an exclusive flock on
// spawn.lock, so of several clients that find no daemon exactly one starts it.
//
// Every call blocks the calling thread; a Connection is used by one thread at
// a time. Polling loops sleep 25 ms on the monotonic clock. Texts are
// translated through the core message table.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/handshake.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "core/wire.h"

namespace proto {
struct SessionInfo;
}  // namespace proto

namespace client {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using proto::ClientKind;

inline constexpr std::chrono::seconds kDefaultWait{20};
inline constexpr std::chrono::milliseconds kPoll{25};
// A handshake is given at least this long to answer.
inline constexpr std::chrono::milliseconds kHandshakeFloor{100};

// Error::code() of a VersionMismatch: the daemon answered Hello with a Welcome
// of another protocol version ("the daemon speaks protocol v%{daemon} and this
// client v%{client}"). context() keeps the code, so it stays recognisable.
inline constexpr int kVersionMismatch = 0x766d;  // "vm"
// Error::code() of a handshake whose connection ended before any answer.
inline constexpr int kClosedBeforeAnswer = 0x6361;  // "ca"

class Connection {
 public:
  Connection(UniqueFd fd, proto::Welcome welcome) : fd_(std::move(fd)), welcome_(welcome) {}

  // A connected socket to paths::socket_path(), or to `socket`; the system's
  // connection error otherwise.
  static Result<UniqueFd> connect();
  static Result<UniqueFd> connect_at(const std::filesystem::path& socket);

  // Connects and shakes hands without a time limit; a connection failure is
  // "the daemon is not running" over the cause.
  static Result<Connection> open(ClientKind kind);
  // Connects to `socket` ("%{path} does not respond" over the cause) and
  // shakes hands within `timeout` (at least kHandshakeFloor).
  static Result<Connection> open_at(const std::filesystem::path& socket, ClientKind kind,
                                    std::chrono::milliseconds timeout);

  // Sends one request and reads frames until `accept` (ServerMsg ->
  // std::optional<T>) gives a value; messages it refuses (events, replies to
  // earlier requests) are skipped. An Error reply ends the loop with the
  // daemon's text, the end of the stream with "the daemon closed the
  // connection". No time limit of its own.
  template <class T, class Accept>
  Result<T> request(const proto::ClientMsg& msg, Accept accept) {
    std::optional<T> value;
    VORO_TRY_STATUS(request_until(msg, [&](proto::ServerMsg& reply) {
      value = accept(reply);
      return value.has_value();
    }));
    return std::move(*value);
  }
  // The loop of request(), out of line so that includers of this header do
  // not compile the message enumerations: sends `msg`, then reads replies
  // until `take` returns true for one.
  Status request_until(const proto::ClientMsg& msg, const std::function<bool(proto::ServerMsg&)>& take);

  // Writes one request frame.
  Status send(const proto::ClientMsg& msg);
  // Reads one frame; none when the daemon closed the connection.
  Result<std::optional<proto::ServerMsg>> read();

  int fd() const { return fd_.get(); }
  const proto::Welcome& welcome() const { return welcome_; }

 private:
  // The next message that is not Error, for the request loop.
  Result<proto::ServerMsg> next_reply();

  UniqueFd fd_;
  proto::Welcome welcome_;
};

// The handshake on a connected socket: Hello, then Welcome of our protocol.
// Welcome of another version is a VersionMismatch (its Welcome in `mismatch`
// when given); Error is the daemon's text; anything else, or the end of the
// stream, is "unexpected reply from the daemon: %{reply}" (the end of the stream
// with the code kClosedBeforeAnswer).
Result<proto::Welcome> handshake(int fd, ClientKind kind, proto::Welcome* mismatch = nullptr);
// The same within a deadline: the receive time-out is what remains of it, but
// at least kHandshakeFloor; running out is "the daemon did not respond in
// time". The time-out is cleared again on success.
Result<proto::Welcome> handshake_until(int fd, ClientKind kind, Deadline deadline,
                                       proto::Welcome* mismatch = nullptr);

// Whether a failed handshake met a daemon that is going away: the connection
// was reset, or closed before any answer. A daemon killed a moment ago can
// still take a connection into its queue and then drop it; that, like a
// refused connection, means no daemon runs. A handshake that merely ran out
// of time is not one of these: a slow daemon is alive.
bool daemon_went_away(const Error& handshake_error);

// What one attempt to reach the daemon of this home found.
struct Probe {
  // something accepted the connection and did not drop it unanswered
  bool answered = false;
  Result<Connection> connection = Error("the daemon is not running");
  std::optional<proto::Welcome> mismatch;  // the Welcome of a daemon of another protocol
};
Probe open_until(ClientKind kind, Deadline deadline);

// A connection to a daemon of our protocol that already runs for this home,
// with `request` (whole frames) written right behind the Hello in the same
// write: the daemon reads both at once, which saves a client that asks one
// thing and leaves a round trip. The Welcome is read with `timeout` as the
// receive time-out, which stays set. None in every other case: no daemon, a
// daemon of another protocol (which closes the stream after its Welcome
// without reading on), a failure, or VORO_MACHINE set; the caller then goes
// the usual way (connect_current_until).
std::optional<Connection> open_sending(ClientKind kind, std::span<const std::uint8_t> request,
                                      std::chrono::milliseconds timeout);
// The pieces of open_sending. A hook runs it on every tool call of its agent,
// and the message codec would first bring in many pages of code: the Hello
// is written and the Welcome read here with the wire primitives, field by
// field as proto::Hello and proto::Welcome declare them (the tests keep both
// equal to the codec's forms).
//
// The frame of Hello{kProtocolVersion, kind}.
wire::Bytes hello_frame(ClientKind kind);
// The Welcome that the ServerMsg `payload` holds; none for another message
// or a payload that does not decode.
std::optional<proto::Welcome> welcome_of(std::span<const std::uint8_t> payload);

// A handshaken connection to the current daemon, started from `program` when
// none answers and replaced when outdated (see outgoing()); within 20 s.
Result<Connection> connect_current(ClientKind kind, const std::optional<std::filesystem::path>& program);
// The same with the caller's deadline. Without a program nothing is started
// where no daemon answers, but an outdated protocol is still replaced from
// bin/voro. With VORO_MACHINE set the connection goes to that fleet machine's
// forwarded socket and nothing is ever started or replaced.
Result<Connection> connect_current_until(ClientKind kind, const std::optional<std::filesystem::path>& program,
                                         Deadline deadline);

// The process id of the answering daemon when it must be replaced: a protocol
// older than ours that is safe to replace; or, when the caller gave a
// program, a daemon running from a transient place while the program is not,
// or one whose daemon.json names it with a build below ours.
std::optional<pid_t> outgoing(const Probe& probe, const std::optional<std::filesystem::path>& program);

// The pieces of outgoing(), for tests.
//
// Whether a daemon of this Welcome's older protocol may be replaced: versions
// 24 to 65, or any older one that holds no sessions.
bool replaceable_protocol(const proto::Welcome& welcome);
// A build number text: trimmed, one optional "+", then digits only.
std::optional<std::uint64_t> parse_build(std::string_view text);
// Whether daemon.json's text names the process `pid` with a build below ours.
bool older_build(std::string_view daemon_json, pid_t pid);

// spawn.lock, open and exclusively locked; none when it cannot be taken
// before the deadline (or the home folder or file cannot be made). Closing it
// releases the lock.
std::optional<UniqueFd> spawn_lock(Deadline deadline);
// Starts `program daemon` detached: a new session, the user's home folder as
// working folder, standard input from the null device, output appended to
// vorod.log, and an emptied environment with only daemon_environment().
// Returns without waiting for the daemon. Fails with "failed to start
// %{path}" over the cause, or with the error of making the home folder or
// opening the log.
Status spawn_daemon(const std::filesystem::path& program);
// The environment of a started daemon: HOME, USER, LOGNAME, SHELL, PATH,
// TMPDIR, LANG, SSH_AUTH_SOCK, __CF_USER_TEXT_ENCODING, VORO_HOME,
// VORO_SOCKET, VORO_CLOUD, VORO_NO_NOTIFY, CODEX_HOME, VORO_LLDB_DAP,
// DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
// VORO_POWER_ROOT and TZ, each when set here, then VORO_DAEMON_CHILD=1.
runner::Env daemon_environment();
// Returns once something accepts a connection on the socket, or at the deadline.
void wait_for_socket(Deadline deadline);
// Connects as soon as it can and shakes hands, all within the deadline; a
// connection that a dying daemon drops unanswered is tried again. "the daemon
// did not start in time" over the last connection error.
Result<Connection> wait_for_daemon(ClientKind kind, Deadline deadline);
// Asks the daemon `pid` to leave (SIGTERM, sent only when that process holds
// this home's daemon.lock, so that no other process is ever signalled) and
// waits for its socket to go. True when it went, false at the deadline.
bool retire(pid_t pid, Deadline deadline);
// Whether the process `pid` holds the exclusive lock on this home's daemon.lock.
bool holds_daemon_lock(pid_t pid);
// Whether a terminal holder's socket ("<name>.sock") is in the pty folder.
bool holders_alive();
// Whether a daemon holds daemon.lock (probed with a shared, non-blocking lock).
bool daemon_running();
// Restarts the daemon from bin/voro when holders are alive but no daemon
// runs: true when it started one, false when nothing was to do (or spawn.lock
// could not be had); "%{path} does not exist" without bin/voro.
Result<bool> revive(Deadline deadline);

// ListSessions, answered by Sessions: the sessions in the daemon's order.
Result<std::vector<proto::SessionInfo>> fetch_sessions(Connection& connection);

}  // namespace client
