// voro_debug as agents call it: `voro mcp-call` from inside a session of a
// real daemon, against the real adapters (lldb-vscode for C, debugpy for
// Python, Delve for Go), and the user's takeover through `voro-dev`.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/debug_programs.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_support::kPatience;
using test_support::wait_until;

// Declared ahead of its definition, which follows the fixture, because build_app uses it inside
// the class. The extern is what lets a const pointer be declared without its value.
extern const char* const kAppC;

// What one voro_debug call gave back: the text of the reply's first content item and its isError
// flag. The flag is also set when the reply could not be read, so a test that expects success
// fails with the raw output in `text`.
struct Answer {
  std::string text;
  bool error = false;
};

// Every process whose working folder lies in `folder`: the adapters and the
// programs they debug run there.
std::vector<pid_t> processes_in(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  // The cwd links under /proc hold resolved paths, so the folder is resolved too; a symbolic link
  // on the way to it would otherwise keep every comparison from matching.
  const fs::path root = fs::canonical(folder, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Besides processes, /proc lists entries such as "meminfo". Only names made wholly of digits
    // are pids, which also keeps std::stoi below from throwing on them.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", e);
    // A process can end between the listing and this read, or its link may not be readable; either
    // way it is passed over.
    if (e) continue;
    const std::string c = cwd.string(), r = root.string();
    // The added slash limits the match to real subfolders: with the root /tmp/a, the folder
    // /tmp/a/b matches and /tmp/ab does not.
    if (c == r || c.rfind(r + "/", 0) == 0) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// Adapters and debuggees: the processes in the folder other than the
// session's own shell and the holders.
std::vector<pid_t> debug_processes(const fs::path& folder, pid_t shell) {
  std::vector<pid_t> out;
  for (pid_t p : processes_in(folder)) {
    // The test's own process is left out as well, in case it runs from inside the folder.
    if (p == shell || p == ::getpid()) continue;
    // The kernel's short name for the process is enough to tell shells and holders apart. If the
    // process has gone by now the name stays empty and the pid is still reported, so callers poll
    // until the list is empty instead of looking once.
    std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "sh" || name == "bash" || name == "voro") continue;
    out.push_back(p);
  }
  return out;
}

// The loopback TCP ports on which any of `pids` listens: their sockets'
// inodes matched against the kernel's tables of listening sockets.
std::vector<int> listening_ports(const std::vector<pid_t>& pids) {
  // Inode numbers are kept as text, since both sources print them in decimal and they are only
  // compared. The set also folds together a socket that several processes share by inheritance.
  std::set<std::string> inodes;
  for (pid_t p : pids) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
      std::error_code e;
      const std::string link = fs::read_symlink(fd.path(), e).string();
      // A socket's link reads like "socket:[12345]", 14 characters long. The prefix takes 8 and
      // the closing bracket 1, so substr(8, 14 - 9) yields the five digits "12345".
      if (!e && link.starts_with("socket:[")) inodes.insert(link.substr(8, link.size() - 9));
    }
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds column titles and is dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Columns are separated by blanks, and the inode is the tenth. The ones before it are read
      // only to get there, so their order here must follow the kernel's.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A is a listening socket. The local column is an address, a colon and a port, both
      // in hexadecimal: "0100007F:1F90" gives port 0x1F90 = 8080. The address itself is not
      // compared. IPv6 addresses stand there as plain hex digits without colons, so the first
      // colon is the right one in both tables.
      if (state == "0A" && inodes.contains(inode)) ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// `voro-dev debug-watch`, read a line at a time; killed when it goes.
class Watcher {
 public:
  // Output comes through a pipe whose descriptor is taken over from the child, so the destructor
  // must close it itself. A failed spawn throws, which gtest reports as a failure of the test that
  // made the watcher.
  Watcher() {
    auto child = runner::spawn({.program = VORO_DEV, .args = {"debug-watch"}}, {.out = runner::Stdio::Pipe});
    if (!child) throw std::runtime_error(child.error().text());
    child_ = std::move(*child);
    out_ = child_.take_stdout();
  }
  ~Watcher() {
    // The kill comes before the wait, which would otherwise last as long as the command goes on
    // watching.
    child_.kill(SIGKILL);
    child_.wait();
    ::close(out_);
  }
  // The next line that holds `text`, or none when none comes in time.
  std::optional<std::string> line_with(const std::string& text) {
    // One deadline covers the whole search, so a steady flow of lines without the text cannot
    // prolong it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      // Whole lines already buffered are searched before any waiting. With "a\nb\nc" in the
      // buffer, "a" and "b" are examined and "c" stays until the rest of its line arrives.
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Lines that do not match are recorded too, so a failed expectation can print all that
        // came and a test can check that something did not come.
        seen_ += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left decides whether
      // to give up.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // End of output or a read error means no further line can come, so the search ends without
      // waiting for the deadline.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const std::string& seen() const { return seen_; }

 private:
  runner::Child child_;
  int out_ = -1;
  std::string buffer_, seen_;
};

// Each test gets its own home, project folder and daemon. The usual path is start_session, files
// written into the project, then call() for every agent command, with leftovers() at the end to
// show that no adapter or program survived.
class DebugLive : public ::testing::Test {
 protected:
  // Members are built before a constructor's body runs, so daemon_ already exists at this point.
  DebugLive() { test_support::become_terminal_user(); }
  ~DebugLive() override {
    // The daemon goes first, so it is no longer there to act on its sessions while their processes
    // are killed. The project folder still exists during this body, as members are destroyed after
    // it, and processes_in needs it to resolve its path.
    daemon_.reset();
    // Whatever a failed test left running ends with it.
    for (pid_t p : processes_in(project_.path())) {
      if (p != ::getpid()) ::kill(p, SIGKILL);
    }
    holder::end_orphans();
  }

  // Must come before call() and leftovers(): the first sends its requests under id_, and the
  // second leaves out shell_. Reading the pid without a check is sound because open_session
  // returns only once there is one.
  void start_session() {
    id_ = open_session("debugger");
    shell_ = static_cast<pid_t>(*daemon_->info(id_)->pid);
  }
  // One more agent in the project, its shell up.
  proto::SessionId open_session(const std::string& name) {
    auto id = daemon_->create(test_support::shell_request(name, project_.path()));
    if (!id) throw std::runtime_error(id.error().text());
    const proto::SessionId agent = *id;
    // The create call can return before the shell has a pid, so the daemon is polled for it.
    // Failures throw because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    if (!wait_until([&] {
          auto info = daemon_->info(agent);
          return info && info->pid.has_value();
        }, kPatience)) {
      throw std::runtime_error("the session's shell did not start");
    }
    return agent;
  }

  Answer call(const Json& arguments) { return call_for(id_, arguments); }
  Answer call_for(const proto::SessionId& agent, const Json& arguments) {
    // The id in the environment is how mcp-call knows which agent is asking. It is set for this
    // one call; between calls the variable is unset again, as no_session_ left it.
    test_support::ScopedEnv marker("VORO_SESSION_ID", agent.text());
    const Json request{{"name", "voro_debug"}, {"arguments", arguments}};
    // The request goes in on standard input as one JSON object with the tool's name and its
    // arguments, and the result comes back as JSON on standard output.
    voro_run::Ran ran = voro_run::run_with_input({"mcp-call"}, request.dump());
    Answer a;
    try {
      const Json result = Json::parse(ran.out);
      a.text = result["content"][0]["text"].get<std::string>();
      // A result without isError counts as a success.
      a.error = result.value("isError", false);
    } catch (const std::exception&) {
      // Output that is not JSON becomes an error answer carrying both streams, so the failing
      // expectation prints what the command said instead of the test stopping on a parse
      // exception.
      a.text = "unreadable: " + ran.out + ran.err;
      a.error = true;
    }
    return a;
  }

  void write(const std::string& name, const std::string& text) { project_.write(name, text); }
  // The project's .venv, seeing the system's debugpy.
  void make_venv() {
    runner::Finished made = *runner::run({.program = "/usr/bin/python3",
                                          .args = {"-m", "venv", "--system-site-packages", ".venv"},
                                          .cwd = project_.path(),
                                          .timeout = 120s});
    // A fatal failure only leaves this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_EQ(0, made.code) << made.err;
  }

  // Only the shell opened by start_session is left out by its pid; the shell of a second agent
  // drops out by its name, sh or bash. Processes may outlive the reply that ended them for a
  // moment, so final checks poll this through wait_until.
  std::vector<pid_t> leftovers() { return debug_processes(project_.path(), shell_); }

  void build_app() {
    write("app.c", kAppC);
    // Debug information gives the adapter its lines and variables, and -O0 keeps x and y readable
    // and the statements in source order, on which the expected stops depend.
    runner::Finished built = *runner::run({.program = "cc",
                                           .args = {"-g", "-O0", "-o", "app", "app.c"},
                                           .cwd = project_.path(),
                                           .timeout = 60s});
    ASSERT_EQ(0, built.code) << built.err;
  }
  std::size_t daemon_threads() {
    std::size_t n = 0;
    std::error_code ec;
    // The kernel keeps one folder per thread under a process's task folder, so counting entries
    // counts threads. If the folder cannot be read the result is 0.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(daemon_->launcher().pid()) + "/task", ec)) {
      (void)e;
      ++n;
    }
    return n;
  }

  // The order of these members matters. They are built from top to bottom, so the temporary home
  // and both environment settings are in place when daemon_ is built, and they are undone in
  // reverse, after it has gone.
  test_support::TempHome home_;
  test_support::TempDir project_{"voro-debug"};
  // Tests may themselves be run from inside a Voro session. Clearing the variable keeps that
  // session's id from reaching the commands, and lets a test check the refusal outside an agent.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  // LLDB's adapter is found on the PATH as users have it: Debian's lldb-14
  // installs it as lldb-vscode-14 alone.
  std::optional<test_support::LiveDaemon> daemon_{std::in_place, VORO_BINARY, 60s, 20s};
  proto::SessionId id_;
  // Until start_session sets it, -1 matches no real pid, so nothing is left out by mistake.
  pid_t shell_ = -1;
};

const char* const kAppC = test_support::kAddOneC;

TEST_F(DebugLive, NativeProgramStopsStepsEvaluatesAndEnds) {
  start_session();
  write("app.c", kAppC);
  runner::Finished built = *runner::run({.program = "cc",
                                         .args = {"-g", "-O0", "-o", "app", "app.c"},
                                         .cwd = project_.path(),
                                         .timeout = 60s});
  ASSERT_EQ(0, built.code) << built.err;

  // Set before any start, so the breakpoint is only stored for the agent and the reply says when
  // it will apply. The start that follows names no breakpoints and relies on this one.
  const Answer before = call({{"action", "break"}, {"at", "app.c:5"}});
  EXPECT_FALSE(before.error);
  EXPECT_EQ("Breakpoint at app.c:5. Applies from the next start.", before.text);
  // A Python line of the same agent waits for a Python start; LLDB is not asked.
  write("tool.py", "print('hi')\n");
  ASSERT_FALSE(call({{"action", "break"}, {"at", "tool.py:1"}}).error);

  const Answer start = call({{"action", "start"}, {"program", "app"}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  // A find that returns 0 pins the text to the very beginning of the reply, while still allowing
  // more to follow; the tests use this form wherever the rest of a reply varies.
  EXPECT_EQ(0u, start.text.find("LLDB running app.\nStopped at app.c:5 (breakpoint)\n")) << start.text;
  EXPECT_EQ(std::string::npos, start.text.find("tool.py")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("  5 │ int y = add(x, 1);\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Stack:\n →#0 main · app.c:5\n")) << start.text;
  // A frame without a source file must not be printed with an empty name before its line.
  EXPECT_EQ(std::string::npos, start.text.find("· :")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Variables (#0):\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("  x = 41\n")) << start.text;
  // Registers are left out unless asked for, which the next call does. The check for rip ties this
  // test to x86-64.
  EXPECT_EQ(std::string::npos, start.text.find("Registers")) << start.text;
  const Answer registers = call({{"action", "stack"}, {"registers", true}});
  ASSERT_FALSE(registers.error) << registers.text;
  EXPECT_NE(std::string::npos, registers.text.find("  x = 41\n")) << registers.text;
  EXPECT_NE(std::string::npos, registers.text.find("  rip = 0x")) << registers.text;
  // The same request gets another answer now that a native session is live: the Python breakpoint
  // is kept, but a plain "next start" would be wrong if that start were native again.
  EXPECT_EQ("Breakpoint at tool.py:1. Applies from a start in its language.",
            call({{"action", "break"}, {"at", "tool.py:1"}}).text);

  const Answer eval = call({{"action", "eval"}, {"expression", "x+1"}});
  ASSERT_FALSE(eval.error) << eval.text;
  // The value is followed by its type in parentheses; only the opening one is checked, so the
  // type's wording is left free.
  EXPECT_EQ(0u, eval.text.find("x+1 = 42 (")) << eval.text;

  const Answer step = call({{"action", "step"}, {"wait", 30}});
  ASSERT_FALSE(step.error) << step.text;
  EXPECT_NE(std::string::npos, step.text.find("Stopped at app.c:6")) << step.text;

  const Answer cont = call({{"action", "continue"}, {"wait", 30}});
  ASSERT_FALSE(cont.error) << cont.text;
  EXPECT_EQ(0u, cont.text.find("The program ended with code 0.\n")) << cont.text;
  EXPECT_NE(std::string::npos, cont.text.find("Program output:\n")) << cont.text;
  EXPECT_NE(std::string::npos, cont.text.find("y is 42")) << cont.text;

  const Answer stop = call({{"action", "stop"}});
  // Stopping a session whose program has already run to its end is an error that tells how it
  // ended, unlike stopping a paused one.
  EXPECT_TRUE(stop.error);
  EXPECT_EQ("The session already ended (the program exited with code 0).", stop.text);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, PythonStopsWithoutItsInnerNames) {
  start_session();
  write("app.py",
        "import os\n"
        "def main():\n"
        "    count = 3\n"
        "    name = 'voro'\n"
        "    print(name * count)\n"
        "main()\n");
  // This reply depends on which Python the machine has on its PATH, so nothing is expected of it.
  const Answer missing = call({{"action", "start"}, {"program", "app.py"}});
  // Without a .venv the PATH's python decides; give it a .venv without debugpy first.
  runner::Finished bare =
      *runner::run({.program = "/usr/bin/python3", .args = {"-m", "venv", ".venv"}, .cwd = project_.path(), .timeout = 120s});
  ASSERT_EQ(0, bare.code) << bare.err;
  const Answer without = call({{"action", "start"}, {"program", "app.py"}});
  EXPECT_TRUE(without.error);
  const std::string venv_python = (fs::canonical(project_.path()) / ".venv/bin/python").string();
  EXPECT_NE(std::string::npos, without.text.find("does not have debugpy; Voro installs nothing on its own."))
      << without.text;
  (void)missing;
  // The bare environment is removed so that make_venv builds a new one that does see the system's
  // packages.
  fs::remove_all(project_.path() / ".venv");
  ASSERT_NO_FATAL_FAILURE(make_venv());

  const Answer start =
      call({{"action", "start"}, {"program", "app.py"}, {"breakpoints", Json::array({"app.py:5"})}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ(0u, start.text.find("Python · debugpy running app.py.\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Stopped at app.py:5 (breakpoint)")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("  count = 3\n")) << start.text;
  // debugpy can list groups such as "special variables" beside the real ones, and modules carry
  // names such as __name__. Neither may reach the agent; the two blanks in the next check are the
  // indentation of a variable's line.
  EXPECT_EQ(std::string::npos, start.text.find("special variables")) << start.text;
  EXPECT_EQ(std::string::npos, start.text.find("  __")) << start.text;

  const Answer stop = call({{"action", "stop"}});
  EXPECT_FALSE(stop.error) << stop.text;
  EXPECT_EQ("Ended: the program and the debugger stopped.", stop.text);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, GoStopsOverLoopback) {
  start_session();
  write("go.mod", "module goapp\n\ngo 1.19\n");
  write("goapp/main.go",
        "package main\n"
        "\n"
        "import \"fmt\"\n"
        "\n"
        "func main() {\n"
        "\tn := 7\n"
        "\tfmt.Println(n * 6)\n"
        "}\n");
  const Answer start =
      call({{"action", "start"}, {"program", "goapp"}, {"breakpoints", Json::array({"goapp/main.go:7"})}, {"wait", 60}});
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ(0u, start.text.find("Go · Delve running goapp.\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Stopped at goapp/main.go:7 (breakpoint)")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("  n = 7\n")) << start.text;
  const Answer stop = call({{"action", "stop"}});
  EXPECT_FALSE(stop.error) << stop.text;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}


TEST_F(DebugLive, TheUserTakesOverMovesTheProgramAndGivesItBack) {
  start_session();
  ASSERT_NO_FATAL_FAILURE(make_venv());
  write("loop.py",
        "total = 0\n"
        "for i in range(100):\n"
        "    total += i\n"
        "print(total)\n");
  const Answer start =
      call({{"action", "start"}, {"program", "loop.py"}, {"breakpoints", Json::array({"loop.py:3"})}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  ASSERT_NE(std::string::npos, start.text.find("Stopped at loop.py:3 (breakpoint)")) << start.text;

  // The watcher starts when the program is already paused, so the first line it finds shows that a
  // newcomer is told the present state and not only later changes.
  Watcher watch;
  // The session's id with a blank after it keeps the search from matching another id that merely
  // begins the same way, and lets the last check append "None" to it.
  const std::string mine = "DebugState " + id_.text() + " ";
  std::optional<std::string> first = watch.line_with(mine);
  ASSERT_TRUE(first) << watch.seen();
  EXPECT_NE(std::string::npos, first->find("phase: Paused")) << *first;
  EXPECT_NE(std::string::npos, first->find("adapter: \"Python · debugpy\"")) << *first;
  EXPECT_NE(std::string::npos, first->find("breakpoints: [\"loop.py:3\"]")) << *first;

  voro_run::Ran took = voro_run::dev({"debug", id_.text(), "take"});
  EXPECT_EQ(0, took.code) << took.err;
  EXPECT_EQ("You are in control; the agent's debug commands wait.\n", took.out);
  EXPECT_TRUE(watch.line_with("taken: true")) << watch.seen();

  // While the user is in control, commands that move the program are refused to the agent, but
  // reading the stack still works and shows the same stop.
  const Answer refused = call({{"action", "continue"}});
  EXPECT_TRUE(refused.error);
  EXPECT_EQ("the user took over debugging; wait for them to give it back (stack still works)", refused.text);
  const Answer looked = call({{"action", "stack"}});
  EXPECT_FALSE(looked.error) << looked.text;
  EXPECT_NE(std::string::npos, looked.text.find("Stopped at loop.py:3")) << looked.text;

  // The user's own continue is accepted because of the take before it. The loop stops again at its
  // breakpoint, so there is still a live program to give back.
  voro_run::Ran moved = voro_run::dev({"debug", id_.text(), "continue"});
  EXPECT_EQ(0, moved.code) << moved.err;
  EXPECT_EQ("Ok.\n", moved.out);
  voro_run::Ran gave = voro_run::dev({"debug", id_.text(), "give"});
  EXPECT_EQ("Given back to the agent.\n", gave.out);

  const Answer after = call({{"action", "stack"}});
  EXPECT_FALSE(after.error) << after.text;
  // The first reply after the handover begins with this notice, because the program may have moved
  // since the agent last looked.
  EXPECT_EQ(0u, after.text.find("The user took over debugging and gave it back; the program now:\n")) << after.text;

  // The same command that worked a moment ago now fails, since giving control back ends the user's
  // right to move the program.
  voro_run::Ran again = voro_run::dev({"debug", id_.text(), "continue"});
  EXPECT_NE(0, again.code);
  EXPECT_EQ("voro-dev: Take over debugging first.\n", again.err);

  voro_run::Ran removed = voro_run::run({"rm", id_.text()});
  EXPECT_EQ(0, removed.code) << removed.err;
  // Removing the agent clears its debug state for those who watch, and also ends the paused
  // program and its adapter.
  EXPECT_TRUE(watch.line_with(mine + "None")) << watch.seen();
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, RefusalsAndTheStateAfterTheEnd) {
  start_session();
  build_app();
  {
    // Run directly and not through call(), so no session id is in the environment and the tool
    // must refuse.
    voro_run::Ran outside = voro_run::run_with_input(
        {"mcp-call"}, Json{{"name", "voro_debug"}, {"arguments", {{"action", "stack"}}}}.dump());
    EXPECT_NE(std::string::npos, outside.out.find("voro_debug only works inside a Voro agent.")) << outside.out;
  }
  struct Case {
    Json args;
    std::string want;
    bool error;
  };
  const std::string cwd = project_.path().string();
  // The cases run in order against one agent and build on each other. The second break at app.c:5
  // replaces the condition of the first: with x at 41, "x > 100" would let the program run through
  // while "x > 1" stops it, which the later start confirms. Clearing app.c:7, where nothing was
  // set, is accepted as well.
  const Case before[] = {
      {{{"action", "stop"}}, "no debug session; begin with action start and program", true},
      {{{"action", "stack"}}, "no debug session; begin with action start and program", true},
      {{{"action", "continue"}}, "no debug session; begin with action start and program", true},
      {{{"action", "break"}, {"at", "nope.c:3"}}, "nope.c does not exist", true},
      {{{"action", "break"}, {"at", ".:3"}}, ". does not exist", true},
      {{{"action", "break"}, {"at", "app.c:5"}, {"condition", "x > 100"}},
       "Breakpoint at app.c:5 when x > 100. Applies from the next start.", false},
      {{{"action", "break"}, {"at", "app.c:5"}, {"condition", "x > 1"}},
       "Breakpoint at app.c:5 when x > 1. Applies from the next start.", false},
      {{{"action", "break"}, {"at", "app.c:7"}, {"clear", true}},
       "Removed the breakpoint at app.c:7. Applies from the next start.", false},
      {{{"action", "start"}, {"program", "ghost"}}, "ghost does not exist in " + cwd, true},
      {{{"action", "frobnicate"}}, "action \"frobnicate\" does not exist: start, break, continue, step, eval, stack or stop",
       true},
  };
  for (const Case& c : before) {
    const Answer a = call(c.args);
    EXPECT_EQ(c.want, a.text) << c.args.dump();
    EXPECT_EQ(c.error, a.error) << c.args.dump();
  }
  {
    // The agent has a slot now, but nothing ran: an app that connects hears nothing of it.
    Watcher watch;
    // The search stops at the "Watching" line, so seen() holds just that line and those before it,
    // and the next check covers exactly these.
    ASSERT_TRUE(watch.line_with("Watching")) << watch.seen();
    EXPECT_EQ(std::string::npos, watch.seen().find("DebugState")) << watch.seen();
  }

  const Answer start = call({{"action", "start"}, {"program", "./app"}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  ASSERT_NE(std::string::npos, start.text.find("Stopped at app.c:5 (breakpoint)")) << start.text;
  // A frame number beyond the stack is an error that tells how many frames there are, and the
  // session stays usable for the step that follows.
  const Answer far = call({{"action", "eval"}, {"expression", "x"}, {"frame", 99}});
  EXPECT_TRUE(far.error);
  EXPECT_EQ(0u, far.text.find("there is no frame #99; the stack has ")) << far.text;
  const Answer into = call({{"action", "step"}, {"kind", "into"}, {"wait", 30}});
  ASSERT_FALSE(into.error) << into.text;
  EXPECT_NE(std::string::npos, into.text.find("Stopped at app.c:2 (step)")) << into.text;
  // Looking at frame 1 from inside add moves the arrow to main and shows main's variables, so x is
  // 41 again although the program itself has not moved.
  const Answer caller = call({{"action", "stack"}, {"frame", 1}});
  ASSERT_FALSE(caller.error) << caller.text;
  EXPECT_NE(std::string::npos, caller.text.find(" →#1 main · app.c:5\n")) << caller.text;
  EXPECT_NE(std::string::npos, caller.text.find("Variables (#1):\n")) << caller.text;
  EXPECT_NE(std::string::npos, caller.text.find("  x = 41\n")) << caller.text;

  const Answer ended = call({{"action", "continue"}, {"wait", 30}});
  ASSERT_FALSE(ended.error) << ended.text;
  EXPECT_EQ(0u, ended.text.find("The program ended with code 0.\n")) << ended.text;
  // After the end, stack still succeeds and repeats how the program ended, while continue is an
  // error that points to start.
  const Answer last = call({{"action", "stack"}});
  EXPECT_FALSE(last.error);
  EXPECT_EQ("The program ended with code 0.\n", last.text);
  const Answer again = call({{"action", "continue"}});
  EXPECT_TRUE(again.error);
  EXPECT_EQ("The session already ended (the program exited with code 0). Begin another with start.", again.text);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, ManyStartsAndADaemonStopLeaveNothingRunning) {
  start_session();
  build_app();
  // Set once for every cycle below: breakpoints belong to the agent and outlast the single debug
  // session.
  ASSERT_FALSE(call({{"action", "break"}, {"at", "app.c:5"}}).error);
  // A failed ASSERT inside the lambda leaves only the lambda, so the remaining cycles still run.
  auto cycle = [&] {
    const Answer start = call({{"action", "start"}, {"program", "app"}, {"wait", 30}});
    ASSERT_NE(std::string::npos, start.text.find("Stopped at app.c:5")) << start.text;
    const Answer stop = call({{"action", "stop"}});
    ASSERT_EQ("Ended: the program and the debugger stopped.", stop.text);
  };
  // One cycle runs before the count is taken, so threads the daemon starts on first use are part
  // of the baseline and are not mistaken for leaks.
  cycle();
  ASSERT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
  const std::size_t threads = daemon_threads();
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience)) << leftovers().size();
  // A thread left per start would show as 20 more; the daemon's own workers
  // (connections, its periodic jobs) come and go on their own times.
  EXPECT_TRUE(wait_until([&] { return daemon_threads() <= threads + 2; }, kPatience))
      << daemon_threads() << " threads, " << threads << " before";

  const Answer paused = call({{"action", "start"}, {"program", "app"}, {"wait", 30}});
  ASSERT_NE(std::string::npos, paused.text.find("Stopped at app.c:5")) << paused.text;
  // Shows that something is running just before the daemon is stopped; without it the last check
  // could pass with nothing to clean up.
  ASSERT_FALSE(leftovers().empty());
  voro_run::Ran stopped = voro_run::run({"stop", "--force"});
  EXPECT_EQ(0, stopped.code) << stopped.err;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience)) << leftovers().size();
}

TEST_F(DebugLive, OneAgentsCallsRunOneAfterTheOther) {
  start_session();
  ASSERT_NO_FATAL_FAILURE(make_venv());
  write("loop.py", "total = 0\nfor i in range(100):\n    total += i\nprint(total)\n");
  const Answer start =
      call({{"action", "start"}, {"program", "loop.py"}, {"breakpoints", Json::array({"loop.py:3"})}, {"wait", 30}});
  ASSERT_NE(std::string::npos, start.text.find("Stopped at loop.py:3")) << start.text;
  // Were they not serialised, the second would find the program running.
  Answer first, second;
  // Each thread writes an Answer of its own, and both are read only after the joins.
  std::thread a([&] { first = call({{"action", "continue"}, {"wait", 30}}); });
  std::thread b([&] { second = call({{"action", "continue"}, {"wait", 30}}); });
  a.join();
  b.join();
  EXPECT_FALSE(first.error) << first.text;
  EXPECT_FALSE(second.error) << second.text;
  EXPECT_NE(std::string::npos, first.text.find("Stopped at loop.py:3")) << first.text;
  EXPECT_NE(std::string::npos, second.text.find("Stopped at loop.py:3")) << second.text;
  const Answer looked = call({{"action", "eval"}, {"expression", "i"}});
  EXPECT_EQ("i = 2 (int)", looked.text);
  EXPECT_FALSE(call({{"action", "stop"}}).error);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

// The fake adapter stands in for lldb-dap: a native start of a mode file.
class DebugFixture : public DebugLive {
 protected:
  // The base class has already built a daemon without VORO_LLDB_DAP. It is replaced by one whose
  // environment names the script next to this source file, so that native starts run the script
  // instead of LLDB.
  DebugFixture() {
    daemon_.reset();
    daemon_.emplace(VORO_BINARY, 60s, 20s,
                    std::vector<std::pair<std::string, std::string>>{
                        {"VORO_LLDB_DAP", (fs::path(__FILE__).parent_path() / "fixtures/fake_adapter.py").string()}});
  }
  // Writes a small file such as reverse.json holding {"mode":"reverse"} and starts it as the
  // program; the name thus picks the adapter's behaviour. The project must already have a session,
  // as the start goes through call().
  Answer start_mode(const std::string& mode, Json breakpoints = Json::array()) {
    write(mode + ".json", "{\"mode\":\"" + mode + "\"}");
    return call({{"action", "start"}, {"program", mode + ".json"}, {"breakpoints", breakpoints}, {"wait", 30}});
  }
  // Reads got.jsonl from the project folder, one JSON message per line in the order they were
  // written. A file that is not there gives an empty list, while a line that is not JSON throws.
  std::vector<Json> received() {
    std::vector<Json> out;
    std::ifstream in(project_.path() / "got.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
};

TEST_F(DebugFixture, OddFramingAndTheAdaptersOwnRequest) {
  start_session();
  // The same point is given twice on purpose: the reply must list it once.
  const Answer start = start_mode("reverse", Json::array({"reverse.json:1", "reverse.json:1"}));
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ("LLDB running reverse.json.\n"
            "no code loaded yet at these points (they may apply when the file loads): reverse.json:1 (pending load)\n"
            "The program ended with code 0.\nProgram output:\n  hello from reverse\n",
            start.text);
  bool answered = false;
  for (const Json& m : received()) {
    // Only answers to the adapter's own request matter here; everything else received is a request
    // from Voro.
    if (m.value("type", "") != "response") continue;
    answered = true;
    // In the protocol, request_seq repeats the number of the request being answered, so the reply
    // must carry the adapter's own 77 and not a number from Voro's count.
    EXPECT_EQ(77, m["request_seq"]);
    EXPECT_EQ("runInTerminal", m["command"]);
    EXPECT_EQ(false, m["success"]);
    EXPECT_EQ("not supported by Voro", m["message"]);
    EXPECT_FALSE(m.contains("seq")) << m.dump();
  }
  // Without this flag the loop would pass even if the adapter's request had been left unanswered.
  EXPECT_TRUE(answered);
  const Json init = received().front();
  EXPECT_EQ("initialize", init["command"]);
  EXPECT_EQ("pt-BR", init["arguments"]["locale"]);
  EXPECT_EQ(1, init["seq"]);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugFixture, ARefusedLaunchTellsTheAdaptersTroubleClippedAndMasked) {
  const std::string secret = "ck-9f8e7d6c5b4a3";
  write("secret.txt", secret);
  // The secret is stored for the project before the session starts, so it is already there when
  // the adapter's words have to be masked.
  voro_run::Ran stored =
      voro_run::run_with_input({"secrets", "set", "ADAPTER_KEY", "--project", project_.path().string()}, secret);
  ASSERT_EQ(0, stored.code) << stored.err;
  start_session();
  const Answer start = start_mode("refuse");
  EXPECT_TRUE(start.error);
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  // The mask must stand in both places: in the adapter's message and in its further output, which
  // follows in parentheses.
  const std::string head =
      "the debugger did not start: cannot launch that " + mask + " (adapter trouble " + mask + ": xxx";
  EXPECT_EQ(0u, start.text.find(head)) << start.text;
  EXPECT_EQ(std::string::npos, start.text.find(secret)) << start.text;
  // The long trouble text finishes with "end" in full. Its absence, together with the ellipsis
  // right before the closing parenthesis, shows that the text was cut and the parenthesis added
  // after the cut.
  EXPECT_EQ(std::string::npos, start.text.find("end)")) << start.text;
  EXPECT_EQ(")", start.text.substr(start.text.size() - 1));
  EXPECT_NE(std::string::npos, start.text.find("x…)")) << start.text;
  const Answer stop = call({{"action", "stop"}});
  // A launch that was refused has no exit code to tell, so the sentence is shorter than after a
  // program that ran.
  EXPECT_EQ("The session already ended.", stop.text);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugFixture, AMessageOfSixtyFourMebibytesIsReadAndOneMoreEndsTheSession) {
  start_session();
  const Answer start = start_mode("big");
  ASSERT_FALSE(start.error) << start.text;
  // The session ends without an exit code here, unlike a program that finished, yet the output
  // that came before is kept and shown, cut short with an ellipsis.
  EXPECT_EQ(0u, start.text.find("LLDB running big.json.\nThe session ended.\nProgram output:\n  yyy")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("y…\n")) << start.text;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugFixture, AnAdapterThatNeverSaysInitializedStillStarts) {
  start_session();
  const auto began = std::chrono::steady_clock::now();
  const Answer start = start_mode("noinit");
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ(0u, start.text.find("LLDB running noinit.json.\nThe program ended with code 0.")) << start.text;
  // The lower bound shows that the start did hold back for the missing event before going on
  // without it. A start that stopped waiting would answer at once and fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 14s);
}

// A daemon that stops while an adapter it let go still ends politely ends
// that adapter too.
TEST_F(DebugFixture, ADaemonStopEndsAnAdapterThatNeverAnswersItsEnd) {
  start_session();
  const Answer start = start_mode("deaf");
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ(0u, start.text.find("LLDB running deaf.json.\nStopped")) << start.text;
  // The agent gets its answer without waiting for the adapter, which is still running, as the next
  // check requires. Only that leaves something for the daemon's stop to end.
  EXPECT_EQ("Ended: the program and the debugger stopped.", call({{"action", "stop"}}).text);
  ASSERT_FALSE(leftovers().empty());  // its disconnect waits for an answer
  voro_run::Ran stopped = voro_run::run({"stop", "--force"});
  EXPECT_EQ(0, stopped.code) << stopped.err;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience)) << leftovers().size();
}

TEST_F(DebugFixture, AListeningAdapterIsReachedOnTheLoopbackPortItNames) {
  // The fake stands in for Delve on the project's PATH.
  const fs::path bin = home_.path() / "clis/bin";
  fs::create_directories(bin);
  // The copy carries the name dlv because that is the command looked up for Go programs.
  fs::copy_file(fs::path(__FILE__).parent_path() / "fixtures/fake_adapter.py", bin / "dlv");
  start_session();
  write("tool/main.go", "package main\nfunc main() {}\n");
  // This file in the project picks how the fake behaves. It is rewritten further down, so the
  // second start with the same program meets an adapter that names no port.
  write("dlv-mode", "space");
  const Answer start = call({{"action", "start"}, {"program", "tool"}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ("Go · Delve running tool.\nThe program ended with code 0.\nProgram output:\n  hello from dlv\n", start.text);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));

  write("dlv-mode", "silent");
  const auto began = std::chrono::steady_clock::now();
  const Answer silent = call({{"action", "start"}, {"program", "tool"}});
  EXPECT_TRUE(silent.error);
  EXPECT_EQ("the debugger did not say which port it listens on", silent.text);
  // The error may come only after a real wait for the port, and the adapter that stayed silent
  // must be ended as well.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 9s);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, NodeStopsStepsEvaluatesAndEnds) {
  // Checked before a session is opened, so a machine without Node skips the test and does not fail
  // it.
  if (!paths::find_executable("node", "/usr/local/bin:/usr/bin:/bin")) GTEST_SKIP() << "no node on this machine";
  start_session();
  write("app.js",
        "const x = 41;\n"
        "function add(a, b) {\n"
        "  return a + b;\n"
        "}\n"
        "const y = add(x, 1);\n"
        "console.log('y is', y);\n");
  write("app2.js", "const x = 41;\nconst z = 1;\nconst y = x + z;\nconsole.log('y is', y);\n");

  const Answer start =
      call({{"action", "start"}, {"program", "app2.js"}, {"breakpoints", Json::array({"app2.js:3"})}, {"wait", 30}});
  ASSERT_FALSE(start.error) << start.text;
  EXPECT_EQ(0u, start.text.find("Node running app2.js.\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Stopped at app2.js:3 (breakpoint)\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("const y = x + z;")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Stack:\n →#0 ")) << start.text;
  // Frames of Node's own modules, whose locations begin with "node:", must not appear in the
  // stack.
  EXPECT_EQ(std::string::npos, start.text.find("node:")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("Variables (#0):\n")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("  x = 41\n")) << start.text;

  const Answer eval = call({{"action", "eval"}, {"expression", "x+1"}});
  ASSERT_FALSE(eval.error) << eval.text;
  EXPECT_EQ(0u, eval.text.find("x+1 = 42 (number)")) << eval.text;
  // The parentheses make this an object literal; bare braces at the start would be read as a
  // block.
  const Answer object = call({{"action", "eval"}, {"expression", "({a:1,b:2})"}});
  EXPECT_EQ(0u, object.text.find("({a:1,b:2}) = {a: 1, b: 2} (object)")) << object.text;

  const Answer cont = call({{"action", "continue"}, {"wait", 30}});
  ASSERT_FALSE(cont.error) << cont.text;
  EXPECT_EQ(0u, cont.text.find("The program ended with code 0.\n")) << cont.text;
  EXPECT_NE(std::string::npos, cont.text.find("Program output:\n")) << cont.text;
  EXPECT_NE(std::string::npos, cont.text.find("y is 42")) << cont.text;

  // Into a function and out of it again.
  const Answer again =
      call({{"action", "start"}, {"program", "app.js"}, {"breakpoints", Json::array({"app.js:5"})}, {"wait", 30}});
  ASSERT_FALSE(again.error) << again.text;
  EXPECT_NE(std::string::npos, again.text.find("Stopped at app.js:5 (breakpoint)")) << again.text;
  const Answer into = call({{"action", "step"}, {"kind", "into"}, {"wait", 30}});
  ASSERT_FALSE(into.error) << into.text;
  EXPECT_NE(std::string::npos, into.text.find("Stopped at app.js:3")) << into.text;
  EXPECT_NE(std::string::npos, into.text.find("add")) << into.text;
  const Answer out = call({{"action", "step"}, {"kind", "out"}, {"wait", 30}});
  ASSERT_FALSE(out.error) << out.text;
  EXPECT_NE(std::string::npos, out.text.find("(step)")) << out.text;
  // Back in the module's top level, which has no function name. The line is left open, because a
  // step out may stop on the call itself or just after it.
  EXPECT_NE(std::string::npos, out.text.find(" →#0 (anonymous) · app.js:")) << out.text;
  const Answer stop = call({{"action", "stop"}});
  EXPECT_FALSE(stop.error) << stop.text;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

TEST_F(DebugLive, NodeBreaksInFilesNotLoadedYetOnConditionsAndOnExceptions) {
  if (!paths::find_executable("node", "/usr/local/bin:/usr/bin:/bin")) GTEST_SKIP() << "no node on this machine";
  start_session();
  write("lib.js", "function square(i) {\n  const s = i * i;\n  return s;\n}\nmodule.exports = { square };\n");
  write("app.js",
        "const { square } = require('./lib.js');\n"
        "let total = 0;\n"
        "for (let i = 0; i < 6; i++) {\n"
        "  total += square(i);\n"
        "}\n"
        "console.log('total', total);\n");
  write("boom.js", "console.log('about to fail');\nthrow new Error(\"boom\");\n");

  // lib.js is loaded only when app.js reaches its require, so the breakpoint has to take hold
  // later than the start. The first call is square(0), hence i = 0.
  const Answer lib = call({{"action", "start"}, {"program", "app.js"}, {"breakpoints", Json::array({"lib.js:2"})}, {"wait", 30}});
  ASSERT_FALSE(lib.error) << lib.text;
  EXPECT_NE(std::string::npos, lib.text.find("Stopped at lib.js:2 (breakpoint)")) << lib.text;
  EXPECT_NE(std::string::npos, lib.text.find("  i = 0\n")) << lib.text;
  EXPECT_FALSE(call({{"action", "stop"}}).error);
  // Breakpoints outlast the stop, so this one is cleared; otherwise the next run would halt in
  // lib.js and not at the condition in app.js.
  EXPECT_FALSE(call({{"action", "break"}, {"at", "lib.js:2"}, {"clear", true}}).error);

  // The loop passes this line with i at 0, 1 and 2 without stopping. Continuing from 3 meets no
  // further match, and the sum is 0 + 1 + 4 + 9 + 16 + 25 = 55.
  EXPECT_FALSE(call({{"action", "break"}, {"at", "app.js:4"}, {"condition", "i == 3"}}).error);
  const Answer cond = call({{"action", "start"}, {"program", "app.js"}, {"wait", 30}});
  ASSERT_FALSE(cond.error) << cond.text;
  EXPECT_NE(std::string::npos, cond.text.find("Stopped at app.js:4 (breakpoint)")) << cond.text;
  EXPECT_NE(std::string::npos, cond.text.find("  i = 3\n")) << cond.text;
  const Answer rest = call({{"action", "continue"}, {"wait", 30}});
  EXPECT_EQ(0u, rest.text.find("The program ended with code 0.\n")) << rest.text;
  EXPECT_NE(std::string::npos, rest.text.find("total 55")) << rest.text;
  EXPECT_FALSE(call({{"action", "break"}, {"at", "app.js:4"}, {"clear", true}}).error);

  // No breakpoint is given: the uncaught error alone has to pause the program before it ends.
  const Answer boom = call({{"action", "start"}, {"program", "boom.js"}, {"wait", 30}});
  ASSERT_FALSE(boom.error) << boom.text;
  EXPECT_NE(std::string::npos, boom.text.find("(exception)")) << boom.text;
  EXPECT_NE(std::string::npos, boom.text.find("  exception: Error: boom")) << boom.text;
  EXPECT_FALSE(call({{"action", "stop"}}).error);
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

// Another user of the machine (uid 65534) at every port the adapters of an
// agent's paused Node and Python programs listen on: no port lists an
// inspector target, none takes a WebSocket or answers DAP, the code the
// stranger sends never runs, and both sessions go on to their end.
TEST_F(DebugLive, NoOtherUserReachesTheAgentsDebuggers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user (uid 65534) needs root";
  if (!paths::find_executable("node", "/usr/local/bin:/usr/bin:/bin")) GTEST_SKIP() << "no node on this machine";
  const std::optional<fs::path> setpriv = paths::find_executable("setpriv", "/usr/bin:/bin");
  if (!setpriv) GTEST_SKIP() << "no setpriv on this machine";
  start_session();
  // A second agent in the same project lets the Node and the Python program be paused at the same
  // time, each in a debug session of its own.
  const proto::SessionId python_agent = open_session("python-debugger");
  ASSERT_NO_FATAL_FAILURE(make_venv());
  write("app.js", "const x = 41;\nconst y = x + 1;\nconsole.log('y is', y);\n");
  write("app.py", "x = 41\ny = x + 1\nprint('y is %d' % y)\n");

  const Answer node = call({{"action", "start"}, {"program", "app.js"}, {"breakpoints", Json::array({"app.js:2"})}, {"wait", 30}});
  ASSERT_FALSE(node.error) << node.text;
  ASSERT_NE(std::string::npos, node.text.find("Stopped at app.js:2 (breakpoint)")) << node.text;
  const Answer python = call_for(
      python_agent, {{"action", "start"}, {"program", "app.py"}, {"breakpoints", Json::array({"app.py:2"})}, {"wait", 30}});
  ASSERT_FALSE(python.error) << python.text;
  ASSERT_NE(std::string::npos, python.text.find("Stopped at app.py:2 (breakpoint)")) << python.text;

  // Node's inspector listens whatever is done; debugpy's listener for its
  // program's connection back stays open while the program runs.
  const std::vector<int> ports = listening_ports(processes_in(project_.path()));
  ASSERT_GE(ports.size(), 2u);
  std::ifstream script(fs::path(__FILE__).parent_path() / "fixtures/intruder.py");
  // The script's text is handed over with -c, so the other user needs no right to read the source
  // folder. The extra parentheses keep the line from being parsed as a function declaration.
  const std::string code((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  // A file that exists only if the stranger's code ran. It is looked for after the probe and again
  // after both programs have gone on, since code slipped into a paused program could run as late
  // as that.
  const fs::path marker = project_.path() / "written-by-a-stranger";
  // User, group and supplementary groups are all given up, so no right of root's remains through a
  // group. After the code come the marker's path and then one argument per port.
  std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", code,
                                   marker.string()};
  for (int port : ports) args.push_back(std::to_string(port));
  runner::Finished probed = *runner::run({.program = setpriv->string(), .args = args, .cwd = "/", .timeout = 120s});
  ASSERT_EQ(0, probed.code) << probed.err;
  std::istringstream lines(probed.out);
  std::size_t reports = 0;
  for (std::string line; std::getline(lines, line);) {
    const Json report = Json::parse(line);
    ++reports;
    EXPECT_FALSE(report["listed"].get<bool>()) << line;
    EXPECT_FALSE(report["opened"].get<bool>()) << line;
    EXPECT_FALSE(report["answered"].get<bool>()) << line;
  }
  // One report per port is required; a probe that left ports out would otherwise pass with nothing
  // checked.
  EXPECT_EQ(ports.size(), reports) << probed.out;
  EXPECT_FALSE(fs::exists(marker));

  const Answer node_end = call({{"action", "continue"}, {"wait", 30}});
  EXPECT_EQ(0u, node_end.text.find("The program ended with code 0.\n")) << node_end.text;
  EXPECT_NE(std::string::npos, node_end.text.find("y is 42")) << node_end.text;
  const Answer python_end = call_for(python_agent, {{"action", "continue"}, {"wait", 30}});
  EXPECT_EQ(0u, python_end.text.find("The program ended with code 0.\n")) << python_end.text;
  EXPECT_NE(std::string::npos, python_end.text.find("y is 42")) << python_end.text;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

// A Go folder that holds no main package: Delve's own refusal, not the
// crash Delve meets when configured after a launch it refused.
TEST_F(DebugLive, AGoFolderWithoutAProgramIsRefusedPlainly) {
  start_session();
  write("go.mod", "module golib\n\ngo 1.19\n");
  write("lib/lib.go", "package lib\n\nfunc Answer() int { return 42 }\n");
  // The language is named outright, and the folder is a valid Go package but not a main one, so
  // the refusal has to come from Delve.
  const Answer start = call({{"action", "start"}, {"program", "lib"}, {"language", "go"}, {"wait", 60}});
  EXPECT_TRUE(start.error);
  EXPECT_EQ(0u, start.text.find("the debugger did not start: ")) << start.text;
  EXPECT_NE(std::string::npos, start.text.find("not an executable file")) << start.text;
  // These two words would show up in a Go crash trace; their absence means that the agent is given
  // the refusal alone.
  EXPECT_EQ(std::string::npos, start.text.find("panic")) << start.text;
  EXPECT_EQ(std::string::npos, start.text.find("goroutine")) << start.text;
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, kPatience));
}

}  // namespace
