// Notices that belong to no session: who gets them, in which order, and when
// a desktop notification would be due.
#include "cli/daemon/notices/notices.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "cli/daemon/runtime/broadcast.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

using vorod::ClientEntry;
using vorod::DaemonState;
using vorod::FrameQueue;
using vorod::FrameSender;

struct Clients {
  test_support::TempHome home;  // the settings read are the test's
  DaemonState state;
  vorod::ConnectionId next = 0;

  std::shared_ptr<FrameQueue> add(std::uint8_t kind, bool follows, std::shared_ptr<FrameQueue> q = nullptr) {
    if (!q) q = std::make_shared<FrameQueue>();
    state.clients[next++] = ClientEntry{FrameSender(q), follows, kind};
    return q;
  }
};

proto::ServerMsg decode(const vorod::SharedFrame& frame) {
  Result<proto::ServerMsg> msg =
      wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(frame->data() + 4, frame->size() - 4));
  EXPECT_TRUE(msg) << msg.error().text();
  return msg ? *msg : proto::ServerMsg{proto::ServerMsg::Pong{}};
}

TEST(NotifyUser, ReachesTheMenuBarBeforeTheDesktopApps) {
  Clients c;
  // One queue behind a kind-0 and a kind-5 client shows the order of the two
  // sends; the kind-0 client is added first so table order cannot explain it.
  auto shared = std::make_shared<FrameQueue>();
  c.add(0, true, shared);
  c.add(5, true, shared);
  auto menu_bar = c.add(5, true);
  auto desktop = c.add(0, true);
  auto kind4 = c.add(4, true);
  auto quiet = c.add(0, false);
  auto other = c.add(1, true);
  auto hook = c.add(vorod::kHookClient, true);

  vorod::notify_user(c.state, "", "Ext · title", "body", false);

  ASSERT_EQ(shared->size(), 2u);
  vorod::SharedFrame first = *shared->try_recv(), second = *shared->try_recv();
  EXPECT_EQ(first.get(), menu_bar->try_recv()->get());  // the kind-5 send came first
  EXPECT_EQ(second.get(), desktop->try_recv()->get());
  EXPECT_EQ(second.get(), kind4->try_recv()->get());
  EXPECT_EQ(quiet->size() + other->size() + hook->size(), 0u);

  proto::ServerMsg msg = decode(first);
  auto* firing = msg.get_if<proto::ServerMsg::Firing>();
  ASSERT_NE(firing, nullptr);
  EXPECT_EQ(firing->title, "Ext · title");
  EXPECT_EQ(firing->body, "body");
  EXPECT_EQ(firing->id, "");
  EXPECT_FALSE(firing->asks);
}

TEST(NotifyUser, AnEmptyNoticeStillReachesTheDesktopAppWithoutAMenuBar) {
  Clients c;
  auto desktop = c.add(0, true);
  vorod::notify_user(c.state, "f1", "", "", true);
  ASSERT_EQ(desktop->size(), 1u);
  proto::ServerMsg msg = decode(*desktop->try_recv());
  auto* firing = msg.get_if<proto::ServerMsg::Firing>();
  ASSERT_NE(firing, nullptr);
  EXPECT_EQ(firing->id, "f1");
  EXPECT_TRUE(firing->asks);
}

TEST(NotifyUser, WithNoClientsReturnsAtOnce) {
  DaemonState state;
  vorod::notify_user(state, "", "t", "b", false);
  EXPECT_TRUE(state.clients.empty());
}

TEST(NotifyUser, ALocalNoticeWaitsOnTheVariableAndTheSetting) {
  test_support::TempHome home;
  ::unsetenv("VORO_NO_NOTIFY");
  EXPECT_TRUE(vorod::local_notice_wanted());  // no settings file: on
  ::setenv("VORO_NO_NOTIFY", "", 1);
  EXPECT_FALSE(vorod::local_notice_wanted());  // set to the empty text counts
  ::unsetenv("VORO_NO_NOTIFY");
  home.write("settings.json", R"({"notifications": false})");
  EXPECT_FALSE(vorod::local_notice_wanted());
}

TEST(NotifyUser, WithNotificationsOffTheMenuBarIsSentNothing) {
  Clients c;
  c.home.write("settings.json", R"({"notifications": false})");
  auto menu_bar = c.add(5, true);
  auto desktop = c.add(0, true);
  vorod::notify_user(c.state, "f1", "Rule", "body", true);
  EXPECT_EQ(menu_bar->size(), 0u);
  EXPECT_EQ(desktop->size(), 1u);  // the desktop app keeps its own rule
}

}  // namespace
