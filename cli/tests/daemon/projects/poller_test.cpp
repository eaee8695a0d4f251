/*
 * Runs the poller's cycle by hand over an observed daemon state, with real git repositories and
 * child processes, and checks which changes are stored, reported, sent and saved. Tests on the
 * fixture add sessions, then run cycles at chosen offsets from one fixed start time. The same
 * last_checked map goes into each cycle, so those offsets alone decide which sessions are due.
 * Reading the recorded messages or save requests also empties them, so every later check counts
 * only what came since. The port test skips the cycle and hands a process tree and its listening
 * ports to store_ports directly.
 */
#include "cli/daemon/projects/poller.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cli/daemon/procs/procfs.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/daemon/observed_state.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using poller::Clock;
using proto::Status;

// The folder serves as both cwd and project, so a reported project change carries the same path.
// Git state and ports stay at their defaults, and the random id lets several sessions share one
// folder.
proto::SessionInfo at(const std::filesystem::path& folder, Status status) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cwd = info.project = folder;
  info.status = status;
  return info;
}

struct PollerTest : ::testing::Test {
  test_support::TempHome home;
  test_state::ObservedState observed;
  poller::LastChecked last_checked;
  // Cycles get this point plus an offset instead of the real time, so a test can step over seconds
  // without sleeping and hit a limit to the millisecond.
  Clock::time_point t0 = Clock::now();

  poller::CycleReport cycle(Clock::duration after) {
    return poller::cycle(*observed.state, last_checked, t0 + after);
  }
};

TEST(PollerInterval, FollowsTheStatus) {
  struct Case {
    Status status;
    bool has_git;
    std::optional<std::chrono::seconds> interval;
  };
  // An ended session whose git state is known has no interval and is not checked again; without a
  // known state its interval is zero, which makes it due in every cycle.
  const Case cases[] = {
      {Status::Starting, false, 4s}, {Status::Working, true, 4s},   {Status::NeedsInput, true, 4s},
      {Status::Idle, true, 15s},     {Status::Exited, true, std::nullopt}, {Status::Lost, true, std::nullopt},
      {Status::Exited, false, 0s},   {Status::Lost, false, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(proto::enum_name(c.status));
    EXPECT_EQ(poller::check_interval(c.status, c.has_git), c.interval);
  }
}

TEST_F(PollerTest, ChecksSessionsSeenForTheFirstTimeInTheSameCycle) {
  test_support::GitRepo repo;
  // An untracked file counts with its lines: these two give added = 2 next to untracked = 1.
  repo.write("new.txt", "a\nb\n");
  vorod::SessionHandle idle = observed.add(at(repo.path(), Status::Idle));
  vorod::SessionHandle ended = observed.add(at(repo.path(), Status::Exited));

  poller::CycleReport report = cycle(0s);
  EXPECT_EQ(report.changed_sessions, (std::set<proto::SessionId>{idle->id(), ended->id()}));
  EXPECT_EQ(report.changed_projects, std::set<std::filesystem::path>{repo.path()});
  proto::GitInfo expected{.branch = "main", .added = 2, .untracked = 1};
  EXPECT_EQ(idle->info().git, expected);
  EXPECT_EQ(ended->info().git, expected);
  std::vector<proto::SessionInfo> sent = observed.changed();
  ASSERT_EQ(sent.size(), 2u);
  // Changes go out in ascending id order. The ids are random, so which of the two sessions comes
  // first differs from run to run.
  EXPECT_EQ(sent[0], (idle->id() < ended->id() ? idle : ended)->info());
  EXPECT_EQ(observed.save_requests(), 2u);

  // Nothing changed: nothing is sent or saved, whatever was checked again.
  EXPECT_TRUE(cycle(20s).changed_sessions.empty());
  EXPECT_TRUE(observed.sent().empty());
  EXPECT_EQ(observed.save_requests(), 0u);
}

TEST_F(PollerTest, AWorkingSessionWaitsFourWholeSecondsAndLineCountsAloneLeaveTheProject) {
  test_support::GitRepo repo;
  vorod::SessionHandle working = observed.add(at(repo.path(), Status::Working));
  cycle(0s);
  // Empties the messages of the first cycle, so that the count at the end covers the second one
  // only.
  observed.sent();
  repo.write("README", "hello\nworld\n");

  // One millisecond short of the four seconds the session is not due, so the edited README must
  // not show yet.
  EXPECT_TRUE(cycle(3999ms).changed_sessions.empty());
  EXPECT_EQ(working->info().git->added, 0u);

  poller::CycleReport report = cycle(4s);
  EXPECT_EQ(report.changed_sessions, std::set<proto::SessionId>{working->id()});
  // The line and file counts moved from 0 to 1, which changes the session but is not reported as a
  // change of its project.
  EXPECT_TRUE(report.changed_projects.empty());
  EXPECT_EQ(working->info().git->added, 1u);
  EXPECT_EQ(working->info().git->changed_files, 1u);
  EXPECT_EQ(observed.changed().size(), 1u);
}

TEST_F(PollerTest, EndedSessionsAreCheckedEveryCycleOnlyUntilTheirStateIsKnown) {
  test_support::TempDir plain;
  vorod::SessionHandle outside = observed.add(at(plain.path(), Status::Lost));
  test_support::GitRepo repo;
  proto::SessionInfo known = at(repo.path(), Status::Exited);
  // The repository's real branch has another name, so a check of this session would overwrite
  // "saved" and be noticed.
  known.git = proto::GitInfo{.branch = "saved"};
  vorod::SessionHandle saved = observed.add(known);

  for (auto after : {0ms, 1ms, 2ms}) {
    EXPECT_TRUE(cycle(after).changed_sessions.empty());
    // The result stays empty each time, so the moved time stamp is the only trace of a check.
    // Steps of one millisecond show that no waiting time applies.
    EXPECT_EQ(last_checked.at(outside->id()), t0 + after);  // git ran again
  }
  EXPECT_FALSE(last_checked.contains(saved->id()));
  EXPECT_EQ(saved->info().git, known.git);
  EXPECT_TRUE(observed.sent().empty());
}

TEST_F(PollerTest, AGitStateThatVanishesIsAChangeOfTheProject) {
  test_support::TempDir plain;
  proto::SessionInfo gone = at(plain.path(), Status::Working);
  // The stored state claims a repository where the folder has none, so the first check has to
  // clear it.
  gone.git = proto::GitInfo{.branch = "main"};
  vorod::SessionHandle s = observed.add(gone);
  poller::CycleReport report = cycle(0s);
  EXPECT_EQ(report.changed_projects, std::set<std::filesystem::path>{plain.path()});
  EXPECT_FALSE(s->info().git);
  EXPECT_EQ(observed.changed().size(), 1u);
}

TEST_F(PollerTest, AWorktreeCountsWhatItsBaseBranchIsAhead) {
  test_support::GitRepo repo;
  std::filesystem::path wt = repo.add_worktree("feature");
  // Two commits on main after the worktree branched off are what base_behind = 2 counts below.
  repo.write("a", "1\n");
  repo.commit("a");
  repo.write("b", "1\n");
  repo.commit("b");
  proto::SessionInfo info = at(wt, Status::Working);
  // The cwd stays the worktree while the project is the main repository, so changes must be
  // reported under the repository's path.
  info.project = repo.path();
  info.worktree = proto::Worktree{repo.path(), wt, "feature", "main"};
  vorod::SessionHandle s = observed.add(info);

  poller::CycleReport report = cycle(0s);
  proto::GitInfo expected{.branch = "feature", .base = "main", .base_behind = 2};
  EXPECT_EQ(s->info().git, expected);
  EXPECT_EQ(report.changed_projects, std::set<std::filesystem::path>{repo.path()});

  // A detached head in the main repository leaves no base to count against.
  repo.git({"checkout", "-q", "--detach"});
  // Four seconds on, the working session is due again. Base and base_behind fall back to their
  // defaults, and unlike line counts this does count as a change of the project.
  report = cycle(4s);
  EXPECT_EQ(s->info().git, (proto::GitInfo{.branch = "feature"}));
  EXPECT_EQ(report.changed_projects, std::set<std::filesystem::path>{repo.path()});
}

TEST_F(PollerTest, ForgetsDeletedSessionsInTheNextCycle) {
  test_support::TempDir plain;
  vorod::SessionHandle s = observed.add(at(plain.path(), Status::Working));
  cycle(0s);
  // Without this check the empty map at the end would prove nothing.
  ASSERT_TRUE(last_checked.contains(s->id()));
  {
    std::lock_guard<std::mutex> lock(observed.state->sessions_mu);
    observed.state->sessions.erase(s->id());
  }
  // One second is too early for another check of a working session, so forgetting does not wait
  // until a session is due.
  cycle(1s);
  EXPECT_TRUE(last_checked.empty());
}

// A port of a fresh listening socket on the loopback interface.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets bind pick a free one; getsockname then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(PollerTest, PortsOfAProcessTreeAreListedOnceInAscendingOrder) {
  // The agent listens on two ports; its child took one of the two sockets along.
  test_child::Child agent([](const test_child::Report& report) {
    std::uint16_t first = 0, second = 0;
    listen_loopback(first);
    // The place between the two listen calls matters: a child inherits the sockets open when it
    // starts, so the helper holds the first and not the second.
    test_child::Child helper([](const test_child::Report& r) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the agent
      r.send(::getpid());
      return test_child::park();
    });
    listen_loopback(second);
    report.send(first);
    report.send(second);
    // The agent passes the helper's pid on as its third message, after the two ports; the test
    // receives them in that order.
    report.send(*helper.receive());
    return test_child::park();
  });
  auto first = agent.receive(), second = agent.receive(), helper = agent.receive();
  ASSERT_TRUE(first && second && helper);

  std::vector<int> tree = procs::tree(agent.pid());
  EXPECT_EQ(tree, (std::vector<int>{agent.pid(), static_cast<int>(*helper)}));
  auto listening = procs::listening_ports(tree);
  EXPECT_EQ(listening[static_cast<int>(*helper)], std::set<std::uint16_t>{static_cast<std::uint16_t>(*first)});

  test_support::TempDir plain;
  vorod::SessionHandle s = observed.add(at(plain.path(), Status::Working));
  proto::SessionInfo held = at(plain.path(), Status::Lost);
  // This session is missing from the ids below, so storing has to clear the port it still holds.
  held.ports = {1234};
  vorod::SessionHandle lost = observed.add(held);
  std::map<proto::SessionId, std::vector<int>> ids{{s->id(), tree}};

  poller::store_ports(*observed.state, vorod::sessions(*observed.state), ids, listening);
  std::vector<std::uint16_t> expected{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*second)};
  // The system picks the ports, so the second may be lower than the first. The first is held by
  // both processes but must appear once.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(s->info().ports, expected);
  EXPECT_TRUE(lost->info().ports.empty());
  // One session gained its ports and the other lost its own, which makes two messages and two
  // saves.
  EXPECT_EQ(observed.changed().size(), 2u);
  EXPECT_EQ(observed.save_requests(), 2u);

  // The same input again must neither send nor save.
  poller::store_ports(*observed.state, vorod::sessions(*observed.state), ids, listening);
  EXPECT_TRUE(observed.sent().empty());
  EXPECT_EQ(observed.save_requests(), 0u);
}

TEST(ProcsTree, IsJustTheProcessWhenItHasNoChildrenOrIsGone) {
  test_child::Child lone = test_child::parked();
  ASSERT_TRUE(lone.receive());
  EXPECT_EQ(procs::tree(lone.pid()), std::vector<int>{lone.pid()});
  // The number lies above the highest pid Linux hands out, so no such process exists; the tree
  // still holds the pid it was asked for.
  EXPECT_EQ(procs::tree(999999999), std::vector<int>{999999999});
}

}  // namespace
