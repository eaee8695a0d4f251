// The phones' push subscriptions in net/push.json, the gone endpoints, the
// foreground table and the phone app's address.
#include "cli/daemon/push/store.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/phones/app_url.h"
#include "core/webpush/encrypt.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kKey = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr const char* kAuth = "BTBZMqHH6r4Tts7J_aSIgg";

// The store keeps its state in the process, so it is reset on both sides of each test. The home is
// built before SetUp, so the first read after the reset goes to this test's own directory.
class PushStore : public ::testing::Test {
 protected:
  void SetUp() override { push::reset_for_tests(); }
  void TearDown() override { push::reset_for_tests(); }
  static push::Subscription sub(std::string endpoint) { return {std::move(endpoint), kKey, kAuth}; }
  test_support::TempHome home;
};

TEST_F(PushStore, ChecksThePhonesSubscription) {
  std::string off_curve = *push::b64url_decode(kKey);
  // Flips the lowest bit of the last byte. The length and the first byte stay right, so only a
  // check that the point lies on the curve can refuse this key.
  off_curve.back() ^= 1;
  const std::string https = "https://push.example/";
  struct Case {
    Json message;
    bool taken;
  };
  // The endpoint may have 2048 characters with its scheme, and one more is refused. The scheme has
  // to be https in lower case. The auth secret must decode to exactly 16 bytes, so 15 and 17 fail,
  // as do a missing one and a number in its place.
  const std::vector<Case> cases = {
      {{{"endpoint", https + "a"}, {"p256dh", kKey}, {"auth", kAuth}}, true},
      {{{"endpoint", https + std::string(2048 - https.size(), 'x')}, {"p256dh", kKey}, {"auth", kAuth}}, true},
      {{{"endpoint", https + std::string(2049 - https.size(), 'x')}, {"p256dh", kKey}, {"auth", kAuth}}, false},
      {{{"endpoint", "http://push.example/a"}, {"p256dh", kKey}, {"auth", kAuth}}, false},
      {{{"endpoint", "HTTPS://push.example/a"}, {"p256dh", kKey}, {"auth", kAuth}}, false},
      {{{"endpoint", https + "a"}, {"p256dh", push::b64url_encode(off_curve)}, {"auth", kAuth}}, false},
      {{{"endpoint", https + "a"}, {"p256dh", kKey}, {"auth", push::b64url_encode(std::string(15, 'a'))}}, false},
      {{{"endpoint", https + "a"}, {"p256dh", kKey}, {"auth", push::b64url_encode(std::string(17, 'a'))}}, false},
      {{{"endpoint", https + "a"}, {"p256dh", kKey}}, false},
      {{{"endpoint", https + "a"}, {"p256dh", kKey}, {"auth", 16}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(c.taken, push::parse_subscription(c.message).has_value());
  }
  // Padding and surrounding spaces: taken, kept trimmed with the padding.
  std::optional<push::Subscription> padded = push::parse_subscription(
      Json{{"endpoint", " https://push.example/a\n"}, {"p256dh", std::string(" ") + kKey + "= "}, {"auth", std::string(kAuth) + "=="}});
  ASSERT_TRUE(padded);
  EXPECT_EQ((push::Subscription{"https://push.example/a", std::string(kKey) + "=", std::string(kAuth) + "=="}), *padded);
}

// phone-a subscribes twice and keeps only its second endpoint. The file lists the phones by name,
// so phone-a stands first although phone-b came before it.
TEST_F(PushStore, KeepsOneSubscriptionAPhoneAndWritesOnlyChanges) {
  EXPECT_EQ(push::Subscribed::Subscribed, push::subscribe("phone-b", sub("https://push.example/b")));
  EXPECT_EQ(push::Subscribed::Subscribed, push::subscribe("phone-a", sub("https://push.example/a1")));
  EXPECT_EQ(push::Subscribed::Subscribed, push::subscribe("phone-a", sub("https://push.example/a2")));
  const std::string written = home.read("net/push.json");
  EXPECT_EQ(std::string(R"({
  "subs": {
    "phone-a": {
      "endpoint": "https://push.example/a2",
      "p256dh": ")") + kKey + R"(",
      "auth": ")" + kAuth + R"("
    },
    "phone-b": {
      "endpoint": "https://push.example/b",
      "p256dh": ")" + kKey + R"(",
      "auth": ")" + kAuth + R"("
    }
  },
  "gone": []
}
)", written);
  // The file holds the phones' auth secrets, so only its owner may read it, and the same goes for
  // the directory.
  struct stat st {};
  ASSERT_EQ(0, ::stat((home.path() / "net/push.json").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat((home.path() / "net").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  // The same data again writes nothing (a marker left in the file stays).
  home.write("net/push.json", written + " ");
  EXPECT_EQ(push::Subscribed::Subscribed, push::subscribe("phone-b", sub("https://push.example/b")));
  EXPECT_EQ(written + " ", home.read("net/push.json"));

  // Read back by a daemon that starts afresh.
  push::reset_for_tests();
  // After the reset the list can only come from the file. Its content still ends with the extra
  // space written above, which does not keep it from being read.
  std::vector<std::pair<std::string, push::Subscription>> subs = push::subscriptions();
  ASSERT_EQ(2u, subs.size());
  EXPECT_EQ("phone-a", subs[0].first);
  EXPECT_EQ("https://push.example/a2", subs[0].second.endpoint);

  // Forgetting a phone has to reach the file as well, or the phone would be back after a restart.
  push::forget_peer("phone-a");
  ASSERT_EQ(1u, push::subscriptions().size());
  EXPECT_EQ(std::string::npos, home.read("net/push.json").find("phone-a"));
}

TEST_F(PushStore, AGoneEndpointIsRefusedUntil32NewerOnesPushItOut) {
  // Two phones share one endpoint, to show that apply_gone goes by the endpoint and not by the
  // phone.
  push::subscribe("phone-a", sub("https://push.example/e0"));
  push::subscribe("phone-b", sub("https://push.example/e0"));
  push::subscribe("phone-c", sub("https://push.example/other"));
  push::apply_gone({"https://push.example/e0"});
  std::vector<std::pair<std::string, push::Subscription>> left = push::subscriptions();
  ASSERT_EQ(1u, left.size()) << "every subscription to a gone endpoint goes";
  EXPECT_EQ("phone-c", left[0].first);
  const std::string before = home.read("net/push.json");
  // A refused subscription changes nothing, so the file stays byte for byte the same.
  EXPECT_EQ(push::Subscribed::Gone, push::subscribe("phone-a", sub("https://push.example/e0")));
  EXPECT_EQ(before, home.read("net/push.json"));

  push::apply_gone({"https://push.example/e0"});  // reported again: once in the list
  // With e0 the list now holds 32 entries, which is its limit, and e0 is the oldest. Had the
  // repeated report been added a second time, e0 would already have been pushed out here. The next
  // one, e32, drops it, and its endpoint is taken again.
  for (int i = 1; i <= 31; ++i) push::apply_gone({"https://push.example/e" + std::to_string(i)});
  EXPECT_EQ(push::Subscribed::Gone, push::subscribe("phone-a", sub("https://push.example/e0")));
  push::apply_gone({"https://push.example/e32"});
  EXPECT_EQ(push::Subscribed::Subscribed, push::subscribe("phone-a", sub("https://push.example/e0")));
  EXPECT_EQ(32u, push::read_store(home.read("net/push.json"))->gone.size());
}

TEST_F(PushStore, AFileThatIsNotAStoreReadsAsEmptyAndStays) {
  const std::vector<std::string> files = {
      "{}",
      R"({"subs": {}})",
      R"({"subs": {"p": {"endpoint": "https://e", "p256dh": "k"}}})",
      R"({"subs": {}, "subs": {}})",
      "not json",
  };
  // The reset makes each text be read anew. Reading alone must not write: a file that does not
  // parse may still hold something its owner wants, so it stays as it was.
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    push::reset_for_tests();
    home.write("net/push.json", text);
    EXPECT_TRUE(push::subscriptions().empty());
    EXPECT_EQ(text, home.read("net/push.json"));
  }
}

TEST_F(PushStore, AConnectionCountsInFrontFor90Seconds) {
  push::set_foreground(7, true, 1'000);
  // The 90 seconds end exactly at the limit: 89,999 ms after the last sign the phone still counts,
  // at 90,000 ms it does not.
  EXPECT_TRUE(push::any_in_foreground(1'000 + 89'999));
  EXPECT_FALSE(push::any_in_foreground(1'000 + 90'000));
  // The time now runs from 50,000, so 91,000 is 41 seconds later and counts again.
  push::set_foreground(7, true, 50'000);  // "here" refreshes it
  EXPECT_TRUE(push::any_in_foreground(1'000 + 90'000));
  push::set_foreground(7, false, 50'001);  // "visible" off: gone at once
  EXPECT_FALSE(push::any_in_foreground(50'002));
  push::set_foreground(8, true, 60'000);
  // A closed connection must stop counting at once; otherwise notifications would be held back
  // until its 90 seconds ran out.
  push::forget_connection(8);
  EXPECT_FALSE(push::any_in_foreground(60'001));
}

TEST(PhoneAppUrl, TakesTheVariableThenTheSettingTrimmed) {
  test_support::TempHome home;
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> setting;
    std::string url;
  };
  // Spaces and trailing slashes go first, and the default applies if nothing is left. A variable
  // that is set but blank still hides the setting, so its row gives the default and not
  // set.example. The setting "/" is empty once trimmed and gives the default too.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "https://app.voro.dev"},
      {" http://127.0.0.1:8080/// ", "https://set.example", "http://127.0.0.1:8080"},
      {"  ", "https://set.example", "https://app.voro.dev"},
      {std::nullopt, "https://set.example/ ", "https://set.example"},
      {std::nullopt, "/", "https://app.voro.dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + " / " + c.setting.value_or("(unset)"));
    test_support::ScopedEnv env("VORO_PWA_URL", c.env);
    // Rewritten for every row, with an empty object where there is no setting, so that no row sees
    // the setting of the one before.
    home.write("settings.json", c.setting ? Json{{"phone_app_url", *c.setting}}.dump() : "{}");
    EXPECT_EQ(c.url, phones::app_url());
  }
}

}  // namespace
