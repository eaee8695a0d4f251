// The cloud API's answers read strictly, the error body, the version form,
// the credit amounts and the helper's credential line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/cloud/records.h"
#include "core/proto/cloud.h"
#include "tests/support/lang.h"

namespace {

// The JSON quotes are part of the constant, so it is spliced in directly after a colon.
constexpr const char* kId = "\"0b5e2a8c-1f3d-4b6a-9c7e-2d4f6a8b0c1e\"";

// Builds the smallest accepted account and puts `extra` just before the closing brace. A non-empty
// `extra` has to start with its own comma, and it may repeat a key already present, which is how
// the duplicate row is made.
std::string me_with(const std::string& extra) {
  return std::string("{\"id\":") + kId + ",\"email\":\"a@b.c\",\"features\":[],\"balance\":0" + extra + "}";
}

// Holds one input as a deferred read, so that rows for different record types fit in one table and
// are run in the loop at the end.
struct Row {
  const char* what;
  std::function<bool()> reads;
  bool ok;
};

// The text is captured by value because the callers pass temporary strings. The result is reduced
// to success or failure, so these rows check acceptance and not the values read.
template <class T>
std::function<bool()> reads(std::string text) {
  return [text] { return static_cast<bool>(cloud::read_answer<T>(text)); };
}

// Known keys are read strictly: a repeated one, a wrong type or a missing required one fails the
// whole answer, while unknown keys are ignored even when repeated. Unknown names differ by field:
// a new feature is tolerated, but an unknown plan status, identity provider, ledger type or
// platform is an error.
TEST(CloudRecords, EdgeRowsReadOrFailAsTheRulesSay) {
  const std::string plan =
      R"("plan":{"id":"p","name":"Pro","source":"comp","status":"canceled","period_start":1,"until":2})";
  // The entry is left without its closing brace, so the rows append `}]}` to close the entry, the
  // list and the page.
  const std::string entry = std::string("{\"id\":") + kId +
                            R"(,"at":5,"type":"charge","amount":-3,"split":{"plan":-3,"paid":0},"after":{"plan":1,"paid":0})";
  // This piece has no braces and follows the comma after `caps`, so a row can change the caps
  // alone.
  const std::string wallet_tail = R"("held":0,"ceiling":{"day":null,"month":null},"spend":{"day":0,"month":0})";
  // Also left open; the row adds the last brace, after swapping the state where it needs to.
  const std::string request = R"({"id":"r","endpoint":"e","name":"n","commit":"c","state":"waiting","created_at":1,"expires_at":2)";
  // Number rows sit on the edge of their type. 9223372036854775808 is one more than a signed
  // 64-bit balance can hold; 4294967295 is the largest unsigned 32-bit `latest`, and one more
  // fails. In `caps` a null day is accepted but a missing one is not. A price is an object with
  // exactly one variant as its key, so a bare name and two variants both fail.
  const Row rows[] = {
      {"the smallest Me", reads<account::Me>(me_with("")), true},
      {"Me with a plan", reads<account::Me>(me_with("," + plan)), true},
      {"plan without source and status", reads<account::Me>(me_with(R"(,"plan":{"id":"p","name":"n","period_start":1,"until":2})")), true},
      {"plan status cancelled (two l)", reads<account::Me>(me_with(R"(,"plan":{"id":"p","name":"n","status":"cancelled","period_start":1,"until":2})")), false},
      {"has_password null", reads<account::Me>(me_with(",\"has_password\":null")), false},
      {"identities null", reads<account::Me>(me_with(",\"identities\":null")), false},
      {"a known key twice", reads<account::Me>(me_with(",\"email\":\"x@y.z\"")), false},
      {"an unknown key twice", reads<account::Me>(me_with(",\"later\":1,\"later\":2")), true},
      {"balance 1.5", reads<account::Me>(std::string("{\"id\":") + kId + R"(,"email":"e","features":[],"balance":1.5})"), false},
      {"balance 2^63", reads<account::Me>(std::string("{\"id\":") + kId + R"(,"email":"e","features":[],"balance":9223372036854775808})"), false},
      {"balance -2.5 credits", reads<account::Me>(std::string("{\"id\":") + kId + R"(,"email":"e","features":[],"balance":-2500000})"), true},
      {"a feature of a later cloud", reads<account::Me>(std::string("{\"id\":") + kId + R"(,"email":"e","features":["chat","teleport"],"balance":0})"), true},
      {"an identity of another provider", reads<account::Me>(me_with(R"(,"identities":[{"provider":"apple","email":"e"}])")), false},
      {"an id that is no UUID", reads<account::Me>(R"({"id":"nope","email":"e","features":[],"balance":0})"), false},
      {"caps with both nulls", reads<account::Wallet>(R"({"plan":0,"paid":0,"caps":{"day":null,"month":null},)" + wallet_tail + "}"), true},
      {"caps without day", reads<account::Wallet>(R"({"plan":0,"paid":0,"caps":{"month":null},)" + wallet_tail + "}"), false},
      {"caps null", reads<account::Wallet>(R"({"plan":0,"paid":0,"caps":null,)" + wallet_tail + "}"), false},
      {"a ledger entry without feature and model", reads<cloud::LedgerPage>("{\"entries\":[" + entry + "}]}"), true},
      {"type top_up", reads<cloud::LedgerPage>("{\"entries\":[" + std::string(entry).replace(entry.find("charge"), 6, "top_up") + "}]}"), false},
      {"empty entries with a cursor", reads<cloud::LedgerPage>(std::string("{\"entries\":[],\"next\":") + kId + "}"), true},
      {"a token answer", reads<cloud::TokenResponse>(std::string(R"({"access":"a","access_exp":1,"refresh":"r","sid":)") + kId + "}"), true},
      {"a token answer without sid", reads<cloud::TokenResponse>(R"({"access":"a","access_exp":1,"refresh":"r"})"), false},
      {"a request without kind", reads<cloud::ClientRequest>(request + "}"), true},
      {"a request of state canceled", reads<cloud::ClientRequest>(std::string(request).replace(request.find("waiting"), 7, "canceled") + "}"), false},
      {"artifact latest 4294967295", reads<cloud::ArtifactEvent>(R"({"id":"a","latest":4294967295})"), true},
      {"artifact latest 4294967296", reads<cloud::ArtifactEvent>(R"({"id":"a","latest":4294967296})"), false},
      {"artifact latest -1", reads<cloud::ArtifactEvent>(R"({"id":"a","latest":-1})"), false},
      {"a machine of platform bsd", reads<cloud::MachineList>(R"({"machines":[{"endpoint":"e","name":"n","platform":"bsd","version":"1","created_at":1,"last_seen_at":1,"online":true}]})"), false},
      {"price per minute", reads<cloud::ModelList>(R"({"models":[{"id":"m","kind":"stt","features":["live"],"price":{"per_minute":3},"min_charge":1}]})"), true},
      {"price as a bare name", reads<cloud::ModelList>(R"({"models":[{"id":"m","kind":"stt","features":[],"price":"per_minute","min_charge":1}]})"), false},
      {"price of two variants", reads<cloud::ModelList>(R"({"models":[{"id":"m","kind":"stt","features":[],"price":{"per_minute":3,"per_image":1},"min_charge":1}]})"), false},
      {"tokens price without request", reads<cloud::ModelList>(R"({"models":[{"id":"m","kind":"chat","features":[],"price":{"per_million_tokens":{"prompt":1,"completion":2}},"min_charge":1}]})"), false},
      {"an empty catalogue", reads<cloud::ModelList>(R"({"models":[]})"), true},
      {"config 0.0.0 without a key", reads<cloud::ConfigResponse>(R"({"min_app_version":"0.0.0","features":[]})"), true},
      {"config of two numbers", reads<cloud::ConfigResponse>(R"({"min_app_version":"1.2","features":[]})"), false},
      {"config of four numbers", reads<cloud::ConfigResponse>(R"({"min_app_version":"1.2.3.4","features":[]})"), false},
      {"text after the object", reads<cloud::PushResponse>(R"({"push_gone":true} x)"), false},
  };
  // EXPECT lets the loop go on after a failure, so one run names every row that is wrong.
  for (const Row& row : rows) EXPECT_EQ(row.reads(), row.ok) << row.what;
}

// Complements the table by looking at the values. Null for `name` and `plan` reads as absent, and
// a `has_password` that was not sent reads as false.
TEST(CloudRecords, DefaultsAndTheLeftOutFeatureAreKept) {
  Result<account::Me> me = cloud::read_answer<account::Me>(
      std::string("{\"id\":") + kId + R"(,"email":"a@b.c","name":null,"plan":null,"features":["teleport","image"],"balance":-2500000,"usage_stats":false})");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_FALSE(me->name);
  EXPECT_FALSE(me->plan);
  // The unknown `teleport` is dropped without disturbing its neighbour, so the list holds Image
  // alone.
  EXPECT_EQ(me->features, std::vector<catalog::Feature>{catalog::Feature::Image});
  EXPECT_EQ(me->balance.value, -2500000);
  EXPECT_FALSE(me->has_password);
  EXPECT_FALSE(me->usage_stats);
  Result<account::Me> missing = cloud::read_answer<account::Me>("{}");
  ASSERT_FALSE(missing);
  // The text is searched and not compared whole, so wording around the named field is free to
  // differ.
  EXPECT_NE(missing.error().text().find("missing field `id`"), std::string::npos) << missing.error().text();
}

// An error body is read leniently in its code and strictly in its fields. A key beside `error` is
// ignored and a null balance is absent, but a malformed optional field spoils the whole body.
TEST(CloudRecords, ErrorBodies) {
  std::optional<cloud::ApiError> e = cloud::parse_error_body(
      R"({"error":{"code":"insufficient_credits","message":"m","needed":5,"balance":null,"min_version":"+1.2.3"},"x":1})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, cloud::ErrorCode::InsufficientCredits);
  EXPECT_EQ(e->needed, 5);
  EXPECT_FALSE(e->balance);
  // The version form allows a leading plus, so `+1.2.3` equals 1.2.3.
  EXPECT_EQ(e->min_version, (cloud::Version{1, 2, 3}));
  // A code this client does not know still gives an error object, marked Unknown, instead of
  // losing the body.
  EXPECT_EQ(cloud::parse_error_body(R"({"error":{"code":"shiny","message":"m"}})")->code, cloud::ErrorCode::Unknown);
  // The error may also come as an array, with the code and message told apart by position. The
  // fields after them may be left off.
  std::optional<cloud::ApiError> short_array = cloud::parse_error_body(R"({"error":["not_found","gone"]})");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->code, cloud::ErrorCode::NotFound);
  // In order: a version of two numbers, a fractional amount, a page that is not JSON, an empty
  // body, and an error without its message.
  for (const char* bad : {R"({"error":{"code":"x","message":"m","min_version":"1.2"}})",
                          R"({"error":{"code":"x","message":"m","needed":1.5}})", "<html>503</html>", "",
                          R"({"error":{"code":"x"}})"})
    EXPECT_FALSE(cloud::parse_error_body(bad)) << bad;
  EXPECT_EQ(cloud::error_code("unknown"), cloud::ErrorCode::Unknown);
  EXPECT_EQ(cloud::error_code_name(cloud::ErrorCode::QuotaExceeded), "quota_exceeded");
}

// Amounts are in millionths of a credit. 12000000 is a whole 12 and shows no decimals, while
// 12500000 shows two, as 12.50. 5000 is 0.005, too small for two decimals, so it is shown as a
// bound instead of a misleading zero; for -5000 the bound turns round, with U+2212 as its minus
// sign.
TEST(CloudRecords, CreditAmounts) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "0"}, {5000, "< 0.01"}, {-5000, "> \u22120.01"}, {12000000, "12"}, {12500000, "12.50"}, {-2500000, "-2.50"}};
  for (auto [micros, text] : rows)
    EXPECT_EQ(test_support::in_lang(i18n::Lang::En, [&] { return cloud::credits_text({micros}); }), text) << micros;
  // The decimal comma follows the language, and the bound for tiny amounts uses it too.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [] { return cloud::credits_text({1250000}); }), "1,25");
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr, [] { return cloud::credits_text({5000}); }), "< 0,01");
}

TEST(CloudRecords, CredentialLine) {
  cloud::AiCredential c{cloud::AiSource::Cloud, "https://c.example", auth::Secret{"tok"}, 5};
  EXPECT_EQ(c.line(), R"({"t":"auth","mode":"cloud","base":"https://c.example","token":"tok","client":"mac/1.0.0"})");
  // The source is still Cloud, but without a token the line changes to `own` and drops the base,
  // token and client fields.
  c.token.reset();
  EXPECT_EQ(c.line(), R"({"t":"auth","mode":"own"})");
}

}  // namespace
