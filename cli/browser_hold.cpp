// The browser holder: start, relay, end. See browser_hold.h for the formats.
#include "cli/browser_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace browser_hold {
namespace {

namespace fs = std::filesystem;
using holder::UniqueFd;
using i18n::tr;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Above this much waiting to be written, the side that fills it is not read.
constexpr std::size_t kHighWater = 16u << 20;
// A command longer than this is no DevTools command: its sender is cut off.
constexpr std::size_t kCommandLimit = 256u << 20;
constexpr auto kKillGrace = std::chrono::seconds(5);
// A chrome.log longer than this at a start is moved to chrome.log.old first.
constexpr std::uintmax_t kLogKeep = 4u << 20;

Result<std::string> text_member(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return Error(std::string("missing \"") + key + "\"");
  if (!it->is_string()) return Error(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void print_error(const Error& error) {
  std::string line = "voro: " + error.text() + "\n";
  holder::write_all(STDERR_FILENO, line.data(), line.size());
}

// Standard error is the daemon's log.
void log_line(const std::string& text) { vorod::log("browser holder " + std::to_string(::getpid()) + ": " + text); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A socket that answers belongs to a live holder, which is left alone; one
// that does not is a leftover of a holder that died, and goes.
Status claim_socket_path(const fs::path& socket) {
  if (holder::connect_unix(socket)) return Error(tr("%{path} already has a holder", {{"path", socket.string()}}));
  ::unlink(socket.c_str());
  return {};
}

UniqueFd open_log(const fs::path& dir) {
  fs::path log = dir / std::string(kLogName);
  std::error_code ec;
  if (fs::file_size(log, ec) > kLogKeep && !ec) fs::rename(log, dir / (std::string(kLogName) + ".old"), ec);
  return UniqueFd(paths::open_private_append(log));
}

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls are allowed.
struct ExecPlan {
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
};

ExecPlan plan_exec(const Spec& spec) {
  ExecPlan plan;
  plan.argv_text.push_back(spec.program);
  plan.argv_text.insert(plan.argv_text.end(), spec.args.begin(), spec.args.end());
  for (std::string& s : plan.argv_text) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  return plan;
}

struct ChildFds {
  int commands;  // the browser reads its commands here (its fd 3)
  int replies;   // and writes its replies here (its fd 4)
  int log;       // its standard output and error
  int report;    // the errno of a failed exec
};

[[noreturn]] void exec_child(const std::string& program, const ExecPlan& plan, ChildFds fds) {
  // A group of its own: its helpers (zygote, renderers, GPU) are ended with it.
  ::setpgid(0, 0);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Lifted above 4 first, so the dup2 calls below cannot close one another.
  int commands = ::fcntl(fds.commands, F_DUPFD, 5);
  int replies = ::fcntl(fds.replies, F_DUPFD, 5);
  int null = ::open("/dev/null", O_RDONLY);
  if (commands < 0 || replies < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(fds.log, 1) < 0 ||
      ::dup2(fds.log, 2) < 0 || ::dup2(commands, 3) < 0 || ::dup2(replies, 4) < 0) {
    int err = errno;
    (void)!::write(fds.report, &err, sizeof(err));
    ::_exit(127);
  }
  ::close_range(5, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), plan.argv.data());
  int err = errno;
  (void)!::write(fds.report, &err, sizeof(err));
  ::_exit(127);
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Started {
  UniqueFd listener;
  UniqueFd to_browser;    // our end of its fd 3
  UniqueFd from_browser;  // our end of its fd 4
  pid_t browser = 0;
};

Result<pid_t> start_browser(const Spec& spec, int commands, int replies, int log) {
  ExecPlan plan = plan_exec(spec);
  Result<Pipe> report = make_pipe();
  if (!report) return std::move(report).error();
  pid_t pid = ::fork();
  if (pid == 0) exec_child(spec.program, plan, {commands, replies, log, report->write.get()});
  int fork_errno = errno;
  report->write.reset();
  if (pid < 0) return Error(std::strerror(fork_errno));
  // End of file on the report pipe: exec succeeded (the pipe closed on exec).
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  if (n == sizeof(err)) {
    ::waitpid(pid, nullptr, 0);
    return Error(std::strerror(err));
  }
  return pid;
}

Result<Started> start(const Spec& spec) {
  fs::path socket = spec.socket;
  VORO_TRY_STATUS(paths::ensure_private_dir(spec.dir));
  if (socket.parent_path().empty()) return Error(tr("socket has no parent folder"));
  VORO_TRY_STATUS(paths::ensure_private_dir(socket.parent_path()));
  VORO_TRY_STATUS(claim_socket_path(socket));
  UniqueFd log = open_log(spec.dir);
  if (!log.valid()) {
    int err = errno;
    return errno_error(tr("could not open %{path}", {{"path", (fs::path(spec.dir) / std::string(kLogName)).string()}}),
                       err);
  }
  Result<Pipe> commands = make_pipe();
  if (!commands) return std::move(commands).error();
  Result<Pipe> replies = make_pipe();
  if (!replies) return std::move(replies).error();
  Result<UniqueFd> listener = holder::listen_unix(socket);
  if (!listener) return std::move(listener).error().context(tr("could not open %{path}", {{"path", socket.string()}}));
  Result<pid_t> pid = start_browser(spec, commands->read.get(), replies->write.get(), log.get());
  if (!pid) {
    // A socket without a holder behind it would only mislead the next daemon.
    ::unlink(socket.c_str());
    return std::move(pid).error().context(tr("failed to start %{program}", {{"program", spec.program}}));
  }
  Started out;
  out.listener = std::move(*listener);
  out.to_browser = std::move(commands->write);
  out.from_browser = std::move(replies->read);
  out.browser = *pid;
  return out;
}

void answer(const Result<Started>& started) {
  Json line = started ? Json{{"Ok", {{"pid", started->browser}}}} : Json{{"Err", started.error().text()}};
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  holder::write_all(STDOUT_FILENO, text.data(), text.size());
}

bool detach_stdio() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  bool ok = ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(null, STDOUT_FILENO) >= 0;
  ::close(null);
  return ok;
}

// Bytes waiting to be written, taken from the front.
struct Outbox {
  std::string bytes;
  std::size_t sent = 0;

  std::size_t size() const { return bytes.size() - sent; }
  bool empty() const { return size() == 0; }
  void clear() {
    bytes.clear();
    sent = 0;
  }
  // Writes what the descriptor takes now; false on a failure other than a
  // full buffer.
  bool flush(int fd) {
    while (!empty()) {
      ssize_t n = send_or_write(fd, bytes.data() + sent, size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) && (compact(), true);
      sent += static_cast<std::size_t>(n);
    }
    clear();
    return true;
  }
  // Gives back what was sent once it is most of the buffer.
  void compact() {
    if (sent > (1u << 20) && sent * 2 > bytes.size()) {
      bytes.erase(0, sent);
      sent = 0;
    }
  }

 private:
  static ssize_t send_or_write(int fd, const char* data, std::size_t size) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data, size);
    return n;
  }
};

struct Relay {
  UniqueFd listener;
  UniqueFd to_browser;
  UniqueFd from_browser;
  UniqueFd signals;
  UniqueFd daemon;  // the connection being served, if any
  pid_t browser = 0;
  std::string socket;

  Outbox for_browser;       // whole commands
  std::string command;      // the current connection's command still without its NUL
  Outbox for_daemon;
  bool browser_mid = false; // the browser's output stopped inside a message
  bool skipping = false;    // this connection waits for the next message boundary

  std::optional<int> browser_status;  // once the browser's main process was reaped
  std::optional<Clock::time_point> kill_at;  // after a request to end
};

void drop_daemon(Relay& r) {
  r.daemon.reset();
  r.command.clear();
  r.for_daemon.clear();
}

void accept_daemon(Relay& r) {
  int fd;
  do {
    fd = ::accept4(r.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  UniqueFd conn(fd);
  if (!conn.valid()) return;
  holder::PeerCredentials peer = holder::peer_credentials(conn.get());
  if (!vorod::peer_allowed(peer)) {
    log_line("refused a connection of user " + (peer.uid ? std::to_string(*peer.uid) : std::string("unknown")));
    return;
  }
  r.daemon = std::move(conn);
  r.skipping = r.browser_mid;
}

// What the daemon sent: every whole command goes on to the browser.
void read_daemon(Relay& r) {
  char buf[65536];
  ssize_t n = ::read(r.daemon.get(), buf, sizeof(buf));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) return drop_daemon(r);
  std::string_view got(buf, static_cast<std::size_t>(n));
  std::size_t last = got.rfind('\0');
  if (last == std::string_view::npos) {
    r.command.append(got);
  } else {
    r.for_browser.bytes.append(r.command);
    r.for_browser.bytes.append(got.substr(0, last + 1));
    r.command.assign(got.substr(last + 1));
  }
  if (r.command.size() > kCommandLimit) {
    log_line("a connection sent a command over " + std::to_string(kCommandLimit) + " bytes; it was closed");
    drop_daemon(r);
  }
}

// What the browser sent: to the connection from its first message boundary,
// or nowhere.
void read_browser(Relay& r) {
  char buf[65536];
  ssize_t n = ::read(r.from_browser.get(), buf, sizeof(buf));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // Its end is learned from its process; nothing more comes from here.
    r.from_browser.reset();
    return;
  }
  std::string_view got(buf, static_cast<std::size_t>(n));
  r.browser_mid = got.back() != '\0';
  if (!r.daemon.valid()) return;
  if (r.skipping) {
    std::size_t end = got.find('\0');
    if (end == std::string_view::npos) return;
    got.remove_prefix(end + 1);
    r.skipping = false;
  }
  r.for_daemon.bytes.append(got);
}

void kill_group(pid_t leader) {
  // The group outlives its leader while any helper is left; once none is,
  // the call finds nothing to signal.
  ::kill(-leader, SIGKILL);
}

void handle_signals(Relay& r) {
  signalfd_siginfo info;
  while (::read(r.signals.get(), &info, sizeof(info)) == sizeof(info)) {
    if (info.ssi_signo == SIGCHLD) continue;
    if (r.kill_at || r.browser_status) continue;
    log_line("asked to end; ending the browser");
    ::kill(r.browser, SIGTERM);
    r.kill_at = Clock::now() + kKillGrace;
  }
  // The holder is the reaper of every helper the browser leaves behind.
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (got == r.browser) r.browser_status = status;
  }
}

int poll_timeout(const Relay& r) {
  if (!r.kill_at) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*r.kill_at - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void serve(Relay& r) {
  while (!r.browser_status) {
    enum { kSignals, kListener, kDaemon, kFromBrowser, kToBrowser, kCount };
    pollfd fds[kCount] = {};
    fds[kSignals] = {r.signals.get(), POLLIN, 0};
    fds[kListener] = {r.daemon.valid() ? -1 : r.listener.get(), POLLIN, 0};
    short daemon_events = 0;
    if (r.for_browser.size() < kHighWater) daemon_events |= POLLIN;
    if (!r.for_daemon.empty()) daemon_events |= POLLOUT;
    fds[kDaemon] = {r.daemon.valid() ? r.daemon.get() : -1, daemon_events, 0};
    const bool browser_readable = r.from_browser.valid() && r.for_daemon.size() < kHighWater;
    fds[kFromBrowser] = {browser_readable ? r.from_browser.get() : -1, POLLIN, 0};
    fds[kToBrowser] = {!r.for_browser.empty() && r.to_browser.valid() ? r.to_browser.get() : -1, POLLOUT, 0};
    int n = ::poll(fds, kCount, poll_timeout(r));
    if (n < 0 && errno != EINTR) return;
    if (r.kill_at && Clock::now() >= *r.kill_at) {
      log_line("the browser did not end in 5 s; killing it");
      kill_group(r.browser);
      r.kill_at.reset();
    }
    if (n <= 0) continue;
    if (fds[kSignals].revents) handle_signals(r);
    if (fds[kFromBrowser].revents) read_browser(r);
    if (fds[kToBrowser].revents && !r.for_browser.flush(r.to_browser.get())) {
      // The browser closed its command pipe: it is ending.
      r.to_browser.reset();
      r.for_browser.clear();
    }
    if (r.daemon.valid() && (fds[kDaemon].revents & (POLLIN | POLLHUP | POLLERR))) read_daemon(r);
    if (r.daemon.valid() && !r.for_daemon.empty() && !r.for_daemon.flush(r.daemon.get())) drop_daemon(r);
    if (fds[kListener].revents & POLLIN) accept_daemon(r);
  }
}

// After the browser's main process: its helpers, then the socket.
int finish(Relay& r) {
  ::unlink(r.socket.c_str());
  r.listener.reset();
  drop_daemon(r);
  kill_group(r.browser);
  // Helpers that left the group still end once their parent is gone; a
  // bounded wait keeps one that does not from holding the holder.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got < 0) break;
    if (got == 0) {
      pollfd p{r.signals.get(), POLLIN, 0};
      ::poll(&p, 1, 50);
      signalfd_siginfo info;
      while (::read(r.signals.get(), &info, sizeof(info)) == sizeof(info)) {
      }
    }
  }
  const int status = *r.browser_status;
  log_line(WIFEXITED(status) ? "the browser exited with " + std::to_string(WEXITSTATUS(status))
                             : "the browser ended by signal " + std::to_string(WTERMSIG(status)));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

Result<UniqueFd> watch_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&set, sig);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return Error(std::strerror(errno));
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) return Error(std::strerror(errno));
  return fd;
}

}  // namespace

std::string spec_json(const Spec& spec) {
  nlohmann::ordered_json doc;
  doc["program"] = spec.program;
  doc["args"] = spec.args;
  doc["socket"] = spec.socket;
  doc["dir"] = spec.dir;
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Spec> parse_spec(std::string_view text) {
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Error("not a JSON object");
  Spec spec;
  Result<std::string> program = text_member(doc, "program");
  if (!program) return std::move(program).error();
  spec.program = std::move(*program);
  auto args = doc.find("args");
  if (args == doc.end()) return Error("missing \"args\"");
  if (!args->is_array()) return Error("\"args\" is not a list");
  for (const Json& item : *args) {
    if (!item.is_string()) return Error("\"args\" holds a value that is not a string");
    spec.args.push_back(item.get<std::string>());
  }
  Result<std::string> socket = text_member(doc, "socket");
  if (!socket) return std::move(socket).error();
  spec.socket = std::move(*socket);
  Result<std::string> dir = text_member(doc, "dir");
  if (!dir) return std::move(dir).error();
  spec.dir = std::move(*dir);
  return spec;
}

int main(int, char**) {
  ::signal(SIGPIPE, SIG_IGN);
  Result<Spec> spec = Error("");
  {
    Result<std::string> input = read_all(STDIN_FILENO);
    if (!input) {
      print_error(std::move(input).error().context(tr("reading the daemon request")));
      return 1;
    }
    spec = parse_spec(*input);
  }
  if (!spec) {
    print_error(std::move(spec).error().context(tr("invalid daemon request")));
    return 1;
  }
  ::setsid();
  // Helpers the browser leaves behind become ours to reap, not init's.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  Result<UniqueFd> signals = watch_signals();
  Result<Started> started = signals ? start(*spec) : Result<Started>(signals.error());
  answer(started);
  if (!started) {
    print_error(started.error());
    return 1;
  }
  Relay r;
  r.listener = std::move(started->listener);
  r.to_browser = std::move(started->to_browser);
  r.from_browser = std::move(started->from_browser);
  r.signals = std::move(*signals);
  r.browser = started->browser;
  r.socket = spec->socket;
  set_nonblocking(r.to_browser.get());
  set_nonblocking(r.from_browser.get());
  if (!detach_stdio()) log_line("could not detach from the daemon's pipes");
  log_line("serving the browser " + std::to_string(r.browser) + " at " + r.socket);
  serve(r);
  if (!r.browser_status) {
    // poll itself failed: the holder cannot go on relaying.
    log_line(std::string("cannot wait: ") + std::strerror(errno));
    ::kill(r.browser, SIGTERM);
    int status = 0;
    ::waitpid(r.browser, &status, 0);
    r.browser_status = status;
  }
  return finish(r);
}

}  // namespace browser_hold
