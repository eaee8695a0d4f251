/*
 * Checks the parts around a model request without a real service: reading replies, deciding on
 * retries, building bodies, reading the catalogue and choosing credentials. Most tests feed
 * literal JSON to a function and compare the outcome, often through a table whose rows each pin
 * down one rule. Calls that can fail return a Try, which holds either a value or a Failure, and
 * that Failure is also what the retry rule takes as input. The dictation tests at the end go one
 * step further and send requests to a fake model, so that the body actually sent can be inspected.
 */
#include "desktop-helper/openrouter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop-helper/flow.h"
#include "tests/support/fake_model.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using helper::Json;
using openrouter::Code;
using openrouter::Failure;
using openrouter::Reply;

// Expects a failure and hands it over. If the call succeeded after all, the reply's text is
// printed and a default Failure is returned, so the caller's comparisons go on without reading an
// empty optional.
Failure failed(const openrouter::Try<Reply>& r) {
  EXPECT_FALSE(r) << (r ? r.value->text : "");
  return r.failure.value_or(Failure{});
}

// Covers the ways a chat reply can fail. An error inside the body counts even under HTTP 200, and
// its own code becomes the status of the failure. A finish_reason of "error" is a 502 even when
// some text came with it, so half an answer is not taken for a whole one.
TEST(ModelReplies, ChatAnswersAndTheirFailures) {
  struct Case {
    const char* name;
    std::string body;
    // The HTTP status of the response, which can differ from failure_status: a 200 that carries
    // error 502 is reported as 502, and a reply that is merely empty has no status.
    int status;
    Code code;
    std::optional<int> failure_status;
    bool retryable;
    std::string message;
  };
  // A numeric error code marks an OpenRouter error, whose message gets a Portuguese prefix, or a
  // fixed text for 401 and 402. A code given as a string comes from Voro Cloud, whose own message
  // is shown as it is, with a generic text if there is none.
  const Case cases[] = {
      {"error in the choice", R"({"choices":[{"message":{"content":"- Crie"},"finish_reason":"error","error":{"code":502,"message":"Upstream error","metadata":{"provider_name":"Groq"}}}]})",
       200, Code::Http, 502, true, "O OpenRouter respondeu com erro 502 (Groq): Upstream error"},
      {"finish error", R"({"choices":[{"message":{"content":"Parcial"},"finish_reason":"error"}]})", 200, Code::Http, 502,
       true, "O OpenRouter respondeu com erro 502: o provedor parou no meio da resposta"},
      {"error under 200", R"({"error":{"code":502,"message":"Provider returned error","metadata":{"provider_name":"Azure","raw":"boom"}}})",
       200, Code::Http, 502, true, "O OpenRouter respondeu com erro 502 (Azure): Provider returned error"},
      {"400", R"({"error":{"code":400,"message":"keyterms not supported"}})", 400, Code::Http, 400, false,
       "O OpenRouter respondeu com erro 400: keyterms not supported"},
      {"429", R"({"error":{"code":429,"message":"Rate limit exceeded"}})", 429, Code::Http, 429, true,
       "O OpenRouter respondeu com erro 429: Rate limit exceeded"},
      {"html 524", "<html>524</html>", 524, Code::Http, 524, true, "O OpenRouter respondeu com erro 524."},
      {"402", R"({"error":{"code":402,"message":"x"}})", 402, Code::Http, 402, false, "Sem créditos no OpenRouter (402)."},
      {"401 status only", "{}", 401, Code::Http, 401, false, "O OpenRouter recusou a chave da API (401)."},
      {"unreadable 200", "not json", 200, Code::Http, 200, false, "Resposta ilegível do OpenRouter."},
      {"null content cut", R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})", 200, Code::Empty,
       std::nullopt, false, "O modelo gastou o limite de tokens sem responder."},
      {"no choices", R"({"choices":[]})", 200, Code::Empty, std::nullopt, false, "O modelo não devolveu texto."},
      {"cloud 401", R"({"error":{"code":"unauthorized","message":"Sua sessão expirou. Entre de novo."}})", 401,
       Code::Auth, 401, false, "Sua sessão expirou. Entre de novo."},
      {"cloud 402", R"({"error":{"code":"insufficient_credits"}})", 402, Code::Credits, 402, false,
       "O Voro Cloud respondeu com erro 402."},
      {"cloud spend cap", R"({"error":{"code":"spend_cap","message":"m"}})", 429, Code::Http, 429, false, "m"},
      {"cloud rate limited", R"({"error":{"code":"rate_limited","message":"m"}})", 429, Code::Http, 429, true, "m"},
      {"cloud paused", R"({"error":{"code":"catalog_paused","message":"m"}})", 503, Code::Http, 503, false, "m"},
  };
  for (const Case& c : cases) {
    Failure f = failed(openrouter::chat_reply(c.body, c.status));
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.status, c.failure_status) << c.name;
    // The status alone does not decide this. Among the cloud's 429 replies rate_limited may be
    // tried again and spend_cap may not, and catalog_paused is final although it is a 503.
    EXPECT_EQ(f.retryable(), c.retryable) << c.name;
    EXPECT_EQ(f.message, c.message) << c.name;
  }
  // The service's own code is kept next to the mapped one, so callers can tell apart errors that
  // share a category.
  Failure cloud = failed(openrouter::chat_reply(R"({"error":{"code":"unauthorized"}})", 401));
  EXPECT_EQ(cloud.api_code, "unauthorized");

  openrouter::Try<Reply> ok = openrouter::chat_reply(
      R"({"model":"openai/gpt-oss-120b","choices":[{"message":{"role":"assistant","content":"  Azul. \n"},"finish_reason":"stop"}],"usage":{"cost":0.000012}})",
      200);
  ASSERT_TRUE(ok);
  // The text is trimmed at both ends; model, cost and finish reason are carried over unchanged.
  EXPECT_EQ(*ok.value, (Reply{"Azul.", std::string("openai/gpt-oss-120b"), 0.000012, std::string("stop")}));
}

// A transcription reply names no model, so the reply is labelled with the model that was asked
// for, and there is no finish reason.
TEST(ModelReplies, TranscriptsTrimAndRefuseSilence) {
  openrouter::Try<Reply> ok = openrouter::transcript(R"({"text":" olá mundo ","usage":{"seconds":1.5,"cost":0.0001}})", 200);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok.value, (Reply{"olá mundo", std::string("microsoft/mai-transcribe-2"), 0.0001, std::nullopt}));
  // Empty, absent, non-string and blank text are treated alike: as no speech, not as an unreadable
  // reply.
  for (const char* silent : {R"({"text":""})", R"({})", R"({"text":3})", R"({"text":" \n "})"}) {
    Failure f = failed(openrouter::transcript(silent, 200));
    EXPECT_EQ(f.code, Code::Empty);
    EXPECT_EQ(f.message, "Nenhuma fala reconhecida no áudio.");
    EXPECT_FALSE(f.retryable());
  }
}

// The wait is 1 s by default, or the Retry-After value capped at 5 s, and it is granted if at
// least 3 s of the budget remain afterwards. With 4000 ms left, waiting 1000 leaves exactly 3000,
// so it retries; with 7000 ms and a long Retry-After, 5000 would leave 2000, so it gives up.
TEST(ModelRetry, WaitsOnlyWhenTheBudgetLeavesThreeSeconds) {
  Failure server;
  server.status = 502;
  // Copied from the 502 so that the status is the single difference: a 400 is not retried however
  // much time is left.
  Failure refused = server;
  refused.status = 400;
  Failure timeout;
  // A timeout has no HTTP status, so it has to be recognised as retryable by its code.
  timeout.code = Code::Timeout;
  Failure later = server;
  later.retry_after = 30;
  Failure soon = server;
  soon.retry_after = 0.5;
  struct Case {
    Failure failure;
    std::chrono::milliseconds remaining;
    std::optional<std::chrono::milliseconds> wait;
  };
  const Case cases[] = {
      {server, 23000ms, 1000ms},        // 2 s into a 25 s chat
      {server, 3000ms, std::nullopt},   // 22 s into it: 2 s would remain
      {server, 4000ms, 1000ms},
      {later, 23000ms, 5000ms},         // a long Retry-After waits 5 s
      {later, 7000ms, std::nullopt},
      {soon, 23000ms, 500ms},
      {timeout, 10000ms, 1000ms},
      {refused, 23000ms, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(openrouter::retry_wait(c.failure, c.remaining), c.wait);
  // Accepts a number of seconds, with spaces around it and a fraction. The date form and negative
  // numbers count as no value, which leaves the default wait in place.
  EXPECT_EQ(openrouter::parse_retry_after("1"), 1.0);
  EXPECT_EQ(openrouter::parse_retry_after(" 2.5 "), 2.5);
  EXPECT_EQ(openrouter::parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(openrouter::parse_retry_after("-1"), std::nullopt);
}

// At most 50 terms are kept, the first ones in the given order, and a term longer than 100
// characters is dropped rather than shortened.
TEST(ModelBodies, KeyTermsAreCleaned) {
  std::vector<std::string> many;
  for (int i = 1; i <= 80; ++i) many.push_back("termo" + std::to_string(i));
  many.push_back(std::string(101, 'x'));
  std::vector<std::string> kept = openrouter::keyterms(many);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back(), "termo50");
  // Tested alone as well, because in the long list the limit of 50 is reached before this term.
  EXPECT_TRUE(openrouter::keyterms({std::string(101, 'x')}).empty());
  // 100 user-perceived characters of two bytes each still count as 100.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_EQ(openrouter::keyterms({hundred}).size(), 1u);
  // Canonically equal forms are one term; case differences are two.
  EXPECT_EQ(openrouter::keyterms({"caf\xC3\xA9", "cafe\xCC\x81", " b", "b", "Jest", "jest", "", "  "}),
            (std::vector<std::string>{"caf\xC3\xA9", "b", "Jest", "jest"}));
}

// Optional fields are left out rather than sent as null. The three audio bytes become the base64
// text AQID.
TEST(ModelBodies, TranscriptionBodyOnlyHasWhatWasGiven) {
  Json plain = openrouter::transcription_body("\x01\x02\x03", "wav", std::nullopt, {});
  EXPECT_EQ(plain, Json::parse(R"({"model":"microsoft/mai-transcribe-2","input_audio":{"data":"AQID","format":"wav"},"response_format":"json"})"));
  // An absent language and an empty one differ: the empty string is still sent. Key terms that are
  // all blank count as none, so no provider options are added.
  Json empty_language = openrouter::transcription_body("", "mp3", std::string(), {"", " "});
  EXPECT_EQ(empty_language["language"], "");
  EXPECT_FALSE(empty_language.contains("provider"));
}

// Fields that are missing or of the wrong type are skipped instead of being filled with guesses.
TEST(ModelCatalogue, RecordsReadOnlyWhatIsThere) {
  struct Price {
    Json value;
    std::optional<double> want;
  };
  // Prices arrive as strings per token and are returned per million tokens, rounded to four
  // decimals: 0.000000123456 becomes 0.123456 and then 0.1235. A negative price, a JSON number and
  // text that is no number give no price, whereas "0" is a real price of zero.
  const Price prices[] = {{"0.000000123456", 0.1235}, {"0.0000025", 2.5}, {"0", 0.0}, {"-1", std::nullopt},
                          {0.000001, std::nullopt}, {"abc", std::nullopt}, {"1e-6", 1.0}, {"", std::nullopt}};
  for (const Price& p : prices) EXPECT_EQ(openrouter::per_million(&p.value), p.want) << p.value.dump();
  EXPECT_EQ(openrouter::per_million(nullptr), std::nullopt);

  // A model without a usable prompt price is left out of the catalogue altogether.
  EXPECT_EQ(openrouter::catalog_model(Json::parse(R"({"id":"a/b","pricing":{"prompt":"-1","completion":"0"}})")), std::nullopt);
  // The name falls back to the id, and a fractional context length is cut to a whole number, 1.9
  // to 1.
  Json model = *openrouter::catalog_model(
      Json::parse(R"({"id":"a/b","pricing":{"prompt":"0","completion":"0","input_cache_read":"0.0000001"},"context_length":1.9})"));
  EXPECT_EQ(model, Json::parse(R"({"id":"a/b","name":"a/b","prompt":0.0,"completion":0.0,"reasoning":false,"cache_read":0.1,"context":1})"));

  EXPECT_EQ(openrouter::endpoint(Json::parse(R"({"quantization":"fp8"})")), std::nullopt);
  // The absent completion price leaves no key in the record, and "tools" is derived from the list
  // of supported parameters.
  Json ep = *openrouter::endpoint(Json::parse(
      R"({"tag":"groq/fp8","provider_name":"Groq","pricing":{"prompt":"0.0000001"},"quantization":"fp8","supported_parameters":["tools"],"context_length":131072})"));
  EXPECT_EQ(ep, Json::parse(R"({"tag":"groq/fp8","provider":"Groq","prompt":0.1,"quantization":"fp8","context":131072,"tools":true})"));

  // free_tier is present even for an empty reply, as false; the other fields appear when they have
  // the right type, so the usage given as a string is dropped.
  EXPECT_EQ(openrouter::key_info(Json::object()), Json::parse(R"({"free_tier":false})"));
  EXPECT_EQ(openrouter::key_info(Json::parse(R"({"is_free_tier":false,"limit":10,"limit_reset":"monthly","usage_daily":"1"})")),
            Json::parse(R"({"free_tier":false,"limit":10.0,"limit_reset":"monthly"})"));
}

// The first input line selects the credential. For the cloud it needs a token that is not empty
// and an https base; plain http is accepted for this machine alone, so the token does not cross a
// network unencrypted.
TEST(ModelCredential, ParsesTheFirstLine) {
  using namespace credential;
  struct Case {
    std::string line;
    std::optional<Credential> want;
  };
  // Mode "own" ignores the token and base beside it, and modes are case sensitive. A client that
  // is missing or not a string falls back to the default name instead of making the line invalid.
  const Case cases[] = {
      {R"({"t":"auth","mode":"own","token":"x","base":"ftp://a"})", Own{}},
      {R"({"t":"auth","mode":"none"})", DeviceOnly{}},
      {R"({"t":"auth","mode":"NONE"})", std::nullopt},
      {R"({"t":"x","mode":"own"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"t":"auth","mode":"cloud","base":"http://localhost:8123/","token":"t"})",
       Cloud{"http://localhost:8123/", "t", "linux/1.0.0"}},
      {R"({"t":"auth","mode":"cloud","base":"https://cloud.example","token":"t","client":"mac/1.2.3"})",
       Cloud{"https://cloud.example", "t", "mac/1.2.3"}},
      {R"({"t":"auth","mode":"cloud","base":"https://cloud.example","token":"t","client":7})",
       Cloud{"https://cloud.example", "t", "linux/1.0.0"}},
      {R"({"t":"auth","mode":"cloud","base":"http://[::1]:9","token":"t"})", Cloud{"http://[::1]:9", "t", "linux/1.0.0"}},
      {R"({"t":"auth","mode":"cloud","base":"http://10.0.0.2:8123","token":"t"})", std::nullopt},
      {R"({"t":"auth","mode":"cloud","base":"ftp://127.0.0.1","token":"t"})", std::nullopt},
      {R"({"t":"auth","mode":"cloud","base":"https://cloud.example","token":""})", std::nullopt},
      {R"({"t":"auth","mode":"cloud","base":"cloud.example","token":"t"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(credentials::parse(helper::json_text::object(c.line)), c.want) << c.line;

  EXPECT_EQ(AIEndpoint::cloud_url("http://localhost:8123/"), "http://localhost:8123/v1/ai/");
  // Any number of trailing slashes gives the same address, so a path joined to it has no doubled
  // slash.
  EXPECT_EQ(AIEndpoint::cloud_url("https://c.example//"), AIEndpoint::cloud_url("https://c.example"));
  std::optional<AIEndpoint> cloud = credentials::endpoint(Cloud{"http://localhost:8123/", "t", "c"});
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->base, "http://localhost:8123/v1/ai/");
  EXPECT_EQ(cloud->name(), "Voro Cloud");
  // Device-only mode has no endpoint, which tells the caller that there is no model to contact.
  EXPECT_EQ(credentials::endpoint(DeviceOnly{}), std::nullopt);
}

// The maps are compared whole, so an extra header fails too: the client and feature headers go to
// the cloud, and the title header goes to OpenRouter.
TEST(ModelCredential, HeadersDependOnTheEndpoint) {
  AIEndpoint own = AIEndpoint::open_router("k");
  EXPECT_EQ(own.headers("format"), (std::map<std::string, std::string>{
                                       {"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"X-Title", "Voro"}}));
  AIEndpoint cloud{"https://c/v1/ai/", "t", std::string("linux/1.0.0")};
  EXPECT_EQ(cloud.headers("format"), (std::map<std::string, std::string>{{"Authorization", "Bearer t"},
                                                                         {"Content-Type", "application/json"},
                                                                         {"X-Voro-Client", "linux/1.0.0"},
                                                                         {"X-Voro-Feature", "format"}}));
}

TEST(ModelCredential, OpenRouterBaseHonoursTheDaemonsVariable) {
  // Clears the variable first, so the default is tested whatever the environment of the test run
  // holds.
  test_support::ScopedEnv none("VORO_OPENROUTER_BASE", std::nullopt);
  EXPECT_EQ(openrouter::base(), "https://openrouter.ai/api/v1/");
  {
    // An address on this machine is accepted and gains the trailing slash that request paths are
    // appended to.
    test_support::ScopedEnv local("VORO_OPENROUTER_BASE", "http://127.0.0.1:9/api/v1");
    EXPECT_EQ(openrouter::base(), "http://127.0.0.1:9/api/v1/");
  }
  // Plain http to another host is ignored in favour of the default, since the key would otherwise
  // travel unencrypted.
  test_support::ScopedEnv remote("VORO_OPENROUTER_BASE", "http://example.com/api/v1");
  EXPECT_EQ(openrouter::base(), "https://openrouter.ai/api/v1/");
}

// 600 letters get a limit of 2000 tokens and 1500 get 3000, so a long dictation has room to come
// back in full while a short one keeps a generous minimum.
TEST(DictationFlow, TokenLimitFollowsTheLengthOfTheDictation) {
  test_support::FakeModel model;
  model.reply_with("ok");
  AIEndpoint via{model.root() + "/v1/ai/", "t", std::string("linux/1.0.0")};
  ASSERT_TRUE(flow::format(std::string(600, 'a'), {}, via));
  ASSERT_TRUE(flow::format(" " + std::string(1500, 'a') + "\n", {}, via));
  // An empty dictation never reaches the model.
  openrouter::Try<std::string> empty = flow::format(" \n\t", {}, via);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty.value, "");
  std::vector<test_support::HttpServer::Request> seen = model.requests();
  // Three calls but two requests: the blank dictation returned an empty text without contacting
  // the model.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Json::parse(seen[0].body)["max_completion_tokens"], 2000);
  EXPECT_EQ(Json::parse(seen[1].body)["max_completion_tokens"], 3000);
  // The space and newline around the dictation are gone before it is wrapped in its tags.
  EXPECT_EQ(Json::parse(seen[1].body)["messages"][1]["content"], "<ditado>\n" + std::string(1500, 'a') + "\n</ditado>");
}

// A context field that is absent adds no line to the message, so here the agent's line is followed
// directly by the blank line and the dictation.
TEST(DictationFlow, MessageLinesFollowTheContext) {
  DictationContext agent_only{std::nullopt, std::string("claude"), {}};
  EXPECT_EQ(flow::message("x", agent_only), "Agente que vai receber o pedido: claude\n\n<ditado>\nx\n</ditado>");
  openrouter::Try<std::string> trailing = flow::formatted(Reply{"a \t\nb  ", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(trailing);
  // Blanks before a line break are removed, but the two spaces at the very end of the text stay.
  EXPECT_EQ(*trailing.value, "a\nb  ");
}

}  // namespace
