// `voro undo` against a scripted daemon: which restore point it asks for,
// what it prints, and when it asks for nothing.
#include "cli/undo.h"

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000002";

// Builds a history entry whose restore point is `from`. `restore` marks an entry that came from an
// undo, and the other values are filler.
proto::ActivityEntry changes(std::string from, bool restore) {
  return {1, proto::ActivityKind{proto::ActivityKind::Changes{from, "t", 1, 1, 0, restore}}};
}
proto::ActivityEntry note() { return {2, proto::ActivityKind{proto::ActivityKind::Note{"n"}}}; }

struct UndoCommand : testing::Test {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  void as(proto::Status status) { daemon.sessions({test_support::session_record(kId, "api", status)}); }
};

// The history runs from oldest to newest: "old", "newest", then a note. The note holds no restore
// point and is passed over, and the restore flag on "newest" does not disqualify it. That is what
// lets a second `voro undo` reverse the first.
TEST_F(UndoCommand, TakesTheNewestChangesEntryEvenAnUndo) {
  as(proto::Status::Idle);
  daemon.on<ClientMsg::History>({ServerMsg::History{*proto::SessionId::parse(kId), {changes("old", false), changes("newest", true), note()}}});
  daemon.on<ClientMsg::RestoreTurn>({ServerMsg::Restored{*proto::SessionId::parse(kId), 3}});
  testing::internal::CaptureStdout();
  Status done = cli::undo("voro", "api");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(out, "3 file(s) of api went back to how they were. Running `voro undo` again undoes this.\n");
  auto asked = daemon.requests_of<ClientMsg::RestoreTurn>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].point, "newest");
}

// The two refusals come from different checks. A working session is refused for its status, before
// any History reply has been scripted; an exited one passes that check and fails because its
// history holds just a note.
TEST_F(UndoCommand, RefusesWithoutAskingTheDaemonToRestore) {
  as(proto::Status::Working);
  Status working = cli::undo("voro", "api");
  ASSERT_FALSE(working);
  EXPECT_EQ(working.error().text(), "api is working right now; wait for the turn to finish");
  as(proto::Status::Exited);
  daemon.on<ClientMsg::History>({ServerMsg::History{*proto::SessionId::parse(kId), {note()}}});
  Status nothing = cli::undo("voro", "api");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "api has not changed any file yet");
  // Covers both attempts above, since the fake daemon keeps the requests it received.
  EXPECT_TRUE(daemon.requests_of<ClientMsg::RestoreTurn>().empty());
}

}  // namespace
