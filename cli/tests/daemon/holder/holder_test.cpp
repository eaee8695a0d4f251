/*
 * Starts real holder processes and checks that a terminal outlives the daemon that opened it.
 * Destroying a Holder value plays the end of a daemon, and take_terminal on the same socket plays
 * the next one; the program's exit code then reaches the session's sink and exit.json. Other tests
 * cover the holder's environment and choice of program, the refusal of wrong answers from fake
 * holders, and the removal of stale sockets and orphans. A holder ends after its program, so tests
 * that leave a program running kill it.
 */
#include "cli/daemon/holder/holder.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder_link.h"
#include "cli/pty_hold.h"
#include "cli/tests/holder/holder_support.h"
#include "core/channel.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::SessionId;
using holder_test::read_until;
using holder_test::wait_until;

namespace {

const SessionId kId = *SessionId::parse("0a1b2c3d-1111-4000-8000-000000000001");
// Shares the first 8 hexadecimal digits, and so the socket, with kId.
const SessionId kTwin = *SessionId::parse("0a1b2c3d-2222-4000-8000-000000000002");

// Examines the path itself without following a link, and answers false when it cannot be examined.
// A socket file whose listener is gone still counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

class HolderTest : public ::testing::Test {
 protected:
  holder::StartSpec spec(const SessionId& id, std::vector<std::string> args) {
    holder::StartSpec s;
    s.id = id;
    s.program = "/bin/sh";
    s.args = std::move(args);
    s.cwd = home.path().string();
    // The program gets PATH and nothing else from the test's own environment. The test that looks
    // for GLIBC_TUNABLES inside the terminal relies on this.
    s.env = {{"PATH", "/usr/bin:/bin"}};
    s.dir = paths::session_dir(id.text());
    return s;
  }
  // A shell that echoes each line as "got:<line>" and exits 5 on "quit".
  holder::StartSpec echo_spec(const SessionId& id) {
    return spec(id, {"-c", "while read l; do [ \"$l\" = quit ] && exit 5; echo \"got:$l\"; done"});
  }

  // gtest builds a new fixture, and with it this member, for each test, which is why the tests can
  // all use kId.
  test_support::TempHome home;
};

// Types a line and waits for the shell's reply. The terminal may echo the typed word itself, so
// the check looks for "got:" in front of it, which only the shell's reply has.
bool answers(const holder::Holder& h, const std::string& word) {
  std::string line = word + "\n";
  holder::write_all(h.terminal.get(), line.data(), line.size());
  return read_until(h.terminal.get(), "got:" + word).find("got:" + word) != std::string::npos;
}

TEST_F(HolderTest, TerminalSurvivesTwoDaemonLifetimesAndReportsTheEnd) {
  auto first = holder::start(echo_spec(kId));
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->process);
  std::uint32_t pid = first->pid;
  EXPECT_GT(pid, 1u);
  EXPECT_TRUE(answers(*first, "one"));
  // Saved first, because the next line destroys the Holder that owns the handle, and the holder's
  // exit is collected through it at the end.
  runner::Child process = std::move(*first->process);
  first = Error("the first daemon is gone");  // closes its terminal and connection

  auto second = holder::take_terminal(paths::pty_socket(kId.text()), kId);
  ASSERT_TRUE(second) << second.error().text();
  // A terminal taken over by socket comes without a process handle, since the later daemon did not
  // start the holder.
  EXPECT_FALSE(second->process);
  EXPECT_EQ(second->pid, pid);
  EXPECT_TRUE(answers(*second, "two"));

  // The sinks refer to this channel by reference. It is declared before the link, so it is still
  // there whenever the link is destroyed.
  Channel<std::pair<std::uint32_t, std::int32_t>> ended;
  std::unique_ptr<holder::TerminalLink> link;
  holder::SessionSink sink;
  sink.feed = [](std::string_view) { return false; };
  sink.program_ended = [&](std::uint32_t p, std::int32_t code) { ended.send({p, code}); };
  sink.holder_died = [&](std::uint32_t p) { ended.send({p, -999}); };
  auto attached = holder::attach_session(std::move(*second), kId, sink,
                                         [&](std::unique_ptr<holder::TerminalLink> l) { link = std::move(l); });
  ASSERT_TRUE(attached) << attached.error().text();
  link->send({holder::TerminalInput::Kind::Submit, "quit"});
  auto got = ended.recv_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, pid);
  EXPECT_EQ(got->second, 5);
  link.reset();
  // The holder exits with 0 although its program exited with 5: the program's code travels in the
  // notice and in exit.json. Waiting here first means the holder has finished with its socket and
  // files before they are checked.
  EXPECT_EQ(holder_test::exit_code(process.wait()), 0);
  EXPECT_FALSE(present(paths::pty_socket(kId.text())));
  std::ifstream exit_file(paths::session_dir(kId.text()) / "exit.json");
  std::string text((std::istreambuf_iterator<char>(exit_file)), {});
  // Only the start is compared, because the value after "at" changes from run to run.
  EXPECT_EQ(text.rfind("{\"code\":5,\"at\":", 0), 0u) << text;
}

// A program over before the daemon reached the socket is still a started
// session whose end is reported, not a missing holder.
TEST_F(HolderTest, AProgramThatEndsAtOnceStillReportsItsEnd) {
  auto h = holder::start(spec(kId, {"-c", "exit 4"}));
  ASSERT_TRUE(h) << h.error().text();
  runner::Child process = std::move(*h->process);
  h->process.reset();
  // An end and a death go into the same channel, a death as -999, so the first message also shows
  // which of the two was reported.
  Channel<std::int32_t> ended;
  std::unique_ptr<holder::TerminalLink> link;
  holder::SessionSink sink;
  sink.feed = [](std::string_view) { return false; };
  sink.program_ended = [&](std::uint32_t, std::int32_t code) { ended.send(code); };
  sink.holder_died = [&](std::uint32_t) { ended.send(-999); };
  auto attached = holder::attach_session(std::move(*h), kId, sink,
                                         [&](std::unique_ptr<holder::TerminalLink> l) { link = std::move(l); });
  ASSERT_TRUE(attached) << attached.error().text();
  auto got = ended.recv_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 4);
  link.reset();
  EXPECT_EQ(holder_test::exit_code(process.wait()), 0);
}

// The children of `parent` as (process id, state letter, command line).
std::vector<std::tuple<int, char, std::string>> children_of(int parent) {
  std::vector<std::tuple<int, char, std::string>> out;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have names made of digits alone; other entries of /proc are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, so a missing line means it is gone and
    // is no failure.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may hold spaces or a ")" itself, so the fields
    // are read after the last one. From "12 (a) b) S 7" this gives state S and parent 7.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    // The arguments are separated by zero bytes; as spaces they let the caller match "sleep 600"
    // as plain text.
    std::replace(command.begin(), command.end(), '\0', ' ');
    out.emplace_back(std::stoi(name), state, command);
  }
  return out;
}

// What the program's processes leave behind comes to the holder, not to the
// first process of the system, and the holder reaps each as it ends: one
// left running is the holder's child, one that ended leaves no zombie.
TEST_F(HolderTest, WhatTheProgramLeavesBehindStaysBelowTheHolderAndIsReaped) {
  // Each pair of parentheses is a subshell that ends at once and orphans its background job: one
  // job goes on running, the other ends immediately. The shell then becomes cat, which keeps the
  // program and its terminal open during the checks.
  auto h = holder::start(spec(kId, {"-c", "(sleep 600 &); (exec true &); echo left; exec cat"}));
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_TRUE(h->process);
  const int holder_pid = h->process->pid();
  EXPECT_NE(read_until(h->terminal.get(), "left").find("left"), std::string::npos);
  int left_running = 0;
  const bool settled = wait_until(
      [&] {
        // Both findings start afresh on each poll. A zombie may be seen briefly before it is
        // reaped, so what counts is one look that finds the sleep running and no zombie.
        left_running = 0;
        bool zombie = false;
        for (const auto& [pid, state, command] : children_of(holder_pid)) {
          if (command.starts_with("sleep 600")) left_running = pid;
          zombie = zombie || state == 'Z';
        }
        return left_running != 0 && !zombie;
      },
      10s);
  // Listed once more so that a failure shows which children were there.
  std::string seen;
  for (const auto& [pid, state, command] : children_of(holder_pid)) {
    seen += std::to_string(pid) + " " + state + " " + command + "\n";
  }
  EXPECT_TRUE(settled) << seen;
  // The kill of the program below goes to a single process, so the orphaned sleep needs one of its
  // own.
  if (left_running != 0) ::kill(left_running, SIGKILL);
  ::kill(static_cast<pid_t>(h->pid), SIGKILL);
  // The handle is moved out before the Holder is destroyed; destroying it gives up this side's
  // terminal and connection before the wait.
  runner::Child process = std::move(*h->process);
  h = Error("done");
  EXPECT_EQ(holder_test::exit_code(process.wait()), 0);
}

// What a daemon gave the holder at the start comes back to a later one, as
// often as asked, and the terminal serves on; without a record, or from a
// holder of a build that keeps none, nothing comes back.
TEST_F(HolderTest, TheHolderGivesBackTheRecordItStartedWith) {
  holder::StartSpec with = echo_spec(kId);
  with.record = "{\"id\": \"" + kId.text() + "\", \"name\": \"kept for later\"}";
  auto first = holder::start(with);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->version, pty_hold::kHeaderVersion);
  runner::Child process = std::move(*first->process);
  first = Error("the first daemon is gone");

  auto later = holder::take_terminal(paths::pty_socket(kId.text()), kId);
  ASSERT_TRUE(later) << later.error().text();
  // Asked twice over the same connection: an answer does not use the record up, and the terminal
  // must still work afterwards.
  EXPECT_EQ(holder::ask_record(*later), std::optional<std::string>(with.record));
  EXPECT_EQ(holder::ask_record(*later), std::optional<std::string>(with.record));
  EXPECT_TRUE(answers(*later, "still"));

  const SessionId other = *SessionId::parse("0b1b2c3d-3333-4000-8000-000000000003");
  auto bare = holder::start(echo_spec(other));
  ASSERT_TRUE(bare) << bare.error().text();
  // A missing record comes back as nullopt, which is not the same as an empty string.
  EXPECT_EQ(holder::ask_record(*bare), std::nullopt);
  EXPECT_TRUE(answers(*bare, "bare"));
  runner::Child bare_process = std::move(*bare->process);

  // A holder of version 1 is asked nothing.
  auto pair = holder::socket_pair();
  ASSERT_TRUE(pair);
  holder::Holder old;
  old.connection = std::move(pair->first);
  old.version = 1;
  EXPECT_EQ(holder::ask_record(old), std::nullopt);
  // Shows that no request was sent at all. With MSG_DONTWAIT an empty socket gives -1 at once,
  // while a single byte sent by ask_record would give 1.
  char byte;
  EXPECT_EQ(::recv(pair->second.get(), &byte, 1, MSG_DONTWAIT), -1);

  ::kill(-static_cast<pid_t>(later->pid), SIGKILL);
  ::kill(-static_cast<pid_t>(bare->pid), SIGKILL);
  // The negative ids above address whole process groups, so children of the shells are signalled
  // too. With the programs killed and the connections dropped, the holders can be waited for.
  later = Error("gone");
  bare = Error("gone");
  process.wait();
  bare_process.wait();
}

// The holder runs with the allocator's per-thread cache off, so that what
// its start-up freed goes back to the system; a setting of the user's stays,
// after ours, and every other variable is passed on.
TEST(HolderEnvironment, TurnsTheCacheOffAheadOfTheUsersTunables) {
  struct Case {
    std::vector<const char*> given;
    runner::Env expected;
  };
  // The setting moves to the end of the list, with the user's value joined after a colon. An empty
  // user value adds no colon, EMPTY= keeps its empty value, and an entry without "=" is left out.
  const Case cases[] = {
      {{"PATH=/bin", "EMPTY=", "NOEQUALS"},
       {{"PATH", "/bin"}, {"EMPTY", ""}, {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}}},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=1", "HOME=/h"},
       {{"HOME", "/h"}, {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1"}}},
      {{"GLIBC_TUNABLES="}, {{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> variables = c.given;
    // The list has no length of its own; as with environ, a null pointer marks its end.
    variables.push_back(nullptr);
    EXPECT_EQ(c.expected, holder::holder_environment(variables.data())) << c.given.front();
  }
}

// The holder program is taken from beside the real file of the program
// named, so a stable link to a build finds that build's holder; without one
// that may run, the program named holds the terminal itself.
TEST(HolderProgram, TheHolderBesideTheRealProgramElseTheProgram) {
  test_support::TempDir dir("voro-holder-beside");
  const fs::path build = dir.path() / "versions" / "b1";
  fs::create_directories(build);
  const fs::path voro = build / "voro";
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the next step.
  std::ofstream(voro) << "program";
  const fs::path link = dir.path() / "voro";
  // The link lies two folders above the real file, so a search beside the link itself would not
  // find the holder placed in b1.
  fs::create_symlink(voro, link);
  const fs::path missing = dir.path() / "gone" / "voro";

  // When no holder is found the answer is the path as given, still the link and not the file it
  // points to.
  EXPECT_EQ(holder::terminal_holder_beside(link), link) << "no holder yet";
  EXPECT_EQ(holder::terminal_holder_beside(missing), missing);
  const fs::path own = build / holder::kHolderProgram;
  std::ofstream(own) << "holder";
  // Readable and writable but not executable, so finding the file is not enough for it to be
  // chosen.
  fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(holder::terminal_holder_beside(link), link) << "a holder that may not run is not used";
  fs::permissions(own, fs::perms::owner_all);
  EXPECT_EQ(holder::terminal_holder_beside(link), own);
  EXPECT_EQ(holder::terminal_holder_beside(voro), own);
  fs::remove(own);
  // Folders normally carry execute permission too, so a check of permissions alone would accept
  // this one.
  fs::create_directory(own);
  EXPECT_EQ(holder::terminal_holder_beside(link), link) << "a folder of that name is no holder";
}

// The holder started with that setting; the program in its terminal did
// not: it gets the environment it was started with.
TEST_F(HolderTest, OnlyTheHolderRunsWithItsAllocatorSetting) {
  // The shell prints "none" only if the variable is unset; set but empty, it would print nothing
  // there. The full stop marks the end of the value, so a longer one cannot match.
  auto h = holder::start(spec(kId, {"-c", "echo \"tunables:${GLIBC_TUNABLES-none}.\"; exec sleep 60"}));
  ASSERT_TRUE(h) << h.error().text();
  runner::Child process = std::move(*h->process);
  EXPECT_NE(read_until(h->terminal.get(), "tunables:none.").find("tunables:none."), std::string::npos);
  // Linux shows here the environment the process was started with, its entries separated by zero
  // bytes, so the file is read whole and searched.
  std::ifstream environ_file("/proc/" + std::to_string(process.pid()) + "/environ", std::ios::binary);
  const std::string environ_text((std::istreambuf_iterator<char>(environ_file)), {});
  EXPECT_NE(environ_text.find("GLIBC_TUNABLES=glibc.malloc.tcache_count=0"), std::string::npos);
  ::kill(-static_cast<pid_t>(h->pid), SIGKILL);
  h = Error("gone");
  process.wait();
}

TEST_F(HolderTest, StartClearsTheLastRunsRecords) {
  auto s = spec(kId, {"-c", "sleep 30"});
  // Records of an earlier run are planted before the start. If they stayed, the old exit.json
  // could be taken for the end of the new run.
  fs::create_directories(s.dir);
  std::ofstream(s.dir / "exit.json") << "{}";
  std::ofstream(s.dir / "tail.bin") << "old";
  auto h = holder::start(s);
  ASSERT_TRUE(h) << h.error().text();
  // The program sleeps for 30 s, so an exit.json seen now would be the planted one.
  EXPECT_FALSE(present(s.dir / "exit.json"));
  EXPECT_FALSE(present(s.dir / "tail.bin"));
  ::kill(static_cast<pid_t>(h->pid), SIGKILL);
}

TEST_F(HolderTest, AProgramThatDoesNotExistLeavesNothingRunning) {
  auto s = spec(kId, {});
  s.program = "no-such-agent";
  auto h = holder::start(s);
  // A program that cannot be run makes start itself fail, with the system's reason in the text.
  // One that runs and ends at once, as with "exit 4" above, counts as started.
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), "failed to start no-such-agent: No such file or directory");
  EXPECT_FALSE(present(paths::pty_socket(kId.text())));
}

TEST_F(HolderTest, IdsThatShareASocketNameAreToldApart) {
  auto first = holder::start(echo_spec(kId));
  ASSERT_TRUE(first) << first.error().text();
  std::string socket = paths::pty_socket(kId.text()).string();

  // Both ids lead to the same socket path, so this start must fail without disturbing the holder
  // already there.
  auto second = holder::start(echo_spec(kTwin));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), socket + " already has a holder");

  // The connection does reach a holder, but it is the one for kId. The shared socket name cannot
  // tell the two apart, so the full id has to.
  auto taken = holder::take_terminal(socket, kTwin);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "the holder at " + socket + " belongs to another session");
  EXPECT_TRUE(answers(*first, "still"));
  ::kill(static_cast<pid_t>(first->pid), SIGKILL);
}

TEST_F(HolderTest, RefusesMissingAndStaleSockets) {
  fs::path socket = paths::pty_socket(kId.text());
  auto missing = holder::take_terminal(socket, kId);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no holder at " + socket.string() + ": No such file or directory");

  ASSERT_TRUE(paths::ensure_pty_dir());
  { auto left = holder::listen_unix(socket); }  // bound, then nobody listens
  // Closing a listener leaves its socket file behind. The connection is therefore refused, where a
  // path that is absent gives "No such file or directory".
  auto stale = holder::take_terminal(socket, kId);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "no holder at " + socket.string() + ": Connection refused");
}

// A fake holder: accepts one connection on `socket` and runs `serve` on it.
std::thread fake_holder(const fs::path& socket, std::function<void(int)> serve) {
  EXPECT_TRUE(paths::ensure_pty_dir());
  // Listening begins on the calling thread, before the server thread exists, so a client can
  // connect as soon as this function returns.
  auto listener = holder::listen_unix(socket);
  EXPECT_TRUE(listener);
  // The thread owns the listener and serves one connection. The caller has to connect before
  // joining, or accept would keep the thread waiting.
  return std::thread([fd = std::move(*listener), serve]() {
    holder::UniqueFd conn(::accept(fd.get(), nullptr, nullptr));
    serve(conn.get());
  });
}

TEST_F(HolderTest, RefusesHoldersThatAnswerWrongly) {
  fs::path socket = paths::pty_socket(kId.text());
  struct Case {
    const char* name;
    std::function<void(int)> serve;
    std::string error;
  };
  // A valid header for kId, so each refusal comes from the fault its case names. Sent whole but
  // without a descriptor, it passes the header checks and fails on the missing terminal.
  auto header = pty_hold::Header::make(42, kId);
  const Case cases[] = {
      {"silent", [](int fd) {
         // Keeps the connection open without a word, so the client's own time limit has to end the
         // wait; the expected text is the system's message for EAGAIN.
         char b;
         (void)!::read(fd, &b, 1);  // until the client gives up
       },
       "the holder did not answer: Resource temporarily unavailable"},
      {"closes at once", [](int) {}, "the holder did not answer: end of file"},
      {"short header", [&](int fd) { holder::write_all(fd, header.bytes.data(), 10); },
       "the holder did not answer: end of file"},
      {"wrong magic", [](int fd) { holder::write_all(fd, std::string(32, 'x').data(), 32); },
       "invalid holder header"},
      {"no terminal", [&](int fd) { holder::write_all(fd, header.bytes.data(), header.bytes.size()); },
       "the holder did not send the terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread server = fake_holder(socket, c.serve);
    auto start = std::chrono::steady_clock::now();
    auto got = holder::take_terminal(socket, kId);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // The server has to be finished and its socket file removed before the next case binds the
    // same path.
    server.join();
    ::unlink(socket.c_str());
  }
}

TEST_F(HolderTest, SweepKeepsKnownAndLiveHoldersAndRemovesStaleOnes) {
  ASSERT_TRUE(paths::ensure_pty_dir());
  fs::path dir = paths::pty_dir();
  { auto known = holder::listen_unix(dir / "0a1b2c3d.sock"); }  // stale, but known
  { auto stale = holder::listen_unix(dir / "deadbeef.sock"); }
  // Held in a variable, so it is still listening during the sweep; the two above are closed at the
  // end of their blocks.
  auto live = holder::listen_unix(dir / "11112222.sock");
  std::ofstream(dir / "notes.txt") << "not a socket";
  std::vector<std::string> logged;
  // Known sessions are named by the first 8 digits of their ids, which is the socket's file name
  // without ".sock". A known socket stays even when nobody listens on it.
  holder::sweep_holders({"0a1b2c3d"}, [&](std::string_view line) { logged.emplace_back(line); });
  EXPECT_TRUE(present(dir / "0a1b2c3d.sock"));
  EXPECT_FALSE(present(dir / "deadbeef.sock"));
  EXPECT_TRUE(present(dir / "11112222.sock"));
  EXPECT_TRUE(present(dir / "notes.txt"));
  // One line in all: removing the stale socket and keeping the known one are not logged.
  EXPECT_EQ(logged, std::vector<std::string>{"holder with no known session at " + (dir / "11112222.sock").string() +
                                             "; left as is"});
}

TEST_F(HolderTest, EndOrphansHangsUpThenKills) {
  // One program ends at the hang-up, the other ignores it and must be killed.
  auto polite = holder::start(spec(kId, {"-c", "exec sleep 60"}));
  ASSERT_TRUE(polite) << polite.error().text();
  const SessionId stubborn_id = *SessionId::parse("22223333-0000-4000-8000-000000000003");
  const fs::path trapped = home.path() / "trapped";
  // The shell creates the file only after the trap is set, so once the file exists the hang-up is
  // sure to be ignored. The loop then runs until it is killed.
  auto stubborn = holder::start(
      spec(stubborn_id, {"-c", "trap '' HUP; : > '" + trapped.string() + "'; while :; do sleep 0.05; done"}));
  ASSERT_TRUE(stubborn) << stubborn.error().text();
  // The hang-up must not arrive before the shell has set its trap.
  for (int i = 0; i < 400 && !fs::exists(trapped); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(trapped));
  // The process ids are copied now, because the Holder values are gone by the time the ids are
  // checked.
  pid_t polite_pid = static_cast<pid_t>(polite->pid), stubborn_pid = static_cast<pid_t>(stubborn->pid);
  // No daemon any more: only the holders remain.
  runner::Child a = std::move(*polite->process), b = std::move(*stubborn->process);
  polite = Error("gone");
  stubborn = Error("gone");
  ASSERT_TRUE(paths::ensure_pty_dir());
  { auto stale = holder::listen_unix(paths::pty_dir() / "deadbeef.sock"); }

  auto start = std::chrono::steady_clock::now();
  // Two holders were alive; the stale socket is removed as well but does not add to the number.
  EXPECT_EQ(holder::end_orphans(), 2u);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2900ms);  // the stubborn one had its 3 s
  EXPECT_LT(took, 9s);
  EXPECT_EQ(holder_test::exit_code(a.wait()), 0);
  EXPECT_EQ(holder_test::exit_code(b.wait()), 0);
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
  // answer, so failure here means each program has ended and been reaped.
  EXPECT_NE(::kill(polite_pid, 0), 0);
  EXPECT_NE(::kill(stubborn_pid, 0), 0);
  EXPECT_FALSE(present(paths::pty_dir() / "deadbeef.sock"));
  EXPECT_TRUE(fs::is_empty(paths::pty_dir()));
}

}  // namespace
