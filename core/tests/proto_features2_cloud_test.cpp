// The cloud account, its API records and published artifacts, on the wire and in JSON.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/artifacts.h"
#include "core/proto/cloud.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// ProtoCodec is instantiated twice in this program file, so the prefixes Cloud and Artifacts have
// to differ to keep the test names apart.
INSTANTIATE_TEST_SUITE_P(
    Cloud, ProtoCodec,
    ::testing::Values(proto_checks::subject<credits::Micros>(), proto_checks::subject<auth::Secret>(),
                      proto_checks::subject<auth::Device>(), proto_checks::subject<auth::Identity>(),
                      proto_checks::subject<account::Plan>(), proto_checks::subject<account::Me>(),
                      proto_checks::subject<account::Caps>(), proto_checks::subject<account::DayMonth>(),
                      proto_checks::subject<account::Wallet>(), proto_checks::subject<cloud::CloudAccount>(),
                      proto_checks::subject<cloud::AiCredential>(), proto_checks::subject<account::Machine>(),
                      proto_checks::subject<stats::UsageDay>()),
    proto_checks::subject_name);

// The published artifacts and the calls about them get their own prefix, so that a test filter can
// pick them without the account records.
INSTANTIATE_TEST_SUITE_P(
    Artifacts, ProtoCodec,
    ::testing::Values(proto_checks::subject<artifacts::Person>(), proto_checks::subject<artifacts::ArtifactOrigin>(),
                      proto_checks::subject<artifacts::ArtifactSummary>(),
                      proto_checks::subject<artifacts::ArtifactList>(),
                      proto_checks::subject<artifacts::SharedVersion>(),
                      proto_checks::subject<artifacts::VersionInfo>(), proto_checks::subject<artifacts::Grant>(),
                      proto_checks::subject<artifacts::Invite>(), proto_checks::subject<artifacts::GrantResult>(),
                      proto_checks::subject<artifacts::ArtifactDetail>(), proto_checks::subject<artifacts::Published>(),
                      proto_checks::subject<artifact::ArtifactPatch>(),
                      proto_checks::subject<artifact::PublishRequest>(),
                      proto_checks::subject<artifact::ArtifactCall>(), proto_checks::subject<artifact::ArtifactReply>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;  // hex(), text_bytes(), cat() and the other byte helpers
using wire::WireError;

TEST(CloudAccountWire, SignedOutAndAmounts) {
  // A default account is signed out, and its nine fields take one zero byte each.
  expect_wire(cloud::CloudAccount{}, hex("00 00 00 00 00 00 00 00 00"));
  account::Wallet w;
  // Signed amounts are folded so that small negatives stay short: n becomes 2n, and a negative n
  // becomes -2n - 1. So held -1 is 01, paid 1 is 02 and the monthly cap 5 is 0a, after the 01 that
  // marks it as present.
  w.held = {-1};
  w.paid = {1};
  w.caps.month = credits::Micros{5};
  expect_wire(w, hex("00 02 01 00 01 0a 00 00 00 00"));
  cloud::CloudAccount a;
  a.state = cloud::CloudState::SignedIn;
  // The month holds one entry: the count 01, the feature number 0a and the amount 3 as 06. This 0a
  // is a plain variant number, unlike the equal byte in the wallet, which is a folded 5.
  a.month = {{catalog::Feature::Artifact, {3}}};
  expect_wire(a, hex("02 00 00 00 01 0a 06 00 00 00 00"));
}

// Shared by the wire test and the JSON test, so both forms are held to the same device. The
// negative first time makes sure that times are treated as signed.
auth::Device phone() {
  return {test_id(), auth::SessionKind::Phone, auth::SessionScope::Pairing, "P", -2, 4, true, false};
}

TEST(CloudAccountWire, DevicesAndTheirRefusals) {
  // After the 17 bytes of the id come the kind, 2, the scope, 1, and the name. The times -2 and 4
  // follow as 03 and 08, then the flags online and current.
  const Bytes device = cat({kIdBytes, {0x02, 0x01}, text_bytes("P"), {0x03, 0x08, 0x01, 0x00}});
  expect_wire(phone(), device);
  Bytes kind = device;
  // The id fills offsets 0 to 16, so the kind is at 17 and the scope at 18. Mac, web and phone use
  // 0 to 2, which makes 3 the first unknown kind.
  kind[17] = 3;
  EXPECT_EQ("Decoding failed", wire_error<auth::Device>(kind));
  Bytes scope = device;
  scope[18] = 2;
  EXPECT_EQ("Decoding failed", wire_error<auth::Device>(scope));
  // c0 84 3d is the count 64 + 4 * 128 + 61 * 16384 = 1000000, yet one device follows. The decoder
  // must report the early end and return no shortened list.
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd),
            wire_error<std::vector<auth::Device>>(cat({hex("c0 84 3d"), device})));
}

TEST(CloudAccountWire, TheSignedInPerson) {
  account::Me me;
  me.id = test_id();
  me.email = "a@b";
  me.features = {catalog::Feature::Artifact};
  me.identities = {{auth::OAuthProvider::Github, "g"}};
  // The name and the plan are absent, one zero byte each. The list of features then gives its
  // count 01 and Artifact as 0a, and the identity holds Github as 01 before its text.
  const Bytes bytes = cat({kIdBytes, text_bytes("a@b"), {0x00, 0x00}, {0x01, 0x0a}, {0x00, 0x00},
                           {0x01, 0x01}, text_bytes("g"), {0x01}});
  expect_wire(me, bytes);
  account::Plan plan{"p", "Pro", account::PlanSource::Manual, account::PlanStatus::Canceled, 1, 2};
  expect_wire(plan, cat({text_bytes("p"), text_bytes("Pro"), {0x01, 0x04, 0x02, 0x04}}));
  // The plan is now present, and its status is 05, one above Canceled. The bad number inside the
  // nested plan has to fail the whole person.
  const Bytes with_plan = cat({kIdBytes, text_bytes("a@b"), {0x00, 0x01}, text_bytes("p"), text_bytes("Pro"),
                               {0x01, 0x05, 0x02, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x01}});
  EXPECT_EQ("Decoding failed", wire_error<account::Me>(with_plan));
}

TEST(CloudJson, TheAccountRecords) {
  // `has_password`, `identities` and `usage_stats` are missing here. The first two fall back to
  // false and empty, but usage_stats falls back to true, so a reader that zeroed missing fields
  // would fail.
  auto me = proto::from_json_text<account::Me>(
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","email":"a@b","name":null,"plan":null,)"
      R"("features":["chat","artifact"],"balance":-5})");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_FALSE(me->has_password);
  EXPECT_TRUE(me->identities.empty());
  EXPECT_TRUE(me->usage_stats);
  EXPECT_FALSE(me->plan);
  EXPECT_EQ(-5, me->balance.value);
  EXPECT_EQ((std::vector<catalog::Feature>{catalog::Feature::Chat, catalog::Feature::Artifact}), me->features);
  // An unknown feature refuses the whole record; it is not dropped from the list. Comparing with
  // "" asks for an error without fixing its wording.
  EXPECT_NE("", json_error<account::Me>(
                    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","email":"a","features":["fax"],"balance":0})"));
  EXPECT_NE("", json_error<account::Me>(R"({"id":"nope","email":"a","features":[],"balance":0})"));

  // A null `day` is fine, but the key itself is required, as the missing-field check below shows.
  // No cap therefore has to be stated outright.
  auto caps = proto::from_json_text<account::Caps>(R"({"day":null,"month":5000000})");
  ASSERT_TRUE(caps) << caps.error().text();
  EXPECT_FALSE(caps->day);
  EXPECT_EQ(5000000, caps->month->value);
  EXPECT_EQ("missing field `day` at line 1 column 17", json_error<account::Caps>(R"({"month":5000000})"));

  // Without a `status` the plan counts as active, and the unknown `x` is skipped.
  auto plan = proto::from_json_text<account::Plan>(R"({"id":"p","name":"Pro","period_start":1,"until":2,"x":0})");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(account::PlanStatus::Active, plan->status);
}

TEST(CloudJson, DevicesIdentitiesAndMachines) {
  auto devices = proto::from_json_text<std::vector<auth::Device>>(
      R"([{"sid":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"phone","scope":"pairing","name":"P",)"
      R"("created_at":-2,"last_seen_at":4,"online":true,"current":false}])");
  ASSERT_TRUE(devices) << devices.error().text();
  EXPECT_EQ(phone(), devices->at(0));
  // Variant names are matched with their case, so `Web` is refused although `web` exists.
  EXPECT_EQ("unknown variant `Web`, expected one of `mac`, `web`, `phone` at line 1 column 5",
            json_error<auth::SessionKind>(R"("Web")"));
  // A variant without data may also be given as an object with the variant as its key and null as
  // its value.
  EXPECT_EQ(auth::SessionKind::Web, *proto::from_json_text<auth::SessionKind>(R"({"web":null})"));
  EXPECT_NE("", json_error<auth::SessionKind>(R"("tablet")"));
  EXPECT_EQ(auth::OAuthProvider::Github,
            proto::from_json_text<auth::Identity>(R"({"provider":"github","email":"e"})")->provider);
  EXPECT_NE("", json_error<auth::Identity>(R"({"provider":"GitHub","email":"e"})"));
  auto machine = proto::from_json_text<account::Machine>(
      R"({"endpoint":"e","name":"n","platform":"phone","version":"1","created_at":1,"last_seen_at":2,"online":true})");
  ASSERT_TRUE(machine) << machine.error().text();
  EXPECT_EQ(account::MachinePlatform::Phone, machine->platform);
  EXPECT_NE("", json_error<account::Machine>(
                    R"({"endpoint":"e","name":"n","platform":"windows","version":"1","created_at":1,"last_seen_at":2,"online":true})"));
  // Linux is 1. The times -1 and 1 become 01 and 02, and the final 01 is the online flag.
  expect_wire(account::Machine{"e", "n", account::MachinePlatform::Linux, "1", -1, 1, true},
                  cat({text_bytes("e"), text_bytes("n"), {0x01}, text_bytes("1"), {0x01, 0x02, 0x01}}));
}

TEST(CloudJson, UsageDaysAreWrittenWithEveryKey) {
  // The seven numbers all differ, so two swapped fields would show in either form.
  stats::UsageDay d{"2025-01-02", "claude", "m", "p", 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(R"({"day":"2025-01-02","cli":"claude","model":"m","project":"p","sessions":1,"turns":2,)"
            R"("active_minutes":3,"input_tokens":4,"output_tokens":5,"cache_read_tokens":6,"cache_write_tokens":7})",
            json_of(d));
  // The counters go out as 01 to 07 unchanged. They are unsigned, so they are not doubled as the
  // signed times and amounts are.
  expect_wire(d, cat({text_bytes("2025-01-02"), text_bytes("claude"), text_bytes("m"), text_bytes("p"), hex("01 02 03 04 05 06 07")}));
}

TEST(CloudSecrets, NeverInDebugTexts) {
  cloud::AiCredential c{cloud::AiSource::Cloud, "https://c", auth::Secret{"tok-123"}, 99};
  for (auto form : {proto::DebugForm::OneLine, proto::DebugForm::MultiLine}) {
    const std::string text = proto::debug_text(c, form);
    EXPECT_EQ(std::string::npos, text.find("tok-123")) << text;
    EXPECT_NE(std::string::npos, text.find("Secret(***)")) << text;
  }
  // Masking concerns the debug text alone: on the wire the token travels in full, or the other
  // side could not use it. The closing number 99 is signed, so it becomes 198, written as c6 01.
  expect_wire(c, cat({{0x00, 0x01}, text_bytes("https://c"), {0x01}, text_bytes("tok-123"), {0x01, 0xc6, 0x01}}));
  // The mask belongs to the secret's own type, so it also holds when the value sits inside an
  // outcome.
  EXPECT_EQ("Ok(Secret(***))", proto::debug_text(proto::Outcome<auth::Secret>::success({"x"})));
  EXPECT_EQ("Micros(-3)", proto::debug_text(credits::Micros{-3}));
}

TEST(CloudLabels, FeaturesAndDeviceKinds) {
  // These two checks come before any override and expect the English labels.
  EXPECT_EQ("Questions before the queue", cloud::feature_label(catalog::Feature::Preflight));
  EXPECT_EQ("Browser", cloud::device_kind_label(auth::SessionKind::Web));
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Nombres automáticos", cloud::feature_label(catalog::Feature::Name));
  EXPECT_EQ("Mac", cloud::device_kind_label(auth::SessionKind::Mac));
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ("Celular", cloud::device_kind_label(auth::SessionKind::Phone));
  // The override stays with the thread when the test ends. Without this line, later tests on the
  // same thread would get Portuguese labels.
  i18n::set_thread_override(i18n::Lang::En);
}

// The tests below search this text for `"md"` and `"origin":{},` and count columns across it, so
// an edit here shifts their expected errors. It leaves out the optional keys and carries an
// unknown one, `extra`, that must be skipped.
constexpr const char* kSummary =
    R"({"id":"a1","url":"https://x/a1","title":"T","kind":"md","owner":{"id":"u","name":"U"},"latest":2,)"
    R"("audience":"link","role":"visitor","origin":{},"bytes":9,"created_at":-1,"updated_at":3,"extra":[1]})";

TEST(ArtifactJson, Summaries) {
  auto s = proto::from_json_text<artifacts::ArtifactSummary>(kSummary);
  ASSERT_TRUE(s) << s.error().text();
  // One condition covers absent values on three levels: the summary itself, its owner and its
  // origin.
  EXPECT_FALSE(s->description || s->icon || s->deleted_at || s->owner.email || s->origin.machine);
  EXPECT_EQ(artifacts::ArtifactKind::Md, s->kind);
  EXPECT_EQ(artifacts::Audience::Link, s->audience);
  EXPECT_EQ(artifacts::AccessRole::Visitor, s->role);
  std::string with_nulls = kSummary;
  // Position 1 is just after the opening brace, so the nulls become the first keys. A null must
  // mean the same as a missing key.
  with_nulls.insert(1, R"("description":null,"icon":null,"deleted_at":null,)");
  EXPECT_EQ(*s, *proto::from_json_text<artifacts::ArtifactSummary>(with_nulls));
  std::string markdown = kSummary;
  markdown.replace(markdown.find(R"("md")"), 4, R"("markdown")");
  EXPECT_NE("", json_error<artifacts::ArtifactSummary>(markdown));
  std::string no_origin = kSummary;
  // The 12 characters are the key, the empty object and the comma after it, so what remains is
  // still valid JSON. An empty origin is accepted, but a missing one is not.
  no_origin.erase(no_origin.find(R"("origin":{},)"), 12);
  EXPECT_EQ("missing field `origin` at line 1 column 185", json_error<artifacts::ArtifactSummary>(no_origin));
  EXPECT_EQ(2u, bytes_of(*s)[0]);  // the length of `id` comes first

  EXPECT_FALSE(proto::from_json_text<artifacts::ArtifactList>(R"({"artifacts":[]})")->next);
  EXPECT_EQ("missing field `name` at line 1 column 10", json_error<artifacts::Person>(R"({"id":"u"})"));
}

TEST(ArtifactJson, SharedVersionsGrantsAndAnswers) {
  // The default version is `latest`, written as a bare string, while a pinned one is an object
  // that carries its number.
  EXPECT_EQ(artifacts::SharedVersion{}, *proto::from_json_text<artifacts::SharedVersion>(R"("latest")"));
  auto pinned = proto::from_json_text<artifacts::SharedVersion>(R"({"pinned":3})");
  ASSERT_TRUE(pinned) << pinned.error().text();
  EXPECT_EQ(3u, pinned->get_if<artifacts::SharedVersion::Pinned>()->version);
  EXPECT_EQ(R"({"pinned":3})", json_of(*pinned));
  EXPECT_EQ(R"("latest")", json_of(artifacts::SharedVersion{}));
  // These three are refused because the bare name lacks its number, the name has the wrong case,
  // and the version is negative.
  EXPECT_NE("", json_error<artifacts::SharedVersion>(R"("pinned")"));
  EXPECT_NE("", json_error<artifacts::SharedVersion>(R"({"Pinned":3})"));
  EXPECT_NE("", json_error<artifacts::SharedVersion>(R"({"pinned":-1})"));
  // The variant number comes first, then the version. It is unsigned, so 3 stays 03.
  expect_wire(*pinned, hex("01 03"));
  expect_wire(artifacts::SharedVersion{}, hex("00"));

  // `owner` is not a role that a grant can carry.
  EXPECT_NE("", json_error<artifacts::Grant>(R"({"person":{"id":"u","name":"U"},"role":"owner","at":1})"));
  // Both halves of the answer are optional, so even an empty object reads.
  auto granted = proto::from_json_text<artifacts::GrantResult>("{}");
  ASSERT_TRUE(granted);
  EXPECT_FALSE(granted->grant || granted->invite);
  // Empty lists have to be written out as well: leaving out `invites` is an error, found at the
  // end of the outer object after the whole summary has been read.
  EXPECT_EQ("missing field `invites` at line 1 column 261",
            json_error<artifacts::ArtifactDetail>(std::string(R"({"summary":)") + kSummary +
                                                      R"(,"shared_version":"latest","versions":[],"grants":[]})"));
  EXPECT_EQ("missing field `version` at line 1 column 26",
            json_error<artifacts::Published>(R"({"id":"a","url":"u","x":1})"));
}

TEST(ArtifactCallWire, CallsAndReplies) {
  // The first byte picks the call, List being 0, and the second is the scope, Trash being 2. The
  // two zeros are the parts of the list call that are not set.
  expect_wire(artifact::ArtifactCall{artifact::ArtifactCall::List{artifact::ArtifactScope::Trash}}, hex("00 02 00 00"));
  expect_wire(artifact::ArtifactCall{artifact::ArtifactCall::SignIn{}}, hex("0a"));
  // SignIn is the last call with 0a, so 0b is the first number to be refused.
  EXPECT_EQ("Decoding failed", wire_error<artifact::ArtifactCall>(hex("0b")));
  // Apart from the kind and the working directory the request keeps its defaults, so its bytes
  // show how an otherwise bare publish call looks behind the call number 2.
  artifact::PublishRequest p;
  p.kind = artifacts::ArtifactKind::Md;
  p.cwd = "/w";
  expect_wire(artifact::ArtifactCall{artifact::ArtifactCall::Publish{p}},
                  cat({hex("02 00 00 00 00 00 01 01 00 00"), text_bytes("/w"), {0x00}}));
  expect_wire(artifact::ArtifactCall{artifact::ArtifactCall::Share{"a", "e", artifacts::GrantRole::Editor}},
                  cat({{0x04}, text_bytes("a"), text_bytes("e"), {0x01}}));
  expect_wire(artifact::ArtifactReply{artifact::ArtifactReply::Done{}}, hex("06"));
  // Calls and replies are numbered separately: SignIn is 0a as a call but 05 as a reply.
  expect_wire(artifact::ArtifactReply{artifact::ArtifactReply::SignIn{"c", "https://x"}},
                  cat({{0x05}, text_bytes("c"), text_bytes("https://x")}));
  // A failed outcome is 01 and the error text; no reply follows.
  expect_wire(proto::Outcome<artifact::ArtifactReply>::failure("no"), cat({{0x01}, text_bytes("no")}));
}

TEST(ArtifactReplyDebug, SignInCodesAndLinksStayHidden) {
  const artifact::ArtifactReply sign_in = artifact::ArtifactReply::SignIn{"c0de-42", "https://x"};
  // The mask covers the code and leaves the address readable, which keeps the text useful in a
  // log.
  EXPECT_EQ(R"(SignIn { code: ***, api: "https://x" })", proto::debug_text(sign_in));
  // The link carries its token in the query, so the whole address is hidden and not just a part of
  // it.
  const artifact::ArtifactReply url = artifact::ArtifactReply::Url{"https://x/h?t=tok"};
  EXPECT_EQ("Url(***)", proto::debug_text(url));
  // The wrapped, multi-line form goes through nested formatting, where the code has to stay hidden
  // too.
  const std::string multi = proto::debug_text(proto::Outcome<artifact::ArtifactReply>::success(sign_in),
                                              proto::DebugForm::MultiLine);
  EXPECT_EQ(std::string::npos, multi.find("c0de-42")) << multi;
  EXPECT_EQ(R"(Done)", proto::debug_text(artifact::ArtifactReply{artifact::ArtifactReply::Done{}}));
}

}  // namespace
