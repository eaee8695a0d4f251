// Letting other devices into the account, in one process: the comparison
// codes, the approvals table and its view, the claim and the answer against
// the fake cloud and its scripted browser, a revoked phone, and the phones'
// directory entries through a stand-in call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/approval.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/cloud/phones.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "core/cloud/entry.h"
#include "core/digest.h"
#include "core/http/client.h"
#include "core/times.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;
using test_support::HttpServer;
using Json = nlohmann::json;
using cloud::ClientRequest;
using cloud::ClientRequestState;

// Four values of the right length that all differ, so swapping or mixing up any two of them
// changes the code or breaks the commitment.
const std::string kApprover(64, 'a');
const std::string kEndpoint(64, 'b');
const std::string kOwn(64, '1');     // the approver's nonce
const std::string kClient(64, '2');  // the joining side's nonce

// Signed, so that a test can subtract from it and compare it with the signed expires_at.
std::int64_t clock_ms() { return static_cast<std::int64_t>(times::now_ms()); }

std::string step_name(const proto::ApprovalStep& step) {
  if (step.is<proto::ApprovalStep::Waiting>()) return "Waiting";
  if (step.is<proto::ApprovalStep::Elsewhere>()) return "Elsewhere";
  if (step.is<proto::ApprovalStep::Verifying>()) return "Verifying";
  // Compare is the one step left after the three checks above, so the pointer is not tested. A new
  // kind of step needs its own line before this one.
  return "Compare " + step.get_if<proto::ApprovalStep::Compare>()->digits;
}

// A browser's request claimed by kApprover with its revealed nonce.
clients::PendingApproval revealed(std::string nonce) {
  ClientRequest r;
  r.id = "7a1c0001-2b3d-4e5f-8a9b-000000000001";
  r.endpoint = kEndpoint;
  r.name = "Ana's phone";
  // The commitment is made from kClient whatever nonce is passed in, so revealed(kClient) is a
  // proper reveal and another nonce gives one that breaks its promise.
  r.commit = approval::commitment(kEndpoint, kClient);
  r.state = ClientRequestState::Revealed;
  r.approver = kApprover;
  r.nonce = std::move(nonce);
  // Ten minutes ahead, far enough that the entry can't expire while a test runs.
  r.expires_at = clock_ms() + 600000;
  // Two nonces are in play: request.nonce is the one the joining side revealed, and the entry's
  // own nonce, kOwn here, is the approver's. The last field is the error, empty at first.
  return {r, kOwn, std::nullopt};
}

TEST(ApprovalCodes, DigestsAndNoncesGiveTheirSixDigits) {
  struct Case {
    std::uint32_t value;
    const char* code;
  };
  // The code is the number modulo one million, padded to six digits: 1000000 leaves 0 and gives
  // "000 000", 42017 gives "042 017", and 4294967295 leaves 967295.
  const Case cases[] = {{999999, "999 999"}, {1000000, "000 000"}, {42017, "042 017"}, {4294967295u, "967 295"}};
  for (const Case& c : cases) {
    std::string digest(32, '\xff');
    // Writes the value into the first four bytes with the highest byte first. The other 28 stay
    // 0xff, so a code that took them into account, or read the bytes in the other order, would not
    // match.
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<char>((c.value >> (24 - 8 * i)) & 0xff);
    EXPECT_EQ(approval::code_of_digest(digest), c.code) << c.value;
  }
  const std::string code = approval::short_code(kEndpoint, kApprover, kClient, kOwn);
  // Six digits and the space between the two groups of three.
  EXPECT_EQ(code.size(), 7u);
  EXPECT_EQ(code[3], ' ');
  EXPECT_NE(approval::short_code(kEndpoint, kApprover, kOwn, kClient), code);  // swapped nonces
  // Changing a single character of either side's key must change the code, as that is what lets
  // two people notice that they are not talking to each other's device. The inputs are fixed, so a
  // chance collision can't make these checks flicker.
  EXPECT_NE(approval::short_code(kEndpoint, std::string(63, 'a') + "c", kClient, kOwn), code);
  EXPECT_NE(approval::short_code(std::string(63, 'b') + "c", kApprover, kClient, kOwn), code);
  // The commitment is the SHA-256 of label, endpoint and nonce on their lines.
  EXPECT_EQ(approval::commitment(kEndpoint, kClient),
            digest::sha256_hex(std::string(approval::kCommitLabel) + "\n" + kEndpoint + "\n" + kClient));

  Result<std::string> a = approval::new_nonce(), b = approval::new_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(approval::is_nonce(*a));
  EXPECT_NE(*a, *b);
}

TEST(ApprovalCodes, TheApproverGivesACodeOnlyForAProperReveal) {
  // Both sides reach the same digits: the joining side from the approver's
  // nonce the cloud echoes, the approver from its own.
  EXPECT_EQ(approval::code_for_request(revealed(kClient), clock_ms()),
            approval::short_code(kEndpoint, kApprover, kClient, kOwn));
  std::string upper = kClient;
  upper[0] = 'A';
  clients::PendingApproval upper_case = revealed(std::string(64, 'C'));
  // The commitment is redone for the upper-case nonce so that the hash agrees. What is left to
  // refuse it is the rule that a nonce is written in lower case.
  upper_case.request.commit = approval::commitment(kEndpoint, std::string(64, 'C'));
  clients::PendingApproval no_own = revealed(kClient);
  no_own.nonce.reset();
  clients::PendingApproval no_approver = revealed(kClient);
  no_approver.request.approver.reset();
  clients::PendingApproval expired = revealed(kClient);
  // One millisecond in the past is enough; a proper reveal gives no code once its request has run
  // out.
  expired.request.expires_at = clock_ms() - 1;
  const std::pair<const char*, clients::PendingApproval> refused[] = {
      {"another nonce", revealed(std::string(64, '3'))},
      {"63 characters", revealed(kClient.substr(1))},
      {"65 characters", revealed(kClient + "2")},
      {"upper case, commitment matching", upper_case},
      {"no nonce of its own", no_own},
      {"no approver", no_approver},
      {"expired", expired},
  };
  // A refusal is an empty result without a reason, so the row's name is printed to tell which case
  // gave a code.
  for (const auto& [name, entry] : refused) EXPECT_EQ(approval::code_for_request(entry, clock_ms()), std::nullopt) << name;
}

TEST(ApprovalView, RowsFollowWhoClaimedAndWhatWasRevealed) {
  const std::string good = approval::short_code(kEndpoint, kApprover, kClient, kOwn);
  struct Case {
    const char* name;
    ClientRequestState state;
    std::optional<std::string> approver;
    bool own_nonce;
    std::string revealed;
    std::optional<std::string> here;
    std::string step;
  };
  // A claim counts as ours when the approver is this machine's key and our own nonce is still
  // held. If either is missing, no code can be worked out here, so the row reads Elsewhere. A
  // reveal that doesn't fit the commitment stays at Verifying and never shows digits: the last row
  // reveals kOwn where kClient was promised.
  const Case cases[] = {
      {"waiting", ClientRequestState::Waiting, std::nullopt, false, "", kApprover, "Waiting"},
      {"claimed elsewhere", ClientRequestState::Claimed, std::string(64, 'f'), false, "", kApprover, "Elsewhere"},
      {"ours without our nonce", ClientRequestState::Claimed, kApprover, false, "", kApprover, "Elsewhere"},
      {"no key here", ClientRequestState::Claimed, kApprover, true, "", std::nullopt, "Elsewhere"},
      {"ours, claimed", ClientRequestState::Claimed, kApprover, true, "", kApprover, "Verifying"},
      {"ours, revealed", ClientRequestState::Revealed, kApprover, true, kClient, kApprover, "Compare " + good},
      {"ours, wrong reveal", ClientRequestState::Revealed, kApprover, true, kOwn, kApprover, "Verifying"},
  };
  for (const Case& c : cases) {
    clients::PendingApproval entry = revealed(c.revealed);
    entry.request.state = c.state;
    entry.request.approver = c.approver;
    // An empty string in the table means that nothing has been revealed, which the entry expresses
    // as an absent nonce.
    if (c.revealed.empty()) entry.request.nonce.reset();
    if (!c.own_nonce) entry.nonce.reset();
    EXPECT_EQ(step_name(clients::approval_view(entry, c.here, clock_ms()).step), c.step) << c.name;
  }
  clients::PendingApproval entry = revealed(kClient);
  // The view's time is unsigned. A negative value must become 0, since a plain conversion would
  // turn -5 into a huge number.
  entry.request.created_at = -5;
  entry.request.kind = cloud::ClientRequestKind::Mac;
  entry.error = "x";
  const proto::ClientApproval view = clients::approval_view(entry, kApprover, clock_ms());
  EXPECT_EQ(view.created_at, 0u);
  EXPECT_TRUE(view.mac);
  EXPECT_EQ(view.error, "x");
}

TEST(ClientRequestNames, ReadExactlyAndInBothForms) {
  // The fields common to the cases. Each case's own part ends in a comma, so that part and this
  // one join into a single object.
  const std::string rest = R"("endpoint":"e","name":"n","commit":"c","created_at":1,"expires_at":2)";
  struct Case {
    std::string kind_and_state;
    bool reads;
  };
  // An enum value may be a bare name or an object whose one key is the name and whose value is
  // null. Names are matched with their case, and a payload other than null is refused.
  const Case cases[] = {
      {R"("id":"i","kind":"mac","state":"waiting",)", true},
      {R"("id":"i","kind":{"mac":null},"state":"cancelled",)", true},
      {R"("id":"i","kind":"browser","state":"Waiting",)", false},
      {R"("id":"i","kind":"Mac","state":"waiting",)", false},
      {R"("id":"i","kind":{"mac":1},"state":"waiting",)", false},
  };
  for (const Case& c : cases) {
    Result<ClientRequest> read = cloud::read_answer<ClientRequest>("{" + c.kind_and_state + rest + "}");
    EXPECT_EQ(read.ok(), c.reads) << c.kind_and_state << (read ? "" : read.error().text());
  }
  Result<ClientRequest> mac = cloud::read_answer<ClientRequest>(R"({"id":"i","kind":{"mac":null},"state":"waiting",)" + rest + "}");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->kind, cloud::ClientRequestKind::Mac);
  Result<ClientRequest> wrong = cloud::read_answer<ClientRequest>(R"({"id":"i","state":"Waiting",)" + rest + "}");
  ASSERT_FALSE(wrong);
  // The input says "Waiting" with a capital, so finding the lower-case word shows that the message
  // lists the accepted names and doesn't just repeat what came in.
  EXPECT_NE(wrong.error().text().find("waiting"), std::string::npos) << wrong.error().text();
}

// --- against the fake cloud ----------------------------------------------------

class Approvals : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud::load(nullptr);
    clients::reset_for_tests();
    forgotten.clear();
    // The hook captures this fixture, so TearDown takes it out first, before the vector it writes
    // to is gone.
    vorod::set_forget_client_hook([this](const std::string& endpoint) { forgotten.push_back(endpoint); });
  }
  void TearDown() override {
    vorod::set_forget_client_hook(nullptr);
    clients::reset_for_tests();
    join::clear(nullptr);
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
  }

  void sign_in() { cloud_test::sign_in(fake.base()); }

  // Sums up a row as its step, then " / " and the error if it has one. "gone" means that the table
  // no longer lists the id, which is how a finished or dropped request shows.
  std::string step_of(const std::string& id) {
    for (const proto::ClientApproval& a : clients::approvals_message()) {
      if (a.id == id) return step_name(a.step) + (a.error ? " / " + *a.error : "");
    }
    return "gone";
  }

  // Bodies come in the order the fake received them, so comparing with a one-element vector also
  // proves that the request was sent exactly once.
  std::vector<std::string> bodies(std::string_view method, std::string_view target) {
    std::vector<std::string> out;
    for (const HttpServer::Request& r : fake.requests()) {
      if (r.method == method && r.target == target) out.push_back(r.body);
    }
    return out;
  }

  // Reads the peer list again on each call, so the answer reflects what the code under test has
  // stored by then.
  std::optional<net::Peer> peer(const std::string& endpoint) {
    for (const net::Peer& p : net::read_peers()) {
      if (p.endpoint == endpoint) return p;
    }
    return std::nullopt;
  }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
  std::vector<std::string> forgotten;
};

TEST_F(Approvals, ABrowserThatRevealsItsNonceIsLetInAsAFullPhone) {
  sign_in();
  const std::string phone(64, 'c');
  const std::string id = fake.add_browser("Ana's phone", phone);
  // Requests reach the table through a fetch; until this call the new id would be "gone".
  clients::refresh_requests(nullptr);
  EXPECT_EQ(step_of(id), "Waiting");

  clients::claim_request(nullptr, id);
  // The claim's answer says claimed; the fetch the browser's reveal leads to
  // brings the code.
  EXPECT_EQ(step_of(id), "Verifying");
  clients::refresh_request(nullptr, id);
  const std::string shown = step_of(id);
  ASSERT_TRUE(shown.starts_with("Compare ")) << shown;
  const Json claimed = fake.client_request(id);
  EXPECT_EQ(claimed["approver"], *net::machine_id());
  // The code is worked out again from the cloud's record: the nonce the browser revealed and the
  // one our claim sent. Equal digits show that both sides hash the same four values. substr(8)
  // skips "Compare ".
  EXPECT_EQ(shown.substr(8), approval::short_code(phone, *net::machine_id(), claimed["nonce"].get<std::string>(),
                                                   claimed["approver_nonce"].get<std::string>()));

  clients::answer_request(nullptr, id, true);
  EXPECT_EQ(step_of(id), "gone");
  EXPECT_EQ(bodies("POST", "/v1/clients/requests/" + id + "/finish"), std::vector<std::string>{R"({"approved":true})"});
  std::optional<net::Peer> added = peer(phone);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->kind, net::PeerKind::phone);
  EXPECT_TRUE(added->full);
  bool registered = false;
  // Other entries may be posted to the same path, so the loop looks for one that carries the
  // phone's key and the platform "phone".
  for (const std::string& body : bodies("POST", "/v1/machines")) {
    const Json b = Json::parse(body);
    registered = registered || (b["endpoint"] == phone && b["platform"] == "phone");
  }
  EXPECT_TRUE(registered);
}

TEST_F(Approvals, AYesWithoutAValidCodeGoesOutAsARefusal) {
  sign_in();
  // The third argument makes the browser reveal a nonce that breaks its commitment; the fourth
  // moves the expiry into the past. Either way no code can be shown.
  const std::string wrong = fake.add_browser("wrong reveal", std::string(64, 'd'), true);
  const std::string late = fake.add_browser("too late", std::string(64, 'e'), false, -1000);
  clients::refresh_requests(nullptr);
  for (const std::string& id : {wrong, late}) {
    clients::claim_request(nullptr, id);
    clients::refresh_request(nullptr, id);
    EXPECT_EQ(step_of(id), "Verifying");
    // The user says yes, yet the body sent is approved:false. Without a valid code nothing was
    // compared, so a yes can't be honoured. The request is still finished, and the row goes away.
    clients::answer_request(nullptr, id, true);
    EXPECT_EQ(bodies("POST", "/v1/clients/requests/" + id + "/finish"),
              std::vector<std::string>{R"({"approved":false})"});
    EXPECT_EQ(step_of(id), "gone");
  }
  // A refusal must leave no trace in the peer list, whatever the user answered.
  EXPECT_TRUE(net::read_peers().empty());
}

TEST_F(Approvals, ClaimsAndAnswersThatFailSayWhyOnTheEntry) {
  sign_in();
  const std::string id = fake.add_browser("phone", std::string(64, 'c'));
  clients::refresh_requests(nullptr);
  // Another machine claims first.
  nlohmann::ordered_json other = {{"approver", std::string(64, 'f')}, {"approver_name", "other"}, {"nonce", kOwn}};
  // Sent straight through the call layer with another approver's key, so the claim below finds the
  // request already taken.
  ASSERT_TRUE(std::holds_alternative<std::string>(cloud::call("POST", "/v1/clients/requests/" + id + "/claim", &other)));
  clients::claim_request(nullptr, id);
  clients::refresh_request(nullptr, id);
  // The claim put the error on the entry and the fetch then brought the other approver. The error
  // must survive that fetch, or the user would see Elsewhere without a reason.
  EXPECT_EQ(step_of(id), "Elsewhere / Another device is already checking this request, or it expired.");

  // A finish the cloud does not confirm keeps the entry with its text.
  const std::string mine = fake.add_browser("phone 2", std::string(64, 'd'));
  clients::refresh_requests(nullptr);
  clients::claim_request(nullptr, mine);
  clients::refresh_request(nullptr, mine);
  // Set after the claim and the fetch, so that the answer alone runs into it.
  fake.fault("/v1/clients/requests/" + mine + "/finish", FakeCloud::Fault::JsonInternal);
  clients::answer_request(nullptr, mine, false);
  // Just the ending is compared: the step before it holds digits made from fresh nonces, which
  // differ from run to run. Even a no needs the cloud's confirmation before the entry goes.
  EXPECT_TRUE(step_of(mine).ends_with(" / Voro Cloud did not confirm the answer. Try again.")) << step_of(mine);

  // Ids that are no UUID are never put in a path.
  const std::size_t before = fake.requests().size();
  clients::claim_request(nullptr, "../../me");
  clients::refresh_request(nullptr, "x?y");
  // An equal count proves that both calls stopped at the id check and sent nothing, not merely
  // that the cloud turned them down.
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(Approvals, ARefillDropsWhatTheCloudNoLongerListsAndKeepsItWhenUnreadable) {
  sign_in();
  const std::string kept = fake.add_browser("kept", std::string(64, 'c'));
  const std::string gone = fake.add_browser("gone", std::string(64, 'd'));
  clients::refresh_requests(nullptr);
  EXPECT_EQ(clients::approvals_message().size(), 2u);
  // Deleted behind the table's back, so the next successful fetch is what must notice it.
  ASSERT_TRUE(std::holds_alternative<std::string>(cloud::call("DELETE", "/v1/clients/requests/" + gone)));
  // The fault covers one request. The first refill fails and must keep both rows, since an
  // unreadable list is not an empty one; the second succeeds and drops the deleted id.
  fake.fault("/v1/clients/requests", FakeCloud::Fault::JsonInternal);
  clients::refresh_requests(nullptr);
  EXPECT_EQ(clients::approvals_message().size(), 2u);
  clients::refresh_requests(nullptr);
  EXPECT_EQ(step_of(kept), "Waiting");
  EXPECT_EQ(step_of(gone), "gone");
}

TEST_F(Approvals, ARevokedPairedPhoneIsForgottenAndNothingElse) {
  const std::string phone(64, 'c'), device(64, 'd');
  ASSERT_TRUE(net::add_peer(phone, "Ana's phone", net::PeerKind::phone, true));
  ASSERT_TRUE(net::add_peer(device, "desk", net::PeerKind::device, true));
  // None of these may remove anything: the phone's key in upper case, the key of a peer that is a
  // device, a key one character short, and a well-formed key that nobody holds.
  for (const std::string& text : {std::string(64, 'C'), device, std::string(63, 'c'), std::string(64, 'e')}) {
    clients::forget_revoked_phone(nullptr, text);
  }
  EXPECT_EQ(net::read_peers().size(), 2u);
  EXPECT_TRUE(forgotten.empty());
  clients::forget_revoked_phone(nullptr, phone);
  EXPECT_FALSE(peer(phone));
  EXPECT_TRUE(peer(device));
  // The hook runs once, with the phone's key; the four calls above did not reach it.
  EXPECT_EQ(forgotten, std::vector<std::string>{phone});
}

// --- the phones' directory entries, through a stand-in call -----------------

TEST_F(Approvals, APhoneTheAccountForgotIsForgottenHereOnceAndOtherFailuresOnlyLog) {
  const std::string phone(64, 'c');
  ASSERT_TRUE(net::add_peer(phone, "Ana's phone", net::PeerKind::phone, true));
  std::vector<std::string> sent;
  cloud::CloudError answer = cloud::error_of(cloud::ErrorCode::NotFound);
  auto stand_in = [&](std::string_view method, std::string_view path,
                      const nlohmann::ordered_json* body) -> cloud::CloudResult<std::string> {
    // Records method, path and body in one string, which lets the end of the test check the exact
    // request without a server.
    sent.push_back(std::string(method) + " " + std::string(path) + " " + body->dump());
    return answer;
  };
  const nlohmann::ordered_json entry = cloud::machine_entry(phone, "Ana's phone");
  // The plain entry says "linux", while the request sync_phones sends, checked at the end, says
  // "phone" for the same key and name.
  EXPECT_EQ(entry.dump(), R"({"endpoint":")" + phone + R"(","name":"Ana's phone","platform":"linux","version":"1000099"})");

  answer = cloud::CloudError::transport("Could not reach Voro Cloud.");
  testing::internal::CaptureStderr();
  cloud::sync_phones(stand_in, phone, "Ana's phone");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("phone Ana's phone in the directory: Could not reach Voro Cloud."), std::string::npos) << log;
  // A cloud that can't be reached says nothing about the phone, so the failure is logged and the
  // peer stays. NotFound, below, is the answer that removes it.
  EXPECT_TRUE(peer(phone));

  answer = cloud::error_of(cloud::ErrorCode::NotFound);
  testing::internal::CaptureStderr();
  cloud::sync_phones(stand_in, phone, "Ana's phone");
  // The second call gets the same NotFound but finds no peer any more, so the hook must not run
  // again.
  cloud::sync_phones(stand_in, phone, "Ana's phone");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("phone Ana's phone was removed from the account; removing it here"), std::string::npos) << log;
  EXPECT_NE(log.find("client Ana's phone removed"), std::string::npos) << log;
  EXPECT_FALSE(peer(phone));
  EXPECT_EQ(forgotten, std::vector<std::string>{phone});  // once: the second found no peer
  // One request for the transport failure and two for NotFound: the last call still asks the cloud
  // although the phone is already gone here.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"(POST /v1/machines {"endpoint":")" + phone +
                         R"(","name":"Ana's phone","platform":"phone","version":"1000099"})");
}

}  // namespace
