/*
 * Checks how a wait on a session's state ends, with a fake daemon answering in place of a real
 * one. A Case holds the session as first listed and the messages that follow; run_wait plays them
 * to wait_for_state and folds the outcome, a status or an error, into one string to compare. The
 * table covers the rules one by one, and two separate tests cover a timeout that really elapses
 * and a session that is not listed. The last tests call the command handler itself and look at the
 * order of its errors and at its printed output.
 */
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

// The session with `sends` texts typed into it, `taken` of them taken up,
// titled `tag` so that the case can tell which change ended the wait.
SessionInfo typed(Status status, std::uint64_t sends, std::uint64_t taken, const char* tag = nullptr) {
  SessionInfo s = at(status);
  s.sends = sends;
  s.sends_taken = taken;
  // The title is set only on request because run_wait appends it to the result: a case that
  // expects a bare "Idle" needs a session without one.
  if (tag != nullptr) s.title = tag;
  return s;
}
ServerMsg changed(Status status, std::uint64_t sends, std::uint64_t taken, const char* tag = nullptr) {
  return ServerMsg::Changed{typed(status, sends, taken, tag)};
}

struct Case {
  const char* name;
  SessionInfo initial;
  std::vector<ServerMsg> events;  // sent right after the wait's list
  std::vector<Status> wanted;
  bool changed = false;
  std::optional<std::chrono::seconds> timeout;
  std::string want;  // the status the wait ends with (":" and its title when it has one), or its error
};

std::string run_wait(const Case& c) {
  // Each run gets its own home and daemon, so no case sees another's sessions. Locals are
  // destroyed in reverse order, so the daemon goes before the home it was created after.
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // The listing must come first, since the case's events are changes measured against it; all of
  // them are queued as the answer to the one ListSessions request.
  std::vector<ServerMsg> replies = {ServerMsg::Sessions{{c.initial}}};
  replies.insert(replies.end(), c.events.begin(), c.events.end());
  daemon.on<proto::ClientMsg::ListSessions>(replies);
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) return connection.error().text();
  // The wait is for kId in each run, so a change made with kOther belongs to another session and
  // must be passed over.
  auto got = cli::wait_for_state(*connection, *proto::SessionId::parse(kId), c.wanted, c.changed, c.timeout);
  if (!got) return got.error().text();
  return std::string(proto::enum_name(got->status)) + (got->title ? ":" + *got->title : "");
}

TEST(WaitForState, EndsOnlyOnACountedChange) {
  // Lost is left out on purpose of these wanted states: the case with a lost start therefore
  // expects an error text, while Exited, which is listed, is returned as a normal result.
  const std::vector<Status> turn_end = {Status::Idle, Status::NeedsInput, Status::Exited};
  // The two numbers in typed() and changed() are texts sent and texts taken up. With 2 sent and 1
  // taken at the start, Idle and NeedsInput at (2, 1) are skipped and Idle at (2, 2) ends the
  // wait. What counts is the number sent at the start: from (1, 1), an Idle at (2, 1) does end it,
  // as the later text is not waited for. With `changed` set, the same status again is no change,
  // but a text being taken up is one.
  const Case cases[] = {
      {"already there, no event read", at(Status::Idle), {changed(Status::Working)}, {Status::Idle}, false, {}, "Idle"},
      {"changed skips the current state", at(Status::Idle),
       {changed(Status::Idle), changed(Status::NeedsInput)}, turn_end, true, {}, "NeedsInput"},
      {"a start ends on its first wanted state", at(Status::Starting),
       {changed(Status::Starting), changed(Status::Idle, kOther), changed(Status::Idle)}, turn_end, true, {}, "Idle"},
      {"without changed a start ends the same", at(Status::Starting), {changed(Status::Idle)}, {Status::Idle}, false,
       {}, "Idle"},
      {"a first prompt must be taken up", typed(Status::Starting, 1, 0),
       {changed(Status::Idle, 1, 0), changed(Status::Working, 1, 1), changed(Status::Idle, 1, 1, "done")}, turn_end,
       true, {}, "Idle:done"},
      {"the idle from before a message", typed(Status::Idle, 2, 1),
       {changed(Status::Idle, 2, 1), changed(Status::NeedsInput, 2, 1), changed(Status::Working, 2, 2),
        changed(Status::Idle, 2, 2, "done")},
       turn_end, false, {}, "Idle:done"},
      {"a message settled without a turn", typed(Status::Idle, 1, 0), {changed(Status::Idle, 1, 1, "settled")},
       turn_end, false, {}, "Idle:settled"},
      {"a settled message is a change", typed(Status::Idle, 1, 0),
       {changed(Status::Idle, 1, 0), changed(Status::Idle, 1, 1, "settled")}, turn_end, true, {}, "Idle:settled"},
      {"a message typed after the wait began", typed(Status::Working, 1, 1),
       {changed(Status::Working, 2, 1), changed(Status::Idle, 2, 1, "turn end")}, turn_end, true, {},
       "Idle:turn end"},
      {"a text taken up at the start", typed(Status::Idle, 3, 3), {}, turn_end, false, {}, "Idle"},
      {"armed by a change that is not wanted", at(Status::Idle),
       {changed(Status::Working), changed(Status::Idle)}, {Status::Idle}, true, {}, "Idle"},
      {"an end that is not wanted", at(Status::Idle), {changed(Status::Exited)}, {Status::Working}, false, {},
       "the session ended (Ended)"},
      {"a failed start ends a turn wait", at(Status::Starting), {changed(Status::Exited)}, turn_end, true, {}, "Exited"},
      {"a lost start ends it with its label", at(Status::Starting), {changed(Status::Lost)}, turn_end, true, {},
       "the session ended (Interrupted)"},
      {"removed", at(Status::Working), {ServerMsg::Removed{*proto::SessionId::parse(kId)}}, turn_end, false, {},
       "the session was removed"},
      {"errors are not the wait's", at(Status::Working), {ServerMsg::Error{"busy"}, changed(Status::Idle)}, turn_end,
       false, {}, "Idle"},
      {"a timeout of 0", at(Status::Working), {}, turn_end, false, 0s, "timed out waiting for 3f2a0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the trace above
    // names the one that failed.
    EXPECT_EQ(c.want, run_wait(c));
  }
}

TEST(WaitForState, AnIdleBeforeATextTakenUpOnlyWaitsOn) {
  Case c{"", typed(Status::Idle, 1, 0), {changed(Status::Idle, 1, 0)}, {Status::Idle}, false, 1s, ""};
  // The clock starts before the fake daemon is set up, so the upper bound of 3s leaves room for
  // that on top of the 1s timeout. The lower bound proves that the wait did not give up early.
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
  // No timeout is given, so the error has to come from the empty listing and not from time running
  // out.
  auto got = cli::wait_for_state(*connection, *proto::SessionId::parse(kId), {Status::Idle}, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ("session disappeared", got.error().text());
}

TEST(WaitCommand, ReportsABadSessionBeforeABadState) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.sessions({at(Status::Idle)});
  // Both arguments are wrong here: "Idle" is the enumerator's name, not a word the command
  // accepts. The session's error must win; once the session is corrected to "api", the state's
  // error shows.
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
  // The capture ends before the assertions, so that a failure message is not swallowed by it.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ("3f2a0000 Needs you\nAllow rm -rf build?\nCleaning up\n", out);
}

}  // namespace
