// The quick model's network side against a fake model service on
// 127.0.0.1: the bytes that reach it, how answers and failures read, the
// retry and the cloud's token renewal. Nothing here reaches the network.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/daemon/ai/chat.h"
#include "cli/daemon/ai/quick.h"
#include "core/http/address.h"
#include "core/vault/index.h"
#include "tests/support/fake_model.h"
#include "tests/support/temp_home.h"

namespace {

using ai::CallErrorKind;
using test_support::FakeModel;
using test_support::ScopedEnv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Stands both in the environment and in endpoints built by hand, so the Authorization header can
// be checked against one value.
constexpr const char* kKey = "sk-or-v1-test-key";

// The names of a request's headers, in the order sent, among `wanted`.
std::vector<std::string> header_order(const test_support::HttpServer::Request& r, std::vector<std::string> wanted) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    for (const std::string& w : wanted) {
      // Names match without regard to case, and the wanted spelling is returned, so this proves
      // presence and order but not the case sent. A header sent twice shows up twice, and one not
      // sent is left out.
      if (strcasecmp(name.c_str(), w.c_str()) == 0) out.push_back(w);
    }
  }
  return out;
}

// An ordered_json object keeps its keys as they were parsed or added, so this list shows their
// order in the request; the plain json type would sort them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Offers two ways to the same fake service: quick_complete finds it through the two environment
// variables, while tests of the lower calls pass the endpoint from openrouter().
class ModelCall : public ::testing::Test {
 protected:
  // The account is shared by the whole process, so a test that installs one must not leave it to
  // the next.
  void TearDown() override { ai::install_account(nullptr); }

  ai::Endpoint openrouter() { return ai::Endpoint{model_.base(), kKey, std::nullopt}; }

  test_support::TempHome home_;
  FakeModel model_;
  ScopedEnv key_{"OPENROUTER_API_KEY", std::string(kKey)};
  // Its value is read from model_, so it has to be declared after it.
  ScopedEnv base_{"VORO_OPENROUTER_BASE", model_.base()};
};

TEST_F(ModelCall, OpenRouterGetsItsHeadersAndBodyInOrderWithSecretsMasked) {
  // Extra values are process-wide as well, which is why the test takes this one out again at its
  // end.
  vault::set_extra_values("test", {"stored-value-4321"});
  model_.push(FakeModel::says("  the answer \n"));
  // Holds two kinds of secret: a value the vault knows and a token that can be recognised by its
  // shape alone. The plain words at both ends show later that the rest of the message is left as
  // it was.
  const std::string user = "key stored-value-4321 and token ghp_" + std::string(36, 'a') + "Zq9 here";
  Result<std::string> answer = ai::quick_complete(ai::Feature::Ask, "be brief", user, 1200, 10s);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "the answer");
  ASSERT_EQ(model_.requests().size(), 1u);
  const auto requests = model_.requests();
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/chat/completions");
  // Comparing with the full list checks presence and order in one step.
  EXPECT_EQ(header_order(r, {"Authorization", "Content-Type", "X-Title"}),
            (std::vector<std::string>{"Authorization", "Content-Type", "X-Title"}));
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Title"), "Voro");
  EXPECT_FALSE(r.header("X-Voro-Feature"));
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(r.body);
  // This pins the full set of keys as well as their order, so a field added to the body fails
  // here.
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"model", "messages", "max_completion_tokens", "provider", "reasoning"}));
  EXPECT_EQ(body["model"], "openai/gpt-oss-120b");
  EXPECT_EQ(body["max_completion_tokens"], 1200);
  EXPECT_EQ(body["provider"].dump(), R"({"sort":"throughput"})");
  EXPECT_EQ(body["reasoning"].dump(), R"({"effort":"low"})");
  EXPECT_EQ(body["messages"][0].dump(), R"({"role":"system","content":"be brief"})");
  EXPECT_EQ(keys_of(body["messages"][1]), (std::vector<std::string>{"role", "content"}));
  const std::string sent = body["messages"][1]["content"];
  EXPECT_EQ(sent.find("stored-value-4321"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("ghp_"), std::string::npos) << sent;
  EXPECT_TRUE(sent.starts_with("key ")) << sent;
  EXPECT_TRUE(sent.ends_with(" here")) << sent;
  vault::set_extra_values("test", {});
}

TEST_F(ModelCall, AnEmptySystemTextSendsTheUserMessageAlone) {
  // An empty system text drops that message altogether, unlike the on-device request, which keeps
  // an empty field for it.
  nlohmann::ordered_json body = ai::chat_body("", "hi", 5);
  EXPECT_EQ(body["messages"].dump(), R"([{"role":"user","content":"hi"}])");
}

// A cloud signed in through a stand-in account.
class FakeAccount : public ai::Account {
 public:
  explicit FakeAccount(std::string address) : address_(std::move(address)) {}
  bool signed_in() override { return is_in; }
  // Each renewal gives a new token, token-1 and then token-2, for the same address. The leading
  // true marks the route as the cloud's.
  Result<ai::Route> refresh_session() override {
    ++refreshes;
    if (fail) return Error("session expired");
    return ai::Route{true, address_, "token-" + std::to_string(refreshes)};
  }
  // With sign_out_on_drop set, the user counts as signed out from the moment the refused token is
  // dropped, so the next attempt finds no session.
  void drop_access_token() override {
    ++drops;
    if (sign_out_on_drop) is_in = false;
  }
  bool is_in = true;
  bool fail = false;
  bool sign_out_on_drop = false;
  int refreshes = 0;
  int drops = 0;

 private:
  std::string address_;
};

TEST_F(ModelCall, TheCloudProxyGetsItsAddressAndClientHeaders) {
  // Trailing slashes are removed before /v1/ai is added. An address that already has a path, like
  // the /x below, is refused instead of being extended.
  ai::Outcome<ai::Endpoint> endpoint = ai::openrouter_endpoint({true, model_.root() + "//", "tok"});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint.value->base, model_.root() + "/v1/ai");
  EXPECT_EQ(endpoint.value->client, "linux/1.0.0");
  ai::Outcome<ai::Endpoint> refused = ai::openrouter_endpoint({true, model_.root() + "/x", "tok"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error.message, "Invalid Voro Cloud address.");

  model_.push(FakeModel::says("ok"));
  ai::Outcome<std::string> said = ai::chat_completion(*endpoint.value, ai::Feature::Preflight, "", "q", 10, 5s);
  ASSERT_TRUE(said) << said.error.message;
  const auto r = model_.requests().back();
  // X-Title is among the names looked for but not among those expected, so this also proves that
  // the cloud is not sent the header OpenRouter gets.
  EXPECT_EQ(header_order(r, {"Authorization", "Content-Type", "X-Voro-Client", "X-Voro-Feature", "Accept-Language",
                             "X-Title"}),
            (std::vector<std::string>{"Authorization", "Content-Type", "X-Voro-Client", "X-Voro-Feature",
                                      "Accept-Language"}));
  EXPECT_EQ(r.header("X-Voro-Client"), "linux/1.0.0");
  EXPECT_EQ(r.header("X-Voro-Feature"), "preflight");
  EXPECT_EQ(r.header("Accept-Language"), "en");
}

TEST_F(ModelCall, ARefusedCloudTokenIsRenewedOnceAndTheSecondAnswerIsFinal) {
  const std::string refusal = R"({"error":{"code":"token_expired","message":"expired"}})";
  struct Case {
    const char* name;
    std::vector<FakeModel::Answer> answers;
    bool sign_out_on_drop;
    std::string want;  // answer, or "!" + error
    std::size_t requests;
  };
  // Answers are used up in order, one per request. A cloud refusal is followed either by a second
  // try with a new token or, once the account is signed out, by a request to OpenRouter. A second
  // refusal is passed to the user and not renewed again.
  const std::vector<Case> cases = {
      {"renewed", {{401, refusal, {}, false}, FakeModel::says("second")}, false, "second", 2},
      {"refused twice", {{401, refusal, {}, false}, {401, refusal, {}, false}}, false, "!expired", 2},
      {"signed out meanwhile: OpenRouter answers", {{401, refusal, {}, false}, FakeModel::says("from openrouter")},
       true, "from openrouter", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One service plays both the cloud (under /v1/ai) and OpenRouter.
    test_support::FakeModel cloud;
    // The test keeps its own share of the account so that it can read the counters after the call.
    auto account = std::make_shared<FakeAccount>(cloud.root());
    account->sign_out_on_drop = c.sign_out_on_drop;
    ai::install_account(account);
    for (const auto& a : c.answers) cloud.push(a);
    // Hides the fixture's address until the end of this round. Cloud and OpenRouter requests then
    // draw from the same queue of answers, whichever way the second one goes.
    ScopedEnv base("VORO_OPENROUTER_BASE", cloud.base());
    Result<std::string> got = ai::quick_complete(ai::Feature::Ask, "", "q", 10, 10s);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
    // Exactly one drop, also in the row where the renewed token is refused.
    EXPECT_EQ(account->drops, 1);
    // Adding the fixture's service would expose a request that went there by mistake.
    EXPECT_EQ(cloud.requests().size() + model_.requests().size(), c.requests);
  }
}

TEST_F(ModelCall, AnswersAndFailuresReadAsTheUserIsTold) {
  struct Case {
    FakeModel::Answer answer;
    std::string want;  // the text, or "!" + message
    // This default applies where a row stops before the field. A row that writes {} in its place
    // gets the enum's zero value instead.
    CallErrorKind kind = CallErrorKind::Other;
    std::optional<std::uint16_t> status;
  };
  // The type of the code inside the error tells the two services apart: a number reads as
  // OpenRouter, a string as Voro Cloud. So 402 with the code 402 says there are no credits on
  // OpenRouter, while 402 with no_credits names the cloud and has its own kind. An error inside a
  // choice turns an HTTP 200 into status 502. A text cut off by the length limit still counts as
  // an answer unless it is empty.
  const std::vector<Case> cases = {
      {FakeModel::says("partial", "length"), "partial"},
      {FakeModel::says("", "length"), "!The model used up the token limit without answering.", CallErrorKind::Empty},
      {FakeModel::says(" \n\t "), "!The model returned no text.", CallErrorKind::Empty},
      {FakeModel::says("x", "error"), "!OpenRouter answered with error 502: the provider stopped mid-answer", {}, 502},
      {{200, "not json", {}, false}, "!Unreadable answer from OpenRouter.", {}, 200},
      {{503, "<html>", {}, false}, "!OpenRouter answered with error 503.", {}, 503},
      {{401, R"({"error":{"code":401,"message":"bad key"}})", {}, false}, "!OpenRouter refused the API key (401).", {}, 401},
      {{402, R"({"error":{"code":402}})", {}, false}, "!No credits on OpenRouter (402).", {}, 402},
      {{400, R"({"error":{"code":400,"message":"too long","metadata":{"provider_name":"Groq"}}})", {}, false},
       "!OpenRouter answered with error 400 (Groq): too long", {}, 400},
      {{200, R"({"choices":[{"error":{"message":"overloaded"}}]})", {}, false},
       "!OpenRouter answered with error 502: overloaded", {}, 502},
      {{402, R"({"error":{"code":"no_credits","message":""}})", {}, false}, "!Voro Cloud answered with error 402.",
       CallErrorKind::NoCredits, 402},
      {{401, R"({"error":{"code":"expired","message":"Sign in again"}})", {}, false}, "!Sign in again",
       CallErrorKind::Unauthorized, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    model_.push(c.answer);
    // Uses post_chat, the single call, and not chat_completion, which may try again; one answer is
    // queued per row, so one request must settle it.
    ai::Outcome<std::string> got = ai::post_chat(openrouter(), ai::chat_body("", "q", 5), ai::Feature::Ask, 5s);
    if (!c.want.starts_with("!")) {
      ASSERT_TRUE(got) << got.error.message;
      EXPECT_EQ(*got.value, c.want);
      // A success has no error to compare, so the checks below are left out.
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error.message, c.want.substr(1));
    EXPECT_EQ(got.error.kind, c.kind);
    EXPECT_EQ(got.error.status, c.status);
  }
}

TEST_F(ModelCall, PassingFailuresAreRetriedOnceWhileTimeRemains) {
  const std::string busy = R"({"error":{"code":429,"message":"busy"}})";
  struct Case {
    const char* name;
    FakeModel::Answer first;
    std::chrono::milliseconds limit;
    std::size_t requests;
  };
  // Two requests mean that the call was retried. A 429 is retried with 20 s to spend but not with
  // 2 s, and it counts the same when it arrives inside an HTTP 200. A Retry-After that is a date
  // cannot be read as seconds, so a wait of 1 s is used. The two 503 rows with a named cloud code
  // and the 400 are final at the first answer.
  const std::vector<Case> cases = {
      {"429 with retry-after 0 and 20 s left", {429, busy, {{"Retry-After", "0"}}, false}, 20s, 2},
      {"429 with 2 s left", {429, busy, {{"Retry-After", "0"}}, false}, 2s, 1},
      {"retry-after as a date waits 1 s", {429, busy, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, false}, 20s, 2},
      {"200 with an error code of 429", {200, busy, {}, false}, 20s, 2},
      {"503 catalog_paused", {503, R"({"error":{"code":"catalog_paused","message":"paused"}})", {}, false}, 20s, 1},
      {"503 spend_cap", {503, R"({"error":{"code":"spend_cap","message":"cap"}})", {}, false}, 20s, 1},
      {"400 is final", {400, R"({"error":{"code":400}})", {}, false}, 20s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row, because a row without a retry leaves its second answer in the
    // queue.
    test_support::FakeModel model;
    model.push(c.first);
    model.push(FakeModel::says("fine"));
    ai::Endpoint endpoint{model.base(), kKey, std::nullopt};
    ai::Outcome<std::string> got = ai::chat_completion(endpoint, ai::Feature::Ask, "", "q", 5, c.limit);
    EXPECT_EQ(model.requests().size(), c.requests);
    // The first answer is a failure in every row, so a value can come from the second request
    // alone.
    EXPECT_EQ(got.value.has_value(), c.requests == 2);
  }
}

TEST_F(ModelCall, ABodyOfExactly64MiBIsReadAndOneByteMoreIsRefused) {
  // The limit itself is still allowed: 64 * 1024 * 1024 = 67108864 bytes pass, and one more fails.
  // The body need not be JSON, since post_json hands it back without parsing it.
  const std::string content(ai::kBodyLimit, 'x');
  model_.push({200, content, {}, false});
  ai::Outcome<ai::Response> whole =
      ai::post_json(openrouter(), "chat/completions", ai::chat_body("", "q", 5), ai::Feature::Ask, 20s);
  ASSERT_TRUE(whole) << whole.error.message;
  EXPECT_EQ(whole.value->body.size(), ai::kBodyLimit);
  model_.push({200, content + "y", {}, false});
  ai::Outcome<ai::Response> over =
      ai::post_json(openrouter(), "chat/completions", ai::chat_body("", "q", 5), ai::Feature::Ask, 20s);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error.message, "The answer from OpenRouter is too large.");
  // The service did answer with 200, but a body that is too large is reported without a status.
  EXPECT_FALSE(over.error.status);
}

TEST_F(ModelCall, ASilentServiceEndsAOneSecondCallAtAboutOneSecond) {
  model_.push(FakeModel::silence());
  const auto start = Clock::now();
  ai::Outcome<std::string> got = ai::post_chat(openrouter(), ai::chat_body("", "q", 5), ai::Feature::Ask, 1s);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error.message, "OpenRouter did not answer in time.");
  EXPECT_EQ(got.error.kind, CallErrorKind::TimedOut);
  // The lower bound leaves 100 ms for clock differences and shows that the call really waited; the
  // upper one shows that the limit was kept.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(ModelCall, AServiceThatIsNotThereCannotBeConnectedTo) {
  // Nothing is expected to listen on port 1, so the connection is refused at once instead of
  // running into the 5 s limit.
  ai::Endpoint gone{"http://127.0.0.1:1", kKey, std::nullopt};
  ai::Outcome<std::string> got = ai::post_chat(gone, ai::chat_body("", "q", 5), ai::Feature::Ask, 5s);
  ASSERT_FALSE(got);
  // What follows the colon is the reason for the failed connection, which can vary, so the start
  // alone is compared.
  EXPECT_TRUE(got.error.message.starts_with("Could not connect to OpenRouter: ")) << got.error.message;
}

TEST(ModelEndpoint, TheKeyComesFromTheEnvironmentElseTheVaultElseNone) {
  test_support::TempHome home;
  // Without the override the default public address applies, which is checked below; building an
  // endpoint sends nothing.
  ScopedEnv base("VORO_OPENROUTER_BASE", std::nullopt);
  {
    // A key of spaces counts as no key, so the same setting serves both for the failure here and
    // for the vault lookup after it.
    ScopedEnv blank("OPENROUTER_API_KEY", std::string("   "));
    ai::Outcome<ai::Endpoint> none = ai::openrouter_endpoint({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error.kind, CallErrorKind::NoKey);
    EXPECT_EQ(none.error.message,
              "No OpenRouter key configured: set OPENROUTER_API_KEY for the daemon or add your OpenRouter key in "
              "Settings › AI.");
    // The space and the newline around the key must be trimmed, as an editor or a shell easily
    // leaves them in such a file.
    home.write("secrets/openrouter", " from-vault\n");
    ::chmod((home.path() / "secrets").c_str(), 0700);
    ::chmod((home.path() / "secrets/openrouter").c_str(), 0600);
    ai::Outcome<ai::Endpoint> vaulted = ai::openrouter_endpoint({});
    ASSERT_TRUE(vaulted) << vaulted.error.message;
    EXPECT_EQ(vaulted.value->key, "from-vault");
    EXPECT_EQ(vaulted.value->base, "https://openrouter.ai/api/v1");
    EXPECT_FALSE(vaulted.value->client);
  }
  // The vault file is still in place, so getting env-key shows that the environment comes first,
  // trimmed as well.
  ScopedEnv key("OPENROUTER_API_KEY", std::string(" env-key "));
  // A cloud route without its token or address is OpenRouter's.
  ai::Outcome<ai::Endpoint> half = ai::openrouter_endpoint({true, std::string("https://cloud.example"), std::nullopt});
  ASSERT_TRUE(half);
  EXPECT_EQ(half.value->key, "env-key");
  EXPECT_FALSE(half.value->client);
}

TEST(ModelEndpoint, BaseAddressesAndRetryAfterValues) {
  struct Base {
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  // Trailing slashes are cut off. Plain http is accepted for this computer, by number or by name,
  // and refused for another host. Another scheme is refused even with a local address, and an
  // unset variable gives no value.
  for (const Base& b : std::vector<Base>{{"https://proxy.example/api/v1//", "https://proxy.example/api/v1"},
                                          {"http://127.0.0.1:9/api/v1", "http://127.0.0.1:9/api/v1"},
                                          {"http://localhost:9/v1/", "http://localhost:9/v1"},
                                          {"http://example.com/api/v1", std::nullopt},
                                          {"ftp://127.0.0.1/", std::nullopt},
                                          {std::nullopt, std::nullopt}}) {
    // A row without a value removes the variable for its round, so the last row tests the unset
    // case and not an empty string.
    ScopedEnv env("VORO_TEST_BASE", b.value);
    EXPECT_EQ(http_address::env_base_url("VORO_TEST_BASE"), b.want) << b.value.value_or("(unset)");
  }
  // Plain decimal seconds are read, with spaces or tabs around them. A date, a sign, an exponent,
  // a control character or an empty value gives nothing, and the caller then falls back to its own
  // wait.
  EXPECT_EQ(ai::parse_retry_after("2.5"), 2.5);
  EXPECT_EQ(ai::parse_retry_after(" 3 "), 3.0);
  EXPECT_EQ(ai::parse_retry_after("\t0\t"), 0.0);
  EXPECT_FALSE(ai::parse_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"));
  EXPECT_FALSE(ai::parse_retry_after("-1"));
  EXPECT_FALSE(ai::parse_retry_after("1e3"));
  EXPECT_FALSE(ai::parse_retry_after("2\x01"));
  EXPECT_FALSE(ai::parse_retry_after(""));
}

}  // namespace
