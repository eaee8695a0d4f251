#include "tests/support/request_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/client.h"
#include "core/frame.h"
#include "core/proto/client_msg.h"
#include "core/proto/sample.h"
#include "core/proto/server_msg.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace test_support {
namespace {

constexpr std::uint64_t kLongestConnection = 20000;
constexpr std::size_t kBatchBytes = 64 * 1024;

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What the fuzzing process tells its caller at the end, through a pipe.
struct Outcome {
  FuzzReport report;
  bool failed = false;
  char why[200] = {};
};

// One connection: a Hello of a sampled kind, `count` sampled requests, then
// the end of the writing side; the answers are read on another thread up to
// the daemon's close. False when the daemon left first.
bool one_connection(const std::filesystem::path& socket, const std::string& paths_in, proto::Sampler& pick,
                    std::uint64_t& seed, std::uint64_t count, Outcome& out) {
  Result<UniqueFd> fd = client::Connection::connect_at(socket);
  if (!fd) {
    std::snprintf(out.why, sizeof out.why, "could not connect: %s", fd.error().text().c_str());
    return false;
  }
  ++out.report.connections;
  // The phone and panel kinds are answered as the others are; the hook kind
  // gets its first requests answered ahead.
  constexpr std::uint8_t kinds = 7;
  const auto kind = static_cast<proto::ClientKind>(pick.below(kinds));
  std::uint64_t answers = 0;
  bool closed_early = false;
  std::thread reader([&] {
    for (;;) {
      Result<std::optional<wire::Bytes>> frame = frame::read_frame(fd->get());
      if (!frame || !*frame) return;
      ++answers;
    }
  });
  // Frames go out a batch at a time, as a client that writes fast sends them.
  wire::Bytes batch;
  auto add = [&](const proto::ClientMsg& msg) {
    Result<wire::Bytes> frame = frame::encode_frame(msg);
    if (frame) batch.insert(batch.end(), frame->begin(), frame->end());
  };
  bool written = true;
  auto flush = [&] {
    written = written && write_all(fd->get(), batch.data(), batch.size());
    batch.clear();
  };
  add(proto::ClientMsg(proto::Hello{proto::kProtocolVersion, kind}));
  for (std::uint64_t i = 0; written && i < count; ++i) {
    proto::ClientMsg msg = proto::sample<proto::ClientMsg>(seed++, paths_in);
    // Another Hello is ignored, one of another version ends the connection:
    // neither tells anything about requests.
    // A new session runs a program of the request's choosing, and stays
    // until it is removed: kept on purpose, never left behind.
    if (msg.is<proto::Hello>() || msg.is<proto::ClientMsg::CreateSession>()) {
      msg = proto::ClientMsg(proto::ClientMsg::Ping{});
    }
    add(msg);
    ++out.report.sent;
    if (batch.size() >= kBatchBytes) flush();
  }
  flush();
  // The daemon answers everything read before it sees the end, then closes.
  closed_early = !written;
  ::shutdown(fd->get(), SHUT_WR);
  reader.join();
  out.report.answers += answers;
  if (closed_early) std::snprintf(out.why, sizeof out.why, "the daemon closed a connection after %llu requests",
                                  static_cast<unsigned long long>(out.report.sent));
  return !closed_early;
}

[[noreturn]] void fuzz(const std::filesystem::path& socket, const std::string& paths_in, std::uint64_t seed,
                       std::uint64_t count, int report) {
  ::signal(SIGPIPE, SIG_IGN);
  Outcome out;
  proto::Sampler pick(seed ^ 0x5EEDull);
  std::uint64_t next = seed;
  while (out.report.sent < count) {
    const std::uint64_t length = std::min<std::uint64_t>(1 + pick.below(kLongestConnection), count - out.report.sent);
    if (!one_connection(socket, paths_in, pick, next, length, out)) {
      out.failed = true;
      break;
    }
  }
  (void)write_all(report, &out, sizeof out);
  ::_exit(0);
}

}  // namespace

Result<FuzzReport> fuzz_as_unknown(const std::filesystem::path& socket, const std::filesystem::path& paths_in,
                                   std::uint64_t seed, std::uint64_t count) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // A session of its own drops the terminal; the grandchild's parent then
    // leaves, so that no process up its chain has one either.
    ::setsid();
    const pid_t worker = ::fork();
    if (worker == 0) {
      read_end.reset();
      fuzz(socket, paths_in.string() + "/", seed, count, write_end.get());
    }
    (void)write_all(write_end.get(), &worker, sizeof worker);
    ::_exit(worker > 0 ? 0 : 1);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t worker = -1;
  Outcome out;
  std::size_t got = 0;
  auto* into = reinterpret_cast<char*>(&worker);
  while (got < sizeof worker) {
    const ssize_t n = ::read(read_end.get(), into + got, sizeof worker - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the fuzzing process did not start");
    got += static_cast<std::size_t>(n);
  }
  // Ended with the caller's patience: a fuzzer that outlives it is killed.
  struct Reap {
    pid_t pid;
    bool done = false;
    ~Reap() {
      if (!done && pid > 0) ::kill(pid, SIGKILL);
    }
  } reap{worker};
  got = 0;
  into = reinterpret_cast<char*>(&out);
  while (got < sizeof out) {
    const ssize_t n = ::read(read_end.get(), into + got, sizeof out - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the fuzzing process ended without a report");
    got += static_cast<std::size_t>(n);
  }
  reap.done = true;
  if (out.failed) return Error(out.why);
  return out.report;
}

std::optional<std::uint64_t> resident_kib(pid_t pid) {
  const std::optional<std::string> status =
      versioned::read_bytes_or_none("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const std::size_t at = status->find("\nVmRSS:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(status->c_str() + at + 7, nullptr, 10);
}

}  // namespace test_support
