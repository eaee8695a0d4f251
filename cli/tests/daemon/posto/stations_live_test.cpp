// Stations across two homes of this machine: B's daemon lends a folder, A's
// project names it as its station db on B's machine id, and B's socket is
// linked where A reaches a fleet machine (machines/<id>.sock). The requests
// travel as they would through the network node's forwarded socket.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/daemon/operations/stations.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "core/audit/log.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/proto/stations.h"
#include "tests/support/audit_chain.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::ScopedEnv;
using test_support::TempDir;

// The station entry and the socket link are both built from this id; a request for the station
// finds B's socket because the two agree.
constexpr const char* kMachine = "b0b0b0b0";

// The constructor starts B, links its socket into A's home, starts A and then registers the
// station, in that order. The tests therefore begin with a working route from A's project to B's
// folder.
class TwoHomes : public ::testing::Test {
 protected:
  TwoHomes() {
    test_support::become_terminal_user();
    {
      // B must start, and its audit folder must be read, while VORO_HOME points at B's home. The
      // block then ends, so that the link path and A's daemon below resolve against A's home
      // again.
      ScopedEnv home("VORO_HOME", b_home_.path().string());
      b_.emplace(VORO_BINARY);
      b_audit_ = audit::dir();
    }
    const std::filesystem::path link = paths::remote_machine(kMachine);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(b_->launcher().socket(), link);
    a_.emplace(VORO_BINARY);
    project_ = a_home_.path() / "shop";
    std::filesystem::create_directories(project_);
    // This one file in the lent folder shows where a command ran: `ls` prints its name only from
    // B's station.
    std::ofstream(station_ / "marker-of-b") << "x";
    postos::Posto db{"db", kMachine, station_, std::nullopt};
    // The callback picks the awaited reply out of the incoming messages: nullopt means "not this
    // one", a value ends the request.
    auto set = a_->connection().request<ServerMsg::Postos>(
        ClientMsg::SetStations{project_, {db}}, [](ServerMsg& m) -> std::optional<ServerMsg::Postos> {
          if (auto* p = m.get_if<ServerMsg::Postos>()) return std::move(*p);
          return std::nullopt;
        });
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed setup has to throw
    // to stop the test.
    if (!set) throw std::runtime_error(set.error().text());
  }
  // voro_run moves the whole process into the project. The destructor body runs before the members
  // are destroyed, so the process has left the temporary folder by the time it is removed.
  ~TwoHomes() override { std::filesystem::current_path(old_cwd_); }

  // Gives one entry for each event in B's log, with an empty string where an event has no result,
  // so the size also shows how many events were logged.
  std::vector<std::string> b_results() const {
    std::vector<std::string> out;
    for (const audit::Event& e : test_support::audit_events(b_audit_)) out.push_back(e.result.value_or(""));
    return out;
  }

  // The voro_run tool as an agent's `voro mcp` calls it in the project.
  std::string voro_run(const Json& arguments) {
    // The tool's arguments name a station but no project; the working directory is what ties the
    // call to A's project.
    std::filesystem::current_path(project_);
    mcp_test::McpPipe server;
    Json answer = server.request("tools/call", {{"name", "voro_run"}, {"arguments", arguments}});
    return answer["result"]["content"][0]["text"].get<std::string>();
  }

  // Declaration order matters here: station_ needs lent_ before it, and the daemons come last so
  // that they are destroyed first, while their homes still exist.
  const std::filesystem::path old_cwd_ = std::filesystem::current_path();
  test_support::TempHome a_home_;
  ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  TempDir b_home_{"voro-b-home"};
  TempDir lent_{"voro-lent"};
  std::filesystem::path station_ = lent_.path();
  std::filesystem::path b_audit_;
  std::filesystem::path project_;
  std::optional<test_support::LiveDaemon> b_;
  std::optional<test_support::LiveDaemon> a_;
};

TEST_F(TwoHomes, AnOperationStepRunsAtTheStationOnB) {
  operation::Operation op;
  op.project = project_;
  op.title = "deploy";
  operations::Outcome ls = operations::run_at_station(op, "db", "ls");
  EXPECT_TRUE(ls.ok) << ls.text;
  // The newline that `ls` prints is gone from the text, whereas the failure text below does end
  // with one.
  EXPECT_EQ("marker-of-b", ls.text);
  // One event in B's log proves that B ran the command, and ran it once. It is an ASSERT because
  // the next check reads element 0.
  ASSERT_EQ(std::vector<std::string>{"ok"}, b_results());
  // B names the run by the operation's label.
  EXPECT_NE(std::string::npos,
            test_support::audit_events(b_audit_)[0].agent.value_or("").find("(operation \"deploy\")"));
  operations::Outcome failing = operations::run_at_station(op, "db", "exit 4");
  EXPECT_FALSE(failing.ok);
  EXPECT_EQ("exited with 4\n", failing.text);
}

TEST_F(TwoHomes, TheAgentsToolGetsBsLimitsAndErrors) {
  // The command needs 5 seconds and is given 1, so the result can come only from the time limit
  // being applied.
  const std::string slept = voro_run({{"posto", "db"}, {"command", "sleep 5"}, {"timeout_seconds", 1}});
  EXPECT_NE(std::string::npos, slept.find("interrupted (timed out)")) << slept;
  EXPECT_EQ("interrupted", b_results().back());

  // The command yields 70000 letters, more than the 64 * 1024 = 65536 that are let through.
  const std::string big = voro_run({{"posto", "db"}, {"command", "head -c 70000 /dev/zero | tr '\\0' a"}});
  EXPECT_NE(std::string::npos, big.find(std::string(65536, 'a') + "\n(output cut at 64 KB)")) << big.substr(0, 200);
  // The check above would also match the tail of a longer run of letters; this one proves that not
  // even one more letter came through.
  EXPECT_EQ(std::string::npos, big.find(std::string(65537, 'a')));
}

TEST_F(TwoHomes, AFolderThatIsAFileIsRefusedByB) {
  client::Connection& a = a_->connection();
  // The path exists on B but is a regular file, and B answers as if there were no such folder.
  const std::filesystem::path file = station_ / "marker-of-b";
  // This connects to B straight through the link, without A's daemon, so the refusal has to come
  // from B itself.
  auto linked = client::Connection::open_at(paths::remote_machine(kMachine), proto::ClientKind::Cli, 10s);
  ASSERT_TRUE(linked) << linked.error().text();
  auto result = linked->request<ServerMsg::RunResult>(
      ClientMsg::RunOnStation{42, file, "ls", 5}, [](ServerMsg& m) -> std::optional<ServerMsg::RunResult> {
        if (auto* r = m.get_if<ServerMsg::RunResult>()) return std::move(*r);
        return std::nullopt;
      });
  ASSERT_TRUE(result) << result.error().text();
  // The reply carries the request number it was sent with.
  EXPECT_EQ(42u, result->req);
  ASSERT_FALSE(result->result.ok());
  EXPECT_EQ("the folder " + file.string() + " does not exist on this machine", result->result.error());
  (void)a;
}

}  // namespace
