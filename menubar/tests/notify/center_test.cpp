// The notification center against python3-dbusmock's notification server on
// a private session bus: what each Notify carries, the server's number kept
// per request identifier (replaced, then closed), and the server's signals
// coming back as responses, for our notifications only.
#include "menubar/notify/center.h"

#include <mutex>

#include <gtest/gtest.h>

#include "menubar/tests/notify/notify_bus.h"
#include "tests/support/wait.h"

namespace {

using notify::Center;
using notify::Note;
using notify::Response;
using notify_test::NotifyBus;
using test_support::kPatience;
using test_support::wait_until;

// The complete note the tests start from; each changes only the field it is about. The rid is the
// app's own identifier, which the center maps to the number the server hands out.
Note ship_it() {
  Note note;
  note.rid = "ask:q1";
  note.title = "heron";
  note.subtitle = "Question";
  note.body = "Ship it?";
  note.click = "Open Voro";
  note.actions = {{"opt:0", "Yes"}, {"opt:1", "No"}};
  note.reply = "Reply by writing…";
  note.reply_send = "Send";
  note.reply_placeholder = "Your reply";
  note.sound = "message-new-instant";
  note.stays = true;
  return note;
}

class NotifyCenter : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // working bus.
  void SetUp() override { ASSERT_EQ(bus.failure(), ""); }

  // The callback captures the fixture, so the center must be gone before the fixture is. Each test
  // holds it in a local pointer, which is destroyed when the body ends, ahead of the members. The
  // lock lets responses arrive while the test thread reads them.
  std::unique_ptr<Center> start() {
    return Center::start(bus.address(), [this](Response r) {
      std::lock_guard<std::mutex> lock(mu);
      responses.push_back(std::move(r));
    });
  }
  // Returns a copy made under the lock, so a test can inspect it while further responses come in.
  std::vector<Response> got() {
    std::lock_guard<std::mutex> lock(mu);
    return responses;
  }

  NotifyBus bus;
  std::mutex mu;
  std::vector<Response> responses;
};

TEST_F(NotifyCenter, AQuestionIsNotifiedReplacedAndClosedUnderTheServersNumber) {
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<Center> center = start();
  center->post(ship_it());
  // Posting reaches the mock over the bus, so the test polls for the arrival with a time limit
  // before it looks at the contents.
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience));
  const notify_test::Notified first = bus.notified()[0];
  EXPECT_EQ(first.summary, "heron");
  EXPECT_EQ(first.body, "Question\nShip it?");
  EXPECT_EQ(first.replaces_id, 0u);
  // Actions travel as one flat list alternating key and label. The click label becomes "default"
  // and goes first; the reply label becomes "inline-reply" and goes last.
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Open Voro", "opt:0", "Yes", "opt:1", "No",
                                                     "inline-reply", "Reply by writing…"}));
  EXPECT_EQ(first.hints["sound-name"], "message-new-instant");
  EXPECT_EQ(first.hints["x-kde-reply-placeholder-text"], "Your reply");
  // In the notification protocol a timeout of 0 means it never expires, which is how stays is
  // expressed.
  EXPECT_EQ(first.timeout, 0);

  // The same question again replaces the one shown; another is new.
  center->post(ship_it());
  Note other = ship_it();
  other.rid = "awake";
  center->post(other);
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 3; }, kPatience));
  // The mock gave the first note number 1, so the repeat names 1 as the one to replace; 0 asks for
  // a new notification.
  EXPECT_EQ(bus.notified()[1].replaces_id, 1u);
  EXPECT_EQ(bus.notified()[2].replaces_id, 0u);

  // The second identifier was never posted and so has no server number; the single close recorded
  // below shows that it is passed over.
  center->withdraw({"ask:q1", "never-shown"});
  ASSERT_TRUE(wait_until([&] { return !bus.closed().empty(); }, kPatience));
  EXPECT_EQ(bus.closed(), (std::vector<std::uint32_t>{1}));
  // Once closed, the identifier starts a new notification.
  center->post(ship_it());
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 4; }, kPatience));
  EXPECT_EQ(bus.notified()[3].replaces_id, 0u);
}

TEST_F(NotifyCenter, TheServersSignalsComeBackForOurNotificationsOnly) {
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<Center> center = start();
  center->post(ship_it());
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience));
  // Another program's notification (number 7) answers nobody here.
  ASSERT_TRUE(bus.emit("ActionInvoked", 7, "opt:0"));
  // Each signal becomes one response, in the order sent. A written reply arrives as the action
  // "write" with its text, while buttons and plain clicks carry no text.
  ASSERT_TRUE(bus.emit("ActionInvoked", 1, "opt:1"));
  ASSERT_TRUE(bus.emit("NotificationReplied", 1, "later"));
  ASSERT_TRUE(bus.emit("ActionInvoked", 1, "default"));
  // The foreign signal was emitted first, so had it been let through it would be among the
  // responses by now and the exact count of three would fail.
  ASSERT_TRUE(wait_until([&] { return got().size() >= 3; }, kPatience));
  const std::vector<Response> r = got();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].rid, "ask:q1");
  EXPECT_EQ(r[0].action, "opt:1");
  EXPECT_EQ(r[0].text, std::nullopt);
  EXPECT_EQ(r[1].action, "write");
  EXPECT_EQ(r[1].text, "later");
  EXPECT_EQ(r[2].action, "default");

  // Closed by the server: its number no longer answers for us.
  ASSERT_TRUE(bus.busctl({"call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.DBus.Mock", "EmitSignal", "sssav", "org.freedesktop.Notifications",
                          "NotificationClosed", "uu", "2", "u", "1", "u", "2"}));
  // Had the center kept number 1 after the close signal, this post would carry replaces_id 1
  // instead of 0.
  center->post(ship_it());
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 2; }, kPatience));
  EXPECT_EQ(bus.notified()[1].replaces_id, 0u);
}

TEST_F(NotifyCenter, WithoutInlineReplyThereIsNoReplyFieldAndMarkupIsEscaped) {
  // The argument is the list of capabilities the mock reports. It lacks inline-reply, so both the
  // reply action and its placeholder hint must go, and it includes body-markup, so the characters
  // <, > and & in the body must be escaped.
  ASSERT_EQ(bus.start_mock("actions body body-markup"), "");
  std::unique_ptr<Center> center = start();
  Note note = ship_it();
  note.body = "a <b>bold</b> & plain";
  center->post(note);
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience));
  EXPECT_EQ(bus.notified()[0].keys(), (std::vector<std::string>{"default", "opt:0", "opt:1"}));
  EXPECT_FALSE(bus.notified()[0].hints.contains("x-kde-reply-placeholder-text"));
  EXPECT_EQ(bus.notified()[0].body, "Question\na &lt;b&gt;bold&lt;/b&gt; &amp; plain");
}

}  // namespace
