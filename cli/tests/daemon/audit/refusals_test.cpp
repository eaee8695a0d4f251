// An agent that tries to answer another agent's permission request: refused,
// and kept in the asking session's activity and in the black box.
#include <chrono>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/audit/log.h"
#include "tests/support/audit_chain.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Searches every day of the log and returns the first record whose result is "recusado", skipping
// lines that `verify_line` does not accept. It gives nullopt until such a record exists, so the
// test can poll it.
std::optional<audit::Event> refusal_record() {
  for (const std::string& day : audit::list_days(audit::dir())) {
    for (const std::string& line : audit::read_lines(audit::dir(), day)) {
      auto record = audit::verify_line(line);
      if (record && record->first.result == "recusado") return record->first;
    }
  }
  return std::nullopt;
}

class RefusedAnswer : public ::testing::Test {
 protected:
  RefusedAnswer() { test_support::become_terminal_user(); }
  // The destructor body runs before the members are destroyed, so the home and the daemon still
  // exist while the orphans are ended.
  ~RefusedAnswer() override { holder::end_orphans(); }

  proto::SessionId start(const std::string& command, const std::string& name) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = command;
    request.name = name;
    request.cwd = project.path();
    request.cols = 100;
    request.rows = 30;
    auto id = daemon.create(request);
    // ASSERT macros need a function returning void, so a failed create is thrown and fails the
    // test that way.
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
  }

  // Members are built in this order and destroyed in reverse: the home exists before the daemon
  // starts and outlasts it.
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::LiveDaemon daemon{VORO_BINARY, 60s, 20s};
};

TEST_F(RefusedAnswer, IsRecordedForTheAskingSession) {
  // The long sleep keeps the session alive while the other agent acts on it.
  const proto::SessionId asking = start("sleep 600", "asking");
  // The other agent runs the command line inside the daemon's tree.
  start(std::string(VORO_BINARY) + " answer " + asking.text() + "; sleep 600", "other");
  // The second agent runs its command on its own time, so the log is polled until the refusal
  // shows up.
  ASSERT_TRUE(test_support::wait_until([] { return refusal_record().has_value(); }, 60s));
  audit::Event record = *refusal_record();
  EXPECT_EQ(record.kind, audit::Kind::Permission);
  EXPECT_EQ(record.what, "Another agent tried to answer the request");
  EXPECT_EQ(record.via, "comando voro");
  EXPECT_EQ(record.by, "agente");
  // The record is filed under the session whose request was targeted, with its name, and not under
  // "other", which made the attempt.
  EXPECT_EQ(record.session, asking.text());
  EXPECT_EQ(record.agent, "asking");
  EXPECT_EQ(record.cli, "Command");
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
  // The same sentence must also appear in the asking session's own activity file, so the refusal
  // is kept in two places.
  const std::string activity = home.read(std::filesystem::path("sessions") / asking.text() / "activity.jsonl");
  EXPECT_NE(activity.find("Another agent tried to answer the request"), std::string::npos) << activity;
}

}  // namespace
