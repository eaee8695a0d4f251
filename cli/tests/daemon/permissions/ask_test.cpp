// A daemon feature that asks the user and waits: the session shows the
// request, the answer wakes the ask, and the session goes back to what it
// was doing. Asks of one session take turns; a session that ends leaves
// its ask without an answer.
#include <poll.h>

#include <future>

#include <gtest/gtest.h>

#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/permissions/tally.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/tests/daemon/session_support.h"
#include "core/audit/log.h"
#include "core/proto/client_msg.h"
#include "core/times.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::Status;
using session_test::Rig;
using vorod::permissions::Answer;

// Only the sentence, risk and rule are set. Leaving the rule out matters, because a request
// without one is never counted in the tally file.
permission::Request asking(std::string sentence, std::optional<std::string> rule = std::nullopt) {
  permission::Request request;
  request.sentence = std::move(sentence);
  request.risk = permission::Risk::Medium;
  request.rule = std::move(rule);
  return request;
}

// The test thread plays the user while each ask runs on a thread of its own. The session starts as
// Working, which is the state a finished ask is expected to give back.
class Ask : public ::testing::Test {
 protected:
  // An answer names its session only by id, so the session has to be in the daemon's state before
  // a test answers it.
  Ask() { vorod::insert_session(*rig.state, rig.session); }

  // ask_user blocks until it has a result, so it needs its own thread: a deferred call would start
  // only at get(), and nothing would show before that. The future's destructor waits too, so a
  // test that stops early can hang for up to the limit, but the ask never outlives the rig.
  std::future<Answer> ask(permission::Request request, std::chrono::milliseconds limit = 60s) {
    return std::async(std::launch::async, [this, request, limit] {
      return vorod::permissions::ask_user(*rig.state, rig.session, request, limit);
    });
  }

  // What `voro answer` sends, from the command line.
  ::Status answer(bool allow) {
    vorod::RequestContext from_cli{rig.state, 7, caller::Caller::user(), 1, vorod::FrameSender(replies)};
    return *vorod::dispatch_permissions(from_cli, ClientMsg(ClientMsg::AnswerPermission{rig.session->id(), allow}));
  }

  // Status, permission and attention are read from one snapshot, so a session that is only partly
  // updated does not count as showing the request.
  bool shows(const std::string& sentence) {
    proto::SessionInfo info = rig.session->info();
    return info.status == Status::NeedsInput && info.permission && info.permission->sentence == sentence &&
           info.attention == sentence;
  }

  Rig rig{proto::AgentKind::Claude, Status::Working};
  std::shared_ptr<vorod::FrameQueue> replies = std::make_shared<vorod::FrameQueue>();
};

TEST_F(Ask, ShowsTheRequestUntilTheAnswerComesThenGoesBackToWork) {
  std::future<Answer> pending = ask(asking("Will call the weather service", "voro_http(api.example.com)"));
  // An answer sent before the ask is waiting would be refused, so the test waits for it first.
  ASSERT_TRUE(test_support::wait_until([&] { return vorod::permissions::is_waiting(rig.session->id()); }));
  EXPECT_TRUE(shows("Will call the weather service"));
  EXPECT_TRUE(rig.session->info().unread);
  std::vector<proto::ActivityEntry> log = rig.session->activity();
  ASSERT_FALSE(log.empty());
  // The pointer leads into the local log vector, which has to outlive it.
  auto* entry = log.back().kind.get_if<proto::ActivityKind::NeedsInput>();
  ASSERT_TRUE(entry);
  EXPECT_EQ("Will call the weather service", entry->detail);

  ASSERT_TRUE(answer(true));
  // get() returns once ask_user has finished, so the snapshot taken next shows the session after
  // its status was given back.
  EXPECT_EQ(Answer::Allowed, pending.get());
  proto::SessionInfo after = rig.session->info();
  EXPECT_EQ(Status::Working, after.status);
  EXPECT_FALSE(after.permission);
  EXPECT_FALSE(after.attention);
  EXPECT_FALSE(vorod::permissions::is_waiting(rig.session->id()));
  tally::List counted = tally::load(tally::path());
  ASSERT_EQ(1u, counted.size());
  EXPECT_EQ(1u, counted[0].allowed);
}

TEST_F(Ask, ASecondAskWaitsForTheFirst) {
  std::future<Answer> first = ask(asking("Will open the first page"));
  ASSERT_TRUE(test_support::wait_until([&] { return shows("Will open the first page"); }));
  std::future<Answer> second = ask(asking("Will open the second page"));
  // A zero wait only polls: timeout means that the second ask has not returned. The turn-taking
  // shows below, where its sentence appears after the first answer.
  EXPECT_EQ(std::future_status::timeout, second.wait_for(0s));
  EXPECT_TRUE(shows("Will open the first page"));

  ASSERT_TRUE(answer(false));
  EXPECT_EQ(Answer::Denied, first.get());
  ASSERT_TRUE(test_support::wait_until([&] { return shows("Will open the second page"); }));
  ASSERT_TRUE(answer(true));
  EXPECT_EQ(Answer::Allowed, second.get());
}

TEST_F(Ask, ASecondAskWhoseTimeRunsOutFirstShowsNothing) {
  std::future<Answer> first = ask(asking("Will open the first page"));
  ASSERT_TRUE(test_support::wait_until([&] { return shows("Will open the first page"); }));
  // The second ask gives up after 10 ms while the first is still shown. Its timeout must not clear
  // the request or the status that belong to the first.
  EXPECT_EQ(Answer::NoAnswer, ask(asking("Will open the second page"), 10ms).get());
  EXPECT_TRUE(shows("Will open the first page"));
  ASSERT_TRUE(answer(true));
  EXPECT_EQ(Answer::Allowed, first.get());
}

TEST_F(Ask, ASessionThatEndsLeavesTheAskWithoutAnAnswer) {
  std::future<Answer> pending = ask(asking("Will open a page"));
  ASSERT_TRUE(test_support::wait_until([&] { return shows("Will open a page"); }));
  // The temporary from lock() ends with this statement, so the test holds nothing while it waits
  // for the ask to notice the exit.
  rig.session->lock()->set_status(Status::Exited, times::now_ms());
  EXPECT_EQ(Answer::NoAnswer, pending.get());
  // The ending ask must not put Working back over Exited.
  EXPECT_EQ(Status::Exited, rig.session->info().status);
  EXPECT_FALSE(rig.session->info().permission);
}

TEST_F(Ask, ASessionThatAlreadyWaitedGoesBackToWork) {
  // The session is NeedsInput before the ask begins. Restoring that literally would leave it
  // waiting with no request to answer, so Working is expected instead.
  rig.session->lock()->set_status(Status::NeedsInput, times::now_ms());
  std::future<Answer> pending = ask(asking("Will open a page"));
  ASSERT_TRUE(test_support::wait_until([&] { return shows("Will open a page"); }));
  ASSERT_TRUE(answer(false));
  EXPECT_EQ(Answer::Denied, pending.get());
  EXPECT_EQ(Status::Working, rig.session->info().status);
}

TEST_F(Ask, AnAnswerThatNothingWaitsForIsRefusedAndNotRecorded) {
  rig.session->lock()->info.name = "Builder";
  ::Status refused = answer(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ("Builder is no longer waiting for that answer", refused.error().text());
  // A refused answer leaves no trace: no audit day is opened and no tally file is created.
  EXPECT_TRUE(audit::list_days(audit::dir()).empty());
  EXPECT_FALSE(std::filesystem::exists(tally::path()));
}

TEST_F(Ask, AStoredSecretInTheRequestReachesNoClient) {
  // Masking is set up before the ask, so the request is already covered when it is first shown.
  rig.mask_secrets();
  permission::Request request = asking("Will run deploy --token s3cret", "Bash(deploy --token s3cret *)");
  // The secret sits in the sentence, the rule and the subject, since all three are written
  // somewhere: the audit log takes each of them and the tally file takes the rule.
  request.subject = "deploy --token s3cret";
  std::future<Answer> pending = ask(request);
  // shows() would not match here, because the sentence on display has bullets in place of the
  // secret.
  ASSERT_TRUE(test_support::wait_until([&] { return vorod::permissions::is_waiting(rig.session->id()); }));
  for (const proto::ServerMsg& msg : rig.sent()) {
    const std::string text = proto::debug_text(msg);
    EXPECT_EQ(std::string::npos, text.find(session_test::kSecret)) << text;
  }
  proto::SessionInfo info = rig.session->info();
  EXPECT_EQ("Will run deploy --token " + session_test::kSecretBullets, info.permission->sentence);
  ASSERT_TRUE(answer(true));
  EXPECT_EQ(Answer::Allowed, pending.get());
  for (const std::string& day : audit::list_days(audit::dir())) {
    for (const std::string& line : audit::read_lines(audit::dir(), day)) {
      EXPECT_EQ(std::string::npos, line.find(session_test::kSecret)) << line;
    }
  }
  EXPECT_EQ(std::string::npos, rig.home.read("permissions.json").find(session_test::kSecret));
}

}  // namespace
