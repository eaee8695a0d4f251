/*
 * Checks how the process at the other end of a connection is placed as the user, the daemon, an
 * agent, a running turn or unknown. identify gets its process id and a Snapshot of what the daemon
 * knows, and climbs the parent links until a rule decides. The first part runs it over a FakeTree,
 * whose groups, sessions, terminals, markers and programs are set by hand. The second part repeats
 * the rules over real processes, so those tests first wait until a child has reached the state
 * they ask about. The last test covers dropping tool groups that have ended.
 */
#include "cli/daemon/access/caller.h"

#include <pty.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using caller::Caller;
using caller::Snapshot;
using test_child::Child;
using test_child::Report;
using proto::SessionId;

// The bytes not given are zero, so the text form starts with aa010000, as the tests on logs and
// markers expect.
const SessionId kA = [] { SessionId id; id.bytes = {0xaa, 1}; return id; }();
const SessionId kB = [] { SessionId id; id.bytes = {0xbb, 2}; return id; }();

// ---- Rules over a process tree of the test's own making ----

class FakeTree : public caller::ProcessView {
 public:
  // What the rules can learn about one process. A field without a value stands for something that
  // cannot be read.
  struct Proc {
    procs::StatInfo stat;
    std::optional<procs::SessionEnv> env;
    std::optional<std::string> exe;
  };
  std::optional<procs::StatInfo> stat_info(int pid) const override {
    auto it = procs_.find(pid);
    // A pid that is not in the map answers like a process that has ended.
    return it == procs_.end() ? std::nullopt : std::optional(it->second.stat);
  }
  std::optional<procs::SessionEnv> session_env(int pid) const override {
    auto it = procs_.find(pid);
    return it == procs_.end() ? std::nullopt : it->second.env;
  }
  std::optional<std::string> exe_path(int pid) const override {
    auto it = procs_.find(pid);
    return it == procs_.end() ? std::nullopt : it->second.exe;
  }
  std::optional<caller::LoginSession> login_session(int pid) const override {
    auto it = logins.find(pid);
    return it == logins.end() ? std::nullopt : std::optional(it->second);
  }
  std::map<int, caller::LoginSession> logins;
  // Process `pid`, child of `ppid`, in its own group and session, no terminal.
  Proc& add(int pid, int ppid, std::string exe = "/usr/bin/bash") {
    // Adding a pid again reuses its entry and resets every field. Tests rely on this: they add a
    // process anew to change one thing and drop earlier changes to it.
    Proc& p = procs_[pid];
    // The order is parent, process group, process session and terminal number; 0 means no
    // terminal.
    p.stat = {ppid, pid, pid, 0};
    // An environment that can be read and holds no marker, which is not the same as one that
    // cannot be read.
    p.env = procs::SessionEnv{};
    p.exe = std::move(exe);
    return p;
  }
  // A line of `depth` processes, pids first .. first+depth-1, the last one a
  // child of init running `root`; gives the first.
  int line(int first, int depth, std::string root) {
    for (int i = 0; i < depth; ++i) {
      int pid = first + i;
      // With first 100 and depth 3 the parents run 100, 101, 102 and then 1, and only 102 runs the
      // root program.
      add(pid, i + 1 == depth ? 1 : pid + 1, i + 1 == depth ? root : "/usr/bin/bash");
    }
    return first;
  }

 private:
  std::map<int, Proc> procs_;
};

TEST(CallerRules, NoPeerIsUnknownAndTheDaemonIsItself) {
  Snapshot snap;
  snap.daemon_pid = 500;
  FakeTree tree;
  EXPECT_EQ(Caller::unknown(), caller::identify(std::nullopt, snap, tree));
  // Pid 0 is no usable peer and is treated like a missing one.
  EXPECT_EQ(Caller::unknown(), caller::identify(0, snap, tree));
  EXPECT_EQ(Caller::daemon(), caller::identify(500, snap, tree));
}

TEST(CallerRules, TerminalRootsAreTheUser) {
  struct Case {
    const char* root;
    bool user;
  };
  // tmux, zellij and screen count by their file name in any folder, or with none, but the name
  // must match whole: tmux2 does not. For sshd the folder matters too, so /usr/bin/sshd is
  // refused.
  const Case cases[] = {
      {"/Applications/Ghostty.app/Contents/MacOS/ghostty", true},
      {"/usr/sbin/sshd", true},
      {"/usr/lib/openssh/sshd-session", true},
      {"/usr/libexec/sshd-session", true},
      {"/usr/bin/tmux", true},
      {"/opt/zellij", true},
      {"screen", true},
      {"/usr/bin/tmux2", false},
      {"/usr/bin/sshd", false},
      {"/usr/lib/systemd/systemd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FakeTree tree;
    // The caller is 100 and the program under test runs two levels above it, at 102, so it has to
    // be found by climbing.
    int peer = tree.line(100, 3, c.root);
    EXPECT_EQ(c.user ? Caller::user() : Caller::unknown(), caller::identify(peer, Snapshot{}, tree));
  }
}

TEST(CallerRules, AtMostSixtyFourProcessesAreExamined) {
  FakeTree tree;
  // Here the terminal program is the 64th process, pid 163, and is still examined. In the next
  // line it is the 65th, pid 1064, and the walk stops one short of it. The pid ranges do not
  // overlap, so both lines fit in one tree.
  EXPECT_EQ(Caller::user(), caller::identify(tree.line(100, 64, "/usr/bin/tmux"), Snapshot{}, tree));
  EXPECT_EQ(Caller::unknown(), caller::identify(tree.line(1000, 65, "/usr/bin/tmux"), Snapshot{}, tree));
}

TEST(CallerRules, AProcessGoneMidWalkIsUnknown) {
  FakeTree tree;
  tree.add(100, 101);  // 101 has ended
  Snapshot snap;
  // The parent's pid alone is enough to recognise the daemon; nothing has to be read about it.
  snap.daemon_pid = 101;
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(100, snap, tree)) << "the daemon is checked first";
  snap.daemon_pid = 0;
  EXPECT_EQ(Caller::unknown(), caller::identify(100, snap, tree));
}

TEST(CallerRules, SessionsMatchBySessionIdAndTerminal) {
  FakeTree tree;
  int peer = tree.line(100, 3, "/usr/bin/init-ish");
  Snapshot snap;
  // The fields are the session, its agent's pid, process session and terminal. Pid 900 is not in
  // the tree, so a match can come only from the last two.
  snap.sessions = {{kA, 900, 1, std::nullopt}};
  tree.add(100, 101).stat.session = 1;
  EXPECT_EQ(Caller::unknown(), caller::identify(peer, snap, tree)) << "session 1 is init's";
  tree.add(100, 101).stat.session = 77;
  snap.sessions = {{kA, 900, 77, std::nullopt}};
  EXPECT_EQ(Caller::agent(kA), caller::identify(peer, snap, tree));

  // Processes without a terminal also have number 0, so matching on it would give every one of
  // them to this session.
  snap.sessions = {{kB, 901, std::nullopt, 0}};
  EXPECT_EQ(Caller::unknown(), caller::identify(peer, snap, tree)) << "no terminal never matches";
  snap.sessions = {{kB, 901, std::nullopt, 34817}};
  // The terminal is on the parent and the caller has none, so the match happens one level up. It
  // also shows that an agent's terminal is not taken for the user's.
  tree.add(101, 102).stat.tty_nr = 34817;
  EXPECT_EQ(Caller::agent(kB), caller::identify(peer, snap, tree));
}

// A tree that also tells each process's group and session, as the system's
// does without reading the stat line, and counts the stat lines read.
class GroupedTree : public FakeTree {
 public:
  std::optional<procs::StatInfo> stat_info(int pid) const override {
    ++stat_reads;
    // Called by its qualified name so that the count covers the reads made through the interface;
    // group_and_session below uses the same call and stays uncounted.
    return FakeTree::stat_info(pid);
  }
  std::optional<std::pair<int, int>> group_and_session(int pid) const override {
    std::optional<procs::StatInfo> st = FakeTree::stat_info(pid);
    if (!st) return std::nullopt;
    return std::pair<int, int>{st->pgrp, st->session};
  }
  // Mutable because the interface's methods are const.
  mutable int stat_reads = 0;
};

TEST(CallerRules, TheCallersGroupOrSessionPlacesItWithoutItsStatLine) {
  GroupedTree tree;
  int peer = tree.line(100, 3, "/usr/bin/init-ish");
  // Group 300, process session 77 and terminal 34817, so each snapshot below can match on a
  // different one.
  tree.add(100, 101).stat = {101, 300, 77, 34817};
  struct Case {
    Snapshot snap;
    Caller want;
    bool read_stat;
  };
  Snapshot agent, tool, turn, neither, terminal_only;
  agent.sessions = {{kA, 900, 77, 34817}};
  // The tool's group is registered for kB while the process session belongs to kA. The case
  // expects kB, so the group is looked at before the session.
  tool.tool_processes = {{kB, 300}};
  tool.sessions = agent.sessions;
  turn.running_turns = {{9, 300}};
  // Session 55 matches nothing, so the walk goes on, reads the stat line and finds a terminal that
  // no agent owns: the user.
  neither.sessions = {{kA, 900, 55, std::nullopt}};
  // The terminal number stands only in the stat line, so this match cannot be made without reading
  // it.
  terminal_only.sessions = {{kB, 901, std::nullopt, 34817}};
  for (const Case& c : {Case{agent, Caller::agent(kA), false}, Case{tool, Caller::agent(kB), false},
                        Case{turn, Caller::orchestrator(9), false}, Case{neither, Caller::user(), true},
                        Case{terminal_only, Caller::agent(kB), true}}) {
    // The tree is shared by the cases, so the count starts again for each.
    tree.stat_reads = 0;
    EXPECT_EQ(c.want, caller::identify(peer, c.snap, tree)) << caller::debug_text(c.want);
    EXPECT_EQ(c.read_stat, tree.stat_reads > 0) << caller::debug_text(c.want);
  }
}

TEST(CallerRules, NewerToolProcessWinsAndTurnsMatchByGroup) {
  FakeTree tree;
  int peer = tree.line(100, 2, "/usr/bin/x");
  tree.add(100, 101).stat.pgrp = 300;
  Snapshot snap;
  // Both entries name group 300, and the later one, kB, wins: the registry is read as oldest
  // first.
  snap.tool_processes = {{kA, 300}, {kB, 300}};
  EXPECT_EQ(Caller::agent(kB), caller::identify(peer, snap, tree));
  snap.tool_processes.clear();
  snap.running_turns = {{9, 300}};
  EXPECT_EQ(Caller::orchestrator(9), caller::identify(peer, snap, tree));
  snap.running_turns = {{9, 101}};
  EXPECT_EQ(Caller::orchestrator(9), caller::identify(peer, snap, tree)) << "a turn's own process";
}

TEST(CallerRules, TheFirstMarkerForThisDaemonDecides) {
  FakeTree tree;
  int peer = tree.line(100, 3, "/usr/bin/x");
  Snapshot snap;
  snap.socket_path = "/home/u/.voro/vorod.sock";
  snap.sessions = {{kA, 900, std::nullopt, std::nullopt}};
  // The peer itself carries a marker for kB, but with another daemon's socket, so it must not
  // decide.
  tree.add(100, 101).env = procs::SessionEnv{kB.text(), "/other/vorod.sock"};
  // A marker without a socket counts as this daemon's.
  tree.add(101, 102).env = procs::SessionEnv{kA.text(), std::nullopt};
  EXPECT_EQ(Caller::agent(kA), caller::identify(peer, snap, tree)) << "another daemon's marker is skipped";
  tree.add(101, 102).env = procs::SessionEnv{kA.text(), snap.socket_path};
  EXPECT_EQ(Caller::agent(kA), caller::identify(peer, snap, tree));
  // A marker meant for this daemon ends the search even when its id cannot be read: the caller is
  // inside, but no session can be named. The result is therefore not unknown.
  tree.add(101, 102).env = procs::SessionEnv{"not an id", std::nullopt};
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(peer, snap, tree));
  tree.add(101, 102).env = procs::SessionEnv{kB.text(), std::nullopt};
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(peer, snap, tree)) << "no such session";
  // Pid 0 stands for an agent whose process id has not been reported.
  snap.sessions.push_back({kB, 0, std::nullopt, std::nullopt});
  EXPECT_EQ(Caller::agent(kB), caller::identify(peer, snap, tree)) << "a session whose process is not known yet";
}

// An agent may call between its start and the moment its holder tells the
// daemon its process id: the walk then meets the daemon (the holder's parent)
// before any known agent, and only the marker can name the session.
TEST(CallerRules, BelowTheDaemonAMarkerNamesOnlyASessionStillStarting) {
  struct Case {
    const char* what;
    std::optional<procs::SessionEnv> env;
    Caller expected;
  };
  const std::string socket = "/home/u/.voro/vorod.sock";
  const Case cases[] = {
      {"no marker", procs::SessionEnv{}, Caller::agent(std::nullopt)},
      {"a starting session", procs::SessionEnv{kB.text(), socket}, Caller::agent(kB)},
      {"a session whose agent is known", procs::SessionEnv{kA.text(), socket}, Caller::agent(std::nullopt)},
      {"another daemon's marker", procs::SessionEnv{kB.text(), "/other/vorod.sock"}, Caller::agent(std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTree tree;
    tree.add(100, 101).env = c.env;  // the hook command
    tree.add(101, 102);              // the agent's shell
    tree.add(102, 500);              // the holder
    // Reached after three links, from 100 over 101 and 102. Without a usable marker the walk ends
    // here with an agent that has no name.
    tree.add(500, 1, "/usr/bin/voro");
    Snapshot snap;
    snap.daemon_pid = 500;
    snap.socket_path = socket;
    // kA already has a process, 900, which is not in this chain, so a marker naming it is not
    // accepted. kB has none yet, so its marker is the one that can count.
    snap.sessions = {{kA, 900, 77, std::nullopt}, {kB, 0, std::nullopt, std::nullopt}};
    EXPECT_EQ(c.expected, caller::identify(100, snap, tree));
  }
}

TEST(CallerRules, ATerminalAnywhereInTheChainIsTheUser) {
  FakeTree tree;
  int peer = tree.line(100, 4, "/usr/lib/systemd/systemd");
  EXPECT_EQ(Caller::unknown(), caller::identify(peer, Snapshot{}, tree)) << "cron, a CI runner";
  // The terminal sits between the caller and systemd at the root, and it is enough although
  // neither end of the chain has one.
  tree.add(102, 103).stat.tty_nr = 34816;
  EXPECT_EQ(Caller::user(), caller::identify(peer, Snapshot{}, tree));
}

TEST(CallerRules, ProgramsOfTheHomeFolderAreInside) {
  FakeTree tree;
  int peer = tree.line(100, 3, "/usr/lib/systemd/systemd");
  Snapshot snap;
  snap.home = "/nonexistent/h/.voro";
  // The path begins with the same letters as the home folder, so a plain prefix comparison would
  // wrongly take it for inside.
  tree.add(101, 102, "/nonexistent/h/.voro-old/bin/voro");
  EXPECT_EQ(Caller::unknown(), caller::identify(peer, snap, tree)) << "a neighbour of the home folder";
  tree.add(101, 102, "/nonexistent/h/.voro/bin/voro");
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(peer, snap, tree));
}

// The menu-bar app a desktop starts at login has no terminal; it is the user
// only as the program beside the daemon's, in a graphical login session the
// daemon is not in, and placed by no agent rule.
TEST(CallerRules, TheDesktopsTrayAppIsTheUser) {
  const caller::LoginSession desktop{"2", "x11"};
  struct Case {
    // The defaults describe an app that passes every condition, and each row changes one thing.
    const char* what;
    std::string exe = "/opt/voro/bin/voro-menubar";
    std::optional<caller::LoginSession> session = caller::LoginSession{"2", "x11"};
    std::optional<caller::LoginSession> daemons;
    int parent = 1;  // 500 is the daemon
    std::optional<procs::SessionEnv> env = procs::SessionEnv{};
    bool agent_session = false;  // the app's process session is a session's agent's
    std::optional<std::string> daemon_exe = "/opt/voro/bin/voro";
    // A row that gives no wanted result expects the app to be unknown.
    Caller want = Caller::unknown();
  };
  const Case cases[] = {
      {.what = "started at login, the daemon in no login session", .want = Caller::user()},
      {.what = "a Wayland session", .session = caller::LoginSession{"2", "wayland"}, .want = Caller::user()},
      {.what = "the daemon in another login session", .daemons = caller::LoginSession{"7", "tty"},
       .want = Caller::user()},
      {.what = "the daemon in the same session", .daemons = desktop},
      {.what = "a text login", .session = caller::LoginSession{"3", "tty"}},
      {.what = "no login session", .session = std::nullopt},
      {.what = "a copy elsewhere", .exe = "/tmp/x/voro-menubar"},
      {.what = "another program beside the daemon", .exe = "/opt/voro/bin/voro"},
      {.what = "its program replaced since", .exe = "/opt/voro/bin/voro-menubar (deleted)"},
      {.what = "the daemon's program unreadable", .daemon_exe = std::nullopt},
      {.what = "started by the daemon", .parent = 500, .want = Caller::agent(std::nullopt)},
      {.what = "an agent's marker", .env = procs::SessionEnv{kA.text(), std::nullopt}, .want = Caller::agent(kA)},
      {.what = "in an agent's process session", .agent_session = true, .want = Caller::agent(kA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTree tree;
    // The reference stays valid when the daemon is added below, since a std::map does not move its
    // entries.
    FakeTree::Proc& app = tree.add(100, c.parent, c.exe);
    app.env = c.env;
    // 77 is the process session of kA in the snapshot, so the agent rule places the app before the
    // tray rule can.
    if (c.agent_session) app.stat.session = 77;
    tree.add(500, 1).exe = c.daemon_exe;
    // No entry at all stands for a process outside any login session.
    if (c.session) tree.logins[100] = *c.session;
    if (c.daemons) tree.logins[500] = *c.daemons;
    Snapshot snap;
    snap.daemon_pid = 500;
    snap.sessions = {{kA, 900, 77, std::nullopt}};
    EXPECT_EQ(c.want, caller::identify(100, snap, tree)) << caller::debug_text(caller::identify(100, snap, tree));
  }
}

TEST(CallerDebugText, ReadsAsInTheLogs) {
  EXPECT_EQ("Daemon", caller::debug_text(Caller::daemon()));
  EXPECT_EQ("Agent(None)", caller::debug_text(Caller::agent(std::nullopt)));
  // The id is written in full here, while None marks an agent whose session could not be named.
  EXPECT_EQ("Agent(Some(SessionId(aa010000-0000-0000-0000-000000000000)))", caller::debug_text(Caller::agent(kA)));
  EXPECT_EQ("Peer { full: false, slot: 3 }", caller::debug_text(Caller::peer(false, 3)));
  EXPECT_EQ("Orchestrator(12)", caller::debug_text(Caller::orchestrator(12)));
}

// ---- The same rules over real processes ----

// Waits until the process `pid` runs `exe` (its exec has happened).
bool runs(pid_t pid, const std::filesystem::path& exe) {
  // Up to 500 tries 10 ms apart, about five seconds, before giving up.
  for (int i = 0; i < 500; ++i) {
    if (procs::exe_path(pid) == exe.string()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// runs(), and its environment readable: during exec the program link changes
// a moment before the new environment is in place.
bool runs_with_environment(pid_t pid, const std::filesystem::path& exe) {
  const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
  for (int i = 0; i < 500 && runs(pid, exe); ++i) {
    std::ifstream in(environ, std::ios::binary);
    // One readable byte is enough. A process started with an empty environment never gets this
    // far, which is why the tests with an Orphan wait with runs() alone.
    if (in.get() != std::char_traits<char>::eof()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Resolved, because the program link in /proc names the real file; a path through a symbolic link
// would never compare equal to it.
const std::filesystem::path kSleep = std::filesystem::canonical("/bin/sleep");

// /bin/sleep with exactly `env` as its environment.
Child sleeper(std::vector<std::string> env) {
  // The strings are copied into the closure, so the pointers made from them stay valid until
  // execve.
  return Child([env](const Report&) {
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    ::execve(kSleep.c_str(), argv, envp.data());
    // Reached only when execve fails.
    return 127;
  });
}

// A process whose parent is gone and which leads a session of its own, so
// nothing of the test (its terminal, its environment) is in its chain.
class Orphan {
 public:
  // Forks twice: the middle process starts the program, reports its pid and ends, which leaves the
  // program without its parent.
  explicit Orphan(const std::filesystem::path& program) {
    Child middle([program](const Report& report) {
      pid_t grandchild = ::fork();
      if (grandchild == 0) {
        ::setsid();
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        // An empty environment, so that no session marker from the test's own surroundings is
        // passed on.
        char* envp[] = {nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
      }
      report.send(grandchild);
      return 0;
    });
    // A failed fork or a missing report both end up as -1.
    pid_ = static_cast<pid_t>(middle.receive().value_or(-1));
    // The middle process must be gone before a test looks at the chain, or the walk would lead
    // through it back to the test.
    middle.wait();
  }
  ~Orphan() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Whether some process from `pid` up has a controlling terminal.
bool chain_has_terminal(int pid) {
  // The same limit of 64 processes as the walk under test, stopping before init.
  for (int i = 0; i < 64 && pid > 1; ++i) {
    auto st = procs::stat_info(pid);
    if (!st) return false;
    if (st->has_tty()) return true;
    pid = st->ppid;
  }
  return false;
}

TEST(CallerOnProc, AChildOfTheDaemonBelongsToNoSession) {
  Child child = test_child::parked();
  ASSERT_TRUE(child.receive());
  Snapshot snap;
  // The test process plays the daemon, so its children have the daemon as their parent.
  snap.daemon_pid = ::getpid();
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(child.pid(), snap));
  EXPECT_EQ(Caller::daemon(), caller::identify(::getpid(), snap));
}

TEST(CallerOnProc, AgentProcessAndItsDescendants) {
  Child child = test_child::parked();
  ASSERT_TRUE(child.receive());
  Snapshot snap;
  snap.sessions = {caller::session_process(kA, child.pid())};
  EXPECT_EQ(Caller::agent(kA), caller::identify(child.pid(), snap));
  snap.sessions = {caller::session_process(kB, ::getpid())};
  EXPECT_EQ(Caller::agent(kB), caller::identify(child.pid(), snap)) << "found one level up";
}

TEST(CallerOnProc, SiblingInTheAgentsProcessSession) {
  // A session leader with two children: the agent and, say, a tool it forked
  // that then left its parent's tree.
  Child leader([](const Report& r) {
    ::setsid();
    for (int i = 0; i < 2; ++i) {
      pid_t kid = ::fork();
      if (kid == 0) test_child::park();
      // The pids are sent in the order of the forks, so the first one received is the agent and
      // the second its sibling.
      r.send(kid);
    }
    return test_child::park();
  });
  auto agent = leader.receive(), other = leader.receive();
  ASSERT_TRUE(agent && other);
  Snapshot snap;
  snap.daemon_pid = ::getpid();
  // session_process looks up the agent's process session, which is the leader's pid. The sibling
  // does not descend from the agent, so this session is what ties them.
  snap.sessions = {caller::session_process(kA, static_cast<int>(*agent))};
  ASSERT_EQ(std::optional<int>(leader.pid()), snap.sessions[0].sid);
  EXPECT_EQ(Caller::agent(kA), caller::identify(static_cast<int>(*other), snap));
  ::kill(static_cast<pid_t>(*agent), SIGKILL);
  ::kill(static_cast<pid_t>(*other), SIGKILL);
}

TEST(CallerOnProc, ToolProcessGroupsAndTurns) {
  Child group_leader([](const Report& r) {
    ::setpgid(0, 0);
    // Forked after setpgid, so the child inherits the new group, whose number is the leader's pid.
    pid_t kid = ::fork();
    if (kid == 0) test_child::park();
    r.send(kid);
    return test_child::park();
  });
  auto member = group_leader.receive();
  ASSERT_TRUE(member);
  Snapshot snap;
  snap.daemon_pid = ::getpid();
  // Both sessions claim the group, and again the later entry decides.
  snap.tool_processes = {{kA, group_leader.pid()}, {kB, group_leader.pid()}};
  EXPECT_EQ(Caller::agent(kB), caller::identify(static_cast<int>(*member), snap));
  snap.tool_processes.clear();
  snap.running_turns = {{5, group_leader.pid()}};
  EXPECT_EQ(Caller::orchestrator(5), caller::identify(static_cast<int>(*member), snap));
  ::kill(static_cast<pid_t>(*member), SIGKILL);
}

TEST(CallerOnProc, TerminalOfTheAgent) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) test_child::park();
  ASSERT_GT(pid, 0);
  auto st = procs::stat_info(pid);
  // The new process takes its terminal only after the fork, so the parent may look too early and
  // has to ask again.
  for (int i = 0; i < 500 && (!st || !st->has_tty()); ++i) {
    std::this_thread::sleep_for(10ms);
    st = procs::stat_info(pid);
  }
  ASSERT_TRUE(st && st->has_tty());
  Snapshot snap;
  snap.daemon_pid = ::getpid();
  // The agent's own process is elsewhere; only the terminal ties them.
  snap.sessions = {{kA, 999999, std::nullopt, st->tty_nr}};
  EXPECT_EQ(Caller::agent(kA), caller::identify(pid, snap));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
}

TEST(CallerOnProc, CommandTypedInATerminalIsTheUser) {
  // The child inherits the environment, and an agent's marker in it would be found before the
  // terminal is.
  if (std::getenv("VORO_SESSION_ID")) GTEST_SKIP() << "the tests themselves run inside an agent";
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) test_child::park();
  ASSERT_GT(pid, 0);
  // Asks about the whole chain, since a terminal on any process above is enough for the result
  // below.
  for (int i = 0; i < 500 && !chain_has_terminal(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Caller::user(), caller::identify(pid, Snapshot{}));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
}

TEST(CallerOnProc, NoTerminalAnywhereIsUnknown) {
  test_support::TempHome home;
  Orphan orphan(kSleep);
  ASSERT_TRUE(runs(orphan.pid(), kSleep));
  if (chain_has_terminal(orphan.pid())) GTEST_SKIP() << "orphans here are adopted under a terminal";
  Snapshot snap;
  snap.home = home.path();
  // The orphan may be adopted by another process than init, and then the answer depends on what
  // runs above it.
  Caller got = caller::identify(orphan.pid(), snap);
  if (got == Caller::user()) GTEST_SKIP() << "orphans here are adopted by a terminal program";
  EXPECT_EQ(Caller::unknown(), got);
}

TEST(CallerOnProc, ProgramFromTheHomeFolderIsInside) {
  test_support::TempHome home;
  std::filesystem::create_directories(home.path() / "bin");
  // A copy is needed because the rule looks at where the running program lies, not at its name or
  // arguments.
  const auto copy = home.path() / "bin" / "helper";
  std::filesystem::copy_file(kSleep, copy);
  // Declared after the temporary home, so it is destroyed first and the program is killed before
  // its folder goes away.
  Orphan orphan(copy);
  // The temporary folder may itself be reached through a link, so the resolved path is compared.
  ASSERT_TRUE(runs(orphan.pid(), std::filesystem::canonical(copy)));
  if (chain_has_terminal(orphan.pid())) GTEST_SKIP() << "orphans here are adopted under a terminal";
  Snapshot snap;
  snap.home = home.path();
  EXPECT_EQ(Caller::agent(std::nullopt), caller::identify(orphan.pid(), snap));
}

TEST(CallerOnProc, SessionMarkerInTheEnvironment) {
  const std::string socket = "/tmp/voro-test.sock";
  Snapshot snap;
  snap.socket_path = socket;
  // The pid is one that the chain is not expected to hold, and there is no process session or
  // terminal, so only the marker can lead to kA.
  snap.sessions = {{kA, 999999, std::nullopt, std::nullopt}};
  struct Case {
    std::vector<std::string> env;
    Caller expected;
  };
  // The same id as kA in capitals: the marker is parsed as an id and not compared as text.
  const std::string upper = "AA010000-0000-0000-0000-000000000000";
  const Case cases[] = {
      {{"VORO_SESSION_ID=" + kA.text()}, Caller::agent(kA)},
      {{"VORO_SESSION_ID=" + upper, "VORO_SOCKET=" + socket}, Caller::agent(kA)},
      {{"VORO_SESSION_ID=" + kB.text()}, Caller::agent(std::nullopt)},
      {{"VORO_SESSION_ID=garbage"}, Caller::agent(std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front());
    Child child = sleeper(c.env);
    ASSERT_TRUE(runs_with_environment(child.pid(), kSleep));
    EXPECT_EQ(c.expected, caller::identify(child.pid(), snap));
  }
  Child elsewhere = sleeper({"VORO_SESSION_ID=" + kA.text(), "VORO_SOCKET=/other.sock"});
  ASSERT_TRUE(runs_with_environment(elsewhere.pid(), kSleep));
  // With the marker skipped, the result depends on what the tests were started from, so only kA is
  // ruled out.
  EXPECT_NE(Caller::agent(kA), caller::identify(elsewhere.pid(), snap)) << "another daemon's agent";
}

TEST(CallerOnProc, EndedProcessIsUnknown) {
  Child child([](const Report&) { return 0; });
  pid_t pid = child.pid();
  // Once the child has been waited for, nothing is left under its pid to read, not even a zombie.
  child.wait();
  EXPECT_EQ(Caller::unknown(), caller::identify(pid, Snapshot{}));
}

TEST(ToolProcessRegistry, GroupsThatEndedAreDropped) {
  Child alive([](const Report& r) {
    ::setpgid(0, 0);
    r.send(1);
    return test_child::park();
  });
  // The report is sent after setpgid, so the group exists by the time the registry is pruned.
  ASSERT_TRUE(alive.receive());
  Child ended([](const Report&) {
    ::setpgid(0, 0);
    return 0;
  });
  pid_t gone = ended.pid();
  // Reaping the child leaves its group without members, which makes kA's entry the one to drop;
  // kB's must stay as it was.
  ended.wait();
  std::vector<std::pair<SessionId, int>> registry = {{kA, gone}, {kB, alive.pid()}};
  caller::prune_tool_processes(registry);
  EXPECT_EQ((std::vector<std::pair<SessionId, int>>{{kB, alive.pid()}}), registry);
}

}  // namespace
