// The companion link's frame reader over a real socket pair: how a frame's
// bytes come in, where the stream ends, and what it refuses.
#include "core/companion/frames.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "tests/support/wait.h"

namespace {

using test_support::wait_until;

// Both ends close themselves. Resetting `writer` early is how a test makes the reader see the end
// of the stream.
struct Pair {
  UniqueFd reader, writer;
};

Pair socket_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A stream socket may take just part of the data, so the loop sends what is left. MSG_NOSIGNAL
// turns a closed reader into an error return, where SIGPIPE would end the test program.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Bytes waiting on `fd`, not yet received.
int unread(int fd) {
  // Starting from -1 keeps a failed ioctl from looking like an empty buffer.
  int n = -1;
  EXPECT_EQ(0, ::ioctl(fd, FIONREAD, &n));
  return n;
}

// Five bytes: the payload length, highest byte first, then the kind. A length of 16777217 gives 01
// 00 00 01. The braces build the string from a list of characters, so zero bytes are kept.
std::string head(std::uint32_t length, std::uint8_t kind) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length), static_cast<char>(kind)};
}

std::string text_of(const companion::Frame& frame) { return std::string(frame.payload.begin(), frame.payload.end()); }

// What one read gave, in one line: "end", "frame <kind> <payload>" or
// "error <code> <text>".
std::string outcome(const Result<std::optional<companion::Frame>>& got) {
  if (!got) return "error " + std::to_string(got.error().code()) + " " + got.error().text();
  if (!*got) return "end";
  return "frame " + std::to_string((*got)->kind) + " " + text_of(**got);
}

// A close between frames is a normal end; a close inside the head or the payload is an error, with
// one code but two texts. The length is checked before the kind, so a head that is wrong in both
// reports the length.
TEST(CompanionReadFrame, TellsFramesEndsAndRefusalsApart) {
  const std::string eu = std::to_string(companion::kUnexpectedEnd);
  const std::string id = std::to_string(companion::kInvalidFrame);
  struct Case {
    const char* name;
    std::string sent;  // then the writer closes
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"nothing, then the close", "", {"end"}},
      {"a text frame", head(7, 0) + "{\"a\":1}", {"frame 0 {\"a\":1}", "end"}},
      {"a payload that is not JSON is still a frame", head(3, 0) + "{{{", {"frame 0 {{{", "end"}},
      {"an empty binary frame", head(0, 1), {"frame 1 ", "end"}},
      {"two frames back to back", head(1, 0) + "a" + head(2, 1) + "bc", {"frame 0 a", "frame 1 bc", "end"}},
      {"three head bytes, then the close", head(9, 0).substr(0, 3), {"error " + eu + " unexpected end of file"}},
      {"a whole head and no payload", head(2, 0), {"error " + eu + " failed to fill whole buffer"}},
      {"part of the payload", head(9, 0) + "{}", {"error " + eu + " failed to fill whole buffer"}},
      {"kind 2", head(20, 2) + std::string(20, 'x'), {"error " + id + " unknown frame type: 2"}},
      {"kind 255", head(0, 255), {"error " + id + " unknown frame type: 255"}},
      {"one byte over the limit", head(16'777'217, 0), {"error " + id + " frame too large: 16777217 bytes"}},
      {"over the limit and of kind 7: only the length is said", head(0xffffffff, 7),
       {"error " + id + " frame too large: 4294967295 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair = socket_pair();
    // These inputs are small enough to wait in the socket's buffer, so everything is sent and
    // closed before the first read, without a second thread.
    send_all(pair.writer.get(), c.sent);
    pair.writer.reset();
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.reads.size(); ++i) got.push_back(outcome(companion::read_frame(pair.reader.get())));
    EXPECT_EQ(c.reads, got);
  }
}

TEST(CompanionReadFrame, AHeadInFiveOneByteReceivesIsTheSameFrame) {
  Pair pair = socket_pair();
  const std::string frame = head(2, 0) + "{}";
  std::atomic<bool> paced{true};
  // Each byte goes only once the one before it was received, so the reader
  // gets the head one byte per receive.
  std::thread writer([&] {
    for (std::size_t i = 0; i < 5; ++i) {
      send_all(pair.writer.get(), frame.substr(i, 1));
      // An empty receive buffer proves the byte was taken. After a timeout the writer only notes
      // the failure and goes on, as stopping would leave the reader blocked.
      if (!wait_until([&] { return unread(pair.reader.get()) == 0; })) paced = false;
    }
    send_all(pair.writer.get(), frame.substr(5));
  });
  Result<std::optional<companion::Frame>> got = companion::read_frame(pair.reader.get());
  writer.join();
  EXPECT_TRUE(paced) << "a byte was not received on its own";
  EXPECT_EQ("frame 0 {}", outcome(got));
}

TEST(CompanionReadFrame, TheLargestFrameIsReadWhole) {
  Pair pair = socket_pair();
  const std::string payload(companion::kMaxPayload, 'z');
  // The sending needs its own thread: a payload this large does not fit in the socket's buffer,
  // and send would block until someone reads.
  std::thread writer([&] {
    send_all(pair.writer.get(), head(companion::kMaxPayload, 0) + payload + head(1, 1) + "!");
  });
  Result<std::optional<companion::Frame>> got = companion::read_frame(pair.reader.get());
  // The small second frame shows that the first read stopped exactly at the end of its payload.
  Result<std::optional<companion::Frame>> next = companion::read_frame(pair.reader.get());
  writer.join();
  ASSERT_TRUE(got && *got) << outcome(got);
  EXPECT_EQ(payload.size(), (*got)->payload.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both huge strings.
  EXPECT_TRUE(text_of(**got) == payload);
  EXPECT_EQ("frame 1 !", outcome(next));
}

TEST(CompanionReadFrame, ARefusedHeadLeavesThePayloadUnread) {
  for (const std::string& refused : {head(16'777'217, 0), head(20, 2)}) {
    Pair pair = socket_pair();
    send_all(pair.writer.get(), refused + "abc");
    EXPECT_FALSE(companion::read_frame(pair.reader.get()));
    // Just the five head bytes were consumed; the three left are `abc`.
    EXPECT_EQ(3, unread(pair.reader.get()));
  }
}

TEST(CompanionReadFrame, AFailedReceiveIsTheSystemsError) {
  Result<std::optional<companion::Frame>> got = companion::read_frame(-1);
  ASSERT_FALSE(got);
  // The error code is the errno of the failed receive, and the text is the system's own.
  EXPECT_EQ(EBADF, got.error().code());
  EXPECT_EQ(std::strerror(EBADF), got.error().text());
}

// Atomic because the handler adds to it on the reader's thread while the test thread polls it.
std::atomic<int> g_interruptions{0};
void count_interruption(int) { g_interruptions.fetch_add(1); }

// Whether the thread `tid` of this process sleeps (blocked in a receive).
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The stat line puts the thread's name in parentheses, and the name may itself hold spaces or a
  // `)`. Searching from the right finds the true end; the state letter comes two characters later.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(CompanionReadFrame, AnInterruptedReceiveIsRepeated) {
  // Without SA_RESTART the receive itself fails with EINTR.
  struct sigaction action {}, old {};
  action.sa_handler = &count_interruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &old));
  g_interruptions = 0;
  Pair pair = socket_pair();
  std::atomic<pid_t> tid{0};
  Result<std::optional<companion::Frame>> got = Error("not read");
  std::thread reader([&] {
    // The thread publishes its kernel id itself, since /proc is keyed by that id, whereas
    // pthread_kill takes the pthread handle.
    tid = ::gettid();
    got = companion::read_frame(pair.reader.get());
  });
  const pthread_t handle = reader.native_handle();
  // The signal must not be sent before the reader is blocked, or it would arrive outside the
  // receive and interrupt nothing.
  EXPECT_TRUE(wait_until([&] { return tid != 0 && sleeping(tid); }));
  ::pthread_kill(handle, SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return g_interruptions > 0; }));
  // Between the two halves of the head, too.
  send_all(pair.writer.get(), head(2, 0).substr(0, 2));
  // Both conditions matter: the two bytes have been taken, and the reader sleeps again waiting for
  // the other three. The second signal then lands in mid-head, and the bytes already read must not
  // be lost.
  EXPECT_TRUE(wait_until([&] { return unread(pair.reader.get()) == 0 && sleeping(tid); }));
  ::pthread_kill(handle, SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return g_interruptions > 1; }));
  send_all(pair.writer.get(), head(2, 0).substr(2) + "{}");
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ("frame 0 {}", outcome(got));
}

}  // namespace
