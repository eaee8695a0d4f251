/*
 * Checks the readers of /proc: stat fields, start time, memory, command line and listening ports,
 * plus the CPU percentage worked out from two samples. Pure parsing is fed fixed text, while the
 * rest looks at this process or at a forked child. named_child and end frame the life of such a
 * child: the first returns once the new name is set, the second kills and reaps it.
 */
#include "cli/daemon/procs/procfs.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder_socket.h"

using namespace std::chrono_literals;

namespace {

// A child that renames itself to `name` and waits to be killed.
pid_t named_child(const char* name) {
  // The pipe makes the parent wait: its read returns when the child writes, which happens after
  // the renaming.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, name);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char b;
  (void)!::read(ready[0], &b, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

// Reaping matters as much as the kill: an unreaped child stays in /proc as a zombie, and the start
// time test expects its pid to be gone.
void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcsStat, ReadsTheFieldsAfterTheLastParenthesis) {
  pid_t child = named_child("a) b (c");
  auto fields = procs::stat_fields(child);
  ASSERT_TRUE(fields);
  // The list starts after the name, so index 0 is field 3 of the stat line. stat_field takes the
  // number in the full line: 4 is the parent, 5 the group.
  EXPECT_EQ((*fields)[0].size(), 1u);  // the state letter
  EXPECT_EQ(procs::stat_field(*fields, 4), ::getpid());
  EXPECT_EQ(procs::stat_field(*fields, 5), ::getpgrp());
  end(child);
}

TEST(ProcsStat, RefusesFieldsThatAreNotNumbers) {
  // These stand for fields 3 to 9. A leading plus or minus is accepted with digits after it.
  std::vector<std::string> f = {"S", "+12", "-7", "", "-", "1x", "99999999999999999999"};
  EXPECT_EQ(procs::stat_field(f, 3), std::nullopt);
  EXPECT_EQ(procs::stat_field(f, 4), 12);
  EXPECT_EQ(procs::stat_field(f, 5), -7);
  // Fields 6 to 9 are an empty text, a lone sign, trailing letters and a number too large to hold;
  // 10 lies past the end and 2 before the start.
  for (int n : {6, 7, 8, 9, 10, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(procs::stat_field(f, n), std::nullopt);
  }
}

TEST(ProcsStat, NothingForPidsBelowOne) {
  EXPECT_FALSE(procs::stat_fields(0));
  EXPECT_FALSE(procs::stat_fields(-1));
  EXPECT_FALSE(procs::cmdline(0));
  EXPECT_FALSE(procs::start_time(-5));
}

TEST(ProcsStartTime, IsNearNowForAFreshProcessAndStable) {
  pid_t child = named_child("fresh");
  auto start = procs::start_time(child);
  ASSERT_TRUE(start);
  // The clock gives whole seconds, scaled here to microseconds. The checks therefore leave room: 2
  // seconds ahead, 5 behind.
  std::uint64_t now_us = static_cast<std::uint64_t>(std::time(nullptr)) * 1'000'000;
  EXPECT_LT(*start, now_us + 2'000'000);
  EXPECT_GT(*start + 5'000'000, now_us);
  EXPECT_EQ(procs::start_time(child), start);
  end(child);
  EXPECT_FALSE(procs::start_time(child));
}

TEST(ProcsUsage, CountsMemoryOfLiveProcessesAndSkipsGoneOnes) {
  // The second pid is above the highest that Linux hands out, so it stands for a process that is
  // gone and must add nothing.
  auto usage = procs::usage_of({::getpid(), 999999999});
  EXPECT_GT(usage.memory, 1024u * 1024u);
  EXPECT_EQ(procs::usage_of({}).memory, 0u);
}

// An interpreter's name is dropped when a script or subcommand follows, but stays when an option
// follows ("python -m") or nothing does ("node"). Other programs keep their name without the
// folder, and arguments are joined without quotes.
TEST(ProcsCommandLine, ShortensInterpretersAndPaths) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"/usr/local/bin/bun", "run", "dev"}, "run dev"},
      {{"/usr/bin/python3", "/home/u/app/serve.py", "--port", "80"}, "serve.py --port 80"},
      {{"python", "-m", "http.server"}, "python -m http.server"},
      {{"node"}, "node"},
      {{"./bin/server", "a b"}, "server a b"},
      {{"rustc", "x.rs"}, "rustc x.rs"},
  };
  for (const Case& c : cases) EXPECT_EQ(procs::shorten_command(c.args), c.shown);
}

TEST(ProcsCommandLine, ReadsOurOwnAndNothingForAZombie) {
  auto own = procs::cmdline(::getpid());
  ASSERT_TRUE(own);
  EXPECT_NE((*own)[0].find("cli_tests"), std::string::npos);
  pid_t child = ::fork();
  // _exit ends the child without running the exit handlers it inherited from the test program.
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie has an empty command line.
  ASSERT_TRUE([&] {
    // Waits up to a second (200 times 5 ms) for state Z; before that the child could still show
    // the test's command line.
    for (int i = 0; i < 200; ++i) {
      auto f = procs::stat_fields(child);
      if (f && (*f)[0] == "Z") return true;
      ::usleep(5000);
    }
    return false;
  }());
  EXPECT_FALSE(procs::cmdline(child));
  EXPECT_FALSE(procs::command_line(child));
  ::waitpid(child, nullptr, 0);
}

TEST(ProcsPorts, ReadsListeningSocketsFromTheTables) {
  // Only the first row counts: state 0A is listening, and 1F90 is hexadecimal for 8080, stored
  // under inode 111. The second is an established connection, the third has a port that is not
  // hexadecimal, and the fourth lacks columns.
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
      "   1: 0100007F:0050 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
      "   2: 00000000:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1\n"
      "   3: short line 0A\n";
  std::map<std::uint64_t, std::uint16_t> ports;
  procs::add_listening_sockets(table, ports);
  EXPECT_EQ(ports, (std::map<std::uint64_t, std::uint16_t>{{111, 8080}}));
}

TEST(ProcsPorts, FindsOurOwnListeningSocketOnce) {
  // What earlier tests of this process left listening stays in the answer.
  std::set<std::uint16_t> expected = procs::listening_ports({::getpid()})[::getpid()];
  holder::UniqueFd v4(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reads back.
  ASSERT_EQ(::bind(v4.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(v4.get(), 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t port = ntohs(addr.sin_port);
  holder::UniqueFd again(::dup(v4.get()));  // the same socket on two descriptors

  holder::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM, 0));
  // Without this option the IPv6 socket could also claim the IPv4 side and clash on the same port.
  int only = 1;
  ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_addr = in6addr_loopback;
  addr6.sin6_port = htons(port);
  // A machine may lack IPv6, so failure is allowed. The expected set is the same either way, since
  // both sockets use one port number.
  bool have_v6 = ::bind(v6.get(), reinterpret_cast<sockaddr*>(&addr6), sizeof(addr6)) == 0 && ::listen(v6.get(), 1) == 0;

  auto found = procs::listening_ports({::getpid(), 999999999});
  ASSERT_EQ(found.count(::getpid()), 1u);
  expected.insert(port);
  EXPECT_EQ(found[::getpid()], expected) << "IPv6 too: " << have_v6;
  // A pid that does not exist gets no entry, rather than an empty set.
  EXPECT_EQ(found.count(999999999), 0u);
  EXPECT_TRUE(procs::listening_ports({}).empty());
}

TEST(ProcsSample, GivesAPercentageFromTheSecondSampleOn) {
  procs::ServiceSample s;
  auto t0 = std::chrono::steady_clock::now();
  procs::record_sample(s, {1'000'000'000, 4096}, t0);
  EXPECT_EQ(s.memory, 4096u);
  EXPECT_FALSE(s.cpu_percent);
  // Half a billion nanoseconds of CPU time more, over one second of clock time, makes 50 percent.
  // The first sample had nothing to compare with and so gave no percentage.
  procs::record_sample(s, {1'500'000'000, 8192}, t0 + 1s);
  ASSERT_TRUE(s.cpu_percent);
  EXPECT_FLOAT_EQ(*s.cpu_percent, 50.0f);
  EXPECT_EQ(s.memory, 8192u);
  procs::record_sample(s, {1'000, 8192}, t0 + 2s);  // counters went back: 0, not negative
  EXPECT_FLOAT_EQ(*s.cpu_percent, 0.0f);
}

}  // namespace
