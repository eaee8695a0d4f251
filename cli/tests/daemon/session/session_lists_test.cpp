/*
 * Checks that a session is found by its folder however the same path is spelled, while a parent, a
 * child, a shared name prefix or a relative path finds nothing.
 */
#include "cli/daemon/session/session_lists.h"

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"

namespace {

TEST(RecordInFolder, TheSameFolderWithATrailingSlashMatches) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cwd = "/p/app";
  info.cols = 40;
  info.rows = 10;
  vorod::Session session(info);
  {
    // The block ends the guard, so the lock is released before record_in_folder is given the
    // session.
    vorod::Session::Guard core = session.lock();
    core->activity.push_back(proto::ActivityEntry{1, proto::ActivityKind::TurnDone{}});
    core->activity.push_back(proto::ActivityEntry{2, proto::ActivityKind::TurnDone{}});
  }
  for (const char* same : {"/p/app", "/p/app/", "/p//app", "/p/./app"}) {
    std::optional<vorod::SessionRecord> got = vorod::record_in_folder(session, same);
    ASSERT_TRUE(got) << same;
    EXPECT_EQ(got->info.id, info.id);
    ASSERT_EQ(got->activity.size(), 2u);
    EXPECT_EQ(got->activity[0].at, 1u);
  }
  for (const char* other : {"/p", "/p/app/sub", "/p/ap", "p/app"}) {
    EXPECT_FALSE(vorod::record_in_folder(session, other)) << other;
  }
}

}  // namespace
