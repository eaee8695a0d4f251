// Phone notifications through the cloud's push relay: which notes of a batch
// become the notification, what the relay receives (decrypted as the phone
// would), when nothing goes, gone subscriptions, and the VAPID key's cache.
#include "cli/daemon/push/sender.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/push/store.h"
#include "core/webpush/encrypt.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/temp_home.h"
#include "tests/support/webpush_phone.h"

namespace {

using Json = nlohmann::json;
using push::PhoneNote;
using test_support::FakeCloud;

// Written with dashes in links and without them as tag and topic; the tests below expect both
// forms.
const proto::SessionId kS = *proto::SessionId::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

// Builds the notification of one batch. The callback tells which questions are still open: by
// default only "q 1", so a note with any other question id counts as answered. The fields of a
// note are its title, its text, its question id and its session.
std::optional<push::Notification> of(std::vector<PhoneNote> batch, const std::vector<std::string>& open = {"q 1"}) {
  return push::notification_of(nullptr, std::move(batch), [&](const std::string& id) {
    return std::find(open.begin(), open.end(), id) != open.end();
  });
}

class PushNotes : public ::testing::Test {
 protected:
  test_support::TempHome home;
  test_support::ScopedEnv app{"VORO_PWA_URL", std::string("https://phone.example")};
};

// Both notes belong to one session, so they are not counted as two: the open question stands for
// the session and the plain notice gives way. The space in "q 1" must arrive as %20 in the link.
TEST_F(PushNotes, AQuestionOfASessionOpensItsQuestion) {
  std::optional<push::Notification> n = of({{"Needs you", "waiting", std::nullopt, kS}, {"", "Deploy now?", "q 1", kS}});
  ASSERT_TRUE(n);
  EXPECT_EQ("Voro asks", n->title);
  EXPECT_EQ("Deploy now?", n->body);
  EXPECT_EQ("https://phone.example/?s=0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9&q=q%201", n->navigate);
  EXPECT_EQ("0f1e2d3c4b5a49788695a4b3c2d1e0f9", n->tag);
  EXPECT_TRUE(n->urgent);
}

// Here the question has no session, so the notice and the question stay two separate requests.
// With more than one, the link opens the app's start page, the tag is the general "voro", and one
// question is enough to make the whole notification urgent.
TEST_F(PushNotes, SeveralNotesBecomeOneCountWithTheNoticesFirst) {
  std::optional<push::Notification> n = of({{"", "Which one?", "q 1", std::nullopt}, {"Needs you", "waiting", std::nullopt, kS}});
  ASSERT_TRUE(n);
  EXPECT_EQ("2 requests waiting for you", n->title);
  EXPECT_EQ("Voro, Voro: each one waits for an answer from you.", n->body);
  EXPECT_EQ("https://phone.example/", n->navigate);
  EXPECT_EQ("voro", n->tag);
  EXPECT_TRUE(n->urgent);

  // A notice alone keeps its own title and links to its session, but it is not urgent.
  std::optional<push::Notification> notice = of({{"Needs you", "waiting", std::nullopt, kS}});
  ASSERT_TRUE(notice);
  EXPECT_EQ("Needs you", notice->title);
  EXPECT_EQ("https://phone.example/?s=0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", notice->navigate);
  EXPECT_FALSE(notice->urgent);

  // "q 2" is not in the default list of open questions, so the batch ends up empty and there is no
  // notification.
  EXPECT_FALSE(of({{"", "Answered already?", "q 2", kS}})) << "a question no longer open sends nothing";
}

// The title may have 80 characters: of 100 letters 79 stay and the ellipsis takes the last place.
// The 240 letters of the body still pass whole.
TEST_F(PushNotes, ThePayloadCutsTitleAndBody) {
  push::Notification n{std::string(100, 't'), std::string(240, 'b'), "https://phone.example/", "voro", false};
  Json payload = Json::parse(push::payload_of(n));
  EXPECT_EQ(8030, payload["web_push"]);
  EXPECT_EQ(std::string(79, 't') + "…", payload["notification"]["title"]);
  EXPECT_EQ(std::string(240, 'b'), payload["notification"]["body"]);
  EXPECT_EQ("en", payload["notification"]["lang"]);
  // Compared as text, so the order of the keys and the absence of spaces are fixed too.
  EXPECT_EQ(R"({"web_push":8030,"notification":{"title":"","body":"","navigate":"n","lang":"en","tag":"voro"}})",
            push::payload_of({"", "", "n", "voro", false}));
}

class PushSender : public PushNotes {
 protected:
  // The push and cloud state belongs to the process and outlives a test, so it is cleared before
  // anything is loaded. The fake sign-in has to be in the home before cloud::load reads it.
  void SetUp() override {
    push::reset_for_tests();
    push::reset_sender_for_tests();
    fake.sign_in_home();
    cloud::load(nullptr);
    ASSERT_TRUE(cloud::is_signed_in());
  }
  // Clears the same state again, so that a later test does not find this one's phones, key or
  // sign-in.
  void TearDown() override {
    push::reset_for_tests();
    push::reset_sender_for_tests();
    cloud::reset_for_tests();
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed.
  void subscribe(const std::string& peer, const std::string& endpoint) {
    ASSERT_EQ(push::Subscribed::Subscribed,
              push::subscribe(peer, {endpoint, test_support::kPhoneP256dh, test_support::kPhoneAuth}));
  }
  // Counts deliveries alone: the requests for /v1/config are in the same log.
  std::vector<Json> pushes() const {
    std::vector<Json> out;
    for (const auto& r : fake.requests()) {
      if (r.method == "POST" && r.target == "/v1/push") out.push_back(Json::parse(r.body));
    }
    return out;
  }
  FakeCloud fake;
};

// The last argument of send_batch is the current time in milliseconds. The tests pass it in, so
// none of them has to wait for real time to go by.
TEST_F(PushSender, ThePhoneReadsTheNotificationTheRelayGets) {
  subscribe("phone-a", "https://push.example/a");
  push::send_batch(nullptr, {{"Needs you", "shop is waiting", std::nullopt, kS}}, 1'000'000);
  std::vector<Json> sent = pushes();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("https://push.example/a", sent[0]["endpoint"]);
  EXPECT_EQ(3600, sent[0]["ttl"]);
  EXPECT_EQ("normal", sent[0]["urgency"]);
  EXPECT_EQ("0f1e2d3c4b5a49788695a4b3c2d1e0f9", sent[0]["topic"]);
  std::optional<std::string> message = push::b64url_decode(sent[0]["ciphertext"].get<std::string>());
  ASSERT_TRUE(message);
  EXPECT_EQ(R"({"web_push":8030,"notification":{"title":"Needs you","body":"shop is waiting",)"
            R"("navigate":"https://phone.example/?s=0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","lang":"en",)"
            R"("tag":"0f1e2d3c4b5a49788695a4b3c2d1e0f9"}})",
            test_support::phone_reads(*message));
}

// The text that leaves the machine must not hold the token anywhere, title and link included, so
// the whole decrypted message is searched. The body must not become empty either: masking replaces
// the secret and does not drop the note.
TEST_F(PushSender, ASecretInTheTextArrivesMasked) {
  subscribe("phone-a", "https://push.example/a");
  const std::string token = "ghp_" + std::string("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");
  push::send_batch(nullptr, {{"Needs you", "export GITHUB_TOKEN=" + token, std::nullopt, kS}}, 1'000'000);
  std::vector<Json> sent = pushes();
  ASSERT_EQ(1u, sent.size());
  const std::string read = test_support::phone_reads(*push::b64url_decode(sent[0]["ciphertext"].get<std::string>()));
  EXPECT_EQ(std::string::npos, read.find(token)) << read;
  EXPECT_NE("", Json::parse(read)["notification"]["body"].get<std::string>()) << read;
}

TEST_F(PushSender, NothingGoesWhileAPhoneIsInFrontOrSignedOut) {
  subscribe("phone-a", "https://push.example/a");
  const std::uint64_t now = 10'000'000;
  // Seen 89 seconds ago, the phone still counts as in front and the batch is dropped. The second
  // call moves the same connection's time back to 90 seconds ago, which is just too old, so that
  // batch goes out.
  push::set_foreground(3, true, now - 89'000);
  push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, now);
  EXPECT_TRUE(pushes().empty());
  push::set_foreground(3, true, now - 90'000);
  push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, now);
  EXPECT_EQ(1u, pushes().size());

  // Signed out, the subscription is still stored but the count stays at 1.
  cloud::reset_for_tests();
  push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, now + 1);
  EXPECT_EQ(1u, pushes().size());
}

TEST_F(PushSender, FiftyDeliveriesAnHour) {
  subscribe("phone-a", "https://push.example/a");
  const std::uint64_t start = 50'000'000;
  // One batch a second: the first 50 go out and the last 10 are dropped.
  for (int i = 0; i < 60; ++i) push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, start + i * 1000);
  EXPECT_EQ(50u, pushes().size());
  // One millisecond past the hour only the first delivery has left the window; the second, made at
  // start + 1000, still counts. So exactly one more goes out.
  push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, start + 3'600'001);
  EXPECT_EQ(51u, pushes().size()) << "the first delivery's slot is free an hour on";
}

TEST_F(PushSender, AGoneEndpointLeavesTheStore) {
  subscribe("phone-a", "https://push.example/a");
  subscribe("phone-b", "https://push.example/b");
  fake.push_gone("https://push.example/a");
  push::send_batch(nullptr, {{"t", "b", std::nullopt, kS}}, 1'000);
  // Both phones are tried: the gone answer for the first does not stop the delivery to the second.
  EXPECT_EQ(2u, pushes().size());
  std::vector<std::pair<std::string, push::Subscription>> left = push::subscriptions();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("phone-b", left[0].first);
  // Read from the file and not from memory, to show that the removal and the gone list were saved.
  std::optional<push::PushStore> stored = push::read_store(home.read("net/push.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::vector<std::string>{"https://push.example/a"}, stored->gone);
  // The same endpoint is refused from now on, so a phone that offers its old subscription again
  // does not bring it back.
  EXPECT_EQ(push::Subscribed::Gone,
            push::subscribe("phone-a", {"https://push.example/a", test_support::kPhoneP256dh, test_support::kPhoneAuth}));
}

TEST_F(PushSender, TheVapidKeyIsReadOnceAndAMissingOneEveryTenMinutes) {
  const std::uint64_t now = 100'000'000;
  std::optional<std::string> key = push::vapid_key(now);
  ASSERT_TRUE(key);
  EXPECT_EQ(0u, key->rfind("BDd3", 0));
  // An hour later the key still comes from the cache, so the cloud has been asked once.
  EXPECT_EQ(key, push::vapid_key(now + 3'600'000));
  EXPECT_EQ(1u, fake.count("/v1/config"));

  push::reset_sender_for_tests();
  fake.vapid_key(std::nullopt);
  EXPECT_FALSE(push::vapid_key(now));
  // A missing key is remembered for 600,000 ms: one millisecond earlier nothing is asked, and at
  // the full ten minutes the count goes from 2 to 3. The fake's count runs on through the whole
  // test, since reset_sender_for_tests does not touch it.
  EXPECT_FALSE(push::vapid_key(now + 599'999));
  EXPECT_EQ(2u, fake.count("/v1/config"));
  EXPECT_FALSE(push::vapid_key(now + 600'000));
  EXPECT_EQ(3u, fake.count("/v1/config"));

  push::reset_sender_for_tests();
  // A key is present this time, but the version beside it does not read, and then the whole
  // configuration counts as unread.
  fake.vapid_key("BKEY");
  fake.min_app_version("1.2");
  EXPECT_FALSE(push::vapid_key(now)) << "a configuration that does not read gives no key";
  EXPECT_EQ(4u, fake.count("/v1/config"));

  cloud::reset_for_tests();
  EXPECT_FALSE(push::vapid_key(now + 10'000'000));
  EXPECT_EQ(4u, fake.count("/v1/config")) << "signed out, nothing is asked";
}

}  // namespace
