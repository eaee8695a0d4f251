// The holder process: start, serve, end. See pty_hold.h for the formats.
#include "cli/pty_hold.h"

#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"

namespace pty_hold {
namespace {

namespace fs = std::filesystem;
using holder::UniqueFd;
using Clock = std::chrono::steady_clock;

using i18n::tr;

// Reads straight into the heap, which is given back after start-up; a
// buffer on the stack would stay in the holder for good.
Result<std::string> read_all(int fd) {
  std::string out;
  std::size_t used = 0;
  for (;;) {
    if (out.size() - used < 4096) out.resize(std::max<std::size_t>(out.size() * 2, 16384));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

// The socket's folder must be ours alone: anyone who could enter it could
// put a socket of their own in our place.
Status prepare_folder(const fs::path& socket) {
  fs::path dir = socket.parent_path();
  if (dir.empty()) return Error(tr("socket has no parent folder"));
  return paths::ensure_private_dir(dir);
}

// A socket that answers belongs to a live holder, which is left alone; one
// that does not is a leftover of a holder that died, and goes.
Status claim_socket_path(const fs::path& socket) {
  if (holder::connect_unix(socket)) return Error(tr("%{path} already has a holder", {{"path", socket.string()}}));
  ::unlink(socket.c_str());
  return {};
}

// Everything the child needs, built before the fork: between fork and exec
// only async-signal-safe calls are allowed.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
};

std::optional<ExecPlan> plan_exec(const Spec& spec) {
  ExecPlan plan;
  if (spec.program.find('/') != std::string::npos) {
    plan.path = spec.program;
  } else {
    // The program's own PATH decides what it is, as a shell started with that
    // environment would; the holder's PATH is the fallback.
    auto it = spec.env.find("PATH");
    const char* own = std::getenv("PATH");
    std::string search = it != spec.env.end() ? it->second : (own ? own : "");
    std::optional<fs::path> found = paths::find_executable(spec.program, search);
    if (!found) return std::nullopt;
    plan.path = found->string();
  }
  plan.argv_text.push_back(spec.program);
  plan.argv_text.insert(plan.argv_text.end(), spec.args.begin(), spec.args.end());
  for (const auto& [name, value] : spec.env) plan.env_text.push_back(name + "=" + value);
  for (std::string& s : plan.argv_text) plan.argv.push_back(s.data());
  for (std::string& s : plan.env_text) plan.envp.push_back(s.data());
  plan.argv.push_back(nullptr);
  plan.envp.push_back(nullptr);
  plan.cwd = spec.cwd;
  return plan;
}

[[noreturn]] void exec_child(const ExecPlan& plan, int slave, int report) {
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  if (slave > 2) ::close(slave);
  // The program starts as a fresh one would: no inherited ignored signals or
  // blocked mask (the daemon ignores SIGHUP, the holder SIGPIPE), and no
  // descriptor of ours beyond its terminal.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  int err = 0;
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) {
    err = errno;
  } else {
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
  }
  (void)!::write(report, &err, sizeof(err));
  ::_exit(127);
}

// Starts the program on the slave side; its process id, or the errno that
// kept it from running.
Result<pid_t> start_program(const Spec& spec, int slave) {
  std::optional<ExecPlan> plan = plan_exec(spec);
  if (!plan) return Error(std::strerror(ENOENT));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error(std::strerror(errno));
  pid_t pid = ::fork();
  if (pid == 0) exec_child(*plan, slave, report[1]);
  int fork_errno = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Error(std::strerror(fork_errno));
  }
  // End of file on the report pipe means exec succeeded (the pipe closed on
  // exec); otherwise the child sends the errno and exits.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof(err)) {
    ::waitpid(pid, nullptr, 0);
    return Error(std::strerror(err));
  }
  return pid;
}

struct Started {
  UniqueFd listener;
  UniqueFd master;
  pid_t program = 0;
};

Result<Started> open_terminal(const Spec& spec, Started started) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return Error(std::strerror(errno)).context(tr("could not open a PTY"));
  }
  started.master.reset(master);
  UniqueFd slave_fd(slave);
  Status sized = holder::set_window_size(master, spec.cols, spec.rows);
  if (!sized) return std::move(sized).error().context(tr("could not open a PTY"));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  Result<pid_t> pid = start_program(spec, slave);
  if (!pid) return std::move(pid).error().context(tr("failed to start %{program}", {{"program", spec.program}}));
  started.program = *pid;
  return started;
}

// Whether the reader of our standard output, the daemon waiting for our
// answer, is gone: the writing end of a pipe without a reader polls as an
// error.
bool starter_gone() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Steps up to the answer: folder, socket, terminal, program.
Result<Started> start(const Spec& spec) {
  fs::path socket = spec.socket;
  VORO_TRY_STATUS(prepare_folder(socket));
  VORO_TRY_STATUS(claim_socket_path(socket));
  Result<UniqueFd> listener = holder::listen_unix(socket);
  if (!listener) return std::move(listener).error().context(tr("could not open %{path}", {{"path", socket.string()}}));
  // The next daemon takes a start that left no socket for one that made
  // nothing, and starts that work again (a queued task, a routine). So the
  // socket is there before the program runs, and the program does not run
  // for a daemon that died while this holder started up.
  if (starter_gone()) {
    ::unlink(socket.c_str());
    return Error(tr("the daemon that asked for this terminal is gone"));
  }
  Started started;
  started.listener = std::move(*listener);
  Result<Started> opened = open_terminal(spec, std::move(started));
  // A socket without a holder behind it would only mislead the next daemon.
  if (!opened) ::unlink(socket.c_str());
  return opened;
}

void answer(const Result<Started>& started) {
  std::string line = "{\"Ok\":null}\n";
  if (!started) {
    nlohmann::json err = {{"Err", started.error().text()}};
    line = err.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  holder::write_all(STDOUT_FILENO, line.data(), line.size());
}

// From here on nothing may reach the daemon's pipes: it reads one line only.
bool detach_stdio() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  bool ok = ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(null, STDOUT_FILENO) >= 0;
  ::close(null);
  return ok;
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shells' convention, so that a killed agent reads as 128 + signal.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the program and sends its exit code (i32, little-endian) on `end`.
void wait_for_program(pid_t program, UniqueFd end) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(program, &status, 0);
  } while (got < 0 && errno == EINTR);
  std::int32_t code = got == program ? exit_code_of(status) : -1;
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code) >> (8 * i));
  holder::write_all(end.get(), bytes, sizeof(bytes));
}

bool send_terminal(int connection, const Header& header, int master) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{const_cast<std::uint8_t*>(header.bytes.data()), kHeaderSize};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &master, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(connection, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(kHeaderSize);
}

// One waiting connection, checked: only a process of our own user gets the
// terminal. Invalid when it was refused or the hand-over failed.
UniqueFd accept_daemon(int listener, const Header& header, int master) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int fd;
  do {
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd conn(fd);
  if (!conn.valid() || addr.ss_family != AF_UNIX || !holder::peer_is_us(fd)) return {};
  if (!send_terminal(fd, header, master)) return {};
  return conn;
}

// Reads what the current daemon writes, answering each record ask and
// dropping every other byte; false once it is gone.
bool serve_input(int fd, std::string_view record) {
  char buf[64];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != kRecordAsk) continue;
    // A daemon that asks and does not read must not stall the holder.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const std::string answer = record_answer(record);
    if (!holder::write_all(fd, answer.data(), answer.size())) return false;
  }
  return true;
}

// Reads and drops what a daemon writes; false once it is gone.
bool discard_input(int fd) {
  char buf[64];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Drops the pages of [begin, begin + length) that are mapped and still the
// file's (never written), as /proc/self/pagemap tells; nothing when it
// cannot be read.
[[gnu::always_inline]] inline void drop_file_pages(std::uintptr_t begin, std::size_t length, std::uintptr_t page) {
  const std::uintptr_t start = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + length) & ~(page - 1);
  if (end <= start) return;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  constexpr std::uint64_t kPresent = 1ULL << 63, kFileOrShared = 1ULL << 61;
  std::uint64_t entries[256];
  for (std::uintptr_t at = start; at < end;) {
    const std::size_t pages = std::min<std::size_t>(std::size(entries), (end - at) / page);
    const ssize_t got = ::pread(fd, entries, pages * sizeof(entries[0]), static_cast<off_t>(at / page * sizeof(entries[0])));
    if (got != static_cast<ssize_t>(pages * sizeof(entries[0]))) break;
    for (std::size_t p = 0; p < pages; ++p) {
      if ((entries[p] & (kPresent | kFileOrShared)) == (kPresent | kFileOrShared)) {
        ::madvise(reinterpret_cast<void*>(at + p * page), page, MADV_DONTNEED);
      }
    }
    at += pages * page;
  }
  ::close(fd);
}

// A holder lives as long as its agent, and of what start-up touched (the
// request's parser, the program's start, the crash hook) serving needs
// almost nothing. So the program's code and constant pages, which it only
// read, are dropped from the holder's mappings (those serving uses come
// back from the file on their next use), and the free heap goes back. The
// program's own segments are found from its headers in the auxiliary
// vector: this runs inline, where a callback of the loader's would live on
// a code page of its own that the drop itself would bring straight back.
[[gnu::always_inline]] inline void give_back_start_up() {
  ::malloc_trim(0);
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const std::size_t count = ::getauxval(AT_PHNUM);
  if (headers == nullptr) return;
  std::uintptr_t bias = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_PHDR) bias = reinterpret_cast<std::uintptr_t>(headers) - headers[i].p_vaddr;
  }
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The constant tables and virtual tables that the loader protects after
  // relocating them sit in a writable segment, so the loop below leaves
  // them alone; start-up touched most of them. Their pages that no
  // relocation wrote are still the file's own and come back from it; a page
  // a relocation wrote is private now and is kept.
  for (std::size_t i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_GNU_RELRO) drop_file_pages(bias + headers[i].p_vaddr, headers[i].p_memsz, page);
  }
  // The headers themselves lie in the first read-only segment: every range
  // is taken from them before any is dropped.
  struct Range {
    std::uintptr_t start, end;
  };
  Range ranges[16];
  std::size_t taken = 0;
  for (std::size_t i = 0; i < count && taken < std::size(ranges); ++i) {
    const ElfW(Phdr)& segment = headers[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    ranges[taken++] = {(bias + segment.p_vaddr) & ~(page - 1),
                       (bias + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1)};
  }
  for (std::size_t i = 0; i < taken; ++i) {
    ::madvise(reinterpret_cast<void*>(ranges[i].start), ranges[i].end - ranges[i].start, MADV_DONTNEED);
  }
}

// What serving needs of the request, in one block: the socket's path, the
// session's folder and the record, each followed by a NUL. Kept as three
// strings, each would lie wherever start-up's allocations had left room,
// and each would keep a page of the heap resident once the rest is given
// back.
class Kept {
 public:
  Kept() = default;
  Kept(std::string_view socket, std::string_view dir, std::string_view record)
      : bytes_(std::make_unique<char[]>(socket.size() + dir.size() + record.size() + 3)) {
    char* at = bytes_.get();
    socket_ = {put(at, socket), socket.size()};
    dir_ = {put(at, dir), dir.size()};
    record_ = {put(at, record), record.size()};
  }
  const char* socket() const { return socket_.data(); }  // NUL-terminated
  std::string_view dir() const { return dir_; }
  std::string_view record() const { return record_; }

 private:
  static const char* put(char*& at, std::string_view text) {
    char* start = at;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    at += text.size() + 1;
    return start;
  }
  std::unique_ptr<char[]> bytes_;
  std::string_view socket_ = "", dir_, record_;
};

struct Serving {
  UniqueFd listener;
  UniqueFd master;
  UniqueFd waiter;  // readable once the program has ended
  pid_t program = 0;  // when `waiter` is the program's process descriptor; else its waiter thread's socket
  pid_t started = 0;  // the program's process id, either way
  UniqueFd children;  // a signal descriptor readable when a child of the holder ended
  UniqueFd daemon;  // the current daemon connection, if any
  Header header;
  Kept kept;  // what the end and the record ask need of the request
  bool awaiting = false;  // the program's end waits for a first hand-over
};

// Reaps the processes the holder adopted: what the program's processes
// left behind comes to the holder, their subreaper, as its parent ends. The
// program itself is left to its own watch; while it waits to be reaped, the
// others wait with it, and the holder ends soon after anyway.
void reap_adopted(const Serving& s) {
  signalfd_siginfo info[8];
  while (::read(s.children.get(), info, sizeof(info)) > 0) {
  }
  for (;;) {
    siginfo_t child{};
    if (::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) != 0 || child.si_pid == 0) return;
    if (child.si_pid == s.started) return;
    ::waitpid(child.si_pid, nullptr, WNOHANG);
  }
}

void serve(Serving& s) {
  for (;;) {
    // Until the starter has the terminal the waiter is left out; an end
    // that is already known is handled right after the hand-over.
    const int waiter = s.awaiting ? -1 : s.waiter.get();
    pollfd fds[4] = {{waiter, POLLIN, 0}, {s.children.get(), POLLIN, 0}, {s.listener.get(), POLLIN, 0},
                     {s.daemon.get(), POLLIN, 0}};
    int n = ::poll(fds, s.daemon.valid() ? 4 : 3, -1);
    if (n < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) reap_adopted(s);
    if (s.daemon.valid() && fds[3].revents && !serve_input(s.daemon.get(), s.kept.record())) s.daemon.reset();
    if (fds[2].revents & POLLIN) {
      UniqueFd conn = accept_daemon(s.listener.get(), s.header, s.master.get());
      // The newest daemon wins: an older connection is from a daemon that
      // is gone or being replaced.
      if (conn.valid()) {
        s.daemon = std::move(conn);
        s.awaiting = false;
        // Handing over the terminal is the last work until the program ends.
        give_back_start_up();
      }
    }
  }
}

// The program's code once its process descriptor said it ended.
std::int32_t reap(pid_t program) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(program, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == program ? exit_code_of(status) : -1;
}

// A process descriptor of the program, readable once it has ended, lets the
// serving loop wait for the end itself: a waiter thread would keep its stack
// and thread data in the holder for the agent's whole life. Kernels without
// process descriptors get the thread, which reports the code on a socket.
Status watch_program(Serving& s, pid_t program) {
  UniqueFd end(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
  if (end.valid()) {
    s.waiter = std::move(end);
    s.program = program;
    return {};
  }
  Result<std::pair<UniqueFd, UniqueFd>> pair = holder::socket_pair();
  if (!pair) return std::move(pair).error();
  s.waiter = std::move(pair->first);
  try {
    std::thread(wait_for_program, program, std::move(pair->second)).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  return {};
}

std::int32_t read_exit_code(int waiter) {
  std::uint8_t bytes[4];
  if (!holder::read_exact(waiter, bytes, sizeof(bytes))) return -1;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Tells the daemon and lets it finish reading (it closes soon after the
// notice); a daemon that does not close is given 10 s.
void notify_daemon(int conn, std::int32_t code) {
  std::uint8_t notice[kNoticeSize] = {'E', 'X', 'I', 'T'};
  for (int i = 0; i < 4; ++i) notice[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code) >> (8 * i));
  holder::write_all(conn, notice, sizeof(notice));
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{conn, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) return;
    if (!discard_input(conn)) return;
  }
}

// Output that no daemon read before the end, bounded in size and time.
std::string drain_tail(int master) {
  std::string tail;
  char buf[16384];
  while (tail.size() < kTailLimit) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(buf, static_cast<std::size_t>(n));
  }
  return tail;
}

// Keeps what drain_tail finds in tail.bin.
void keep_tail(const fs::path& dir, int master) {
  std::string tail = drain_tail(master);
  if (!tail.empty()) write_file(dir, "tail.bin", tail);
}

void finish(Serving& s) {
  std::int32_t code = s.program != 0 ? reap(s.program) : read_exit_code(s.waiter.get());
  fs::path dir(s.kept.dir());
  // With no daemon reading, the output no daemon read is kept before the
  // end is told: a daemon that finds exit.json finds that output with it.
  // (One that connects meanwhile waits until the listener closes below.)
  if (!s.daemon.valid()) keep_tail(dir, s.master.get());
  write_file(dir, "exit.json", exit_json(code, times::now_ms()));
  // The socket file exists exactly while the holder accepts: others take its
  // presence as a sign of life.
  ::unlink(s.kept.socket());
  s.listener.reset();
  if (s.daemon.valid()) {
    // The daemon reads the terminal until it has the notice; what it left
    // is kept after.
    notify_daemon(s.daemon.get(), code);
    s.daemon.reset();
    keep_tail(dir, s.master.get());
  }
}

void print_error(const Error& error) {
  std::string line = "voro: " + error.text() + "\n";
  holder::write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int main(int, char**) {
  // Writes to a pipe whose reader left must fail, not kill the holder.
  ::signal(SIGPIPE, SIG_IGN);
  // The program's end is learned through waitpid, which an inherited
  // SIG_IGN for SIGCHLD would break.
  ::signal(SIGCHLD, SIG_DFL);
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
  // What the program's processes leave behind stays below the holder
  // instead of going to the first process of the system: the daemon tells
  // an agent's processes by the holder above them, and one that left its
  // process session and terminal is still found below it. Children that end
  // are told on a signal descriptor, so the holder reaps them as they go.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t child_ended;
  ::sigemptyset(&child_ended);
  ::sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  UniqueFd children(::signalfd(-1, &child_ended, SFD_NONBLOCK | SFD_CLOEXEC));
  Result<Started> started = start(*spec);
  answer(started);
  if (!started) {
    print_error(started.error());
    return 1;
  }
  Serving s;
  s.listener = std::move(started->listener);
  s.master = std::move(started->master);
  s.header = Header::make(static_cast<std::uint32_t>(started->program), *proto::SessionId::parse(spec->id));
  s.kept = Kept(spec->socket, spec->dir, spec->record);
  s.awaiting = spec->await_daemon;
  s.started = started->program;
  s.children = std::move(children);
  // Without a watch on its program the holder cannot serve: the program
  // keeps running alone, and the socket must not pretend that anyone can
  // take its terminal.
  if (!detach_stdio() || !watch_program(s, started->program)) {
    ::unlink(s.kept.socket());
    return 1;
  }
  // The request (the program's whole environment among it) is not needed
  // again, and its memory goes back with the rest of start-up.
  spec = Error("");
  give_back_start_up();
  serve(s);
  finish(s);
  return 0;
}

}  // namespace pty_hold
