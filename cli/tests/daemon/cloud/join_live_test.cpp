// Two real daemons A and B in homes of their own, signed in to one fake
// cloud: B asks to join the account's fleet, A claims, both show the same
// six digits, A lets B in. Then A lets a scripted browser in, forgets a
// paired phone the cloud reports revoked, and passes an artifact's new
// version on to its followers.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/machines/list.h"
#include "core/proto/server_msg.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;

// Runs both daemons from one test process, which has a single environment, so `VORO_HOME` is
// pointed at one home just for the length of each step: starting, stopping, running a command or
// reading saved files. Commands go through `dev`, which takes the home to act in. What a daemon
// does after an event comes later and on its own time, so the tests poll command output, saved
// peers, logs or the fake's requests instead of expecting results at once.
class JoinLive : public ::testing::Test {
 protected:
  struct Home {
    test_support::TempDir dir{"voro-join"};
    std::optional<test_support::LiveDaemon> daemon;
    std::string key;
  };

  void SetUp() override {
    test_support::become_terminal_user();
    for (Home* h : {&a, &b}) {
      // Lives for one turn of the loop, so the session, the machine key and the daemon below all
      // belong to this home.
      test_support::ScopedEnv home{"VORO_HOME", h->dir.path().string()};
      // Written before the daemon starts, so that it comes up signed in.
      fake.sign_in_home();
      Result<std::string> key = net::machine_id();
      ASSERT_TRUE(key);
      h->key = *key;
      h->daemon.emplace(VORO_BINARY);
    }
    // Each daemon follows the cloud's events from its start.
    ASSERT_TRUE(test_support::wait_until([&] { return fake.streams_open() == 2; }));
  }
  void TearDown() override {
    for (Home* h : {&a, &b}) {
      // The daemon is stopped under the same home it was started with.
      test_support::ScopedEnv home{"VORO_HOME", h->dir.path().string()};
      h->daemon.reset();
    }
  }

  // The command finds its daemon through `VORO_HOME`, so every command in these tests has to go
  // through here to reach the intended one.
  voro_run::Ran dev(Home& h, const std::vector<std::string>& args) {
    test_support::ScopedEnv home{"VORO_HOME", h.dir.path().string()};
    return voro_run::dev(args);
  }
  // The digits of the first Compare step in `text`; empty when none.
  static std::string digits(const std::string& text) {
    std::smatch m;
    // Expects three digits, a space and three digits, and returns them without the surrounding
    // JSON.
    return std::regex_search(text, m, std::regex(R"re("digits":"(\d{3} \d{3})")re")) ? m[1].str() : "";
  }
  bool waits_until_shown(Home& h, const std::vector<std::string>& args, const std::string& wanted,
                         std::string* seen = nullptr) {
    std::string last;
    // Runs the command again on each try and keeps the latest output, so a failure can show what
    // was there instead.
    const bool ok = test_support::wait_until([&] {
      last = dev(h, args).out;
      return last.find(wanted) != std::string::npos;
    });
    // Filled on failure as well, with the output of the last try.
    if (seen) *seen = last;
    if (!ok) ADD_FAILURE() << "never " << wanted << " in " << last;
    return ok;
  }
  std::vector<net::Peer> peers_of(Home& h) {
    test_support::ScopedEnv home{"VORO_HOME", h.dir.path().string()};
    return net::read_peers();
  }

  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  FakeCloud fake;
  test_support::ScopedEnv cloud{"VORO_CLOUD", fake.base()};
  Home a, b;
};

TEST_F(JoinLive, AComputerIsLetIntoTheFleetAfterBothShowTheSameCode) {
  const std::string phone(64, 'c');
  // The directory holds A and a phone, so the check of B's fleet at the end can tell which kinds
  // of entries are taken over.
  fake.list_machine(a.key, "desk", "linux");
  fake.list_machine(phone, "Ana's phone", "phone");

  voro_run::Ran joined = dev(b, {"join"});
  ASSERT_EQ(joined.code, 0) << joined.err;
  EXPECT_NE(joined.out.find("Waiting"), std::string::npos) << joined.out;
  ASSERT_EQ(fake.client_request_ids().size(), 1u);
  const std::string id = fake.client_request_ids()[0];
  // The quotes make this match the id as a whole JSON string and not as part of a longer one.
  ASSERT_TRUE(waits_until_shown(a, {"approvals"}, "\"" + id + "\""));
  EXPECT_NE(dev(a, {"approvals"}).out.find("Waiting"), std::string::npos);

  voro_run::Ran claimed = dev(a, {"claim", id});
  ASSERT_EQ(claimed.code, 0) << claimed.err;
  std::string on_a, on_b;
  ASSERT_TRUE(waits_until_shown(a, {"approvals"}, "Compare", &on_a));
  // Each side is read from its own daemon: A shows the step among its approvals, B in its machine
  // listing.
  ASSERT_TRUE(waits_until_shown(b, {"account-machines"}, "Compare", &on_b));
  // Checked first, because two empty strings would pass the comparison below.
  EXPECT_FALSE(digits(on_a).empty()) << on_a;
  EXPECT_EQ(digits(on_a), digits(on_b)) << on_a << "\n" << on_b;

  voro_run::Ran answered = dev(a, {"answer", id, "yes"});
  ASSERT_EQ(answered.code, 0) << answered.err;
  ASSERT_TRUE(waits_until_shown(b, {"account-machines"}, "Approved"));
  std::optional<net::Peer> let_in;
  for (const net::Peer& p : peers_of(a)) {
    if (p.endpoint == b.key) let_in = p;
  }
  ASSERT_TRUE(let_in);
  // A joined computer is stored as a device with full access, while the browser in the next test
  // becomes a phone.
  EXPECT_EQ(let_in->kind, net::PeerKind::device);
  EXPECT_TRUE(let_in->full);
  // B adds the fleet's machines after it has seen the approval, so the saved list is read only
  // once the log reports that this is done.
  ASSERT_TRUE(test_support::wait_until([&] {
    return b.daemon->launcher().log().find("let into the account's fleet; its machines were added") != std::string::npos;
  })) << b.daemon->launcher().log();
  {
    // The block limits B's home to this one read.
    test_support::ScopedEnv home{"VORO_HOME", b.dir.path().string()};
    std::vector<std::string> keys;
    for (const machines::Machine& m : machines::load_machines()) keys.push_back(m.endpoint.value_or(""));
    // Only A is added: the phone in the directory is left out, and so is B itself.
    EXPECT_EQ(keys, std::vector<std::string>{a.key});
  }
  // Cancelling after the approval only drops the attempt.
  ASSERT_EQ(dev(b, {"join", "--cancel"}).code, 0);
  // A withdrawn request would show up as a DELETE; after the approval there is nothing left to
  // withdraw.
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "DELETE") << r.target;
}

TEST_F(JoinLive, ABrowserIsLetInAsAPhoneAndARevokedPhoneIsForgotten) {
  const std::string phone(64, 'd');
  // The fake plays the browser's side, so only A's commands are needed here.
  const std::string id = fake.add_browser("Ana's phone", phone);
  ASSERT_TRUE(waits_until_shown(a, {"approvals"}, "\"" + id + "\""));
  ASSERT_EQ(dev(a, {"claim", id}).code, 0);
  ASSERT_TRUE(waits_until_shown(a, {"approvals"}, "Compare"));
  ASSERT_EQ(dev(a, {"answer", id, "yes"}).code, 0);
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const net::Peer& p : peers_of(a)) {
      if (p.endpoint == phone && p.kind == net::PeerKind::phone && p.full) return true;
    }
    return false;
  }));
  // Letting the phone in also makes A register it with the account. That request comes separately
  // from the pairing, so it has its own wait.
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const auto& r : fake.requests()) {
      if (r.method == "POST" && r.target == "/v1/machines" && r.body.find(phone) != std::string::npos &&
          r.body.find("\"phone\"") != std::string::npos)
        return true;
    }
    return false;
  }));

  // Upper-case digits name no paired phone; the phone's own endpoint does.
  std::string upper = phone;
  // The key is one letter repeated 64 times, so overwriting every character gives its exact
  // upper-case form.
  for (char& c : upper) c = 'D';
  fake.push_event("client_revoked", R"({"endpoint":")" + upper + R"("})");
  fake.push_event("client_revoked", R"({"endpoint":")" + phone + R"("})");
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const net::Peer& p : peers_of(a)) {
      if (p.endpoint == phone) return false;
    }
    return true;
  }));
  EXPECT_NE(a.daemon->launcher().log().find("client Ana's phone removed"), std::string::npos);
}

TEST_F(JoinLive, AnArtifactEventWithAProperIdReachesTheFollowers) {
  const std::string id = "abcdefghij0123456789kl";
  // The id is one character short. The two events carry different versions, 2 and 3, so the result
  // shows which of them got through.
  fake.push_event("artifact", R"({"id":")" + id.substr(1) + R"(","latest":2})");
  fake.push_event("artifact", R"({"id":")" + id + R"(","latest":3})");
  // The first ArtifactChanged this follower gets is the second event's.
  client::Connection& follower = a.daemon->connection();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::optional<proto::ServerMsg::ArtifactChanged> changed;
  while (!changed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{follower.fd(), POLLIN, 0};
    // Waits at most 200 ms at a time, so the deadline is checked again even when nothing arrives,
    // and `read` is called only when there is something to read.
    if (::poll(&p, 1, 200) <= 0) continue;
    Result<std::optional<proto::ServerMsg>> msg = follower.read();
    // Both layers are checked: the read may fail, or succeed without holding a message.
    ASSERT_TRUE(msg && *msg);
    // Messages of other kinds may come first and are passed over.
    if (auto* m = (*msg)->get_if<proto::ServerMsg::ArtifactChanged>()) changed = *m;
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->id, id);
  EXPECT_EQ(changed->latest, 3u);
}

}  // namespace
