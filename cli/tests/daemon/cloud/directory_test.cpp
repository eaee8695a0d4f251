// The account's machine directory and this machine's presence in it, in one
// process against the fake cloud; the presence loop runs on the test's
// clock, so no test waits its 20 s out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/presence.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/machines/machines.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "core/http/client.h"
#include "core/machines/list.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;
using test_support::HttpServer;
using Json = nlohmann::json;

// Calls the account, directory and fleet code directly and checks it from three sides: the
// requests the fake cloud received, the directory copy held in this process, and the fleet and
// peers saved in the temporary home. A test signs in, sets up local machines or peers and the
// fake's listing, then runs a presence pass, a refresh or a rename. The keys are 64 repeated
// letters, so each machine is easy to tell apart in a request. The account state lives in the
// process and not in the fixture, which is why teardown resets it.
const std::string kMacKey(64, 'a');
const std::string kLinuxKey(64, 'b');
const std::string kPhoneKey(64, 'c');

class Directory : public ::testing::Test {
 protected:
  void SetUp() override { cloud::load(nullptr); }
  void TearDown() override {
    // Without these two calls a sign-in from one test would still be there for the next one in the
    // same process.
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
  }

  void sign_in() { cloud_test::sign_in(fake.base()); }

  // Matches the target by its beginning, in order of arrival. "/v1/machines" therefore also
  // matches a single machine's address, while "/v1/machines/" matches only those. The fake's log
  // is never cleared, so counts grow over a whole test.
  std::vector<HttpServer::Request> sent(std::string_view method, std::string_view target_start) {
    std::vector<HttpServer::Request> out;
    for (const HttpServer::Request& r : fake.requests()) {
      if (r.method == method && r.target.starts_with(target_start)) out.push_back(r);
    }
    return out;
  }

  void save_fleet(std::vector<std::pair<std::string, std::optional<std::string>>> named) {
    std::vector<machines::Machine> list;
    // The fleet exists both as registered machines and as a saved list. Both are replaced here, so
    // nothing from an earlier call stays registered.
    for (const machines::MachineView& v : machines::current()) machines::unregister(v.machine.id);
    for (auto& [name, endpoint] : named) {
      machines::Machine m;
      m.id = "id-" + name;
      m.name = name;
      m.endpoint = endpoint;
      m.added_at = list.size();  // the fleet is listed by when machines joined
      list.push_back(m);
      (void)machines::register_machine(m);
    }
    // A failed assertion returns from this helper only, and it can be used here because the helper
    // returns void.
    ASSERT_TRUE(machines::save(list));
  }

  std::vector<std::string> fleet_names() {
    std::vector<std::string> out;
    for (const machines::Machine& m : machines::load_machines()) out.push_back(m.name);
    return out;
  }

  std::string here() {
    Result<std::string> id = net::machine_id();
    // An assertion that returns early is not possible in a function with a result, so a failure is
    // recorded and an empty string handed back.
    EXPECT_TRUE(id);
    return id ? *id : "";
  }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
};

TEST_F(Directory, PresenceRegistersThisMachineAndTheLinuxFleetAtTwentySeconds) {
  sign_in();
  save_fleet({{"imac", kMacKey}, {"box", kLinuxKey}, {"keyless", std::nullopt}});
  // The imac is already listed with platform "mac" while the box is not listed at all; this
  // difference decides which of them the pass registers.
  fake.list_machine(kMacKey, "imac", "mac");

  std::vector<std::uint64_t> clock;
  std::vector<std::size_t> posts_at_wait;
  std::uint64_t now = 0;
  // The callback stands in for waiting. The first call gets 20 seconds and sees no posts; a pass
  // then runs. The second gets 300, which makes 320 in all, sees two posts, and returns false to
  // end the loop.
  cloud::presence_loop(nullptr, [&](std::uint64_t seconds) {
    posts_at_wait.push_back(sent("POST", "/v1/machines").size());
    now += seconds;
    clock.push_back(now);
    return clock.size() < 2;
  });
  EXPECT_EQ(clock, (std::vector<std::uint64_t>{20, 320}));
  EXPECT_EQ(posts_at_wait, (std::vector<std::size_t>{0, 2}));

  const std::vector<HttpServer::Request> posts = sent("POST", "/v1/machines");
  ASSERT_EQ(posts.size(), 2u);
  // Compared as text, so the order of the fields counts here, unlike in the parsed comparison
  // below.
  EXPECT_EQ(posts[0].body, R"({"endpoint":")" + here() + R"(","name":")" + net::machine_name() +
                               R"(","platform":"linux","version":"1000099"})");
  // The Mac registers itself; the keyless machine is never registered.
  EXPECT_EQ(Json::parse(posts[1].body),
            Json::parse(R"({"endpoint":")" + kLinuxKey + R"(","name":"box","platform":"linux","version":"1000099"})"));
  // The pass read the directory (the Mac and this machine), now this
  // daemon's copy.
  std::optional<std::vector<account::Machine>> copy = directory::snapshot();
  ASSERT_TRUE(copy);
  // Two entries and not three, because the box was posted only after this read.
  EXPECT_EQ(copy->size(), 2u);
}

TEST_F(Directory, APassSignedOutSendsNothingAndAnUnreadableDirectoryStillRegistersThisMachine) {
  const std::size_t before = fake.requests().size();
  cloud::presence_pass(nullptr);
  EXPECT_EQ(fake.requests().size(), before);

  sign_in();
  save_fleet({{"box", kLinuxKey}});
  fake.fault("/v1/machines", FakeCloud::Fault::JsonInternal, 1);  // this machine's POST
  fake.fault("/v1/machines", FakeCloud::Fault::JsonInternal, 1);  // the directory's GET
  cloud::presence_pass(nullptr);
  // With the directory unreadable the pass stops after this machine: the box is not posted and no
  // copy is kept.
  EXPECT_EQ(sent("POST", "/v1/machines").size(), 1u);
  EXPECT_EQ(sent("GET", "/v1/machines").size(), 1u);
  EXPECT_FALSE(directory::snapshot());
  // The next pass registers both.
  cloud::presence_pass(nullptr);
  // One post from the failed pass and two from this one, for this machine and the box.
  EXPECT_EQ(sent("POST", "/v1/machines").size(), 3u);
}

TEST_F(Directory, PairedPhonesAreRegisteredAndOneTheAccountForgotIsForgottenHere) {
  sign_in();
  const std::string kept(64, 'd'), gone(64, 'e');
  ASSERT_TRUE(net::add_peer(kept, "Ana's phone", net::PeerKind::phone, false));
  ASSERT_TRUE(net::add_peer(gone, "Old phone", net::PeerKind::phone, false));
  ASSERT_TRUE(net::add_peer(kMacKey, "desk", net::PeerKind::machine, false));
  // The fake forgets this phone before the pass, while it is still paired here.
  fake.forget_machine(gone);
  cloud::presence_pass(nullptr);

  std::vector<std::string> registered;
  for (const HttpServer::Request& r : sent("POST", "/v1/machines")) {
    const Json body = Json::parse(r.body);
    if (body["platform"] == "phone") registered.push_back(body["name"]);
    // A peer of kind machine is paired too, but the pass must not register it the way it does
    // phones.
    EXPECT_NE(body["endpoint"], kMacKey);
  }
  // The forgotten phone is still posted once; it is after that attempt that it disappears from the
  // peers below.
  EXPECT_EQ(registered, (std::vector<std::string>{"Ana's phone", "Old phone"}));
  std::vector<std::string> paired;
  for (const net::Peer& p : net::read_peers()) paired.push_back(p.name);
  EXPECT_EQ(paired, (std::vector<std::string>{"Ana's phone", "desk"}));

  // The next pass does not meet the forgotten phone again.
  cloud::presence_pass(nullptr);
  registered.clear();
  for (const HttpServer::Request& r : sent("POST", "/v1/machines")) {
    const Json body = Json::parse(r.body);
    if (body["platform"] == "phone") registered.push_back(body["name"]);
  }
  // The log still holds the first pass, so its two phones come first and the second pass adds only
  // the one that is still paired.
  EXPECT_EQ(registered, (std::vector<std::string>{"Ana's phone", "Old phone", "Ana's phone"}));
}

TEST_F(Directory, RenamingThisMachineGoesThroughTheDirectory) {
  // Before any sign-in, and signed in before the first refresh.
  const std::string signed_out = "Sign in to Voro Cloud to name this computer.";
  // `nullopt` as the machine means this computer.
  EXPECT_EQ(directory::rename_machine(nullptr, std::nullopt, "Büro").error().text(), signed_out);
  sign_in();
  // Being signed in is not enough: until a refresh has filled the directory copy, the rename gives
  // the same answer as when signed out.
  EXPECT_EQ(directory::rename_machine(nullptr, std::nullopt, "Büro").error().text(), signed_out);

  fake.list_machine(here(), "old", "linux");
  ASSERT_TRUE(directory::refresh(nullptr));
  // The spaces around the name are trimmed before it is sent, as the request body below shows.
  ASSERT_TRUE(directory::rename_machine(nullptr, std::nullopt, "  Büro "));
  const std::vector<HttpServer::Request> patches = sent("PATCH", "/v1/machines/");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, "/v1/machines/" + here());
  EXPECT_EQ(patches[0].body, R"({"name":"Büro"})");
  // The local copy already has the new name, without the test calling `refresh` again.
  EXPECT_EQ(directory::snapshot()->at(0).name, "Büro");
  EXPECT_EQ(directory::view().first, here());

  struct Case {
    std::string name;
    bool ok;
  };
  std::string two_byte;
  // 64 characters of two bytes each make 128 bytes. The name is accepted, so the limit counts
  // characters and not bytes.
  for (int i = 0; i < 64; ++i) two_byte += "é";
  const Case cases[] = {{std::string(65, 'x'), false}, {"   ", false}, {"", false}, {two_byte, true},
                        {" " + std::string(64, 'y') + " ", true}};
  // Length is judged after trimming: three spaces count as empty, and 64 letters between two
  // spaces pass although the raw string has 66 characters.
  for (const Case& c : cases) {
    Status got = directory::rename_machine(nullptr, std::nullopt, c.name);
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.name;
    if (!c.ok) EXPECT_EQ(got.error().text(), "Give the machine a name of 1 to 64 characters.") << c.name;
  }

  // A sign-out forgets the copy.
  cloud::forget_session(cloud::CloudState::SignedOut, std::nullopt);
  EXPECT_FALSE(directory::snapshot());
}

TEST_F(Directory, FleetMachinesTakeTheDirectorysNamesButNeverAPhones) {
  sign_in();
  save_fleet({{"box", kLinuxKey}, {"pocket", kPhoneKey}, {"keyless", std::nullopt}});
  fake.list_machine(kLinuxKey, "Server", "linux");
  fake.list_machine(kPhoneKey, "My Phone", "phone");
  ASSERT_TRUE(directory::refresh(nullptr));
  // The box takes the listed name. The pocket keeps its own because its entry is a phone, and the
  // keyless machine has no endpoint to match an entry by.
  EXPECT_EQ(fleet_names(), (std::vector<std::string>{"Server", "pocket", "keyless"}));
  EXPECT_EQ(directory::snapshot()->size(), 2u);

  // Through the directory; then a machine it does not list, locally only.
  ASSERT_TRUE(directory::rename_machine(nullptr, "Server", "Rack"));
  EXPECT_EQ(sent("PATCH", "/v1/machines/" + kLinuxKey).size(), 1u);
  ASSERT_TRUE(directory::rename_machine(nullptr, "keyless", "Spare"));
  // Still the one request from the rename before: the keyless machine was renamed without asking
  // the cloud.
  EXPECT_EQ(sent("PATCH", "/v1/machines/").size(), 1u);
  EXPECT_EQ(fleet_names(), (std::vector<std::string>{"Rack", "pocket", "Spare"}));
  EXPECT_EQ(directory::rename_machine(nullptr, "gone", "X").error().text(), "This machine is no longer in the fleet.");
}

}  // namespace
