/*
 * Runs real terminal holders and plays the daemon's part towards them. A request goes to the
 * holder's standard input and one answer line comes back; after that a connection to its Unix
 * socket delivers a header and the terminal's descriptor. When the program ends, the holder
 * records it in the session folder, removes its socket and sends a notice to the connected daemon.
 * It then waits a limited time for that daemon to close, so tests reset their connection before
 * they wait for the holder. Programs that would run on, such as cat, have to be killed by the
 * test.
 */
#include "cli/pty_hold.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/holder/holder_support.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using holder_test::make_spec;
using holder_test::start_holder;
using holder_test::wait_until;

namespace {

// Names both the socket and the session folder, so two holders started within one test meet at the
// same socket.
constexpr const char* kId = "0a1b2c3d-0000-4000-8000-00000000abcd";

// Looks at the entry itself without following a link. The error code keeps a missing path from
// throwing; it simply counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

struct Connected {
  // Has to stay open for as long as the test plays a connected daemon, because closing it is how
  // the daemon takes its leave.
  holder::UniqueFd conn;
  pty_hold::Received got;
};

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. After a failure the
// result holds no valid terminal, which the tests check before they use it.
Connected connect_daemon(const std::string& socket) {
  Connected c;
  auto conn = holder::connect_unix(socket);
  EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
  if (!conn) return c;
  c.conn = std::move(*conn);
  // The holder speaks first: header and terminal arrive without any request on the connection.
  auto got = pty_hold::recv_header(c.conn.get());
  EXPECT_TRUE(got) << (got ? "" : got.error().text());
  if (got) c.got = std::move(*got);
  return c;
}

// Types `line` into the terminal and waits for `expect` on it.
bool echoes(int terminal, const std::string& line, const std::string& expect) {
  // The terminal's own echo and a copy printed by the program both satisfy the search.
  holder::write_all(terminal, line.data(), line.size());
  return holder_test::read_until(terminal, expect).find(expect) != std::string::npos;
}

class PtyHold : public ::testing::Test {
 protected:
  test_support::TempHome home;
  // Only named here, not created: tests that look for the files written in it make the folder
  // first.
  fs::path dir = home.path() / "sessions" / kId;
};

TEST_F(PtyHold, RecordsTheEndOfTheProgram) {
  // The second of sleep leaves time to look at the socket while the program runs. No daemon ever
  // connects, so "hi" stays unread and has to turn up in tail.bin.
  auto spec = make_spec(kId, "/bin/sh", {"-c", "echo hi; sleep 1; exit 3"}, dir);
  fs::create_directories(dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");
  EXPECT_TRUE(present(spec.socket));
  EXPECT_EQ((fs::status(spec.socket).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // The holder's own exit code is 0 whatever the program's was; the program's 3 is found in
  // exit.json.
  EXPECT_EQ(holder_test::exit_code(h.process.wait()), 0);
  // home.read takes a path below the home, hence the relative form, sessions/ followed by the id.
  auto exit_file = nlohmann::json::parse(home.read(dir.lexically_relative(home.path()) / "exit.json"));
  EXPECT_EQ(exit_file["code"], 3);
  EXPECT_GT(exit_file["at"].get<std::uint64_t>(), 0u);
  EXPECT_NE(home.read(dir.lexically_relative(home.path()) / "tail.bin").find("hi"), std::string::npos);
  EXPECT_FALSE(present(spec.socket));
}

TEST_F(PtyHold, WritesNoTailWhenNothingWasLeftUnread) {
  auto spec = make_spec(kId, "/bin/sh", {"-c", "exit 0"}, dir);
  fs::create_directories(dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");
  h.process.wait();
  EXPECT_TRUE(present(dir / "exit.json"));
  // A program without output leaves no tail file at all, rather than an empty one.
  EXPECT_FALSE(present(dir / "tail.bin"));
}

TEST_F(PtyHold, RefusesBadRequestsWithoutAnswering) {
  // A request that is good in all its keys. Each case below spoils one thing in it or replaces the
  // text, so a refusal can be traced to that one fault.
  auto good = nlohmann::json::parse(pty_hold::spec_json(make_spec(kId, "/bin/true", {}, dir)));
  struct Case {
    const char* name;
    std::string input;
  };
  auto without = [&](const char* key) {
    auto j = good;
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const char* key, nlohmann::json value) {
    auto j = good;
    j[key] = value;
    return j.dump();
  };
  // Inserted just before the closing brace, which leaves cols in the text as 80 and again as 90.
  // An ordinary JSON parse would quietly keep the last one, so the holder has to look for repeats
  // itself.
  std::string twice = good.dump();
  twice.insert(twice.size() - 1, ",\"cols\":90");
  // The numeric cases sit right at the edges: 65536 is one more than 16 bits can hold, and the
  // record is one character over its limit.
  const Case cases[] = {
      {"not JSON", "{"},
      {"no id", without("id")},
      {"no env", without("env")},
      {"no dir", without("dir")},
      {"negative cols", with("cols", -1)},
      {"cols past 16 bits", with("cols", 65536)},
      {"fractional rows", with("rows", 24.5)},
      {"id not a UUID", with("id", "abc")},
      {"id in braces", with("id", "{0a1b2c3d-1111-4000-8000-000000000001}")},
      {"env value not text", with("env", {{"A", 1}})},
      {"key given twice", twice},
      {"await_daemon not a boolean", with("await_daemon", "yes")},
      {"record not text", with("record", {{"name", "x"}})},
      {"record past its limit", with("record", std::string(pty_hold::kRecordLimit + 1, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = start_holder(c.input);
    // No answer and exit code 1 mark a request that could not be used. A usable request whose
    // start fails is answered with an Err line instead.
    EXPECT_EQ(h.answer, "");
    EXPECT_EQ(holder_test::exit_code(h.process.wait()), 1);
  }
  EXPECT_FALSE(present(paths::pty_socket(kId)));
}

// A daemon killed while its holder starts up reads no answer: the holder
// then runs nothing and leaves no socket, so the next daemon may start the
// same work again without running it twice.
TEST_F(PtyHold, StartsNothingForADaemonThatIsGone) {
  // The program's only effect is to create this file, so its absence shows that the program never
  // ran.
  const fs::path ran = home.path() / "ran";
  auto spec = make_spec(kId, "/bin/sh", {"-c", "touch '" + ran.string() + "'"}, dir);
  fs::create_directories(dir);
  runner::Command cmd{holder_test::self_exe().string(), {"pty-hold"}};
  // Spawned by hand because start_holder would read the answer, and here nobody may be left to
  // read it.
  auto child = runner::spawn(cmd, {runner::Stdio::Pipe, runner::Stdio::Pipe, STDERR_FILENO});
  ASSERT_TRUE(child) << child.error().text();
  ::close(child->take_stdout());  // the daemon is gone before the holder reads its request
  const std::string input = pty_hold::spec_json(spec);
  const int in = child->take_stdin();
  holder::write_all(in, input.data(), input.size());
  ::close(in);
  EXPECT_EQ(holder_test::exit_code(child->wait()), 1);
  EXPECT_FALSE(present(ran));
  EXPECT_FALSE(present(spec.socket));
}

TEST(PtyHoldSpec, ReadsBackWhatItWritesAndIgnoresUnknownKeys) {
  auto spec = make_spec(kId, "claude", {"--x", "y z"}, "/tmp/d");
  spec.env = {{"B", "2"}, {"A", "1"}};
  std::string text = pty_hold::spec_json(spec);
  // The written text has a fixed order: id first, rows ahead of socket, and A before B in the
  // environment although they were given the other way round.
  EXPECT_EQ(text.find("{\"id\":"), 0u);
  EXPECT_LT(text.find("\"A\":\"1\""), text.find("\"B\":\"2\""));
  EXPECT_LT(text.find("\"rows\""), text.find("\"socket\""));
  // Adds a key that parse_spec does not know; it must be ignored, unlike a missing or repeated
  // one.
  text.insert(text.size() - 1, ",\"later\":true");
  auto back = pty_hold::parse_spec(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->args, spec.args);
  EXPECT_EQ(back->env, spec.env);
  EXPECT_EQ(back->socket, spec.socket);
  EXPECT_EQ(back->record, "");
  // An empty record is left out of the text and reads back as empty.
  EXPECT_EQ(text.find("\"record\""), std::string::npos);
  // The record is itself JSON but travels as plain text, so its spacing must come back unchanged.
  spec.record = "{\"name\": \"kept\"}";
  back = pty_hold::parse_spec(pty_hold::spec_json(spec));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->record, spec.record);
}

TEST_F(PtyHold, AnswersAnErrorWhenTheProgramDoesNotExist) {
  auto spec = make_spec(kId, "no-such-program-here", {}, dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  EXPECT_EQ(h.answer, "{\"Err\":\"failed to start no-such-program-here: No such file or directory\"}");
  EXPECT_EQ(holder_test::exit_code(h.process.wait()), 1);
  EXPECT_FALSE(present(spec.socket));
}

TEST_F(PtyHold, SecondHolderOnTheSameSocketIsRefused) {
  // cat runs until it is killed, which keeps the first holder in place while the second tries.
  auto spec = make_spec(kId, "/bin/cat", {}, dir);
  auto first = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(first.answer, "{\"Ok\":null}");
  auto second = start_holder(pty_hold::spec_json(spec));
  EXPECT_EQ(second.answer, "{\"Err\":\"" + spec.socket + " already has a holder\"}");
  EXPECT_EQ(holder_test::exit_code(second.process.wait()), 1);
  // The first still serves its terminal.
  Connected d = connect_daemon(spec.socket);
  ASSERT_TRUE(d.got.terminal.valid());
  EXPECT_TRUE(echoes(d.got.terminal.get(), "ping\n", "ping"));
  // The program holds its terminal and nothing else of the holder's.
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(d.got.header.pid()) + "/fd")) {
    fds.push_back(e.path().filename().string());
  }
  // A directory is listed in no particular order. Anything beyond 0, 1 and 2 would be a descriptor
  // the program inherited from its holder.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  ::kill(static_cast<pid_t>(d.got.header.pid()), SIGKILL);
  // Closed before the wait, because the holder would otherwise linger for a daemon that is still
  // connected.
  d.conn.reset();
  first.process.wait();
}

TEST_F(PtyHold, ReplacesAStaleSocketAndTightensItsFolder) {
  auto spec = make_spec(kId, "/bin/sh", {"-c", "exit 0"}, dir);
  fs::path folder = fs::path(spec.socket).parent_path();
  // Made beforehand with mode 0755, so that the 0700 found at the end must be the holder's doing.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  {
    // A socket file with nobody listening: what a crashed holder leaves.
    auto fd = holder::listen_unix(spec.socket);
    ASSERT_TRUE(fd);
  }
  // Closing a listening socket does not remove its file; this makes sure that the stale file is
  // really there.
  ASSERT_TRUE(present(spec.socket));
  auto h = start_holder(pty_hold::spec_json(spec));
  EXPECT_EQ(h.answer, "{\"Ok\":null}");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  h.process.wait();
}

TEST_F(PtyHold, RefusesASocketFolderThatIsAFile) {
  auto spec = make_spec(kId, "/bin/true", {}, dir);
  fs::path folder = fs::path(spec.socket).parent_path();
  // Creates only the parent, which leaves the folder's own name free for a plain file.
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  auto h = start_holder(pty_hold::spec_json(spec));
  EXPECT_EQ(h.answer, "{\"Err\":\"" + folder.string() + " is not a folder\"}");
  EXPECT_EQ(holder_test::exit_code(h.process.wait()), 1);
}

TEST_F(PtyHold, TheNewestDaemonGetsTheTerminalAndTheNotice) {
  // The program waits for a line, so both daemons can connect before the test decides when it
  // ends.
  auto spec = make_spec(kId, "/bin/sh", {"-c", "read line; exit 3"}, dir);
  fs::create_directories(dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");

  Connected first = connect_daemon(spec.socket);
  ASSERT_TRUE(first.got.header.magic_ok());
  EXPECT_EQ(first.got.header.bytes[8], 2);  // version 2, little-endian
  EXPECT_EQ(first.got.header.version(), 2u);
  EXPECT_EQ(first.got.header.id().text(), kId);
  pid_t program = static_cast<pid_t>(first.got.header.pid());
  EXPECT_GT(program, 1);
  EXPECT_EQ(::getsid(program), program);  // leads its own session
  Connected second = connect_daemon(spec.socket);
  // The same pid both times: a further connection takes over the running program and starts no
  // other.
  EXPECT_EQ(second.got.header.pid(), first.got.header.pid());
  ASSERT_TRUE(second.got.terminal.valid());
  EXPECT_TRUE(::fcntl(second.got.terminal.get(), F_GETFD) & FD_CLOEXEC);

  // The older connection is dropped by the holder.
  char byte;
  holder::set_read_timeout(first.conn.get(), 5s);
  // A read of 0 is a closed connection. A timeout would give -1, so a connection merely left
  // silent fails here.
  EXPECT_EQ(::read(first.conn.get(), &byte, 1), 0);

  holder::write_all(second.got.terminal.get(), "go\n", 3);
  char notice[8];
  holder::set_read_timeout(second.conn.get(), 5s);
  // The notice is eight bytes: the letters EXIT, then the exit code from byte 4 on.
  ASSERT_TRUE(holder::read_exact(second.conn.get(), notice, sizeof(notice)));
  EXPECT_EQ(std::string(notice, 4), "EXIT");
  EXPECT_EQ(notice[4], 3);
  // By the time of the notice the end is on disk and the socket is gone.
  EXPECT_TRUE(present(dir / "exit.json"));
  EXPECT_FALSE(present(spec.socket));
  second.conn.reset();
  EXPECT_EQ(holder_test::exit_code(h.process.wait()), 0);
}

// A holder whose starter is on its way: a program that is over before any
// daemon connected still hands its terminal and its end to the first one.
TEST_F(PtyHold, AnAwaitedHolderKeepsAnEarlyEndForItsFirstDaemon) {
  const fs::path pid_file = home.path() / "program.pid";
  // $$ is the shell's own pid, the only way to find the program here before any daemon has
  // received a header.
  auto spec = make_spec(kId, "/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; echo early; exit 5"}, dir);
  // Without this flag the holder would finish by itself, as it does in RecordsTheEndOfTheProgram,
  // and the daemon would come too late.
  spec.await_daemon = true;
  fs::create_directories(dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");
  // Over, and not yet reaped: the holder still waits with its end.
  auto program_over = [&] {
    std::ifstream pid_in(pid_file);
    int pid = 0;
    // The file may exist before the pid is written into it, so an unreadable number means not yet.
    if (!(pid_in >> pid) || pid <= 1) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself contain one, so the last is taken. In
    // "123 (sh) Z 1" it is at index 7, and the two characters after it, " Z", mark a process that
    // has ended but is not yet reaped.
    std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 1, 2, " Z") == 0;
  };
  ASSERT_TRUE(wait_until(program_over, 10s));
  EXPECT_TRUE(present(spec.socket));
  // The end is recorded only once a daemon has come for it.
  EXPECT_FALSE(present(dir / "exit.json"));

  Connected d = connect_daemon(spec.socket);
  ASSERT_TRUE(d.got.terminal.valid());
  EXPECT_NE(holder_test::read_until(d.got.terminal.get(), "early").find("early"), std::string::npos);
  char notice[8];
  holder::set_read_timeout(d.conn.get(), 5s);
  ASSERT_TRUE(holder::read_exact(d.conn.get(), notice, sizeof(notice)));
  EXPECT_EQ(std::string(notice, 4), "EXIT");
  EXPECT_EQ(notice[4], 5);
  EXPECT_TRUE(present(dir / "exit.json"));
  EXPECT_FALSE(present(spec.socket));
  d.conn.reset();
  EXPECT_EQ(holder_test::exit_code(h.process.wait()), 0);
}

TEST_F(PtyHold, ADaemonThatNeverClosesDelaysTheEndByTenSeconds) {
  auto spec = make_spec(kId, "/bin/sh", {"-c", "read line; exit 0"}, dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");
  Connected d = connect_daemon(spec.socket);
  // The clock starts before the line that ends the program. d.conn stays open throughout, so the
  // holder has to run into its limit of ten seconds; 9 and 14 leave room for timing.
  auto start = std::chrono::steady_clock::now();
  holder::write_all(d.got.terminal.get(), "x\n", 2);
  h.process.wait();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 14s);
}

TEST_F(PtyHold, RefusesAConnectionFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto spec = make_spec(kId, "/bin/cat", {}, dir);
  auto h = start_holder(pty_hold::spec_json(spec));
  ASSERT_EQ(h.answer, "{\"Ok\":null}");
  // Open the file modes up, so that only the holder's own check stands
  // between the other user and the terminal.
  fs::path folder = fs::path(spec.socket).parent_path();
  // Goes up to the root folder but leaves that out, as it is its own parent and ends the loop.
  for (fs::path p = folder; p != p.parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(spec.socket, fs::perms::all);
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, since after setuid the process no longer has the right to do
    // it. The exit codes keep the outcomes apart: 2 for no change of user, 3 for no connection, 1
    // for bytes received or a timeout, 0 for a plain close.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto conn = holder::connect_unix(spec.socket);
    if (!conn) ::_exit(3);
    char buf[32];
    holder::set_read_timeout(conn->get(), 2s);
    // The holder closes the connection without a byte.
    ::_exit(::read(conn->get(), buf, sizeof(buf)) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(holder_test::exit_code(status), 0);
  // The owner is still served after the refusal, and the header supplies the pid needed to end
  // cat.
  Connected d = connect_daemon(spec.socket);
  ::kill(static_cast<pid_t>(d.got.header.pid()), SIGKILL);
  d.conn.reset();
  h.process.wait();
}

}  // namespace
