#include "cli/wait.h"

#include <gtest/gtest.h>

#include "cli/grammar/commands.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using proto::ServerMsg;
using proto::SessionInfo;
using proto::Status;
using test_support::session_record;

constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000001";
constexpr const char* kOther = "a1000000-0000-4000-8000-000000000003";

SessionInfo at(Status status, const char* id = kId) { return session_record(id, "api", status); }
ServerMsg changed(Status status, const char* id = kId) { return ServerMsg::Changed{at(status, id)}; }

struct Case {
  const char* name;
  Status initial;
  std::vector<ServerMsg> events;  // sent right after the wait's list
  std::vector<Status> wanted;
  bool changed = false;
  std::optional<std::chrono::seconds> timeout;
  std::string want;  // the status the wait ends with, or its error
};

std::string run_wait(const Case& c) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  std::vector<ServerMsg> replies = {ServerMsg::Sessions{{at(c.initial)}}};
  replies.insert(replies.end(), c.events.begin(), c.events.end());
  daemon.on<proto::ClientMsg::ListSessions>(replies);
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) return connection.error().text();
  auto got = cli::wait_for_state(*connection, *proto::SessionId::parse(kId), c.wanted, c.changed, c.timeout);
  return got ? std::string(proto::enum_name(got->status)) : got.error().text();
}

TEST(WaitForState, EndsOnlyOnACountedChange) {
  const std::vector<Status> turn_end = {Status::Idle, Status::NeedsInput, Status::Exited};
  const Case cases[] = {
      {"already there, no event read", Status::Idle, {changed(Status::Working)}, {Status::Idle}, false, {}, "Idle"},
      {"changed skips the current state", Status::Idle,
       {changed(Status::Idle), changed(Status::NeedsInput)}, turn_end, true, {}, "NeedsInput"},
      {"a start must be seen working first", Status::Starting,
       {changed(Status::Idle), changed(Status::Idle, kOther), changed(Status::Working), changed(Status::NeedsInput)},
       turn_end, true, {}, "NeedsInput"},
      {"armed by a change that is not wanted", Status::Idle,
       {changed(Status::Working), changed(Status::Idle)}, {Status::Idle}, true, {}, "Idle"},
      {"an end that is not wanted", Status::Idle, {changed(Status::Exited)}, {Status::Working}, false, {},
       "the session ended (Ended)"},
      {"a failed start ends a turn wait", Status::Starting, {changed(Status::Exited)}, turn_end, true, {}, "Exited"},
      {"a lost start ends it with its label", Status::Starting, {changed(Status::Lost)}, turn_end, true, {},
       "the session ended (Interrupted)"},
      {"removed", Status::Working, {ServerMsg::Removed{*proto::SessionId::parse(kId)}}, turn_end, false, {},
       "the session was removed"},
      {"errors are not the wait's", Status::Working, {ServerMsg::Error{"busy"}, changed(Status::Idle)}, turn_end,
       false, {}, "Idle"},
      {"a timeout of 0", Status::Working, {}, turn_end, false, 0s, "timed out waiting for 3f2a0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, run_wait(c));
  }
}

TEST(WaitForState, AStartSeenIdleOnlyWaitsOn) {
  Case c{"", Status::Starting, {changed(Status::Idle)}, {Status::Idle}, false, 1s, ""};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("timed out waiting for 3f2a0000", run_wait(c));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
}

TEST(WaitForState, FailsWhenTheSessionIsNotListed) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(connection) << connection.error().text();
  auto got = cli::wait_for_state(*connection, *proto::SessionId::parse(kId), {Status::Idle}, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ("session disappeared", got.error().text());
}

TEST(WaitCommand, ReportsABadSessionBeforeABadState) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.sessions({at(Status::Idle)});
  cmd::WaitArgs args{"nope", {"Idle"}, false, std::nullopt};
  auto got = cli::wait("voro", args);
  ASSERT_FALSE(got);
  EXPECT_EQ("no session matches \"nope\"", got.error().text());
  args.session = "api";
  got = cli::wait("voro", args);
  ASSERT_FALSE(got);
  EXPECT_EQ("unknown state: Idle", got.error().text());
}

TEST(WaitCommand, PrintsTheSessionLines) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  SessionInfo waiting = at(Status::NeedsInput);
  waiting.attention = "Allow rm -rf build?";
  waiting.last_message = "Cleaning up";
  daemon.sessions({waiting});
  testing::internal::CaptureStdout();
  auto got = cli::wait("voro", cmd::WaitArgs{"api", {"done", "waiting"}, false, std::nullopt});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ("3f2a0000 Needs you\nAllow rm -rf build?\nCleaning up\n", out);
}

}  // namespace
