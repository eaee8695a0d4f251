// One piece of an operation's work at a station on a fleet machine, whose
// daemon is the fake one listening on the machine's forwarded socket.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/daemon/operations/stations.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/operation.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::FakeDaemon;

// Must be text that SessionId::parse accepts, since polls() dereferences the result unchecked. Its
// first group, 6a1e7b2c, is what the expected outcome texts show as the agent's short name.
constexpr const char* kAgentId = "6a1e7b2c-0000-4000-8000-000000000001";

class StationWork : public ::testing::Test {
 protected:
  // The stream is a temporary, so the stations file is flushed and closed before a test body runs.
  // The stations belong to /w/shop while the operation runs in /w/shop/api, so finding them relies
  // on matching a folder inside the project, not an equal path.
  StationWork() {
    std::ofstream(postos::stations_path())
        << R"([{"project": "/w/shop", "postos": [{"name": "db", "machine": "m1", "path": "/srv/db"},
                                                 {"name": "web", "machine": "m1", "path": "/srv/web", "resident": "codex"}]}])";
    op_.id = "op1";
    op_.project = "/w/shop/api";
    op_.title = "Deploy";
  }

  // A station that answers each command with `out`, echoing its request id.
  void answer_runs(postos::RunOutput out) {
    // The stray result with request + 1 goes out first. Code that took the first RunResult to
    // arrive would report "not mine" instead of waiting for the one with its own id.
    station_->respond<ClientMsg::RunOnStation>([out](const ClientMsg::RunOnStation& m) {
      return std::vector<ServerMsg>{ServerMsg::RunResult{m.request + 1, proto::Outcome<postos::RunOutput>::failure("not mine")},
                                    ServerMsg::RunResult{m.request, proto::Outcome<postos::RunOutput>::success(out)}};
    });
  }
  // Names no CLI by default, which leaves the choice to the resident of station web.
  operation::Step agent(std::optional<std::string> cli = std::nullopt) {
    operation::Step s;
    s.title = "tidy";
    s.posto = "web";
    s.action = operation::StepAction::Agent{"tidy the logs", std::move(cli)};
    return s;
  }
  // The agent's session in each poll, in turn.
  void polls(std::vector<proto::SessionInfo> seen) {
    // Scripts the exchange in the order run_agent_step needs it: one Created reply, then one
    // Sessions reply for each poll.
    station_->on<ClientMsg::CreateSession>({ServerMsg::Created{*proto::SessionId::parse(kAgentId)}});
    for (proto::SessionInfo& s : seen) station_->on<ClientMsg::ListSessions>({ServerMsg::Sessions{{std::move(s)}}});
  }
  // Fills in both the last message and the attention text whatever the status, so the outcome text
  // reveals which of them was picked for that status.
  static proto::SessionInfo seen(proto::Status status, std::uint32_t turns = 0) {
    proto::SessionInfo s = test_support::session_record(kAgentId, "Deploy · web", status);
    s.turns = turns;
    s.last_message = "logs tidied";
    s.attention = "which folder?";
    return s;
  }

  // Declared before station_, so the temporary home exists when the socket path is asked for and
  // is removed after the fake daemon has gone.
  test_support::TempHome home_;
  // Optional so that a test can end one fake and start another at the same socket path.
  std::optional<FakeDaemon> station_{std::in_place, paths::remote_machine("m1")};
  operation::Operation op_;
};

TEST_F(StationWork, ACommandsOutcomeComesFromItsOwnResult) {
  struct Case {
    const char* name;
    postos::RunOutput out;
    bool ok;
    std::string text;
  };
  // Both streams are trimmed and joined by one line feed: " built\n" and "warning\n " give
  // "built\nwarning". Code 2 puts "exited with 2" above the output, and a missing code reads as a
  // timeout but keeps the partial output.
  const Case cases[] = {
      {"success with both streams", {0, " built\n", "warning\n ", false, "rule"}, true, "built\nwarning"},
      {"a failing code", {2, "", "no such table", false, "rule"}, false, "exited with 2\nno such table"},
      {"no code", {std::nullopt, "half", "", false, "rule"}, false, "timed out\nhalf"},
      {"only white space", {0, " \n\t", "", false, "rule"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_runs(c.out);
    const operations::Outcome got = operations::run_at_station(op_, "db", "./migrate.sh");
    EXPECT_EQ(c.ok, got.ok);
    EXPECT_EQ(c.text, got.text);
  }
  // The requests of all four cases pile up on one fake, so back() is the last case's. The call
  // passes no timeout, which makes 1800 the value run_at_station fills in itself.
  const auto runs = station_->requests_of<ClientMsg::RunOnStation>();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ("/srv/db", runs.back().folder);
  EXPECT_EQ("./migrate.sh", runs.back().command);
  EXPECT_EQ(1800u, runs.back().timeout);
  ASSERT_FALSE(station_->requests_of<ClientMsg::SetCallerLabel>().empty());
  EXPECT_EQ("operation \"Deploy\"", station_->requests_of<ClientMsg::SetCallerLabel>()[0].label);
}

TEST_F(StationWork, LongOutputIsCutWithAnEllipsis) {
  answer_runs({0, std::string(5000, 'x'), "", false, "rule"});
  const operations::Outcome got = operations::run_at_station(op_, "db", "cat big");
  // 5000 characters become 3999 plus the ellipsis, 4000 in all. The limit counts characters: the
  // ellipsis alone takes three bytes in UTF-8.
  EXPECT_EQ(std::string(3999, 'x') + "\u2026", got.text);
}

TEST_F(StationWork, AStationThatLeftFailsBeforeConnecting) {
  const operations::Outcome got = operations::run_at_station(op_, "cache", "ls");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ("Station cache left the project", got.text);
  // No greeting means the missing station was noticed from the saved list, before a connection was
  // opened.
  EXPECT_EQ(0u, station_->greeted());
}

TEST_F(StationWork, AgentStepsEndOnWhatTheSessionShows) {
  struct Case {
    const char* name;
    std::vector<proto::SessionInfo> seen;
    bool ok;
    std::string text;
  };
  // Idle ends the step once work was seen, either as an earlier Working poll or as a turn count
  // above zero, which covers a turn too short for a poll to catch. NeedsInput before any work
  // keeps the polling going, but after Working it fails the step. An exit fails only with a
  // nonzero code here; with none it counts as finished.
  const Case cases[] = {
      {"working then idle", {seen(proto::Status::Working), seen(proto::Status::Idle)}, true,
       "agent 6a1e7b2c: logs tidied"},
      {"a turn ended between two polls", {seen(proto::Status::Idle, 1)}, true, "agent 6a1e7b2c: logs tidied"},
      {"waiting for the user before working", {seen(proto::Status::NeedsInput), seen(proto::Status::Working),
                                               seen(proto::Status::NeedsInput)},
       false, "agent 6a1e7b2c stopped waiting for you: which folder?"},
      {"exited with a code", {[] { auto s = seen(proto::Status::Exited); s.exit_code = 2; return s; }()}, false,
       "agent 6a1e7b2c exited with 2"},
      {"exited cleanly", {seen(proto::Status::Exited)}, true, "agent 6a1e7b2c finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps scripted replies left from the previous one out of this
    // one's polls. The old one is ended first because both use the same socket path.
    station_.reset();
    station_.emplace(paths::remote_machine("m1"));
    polls(c.seen);
    const operations::Outcome got = operations::run_agent_step(op_, agent(), 1ms);
    EXPECT_EQ(c.ok, got.ok);
    EXPECT_EQ(c.text, got.text);
  }
}

TEST_F(StationWork, TheAgentStartsWithTheStationsResidentCli) {
  // A single Exited reply is enough, as the step ends on the first poll that shows it.
  polls({seen(proto::Status::Exited)});
  ASSERT_TRUE(operations::run_agent_step(op_, agent(), 1ms).ok);
  const auto created = station_->requests_of<ClientMsg::CreateSession>();
  ASSERT_EQ(1u, created.size());
  // Codex comes from "resident" in the stations file, since the step itself names no CLI.
  EXPECT_EQ(proto::AgentKind::Codex, created[0].request.agent.kind);
  EXPECT_EQ("/srv/web", created[0].request.cwd);
  EXPECT_EQ("Deploy · web", created[0].request.name);
  EXPECT_EQ("tidy the logs", created[0].request.prompt);

  // A CLI named in the step goes before the resident one, and an unknown name fails the step
  // instead of falling back to Codex.
  const operations::Outcome unknown = operations::run_agent_step(op_, agent("robot"), 1ms);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ("unknown agent: robot", unknown.text);
}

}  // namespace
