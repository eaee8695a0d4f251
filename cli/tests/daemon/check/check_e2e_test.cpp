// The project check in a real daemon: a quiet stand-in agent ends its turns
// on its own; an approved `.voro/check` that prints "boom" fails after each,
// the report is typed back three times and the fourth failure tells the user;
// a script changed by one byte is refused with one note; a script that
// outlives the (shortened) limit dies with its process group.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/check/process_alive.h"
#include "cli/tests/daemon/raw_client.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::wait_until;

constexpr auto kPatience = 120s;

// Works (prints) for 4 s at its start and after each input, then stays quiet
// until the next input, so that the daemon sees one turn each time. The 4 s
// also let the paste pause pass before its turn ends.
constexpr char kQuietAgent[] = R"(#!/bin/bash
work() { for i in $(seq 1 20); do echo "working $i"; sleep 0.2; done; }
echo "quiet agent ready"
work
while IFS= read -r line; do
  while IFS= read -r -t 0.5 more; do :; done
  work
done
)";

std::string count_runs(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return std::to_string(n);
}

std::string voro(const std::vector<std::string>& args) {
  Result<runner::Finished> ran = runner::run({VORO_BINARY, args, std::nullopt, std::nullopt, 60s});
  EXPECT_TRUE(ran) << ran.error().text();
  return ran ? ran->out : "";
}

class CheckLive : public ::testing::Test {
 protected:
  ~CheckLive() override {
    daemon.reset();
    holder::end_orphans();
    // A check that ran when the daemon went ends with it here.
    std::ifstream group(agent_dir.path() / "group");
    int leader = 0;
    if (group >> leader && leader > 1) ::kill(-leader, SIGKILL);
  }

  // Writes the project's check script; approves `approved` bytes (none: nothing).
  void write_check(const std::string& body, std::optional<std::string> approved) {
    repo.write(".voro/check", body);
    fs::permissions(repo.path() / ".voro" / "check", fs::perms::owner_all);
    Json keys = Json::array();
    if (approved) keys.push_back(::check::trust_key(repo.path(), *approved));
    std::ofstream(paths::settings_path()) << Json{{"trusted_scripts", keys}}.dump();
  }

  proto::SessionId start_agent(const char* agent = kQuietAgent) {
    daemon.emplace(VORO_BINARY, 60s, 20s);
    fs::path script = agent_dir.write("quiet-agent.sh", agent);
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = "exec bash '" + script.string() + "'";
    request.cwd = repo.path();
    request.cols = 120;
    request.rows = 40;
    Result<proto::SessionId> id = daemon->create(request);
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
  }

  // A client that hears the daemon's notices, patient as the test is.
  std::unique_ptr<test_daemon::RawClient> watch_notices() {
    auto watcher = std::make_unique<test_daemon::RawClient>(paths::socket_path());
    EXPECT_TRUE(watcher->greet());
    timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(watcher->fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return watcher;
  }

  // The first notice of a failed check for `id`; none when no notice comes.
  // The spin watch warns of the same failure in its own words beside it.
  std::optional<proto::ServerMsg::Notice> check_failed_notice(test_daemon::RawClient& watcher,
                                                              const proto::SessionId& id) {
    for (;;) {
      std::optional<proto::ServerMsg> msg = watcher.read();
      if (!msg) return std::nullopt;
      auto* n = msg->get_if<proto::ServerMsg::Notice>();
      if (n && n->id == id && n->kind == proto::NoticeKind::CheckFailed) return *n;
    }
  }

  std::optional<std::string> check_of(const proto::SessionId& id) {
    Json all = Json::parse(voro({"ls", "--json"}), nullptr, false);
    if (!all.is_array()) return std::nullopt;
    for (const Json& s : all) {
      if (s.value("id", "") == id.text() && s.contains("check") && s["check"].is_string()) return s["check"];
    }
    return std::nullopt;
  }

  test_support::TempHome home;
  test_support::GitRepo repo;
  test_support::TempDir agent_dir{"voro-agent"};
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(CheckLive, FailuresGoBackToTheAgentThreeTimesThenToTheUser) {
  const std::string body = "#!/bin/sh\necho boom\nexit 1\n";
  write_check(body, body);
  const proto::SessionId id = start_agent();
  std::unique_ptr<test_daemon::RawClient> watcher = watch_notices();

  ASSERT_TRUE(wait_until([&] { return check_of(id) == "Failed"; }, kPatience)) << voro({"log", id.text()});
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string screen = voro({"capture", id.text(), "--scrollback"});
        return screen.find("The project check (.voro/check) failed after your changes:") != std::string::npos &&
               screen.find("boom") != std::string::npos;
      },
      kPatience))
      << voro({"capture", id.text(), "--scrollback"});

  std::optional<proto::ServerMsg::Notice> told = check_failed_notice(*watcher, id);
  ASSERT_TRUE(told) << "no notice came; log:\n" << voro({"log", id.text()});
  EXPECT_EQ(told->body, "Still failing after 3 fix attempts");
  const std::string log = voro({"log", id.text()});
  EXPECT_EQ(count_runs(log, "Check output sent to the agent"), "3") << log;
}

// Works at its start as the quiet agent does, then ends each turn at once,
// so that a failure comes back well within the pause after the daemon's own
// paste: the report waits in the queue instead of being lost, and the rounds
// still reach the user.
constexpr char kQuickAgent[] = R"(#!/bin/bash
echo "quick agent ready"
for i in $(seq 1 20); do echo "working $i"; sleep 0.2; done
while IFS= read -r line; do
  while IFS= read -r -t 0.5 more; do :; done
  echo "done with it"
done
)";

TEST_F(CheckLive, AFailureOnAQuickTurnWaitsForTheAgentInsteadOfBeingLost) {
  const std::string body = "#!/bin/sh\necho boom\nexit 1\n";
  write_check(body, body);
  const proto::SessionId id = start_agent(kQuickAgent);
  std::unique_ptr<test_daemon::RawClient> watcher = watch_notices();

  std::optional<proto::ServerMsg::Notice> told = check_failed_notice(*watcher, id);
  ASSERT_TRUE(told) << "no notice came; log:\n" << voro({"log", id.text()});
  EXPECT_EQ(told->body, "Still failing after 3 fix attempts");
  const std::string log = voro({"log", id.text()});
  EXPECT_EQ(std::stoi(count_runs(log, "Check output sent to the agent")) +
                std::stoi(count_runs(log, "Check output queued for the agent")),
            3)
      << log;
  EXPECT_NE(count_runs(log, "Check output queued for the agent"), "0") << log;
}

TEST_F(CheckLive, AScriptChangedByOneByteIsRefusedOnce) {
  const std::string approved = "#!/bin/sh\necho fine\n";
  write_check("#!/bin/sh\necho fine!\n", approved);
  const proto::SessionId id = start_agent();
  const std::string note = ".voro/check did not run: it is new or changed and needs approval. ";
  ASSERT_TRUE(wait_until([&] { return voro({"log", id.text()}).find(note) != std::string::npos; }, kPatience))
      << voro({"log", id.text()});

  // Two more turns meet the same script (the third only so that the
  // second's check has surely ended): no second note.
  for (std::uint32_t turns : {2u, 3u}) {
    daemon->type(id, "again");
    ASSERT_TRUE(wait_until([&] { return daemon->info(id) && daemon->info(id)->turns >= turns; }, kPatience));
  }
  const std::string log = voro({"log", id.text()});
  EXPECT_EQ(count_runs(log, note), "1") << log;
  EXPECT_EQ(check_of(id), std::nullopt);

  // The daemon's log names the key that approves the script as it stands.
  const std::string key = ::check::trust_key(repo.path(), "#!/bin/sh\necho fine!\n");
  EXPECT_NE(daemon->launcher().log().find(Json(key).dump()), std::string::npos) << daemon->launcher().log();
}

TEST_F(CheckLive, AScriptPastTheLimitDiesWithItsProcessGroup) {
  test_support::ScopedEnv limit("VORO_TEST_CHECK_LIMIT_MS", "1500");
  const fs::path pid_file = agent_dir.path() / "pid";
  const std::string body = "#!/bin/sh\necho $$ > '" + (agent_dir.path() / "group").string() +
                           "'\necho slow\nsleep 20 &\necho $! > '" + pid_file.string() + "'\nwait\n";
  write_check(body, body);
  const proto::SessionId id = start_agent();
  ASSERT_TRUE(wait_until([&] { return check_of(id) == "Failed"; }, kPatience)) << voro({"log", id.text()});
  ASSERT_TRUE(fs::exists(pid_file));
  const int child = std::stoi(agent_dir.read("pid"));
  EXPECT_TRUE(wait_until([&] { return !check_test::alive(child); }, 10s)) << "the check's child outlived the limit";
  // The report typed into the agent ends with the interruption.
  EXPECT_TRUE(wait_until(
      [&] { return voro({"capture", id.text(), "--scrollback"}).find("(ran past 10 minutes and was interrupted)") != std::string::npos; },
      kPatience))
      << voro({"capture", id.text(), "--scrollback"});
}

}  // namespace
