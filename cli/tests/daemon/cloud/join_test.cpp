// This machine joining the account's fleet, in one process: the rank rule
// and the one reveal on a stand-in cloud (also under eight threads), then
// the whole exchange against the fake cloud, with another machine's part
// played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/approval.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "core/http/client.h"
#include "core/proto/record.h"
#include "net/identity.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;
using test_support::HttpServer;
using OJson = nlohmann::ordered_json;
using cloud::ClientRequest;
using cloud::ClientRequestState;

const std::string kId = "7a1c0001-2b3d-4e5f-8a9b-000000000001";
const std::string kDesk(64, 'a');
// Sixty-four lower-case hex characters, the form that yields a code; the rank test below shows
// that 63 characters or upper-case letters do not.
const std::string kApproverNonce(64, '5');

// Flattens the whole view into one string, so a single comparison covers the step, the code, the
// approver and the error, which follows " / " when there is one.
std::string step_name(const std::optional<proto::FleetJoinView>& view) {
  if (!view) return "none";
  const proto::JoinStep& s = view->step;
  // Compare is the fallback branch and uses get_if unchecked, so a step type added to JoinStep
  // needs its own test above it.
  std::string name = s.is<proto::JoinStep::Waiting>()     ? "Waiting"
                     : s.is<proto::JoinStep::Verifying>() ? "Verifying"
                     : s.is<proto::JoinStep::Approved>()  ? "Approved"
                     : s.is<proto::JoinStep::Denied>()    ? "Denied"
                     : s.is<proto::JoinStep::Expired>()   ? "Expired"
                                                          : "Compare " + s.get_if<proto::JoinStep::Compare>()->digits +
                                                              " by " + s.get_if<proto::JoinStep::Compare>()->approver;
  return view->error ? name + " / " + *view->error : name;
}

// Gives the steps an order for the watcher thread. The endings share rank 3, so going from one
// ending to another does not count as a step back.
int view_rank(const std::optional<proto::FleetJoinView>& view) {
  if (!view) return -1;
  const proto::JoinStep& s = view->step;
  if (s.is<proto::JoinStep::Waiting>()) return 0;
  if (s.is<proto::JoinStep::Verifying>()) return 1;
  if (s.is<proto::JoinStep::Compare>()) return 2;
  return 3;
}

// Gives an empty string when the identity cannot be read, in place of dereferencing a failed
// result.
std::string here() {
  Result<std::string> id = net::machine_id();
  return id ? *id : "";
}

OJson request_json(ClientRequestState state, std::optional<std::string> approver_nonce = kApproverNonce,
                  std::optional<std::string> approver_name = "desk") {
  // Indexed by the enum's value, so the order here must match the declaration of
  // ClientRequestState.
  static const char* names[] = {"waiting", "claimed", "revealed", "approved", "denied", "cancelled"};
  OJson r = {{"id", kId}, {"kind", "mac"}, {"endpoint", here()}, {"name", "box"}, {"commit", "c"},
            {"state", names[static_cast<int>(state)]}, {"created_at", 1}, {"expires_at", 2}};
  // A waiting request has no approver yet, so both optional arguments are ignored for it. In other
  // states a nullopt leaves the key out altogether, which is how a test gets a revealed request
  // without a name.
  if (state != ClientRequestState::Waiting) {
    r["approver"] = kDesk;
    if (approver_name) r["approver_name"] = *approver_name;
    if (approver_nonce) r["approver_nonce"] = *approver_nonce;
  }
  return r;
}

// Goes through JSON text and cloud::read_answer, so the tests feed join the same decoded form as a
// cloud answer and not a struct filled by hand.
ClientRequest request(ClientRequestState state, std::optional<std::string> approver_nonce = kApproverNonce,
                      std::optional<std::string> approver_name = "desk") {
  Result<ClientRequest> r = cloud::read_answer<ClientRequest>(request_json(state, approver_nonce, approver_name).dump());
  EXPECT_TRUE(r) << r.error().text();
  return *r;
}

// A cloud that answers the creation and the reveal, counting reveals.
class StandIn : public ::testing::Test {
 protected:
  // The call must be replaced before join::start, because starting sends the creation request
  // through it. Each test then begins with a waiting attempt.
  void SetUp() override {
    join::set_call([this](std::string_view method, std::string_view path,
                          const nlohmann::ordered_json*) -> cloud::CloudResult<std::string> {
      const std::string p(path);
      if (method == "POST" && p == "/v1/clients/requests") return request_json(ClientRequestState::Waiting).dump();
      if (p.ends_with("/reveal")) {
        // Counted before the failure is chosen, so the number is of reveals tried and not of
        // reveals taken.
        ++reveals;
        if (fail_reveal) return cloud::error_of(cloud::ErrorCode::Internal);
        return request_json(ClientRequestState::Revealed).dump();
      }
      if (method == "DELETE") ++deletes;
      return std::string("{}");
    });
    join::set_machine_adder([](const std::string&, const std::string&) { return Status{}; });
    join::start(nullptr);
    ASSERT_EQ(step_name(join::view_message()), "Waiting");
  }
  void TearDown() override {
    join::clear(nullptr);
    join::set_call(nullptr);
    join::set_machine_adder(nullptr);
  }

  test_support::TempHome home;
  // Atomic because the thread test can reach the lambda from its worker threads.
  std::atomic<int> reveals{0};
  std::atomic<int> deletes{0};
  // A plain bool is enough: it is written only between calls on the test's own thread, and the
  // thread test leaves it alone.
  bool fail_reveal = false;
};

TEST_F(StandIn, TheStepFollowsTheRankAndNeverGoesBack) {
  const std::string code = approval::short_code(here(), kDesk, *join::nonce_for_tests(), kApproverNonce);
  // Approved outranks the other updates it is mixed with, so only the different id can keep this
  // one from ending the attempt.
  ClientRequest other = request(ClientRequestState::Approved);
  other.id = "7a1c0001-2b3d-4e5f-8a9b-000000000002";
  struct Case {
    const char* name;
    ClientRequest update;
    std::string step;
  };
  // The rows share one attempt, so each starts where the row before left it and their order
  // matters. The rank is that of the request's state, not of the step shown: a second Revealed
  // with a bad nonce is still taken and turns Compare into Verifying, while Waiting and Claimed
  // after Revealed change nothing. Denied and Cancelled rank alike, so the later one replaces the
  // earlier.
  const Case cases[] = {
      {"revealed without a name", request(ClientRequestState::Revealed, kApproverNonce, std::nullopt), "Compare " + code + " by "},
      {"revealed", request(ClientRequestState::Revealed), "Compare " + code + " by desk"},
      {"waiting after revealed", request(ClientRequestState::Waiting), "Compare " + code + " by desk"},
      {"claimed after revealed", request(ClientRequestState::Claimed), "Compare " + code + " by desk"},
      {"another request", other, "Compare " + code + " by desk"},
      {"63 characters", request(ClientRequestState::Revealed, std::string(63, '5')), "Verifying"},
      {"upper case", request(ClientRequestState::Revealed, std::string(64, 'A')), "Verifying"},
      {"denied", request(ClientRequestState::Denied), "Denied"},
      {"cancelled, same rank", request(ClientRequestState::Cancelled), "Expired"},
  };
  for (const Case& c : cases) {
    join::on_request(nullptr, c.update);
    EXPECT_EQ(step_name(join::view_message()), c.step) << c.name;
  }
  // The one Claimed update came after Revealed and was passed over, so it caused no reveal.
  EXPECT_EQ(reveals, 0);
  EXPECT_EQ(join::active_request_id(), std::nullopt);
  // Cancelling an attempt that ended sends nothing.
  join::cancel(nullptr);
  EXPECT_EQ(deletes, 0);
  EXPECT_EQ(step_name(join::view_message()), "none");
}

// A failed reveal leaves the step at Verifying with an error and the attempt open, which lets a
// repeated Claimed try again.
TEST_F(StandIn, AClaimRevealsOnceAndAFailedRevealIsTriedAgainOnTheNextClaim) {
  fail_reveal = true;
  join::on_request(nullptr, request(ClientRequestState::Claimed));
  EXPECT_EQ(step_name(join::view_message()),
            "Verifying / Voro Cloud did not take this computer's part of the code. Try again.");
  EXPECT_EQ(reveals, 1);
  fail_reveal = false;
  join::on_request(nullptr, request(ClientRequestState::Claimed));
  EXPECT_EQ(reveals, 2);
  // The answer to the reveal is itself a revealed request with the approver's nonce, so the code
  // shows without a further update.
  EXPECT_TRUE(step_name(join::view_message()).starts_with("Compare ")) << step_name(join::view_message());
  join::on_request(nullptr, request(ClientRequestState::Claimed));
  EXPECT_EQ(reveals, 2);
  EXPECT_EQ(join::active_request_id(), kId);
  // The attempt is still open here, so cancelling it sends a DELETE, unlike after an ending.
  join::cancel(nullptr);
  EXPECT_EQ(deletes, 1);
}

// Makes 250 rounds of four states, 1000 updates in all, and shuffles them with a fixed seed so
// that a run can be repeated.
TEST_F(StandIn, EightThreadsOfShuffledRepeatedUpdatesRevealOnceAndNeverStepBack) {
  std::vector<ClientRequest> updates;
  for (int i = 0; i < 250; ++i) {
    for (ClientRequestState s : {ClientRequestState::Waiting, ClientRequestState::Claimed, ClientRequestState::Revealed,
                                 ClientRequestState::Approved}) {
      updates.push_back(request(s));
    }
  }
  std::shuffle(updates.begin(), updates.end(), std::mt19937(7));
  std::atomic<bool> done{false};
  std::atomic<bool> went_back{false};
  std::thread watcher([&] {
    // SetUp left the attempt at Waiting, rank 0, so even a view that vanishes for a moment, rank
    // -1, counts as going back.
    int seen = 0;
    while (!done) {
      const int now = view_rank(join::view_message());
      if (now < seen) went_back = true;
      seen = std::max(seen, now);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      // Thread t takes indices t, t + 8, t + 16 and so on: 125 updates each, with none shared and
      // none left out.
      for (std::size_t i = t; i < updates.size(); i += 8) join::on_request(nullptr, updates[i]);
    });
  }
  for (std::thread& w : workers) w.join();
  // Set only after the workers are joined, so the watcher looks on for as long as updates are
  // being applied.
  done = true;
  watcher.join();
  EXPECT_FALSE(went_back);
  EXPECT_LE(reveals, 1);  // none when an approval came before every claim
  // Signed out, the approval finds no list of machines to add.
  EXPECT_TRUE(step_name(join::view_message()).starts_with("Approved")) << step_name(join::view_message());
}

// --- against the fake cloud ----------------------------------------------------

class Joining : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud::load(nullptr);
    join::set_machine_adder([this](const std::string& name, const std::string& key) {
      added.push_back(name + " " + key);
      return Status{};
    });
  }
  void TearDown() override {
    join::clear(nullptr);
    join::set_machine_adder(nullptr);
    clients::reset_for_tests();
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
  }

  void sign_in() { cloud_test::sign_in(fake.base()); }

  // What another machine of the account does, through this session.
  void as_approver(const std::string& id, const std::string& action, const OJson& body) {
    // Changes only the cloud's copy; this machine learns of it at the next refresh_request. The
    // assertion leaves this helper alone, so the calling test goes on after a failure.
    ASSERT_TRUE(std::holds_alternative<std::string>(
        cloud::call("POST", "/v1/clients/requests/" + id + "/" + action, &body)));
  }

  // Compares the whole target, so a request with a query string would not be counted.
  std::size_t count(std::string_view method, const std::string& target) {
    std::size_t n = 0;
    for (const HttpServer::Request& r : fake.requests()) n += r.method == method && r.target == target;
    return n;
  }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
  std::vector<std::string> added;
};

// The test acts as kDesk: it claims with a nonce, then finishes with an approval, and this machine
// refreshes after each step to take the change in.
TEST_F(Joining, BothSidesCompareTheSameCodeAndTheApprovalAddsTheFleet) {
  sign_in();
  const std::string linux1(64, 'b'), linux2(64, 'c'), phone(64, 'd');
  // Five machines are listed but three are to be added: this machine itself and the phone must be
  // left out, and the rest keep the list's order.
  fake.list_machine(here(), "this one", "linux");
  fake.list_machine(kDesk, "desk", "mac");
  fake.list_machine(linux1, "box", "linux");
  fake.list_machine(phone, "Ana's phone", "phone");
  fake.list_machine(linux2, "vps", "linux");

  join::start(nullptr);
  ASSERT_EQ(step_name(join::view_message()), "Waiting");
  ASSERT_EQ(fake.client_request_ids().size(), 1u);
  const std::string id = fake.client_request_ids()[0];
  const std::string nonce = *join::nonce_for_tests();
  // At creation the cloud holds only a commitment over this machine's id and nonce. The nonce
  // itself arrives with the reveal, after the approver has given its own.
  EXPECT_EQ(fake.client_request(id)["commit"], approval::commitment(here(), nonce));
  // This machine's own request never shows among the approvals.
  clients::refresh_requests(nullptr);
  EXPECT_TRUE(clients::approvals_message().empty());

  as_approver(id, "claim", {{"approver", kDesk}, {"approver_name", "desk"}, {"nonce", kApproverNonce}});
  clients::refresh_request(nullptr, id);
  clients::refresh_request(nullptr, id);  // the same update twice: one reveal
  EXPECT_EQ(count("POST", "/v1/clients/requests/" + id + "/reveal"), 1u);
  const nlohmann::json held = fake.client_request(id);
  EXPECT_EQ(held["nonce"], nonce);
  EXPECT_EQ(step_name(join::view_message()),
            "Compare " + approval::short_code(here(), kDesk, nonce, kApproverNonce) + " by desk");

  as_approver(id, "finish", {{"approved", true}});
  testing::internal::CaptureStderr();
  // Refreshed twice on purpose: if the second approval added the machines again, the exact
  // comparison of the added list would fail.
  clients::refresh_request(nullptr, id);
  clients::refresh_request(nullptr, id);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(step_name(join::view_message()), "Approved");
  EXPECT_EQ(added, (std::vector<std::string>{"desk " + kDesk, "box " + linux1, "vps " + linux2}));
  EXPECT_NE(log.find("let into the account's fleet; its machines were added"), std::string::npos) << log;
  join::cancel(nullptr);
  EXPECT_EQ(count("DELETE", "/v1/clients/requests/" + id), 0u);
}

// The fake cloud keeps a deleted request and marks it cancelled, so its state can still be read
// afterwards.
TEST_F(Joining, CancellingWhileWaitingDeletesTheRequest) {
  sign_in();
  join::start(nullptr);
  const std::string id = fake.client_request_ids().at(0);
  EXPECT_EQ(join::active_request_id(), id);
  join::cancel(nullptr);
  EXPECT_EQ(count("DELETE", "/v1/clients/requests/" + id), 1u);
  EXPECT_EQ(fake.client_request(id)["state"], "cancelled");
  EXPECT_EQ(step_name(join::view_message()), "none");
}

TEST_F(Joining, AnApprovalWithAnUnreadableListSaysSoAndAddsNothing) {
  sign_in();
  join::start(nullptr);
  const std::string id = fake.client_request_ids().at(0);
  as_approver(id, "claim", {{"approver", kDesk}, {"approver_name", "desk"}, {"nonce", kApproverNonce}});
  clients::refresh_request(nullptr, id);
  as_approver(id, "finish", {{"approved", true}});
  // Set only after the claim and the finish have gone through, so the fault hits the reading of
  // the list and not the approval. The step therefore stays Approved, with the error beside it.
  fake.fault("/v1/machines", FakeCloud::Fault::JsonInternal);
  clients::refresh_request(nullptr, id);
  EXPECT_EQ(step_name(join::view_message()),
            "Approved / Approved, but Voro Cloud's list of machines could not be read. Open Machines again in a "
            "moment.");
  EXPECT_TRUE(added.empty());
}

}  // namespace
