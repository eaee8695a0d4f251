// The cloud account in one process against the fake cloud: the request
// layer's texts and limits, the session's renewal and its end, the browser
// sign-in through the loopback return, the month's totals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/cloud/account/account.h"
#include "core/http/client.h"
#include "core/paths.h"
#include "core/proto/record.h"
#include "core/vault/store.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/http_server.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;
using test_support::HttpServer;
using Fault = FakeCloud::Fault;

// Folds an outcome into one string so that a table row can hold either kind: a body comes back as
// it is, an error as "error: " plus its formatted text. The bodies used in these tests start with
// "{" or a space, so the two can't be confused.
std::string text_of(const cloud::CloudResult<std::string>& r) {
  if (const auto* e = std::get_if<cloud::CloudError>(&r)) return "error: " + e->fmt();
  return std::get<std::string>(r);
}

// One GET without following redirects: the status and the Location or body.
std::pair<int, std::string> get(const std::string& url) {
  Result<http_client::Answer> answer =
      http_client::request(http_client::agent(std::chrono::seconds(20), std::nullopt), "GET", url, {}, std::nullopt);
  // Status 0 stands for no HTTP answer at all. The transport's error text goes in the second slot,
  // where the callers print it when a status check fails.
  if (!answer) return {0, answer.error().text()};
  // A Location header wins over the body, so for a redirect the second value is the next address
  // to fetch and the body is left unread.
  if (std::optional<std::string> to = answer->header("Location")) return {answer->status, *to};
  Result<std::string> body = answer->body.read_all();
  return {answer->status, body ? *body : body.error().text()};
}

// The token file carries the session id in its name. The fake cloud hands out one fixed id, so
// this path stays the same when a test signs in a second time.
std::filesystem::path secret_file() {
  return vault::secrets_dir() / ("cloud." + std::string(FakeCloud::kSid));
}

// The cloud account is state of the whole process, so each test loads it afresh and takes it down
// again. The members exist before SetUp and outlive TearDown, which means that load already sees
// the temporary home, and that the fake server still answers while the account is being reset.
class CloudAccount : public ::testing::Test {
 protected:
  void SetUp() override { cloud::load(nullptr); }
  void TearDown() override {
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
    ai::install_account(nullptr);
  }

  // The browser's part of a sign-in: the cloud's page, then its return.
  std::string browse_sign_in() {
    // login returns before the address is there, so this polls the snapshot. It is EXPECT and not
    // ASSERT because gtest's fatal checks need a function that returns void, and this one returns
    // the page.
    EXPECT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().login_url.has_value(); }));
    const auto [status, to] = get(*cloud::account_snapshot().login_url);
    EXPECT_EQ(status, 302) << to;
    // The redirect leads back to the daemon's own loopback listener. Fetching it delivers the code
    // and state, and the body is the page a person would see at the end.
    return get(to).second;
  }

  void sign_in() {
    cloud::login(nullptr, fake.base());
    const std::string page = browse_sign_in();
    ASSERT_NE(page.find(">Done</h1>"), std::string::npos) << page;
    // The Done page can be served before the account's details have been fetched. Tests read me,
    // devices and month right after signing in, so this waits until updated_at shows that the
    // first fetch is in.
    ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().updated_at.has_value(); }));
  }

  // Declared first, so it is built before the other members and destroyed after them; whatever
  // they write while they live lands in the temporary home.
  test_support::TempHome home;
  // The test plays the browser itself through browse_sign_in, so no real one should open. Both
  // variables are pinned for the fixture's life, which keeps values from the surrounding shell out
  // of the results.
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
};

TEST_F(CloudAccount, SignsInThroughTheBrowserAndStoresOnlyTheRefreshToken) {
  sign_in();
  const cloud::CloudAccount a = cloud::account_snapshot();
  EXPECT_EQ(a.state, cloud::CloudState::SignedIn);
  ASSERT_TRUE(a.me);
  EXPECT_EQ(a.me->email, FakeCloud::kEmail);
  // These two size checks are fatal because month[0] is read just below; a non-fatal check would
  // go on to index an empty vector.
  ASSERT_EQ(a.devices.size(), 2u);
  ASSERT_EQ(a.month.size(), 1u);
  EXPECT_EQ(a.month[0], (std::pair{catalog::Feature::Image, credits::Micros{1500000}}));
  EXPECT_FALSE(a.login_url);
  struct stat st{};
  ASSERT_EQ(::stat(secret_file().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the nine permission bits. 0600 means
  // that the owner may read and write and nobody else may do anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(secret_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fake.refresh_token());
  std::ifstream saved(paths::cloud_path());
  const std::string json(std::istreambuf_iterator<char>(saved), {});
  // The whole file is compared, down to the two-space indent and the missing final newline. An
  // exact match proves that nothing but the address and the session id was saved here, so the
  // refresh token lives in the secret file alone.
  EXPECT_EQ(json, "{\n  \"base\": \"" + fake.base() + "\",\n  \"sid\": \"" + std::string(FakeCloud::kSid) + "\"\n}");
  EXPECT_TRUE(ai::cloud_signed_in());

  // A restart keeps the sign-in, and the first call renews the token.
  cloud::load(nullptr);
  // Loading again replaces the state in memory with what the two files hold. The access token is
  // in neither, so the session counts as signed in but has to renew before it can send a call.
  EXPECT_TRUE(cloud::is_signed_in());
  EXPECT_EQ(text_of(cloud::call("GET", "/v1/config")).substr(0, 1), "{");
  // A count of exactly one also shows that the sign-in itself did not go through the refresh path.
  EXPECT_EQ(fake.count("/v1/auth/refresh"), 1u);
}

TEST_F(CloudAccount, FailuresLeaveTheSessionInPlace) {
  sign_in();
  struct Row {
    Fault fault;
    std::string text;
  };
  // The texts are compared as prefixes because the one for CutBody goes on with a transport detail
  // that is not fixed here.
  const Row rows[] = {
      {Fault::RateLimited, "error: Too many requests in a row. Try again in a moment."},
      {Fault::HtmlUnavailable, "error: Voro Cloud is briefly unavailable. Try again in a few seconds."},
      {Fault::JsonInternal, "error: Something went wrong on our side. Try again."},
      {Fault::CutBody, "error: Could not connect to Voro Cloud: "},
      {Fault::TooLarge, "error: Voro Cloud's answer is too large."},
  };
  for (const Row& row : rows) {
    // The count is taken anew for each row, as the earlier rows have already added their own
    // requests to the same path.
    const std::size_t before = fake.count("/v1/wallet");
    fake.fault("/v1/wallet", row.fault);
    const std::string got = text_of(cloud::call("GET", "/v1/wallet"));
    EXPECT_TRUE(got.starts_with(row.text)) << got;
    EXPECT_EQ(fake.count("/v1/wallet"), before + 1) << row.text;  // no retry
    // Checked after each failure: neither file may go and the state must stay signed in, since a
    // passing fault in the cloud says nothing about whether the session is still good.
    EXPECT_TRUE(std::filesystem::exists(paths::cloud_path()));
    EXPECT_TRUE(std::filesystem::exists(secret_file()));
    EXPECT_TRUE(cloud::is_signed_in());
  }
  // One refused token: one renewal and one repeat.
  const std::size_t refreshes = fake.count("/v1/auth/refresh");
  const std::size_t wallets = fake.count("/v1/wallet");
  // Without a count the fault hits one request. The first try is refused, the token is renewed,
  // and the repeat is served, which gives one more refresh and two more wallet requests.
  fake.fault("/v1/wallet", Fault::Unauthorized);
  EXPECT_EQ(text_of(cloud::call("GET", "/v1/wallet")).substr(0, 1), "{");
  EXPECT_EQ(fake.count("/v1/auth/refresh"), refreshes + 1);
  EXPECT_EQ(fake.count("/v1/wallet"), wallets + 2);
  // Refused twice: the second answer is the caller's and the session stays.
  fake.fault("/v1/wallet", Fault::Unauthorized, 2);
  // A count of two uses up the first try and its repeat. The second refusal is handed to the
  // caller instead of starting another renewal, so a cloud that keeps refusing can't cause a loop.
  EXPECT_EQ(text_of(cloud::call("GET", "/v1/wallet")), "error: Your session expired. Sign in again.");
  EXPECT_TRUE(cloud::is_signed_in());
}

TEST_F(CloudAccount, AnAnswerHeldPastTwentySecondsTimesOut) {
  sign_in();
  // The fake keeps the answer back, so the call ends by the client's own limit. The test waits
  // that limit out in real time and is slow for this reason.
  fake.fault("/v1/wallet", Fault::Held);
  EXPECT_EQ(text_of(cloud::call("GET", "/v1/wallet")), "error: Voro Cloud did not answer in time.");
  EXPECT_TRUE(cloud::is_signed_in());
  EXPECT_TRUE(std::filesystem::exists(secret_file()));
}

TEST_F(CloudAccount, ReauthRequiredEndsTheSessionAndSignOutTellsTheCloud) {
  sign_in();
  fake.fault("/v1/me", Fault::ReauthRequired);
  // The account refresh is what meets the fault on /v1/me; the end of the session then shows in
  // the snapshot and not as a return value.
  cloud::refresh_account();
  cloud::CloudAccount a = cloud::account_snapshot();
  EXPECT_EQ(a.state, cloud::CloudState::Expired);
  EXPECT_EQ(a.error, "Your Voro Cloud session has ended. Sign in again.");
  EXPECT_FALSE(a.me);
  // The address outlives the session although cloud.json is deleted, so it is still known in the
  // expired state.
  EXPECT_EQ(a.base, fake.base());
  EXPECT_FALSE(std::filesystem::exists(paths::cloud_path()));
  EXPECT_FALSE(std::filesystem::exists(secret_file()));
  EXPECT_FALSE(ai::cloud_signed_in());

  // Signing in again from the expired state must work without a reload, and it restores both files
  // for the sign-out that follows.
  sign_in();
  cloud::sign_out();
  EXPECT_EQ(cloud::account_snapshot().state, cloud::CloudState::SignedOut);
  // A local copy, so that the iterators from find_if and the request they point to stay valid for
  // the checks below.
  const std::vector<HttpServer::Request> all = fake.requests();
  auto logout = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.target == "/v1/auth/logout"; });
  ASSERT_NE(logout, all.end());
  // The logout request still carries an access token, so it has to be sent before the local
  // session and its token are dropped.
  EXPECT_TRUE(logout->header("Authorization").value_or("").starts_with("Bearer acc-"));
  EXPECT_FALSE(std::filesystem::exists(paths::cloud_path()));
  EXPECT_FALSE(std::filesystem::exists(secret_file()));
}

TEST_F(CloudAccount, FiftyCallersWithAnEmptyCacheRenewOnce) {
  sign_in();
  // Clears the token held in memory, so that all fifty threads find none and need a renewal at
  // about the same moment.
  cloud::drop_access_token();
  const std::size_t before = fake.count("/v1/auth/refresh");
  std::vector<std::thread> callers;
  // Atomic because the callers raise it from their own threads. They capture it by reference, so
  // they must be joined before it is read or goes out of scope.
  std::atomic<int> answered{0};
  for (int i = 0; i < 50; ++i) {
    callers.emplace_back([&] {
      if (std::holds_alternative<std::string>(cloud::call("GET", "/v1/config"))) ++answered;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(answered, 50);
  // One thread renews and the others share its result. If each renewed for itself, the count would
  // grow by up to fifty.
  EXPECT_EQ(fake.count("/v1/auth/refresh"), before + 1);
}

TEST_F(CloudAccount, TheQuickModelUsesTheAccountAndRenewsOnARefusedToken) {
  sign_in();
  fake.reply_with("a name");
  Result<std::string> said =
      ai::quick_complete(catalog::Feature::Name, "name it", "text", 20, std::chrono::seconds(20));
  ASSERT_TRUE(said) << said.error().text();
  EXPECT_EQ(*said, "a name");
  // Taken after the first completion, so a renewal during that one would not be counted. The
  // refused token below must then account for exactly one refresh, and the completion must still
  // succeed through the repeat.
  const std::size_t before = fake.count("/v1/auth/refresh");
  fake.fault("/v1/ai/chat/completions", Fault::Unauthorized);
  said = ai::quick_complete(catalog::Feature::Name, "name it", "text", 20, std::chrono::seconds(20));
  ASSERT_TRUE(said) << said.error().text();
  EXPECT_EQ(fake.count("/v1/auth/refresh"), before + 1);
}

TEST_F(CloudAccount, ASecondSignInCancelsTheFirstAndAStrangeCodeIsNotOurs) {
  cloud::login(nullptr, fake.base());
  ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().login_url.has_value(); }));
  const std::string first = *cloud::account_snapshot().login_url;
  cloud::login(nullptr, fake.base());
  // The snapshot may go on showing the first address for a while, so waiting for any address would
  // return too early. Only one that differs from the first belongs to the second sign-in.
  ASSERT_TRUE(test_support::wait_until([&] {
    auto url = cloud::account_snapshot().login_url;
    return url && *url != first;
  }));
  const std::string second = *cloud::account_snapshot().login_url;
  const auto [status, to] = get(second);
  ASSERT_EQ(status, 302);
  // The same return with a code holding "!" is not from this sign-in.
  const std::string state = to.substr(to.find("&state="));
  // %21 decodes to "!". The state is the genuine one, cut from the redirect, so the code alone is
  // the reason for the 400. The cut relies on the redirect placing code before state.
  const auto [strange, page] = get(to.substr(0, to.find("?")) + "?code=ab%21" + state);
  EXPECT_EQ(strange, 400);
  EXPECT_NE(page.find("This return is not from the sign-in in progress."), std::string::npos) << page;
  // The refused return must not use up the sign-in: the genuine one, sent afterwards to the same
  // listener, still reaches the Done page.
  EXPECT_NE(get(to).second.find(">Done</h1>"), std::string::npos);
  ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().updated_at.has_value(); }));
  EXPECT_FALSE(cloud::account_snapshot().error);
}

TEST_F(CloudAccount, TheAppsCredentialFollowsTheSession) {
  Result<cloud::AiCredential> own = cloud::ai_credential();
  ASSERT_TRUE(own);
  // Signed out, the answer is a success that names the app's own source and leaves the other three
  // fields empty; it is not an error.
  EXPECT_EQ(*own, (cloud::AiCredential{cloud::AiSource::Own, std::nullopt, std::nullopt, std::nullopt}));
  sign_in();
  Result<cloud::AiCredential> signed_in = cloud::ai_credential();
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  EXPECT_EQ(signed_in->source, cloud::AiSource::Cloud);
  EXPECT_EQ(signed_in->base, fake.base());
  EXPECT_TRUE(signed_in->token && signed_in->token->text.starts_with("acc-"));
  // The credential holds the token in clear, but its debug text must not, so that printing the
  // message in a log doesn't reveal it.
  EXPECT_EQ(proto::debug_text(*signed_in).find("acc-"), std::string::npos);
  cloud::drop_access_token();
  fake.fault("/v1/auth/refresh", Fault::HtmlUnavailable);
  Result<cloud::AiCredential> failed = cloud::ai_credential();
  // While signed in, a failed renewal is an error and does not fall back to the own source. The
  // text is the cloud's sentence with "Voro Cloud: " put before it.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Voro Cloud: Voro Cloud is briefly unavailable. Try again in a few seconds.");
  EXPECT_TRUE(cloud::is_signed_in());
}

TEST_F(CloudAccount, AnUnreadableSessionFileSignsOutAndStays) {
  // The closing brace is missing, so this is not valid JSON.
  const std::string damaged = "{\"base\": \"https://c.example\"";
  home.write("cloud.json", damaged);
  cloud::load(nullptr);
  const cloud::CloudAccount a = cloud::account_snapshot();
  EXPECT_EQ(a.state, cloud::CloudState::SignedOut);
  EXPECT_EQ(a.error, "The saved Voro Cloud session could not be read. Sign in again.");
  // The unreadable file is left byte for byte as it was; loading neither deletes nor rewrites it.
  EXPECT_EQ(home.read("cloud.json"), damaged);
  // The extra key "later" is accepted, so a file with fields this reader doesn't know still loads.
  // Loading does not check for the token file either: the state is signed in with none on disk.
  home.write("cloud.json", R"({"base":"https://c.example","sid":"5f0c1a2b-3d4e-4f60-8a7b-9c0d1e2f3a4b","later":1})");
  cloud::load(nullptr);
  EXPECT_EQ(cloud::account_snapshot().state, cloud::CloudState::SignedIn);
  // Its token file is gone: the first renewal ends the session.
  EXPECT_TRUE(std::get<cloud::CloudError>(cloud::refresh_session()).is(cloud::ErrorCode::ReauthRequired));
  EXPECT_EQ(cloud::account_snapshot().state, cloud::CloudState::Expired);
}

TEST(CloudRequest, RefusesBadAddressesAndPathsWithoutSending) {
  HttpServer server;
  const std::string base = server.url("");
  // One rule is broken per row: a path outside /v1/, a path without its leading slash, a path with
  // "..", and plain http to a host that is not this machine.
  for (const auto& [b, p] : std::vector<std::pair<std::string, std::string>>{
           {base, "/v2/me"}, {base, "v1/me"}, {base, "/v1/../me"}, {"http://example.com", "/v1/me"}}) {
    EXPECT_EQ(text_of(cloud::request(b, "GET", p, std::nullopt, nullptr)), "error: Invalid request for Voro Cloud.");
  }
  // The first three rows point at this server, so an empty list shows that they were refused
  // before a connection was used.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CloudRequest, HeadersStatusesAndSizes) {
  HttpServer server;
  const std::string base = server.url("");
  server.push(HttpServer::json("{}"));
  const nlohmann::ordered_json body = {{"a", 1}};
  // The two slashes at the end of the address are trimmed; otherwise the target would be
  // "///v1/x". The call runs inside in_lang because the language in force becomes the
  // Accept-Language header.
  test_support::in_lang(i18n::Lang::Es, [&] { return text_of(cloud::request(base + "//", "POST", "/v1/x", "tok", &body)); });
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpServer::Request sent = server.requests()[0];
  EXPECT_EQ(sent.target, "/v1/x");
  EXPECT_EQ(sent.body, R"({"a":1})");
  // The HTTP library adds headers of its own, so just these four are picked out. They are
  // collected in the order received, which makes the comparison check their order too.
  std::vector<std::string> names;
  for (const auto& [n, v] : sent.headers) {
    if (n == "X-Voro-Client" || n == "Accept-Language" || n == "Authorization" || n == "Content-Type") names.push_back(n + "=" + v);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"X-Voro-Client=linux/1.0.0", "Accept-Language=es", "Authorization=Bearer tok",
                                             "Content-Type=application/json"}));
  server.push(HttpServer::json("{}"));
  (void)cloud::request(base, "GET", "/v1/x", std::nullopt, nullptr);
  EXPECT_FALSE(server.requests()[1].header("Authorization"));
  EXPECT_FALSE(server.requests()[1].header("Content-Type"));

  struct Row {
    HttpServer::Response answer;
    std::string text;
  };
  // A known code gives its own sentence and ignores "m"; an unknown one shows the cloud's message.
  // An empty body, or an error whose min_version is a string, leaves nothing but the status to
  // report. The last row is exactly kAnswerLimit bytes long and passes, so the limit is inclusive.
  const Row rows[] = {
      {HttpServer::json(R"({"error":{"code":"not_found","message":"m"}})", 404), "error: Not found."},
      {HttpServer::json(R"({"error":{"code":"brand_new","message":"The cloud's words."}})", 409), "error: The cloud's words."},
      {HttpServer::Response{418, {}, "", {}, false}, "error: Voro Cloud answered with error 418."},
      {HttpServer::json(R"({"error":{"code":"locked","message":"m","min_version":"1.2"}})", 400),
       "error: Voro Cloud answered with error 400."},
      {HttpServer::Response{200, {}, std::string(cloud::kAnswerLimit, ' '), {}, false}, std::string(cloud::kAnswerLimit, ' ')},
  };
  for (const Row& row : rows) {
    server.push(row.answer);
    // The failure message is cut to 40 characters because the last row's text is as long as the
    // answer limit.
    EXPECT_EQ(text_of(cloud::request(base, "GET", "/v1/x", std::nullopt, nullptr)), row.text) << row.text.substr(0, 40);
  }
  // Both the request and the formatting run inside the lambda, so the text is Portuguese whichever
  // of the two steps picks the language.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr, [&] {
              server.push(HttpServer::json(R"({"error":{"code":"not_found","message":"m"}})", 404));
              return text_of(cloud::request(base, "GET", "/v1/x", std::nullopt, nullptr));
            }),
            "error: Não encontrado.");
  server.push(HttpServer::json("{}"));
  // "{}" is a good answer to the request layer and fails only when read as a typed value. The
  // error names the missing field.
  const std::string got = std::get<cloud::CloudError>(cloud::parse_answer<account::Me>(
                                                          text_of(cloud::request(base, "GET", "/v1/me", std::nullopt, nullptr))))
                              .fmt();
  EXPECT_TRUE(got.starts_with("Unexpected answer from Voro Cloud: missing field `id`")) << got;
}

TEST(CloudRequest, ErrorTextsInThreeLanguages) {
  const std::array<const char*, 3> unavailable = {
      "Voro Cloud is briefly unavailable. Try again in a few seconds.",
      "Voro Cloud no está disponible por un momento. Inténtalo de nuevo en unos segundos.",
      "O Voro Cloud está fora do ar por um instante. Tente de novo em alguns segundos."};
  const std::array<i18n::Lang, 3> langs = {i18n::Lang::En, i18n::Lang::Es, i18n::Lang::PtBr};
  for (std::size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(test_support::in_lang(langs[l], [] { return cloud::error_of(cloud::ErrorCode::Unavailable).fmt(); }),
              unavailable[l]);
    // Every code has its own sentence in every language, but the two that
    // show the cloud's own message.
    for (std::size_t c = 0; c < cloud::kErrorCodes; ++c) {
      const auto code = static_cast<cloud::ErrorCode>(c);
      const std::string shown = test_support::in_lang(
          langs[l], [&] { return cloud::error_text(cloud::ApiError{code, "the cloud's words", {}, {}, {}}); });
      if (code == cloud::ErrorCode::BadRequest || code == cloud::ErrorCode::Unknown) {
        EXPECT_EQ(shown, "the cloud's words");
      } else if (l > 0) {
        // Fails when a code has no translation and its English sentence shows through.
        EXPECT_NE(shown, cloud::english_text(code)) << cloud::error_code_name(code) << " in language " << l;
      } else {
        EXPECT_EQ(shown, cloud::english_text(code));
      }
    }
  }
}

TEST(CloudRequest, ResolvesTheAddress) {
  struct Row {
    std::optional<std::string> given, env, setting;
    std::string want;
  };
  // A given address beats the environment, which beats the setting, and a blank one counts as not
  // given: "   " yields the environment's. Spaces and trailing slashes are trimmed. Plain http
  // passes for localhost and [::1] but not for 10.0.0.1. A path, an upper-case scheme, a user name
  // or an empty host is refused, marked here by "!".
  const Row rows[] = {
      {"  https://c.example//  ", "https://env.example", std::nullopt, "https://c.example"},
      {"   ", "https://env.example", "https://set.example", "https://env.example"},
      {std::nullopt, std::nullopt, "http://localhost:9000", "http://localhost:9000"},
      {std::nullopt, std::nullopt, "http://[::1]:9000", "http://[::1]:9000"},
      {"https://c.example/v1", std::nullopt, std::nullopt, "!"},
      {"http://10.0.0.1:80", std::nullopt, std::nullopt, "!"},
      {"HTTPS://c.example", std::nullopt, std::nullopt, "!"},
      {"https://u@c.example", std::nullopt, std::nullopt, "!"},
      {"https://:443", std::nullopt, std::nullopt, "!"},
  };
  for (const Row& row : rows) {
    Result<std::string> got = cloud::resolve_base(row.given, row.env, row.setting);
    if (row.want == "!") {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(got.error().text().starts_with("Invalid Voro Cloud address: ")) << got.error().text();
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, row.want);
    }
  }
  // The fourth argument changes the fallback alone: with nothing given it yields the local
  // address, without it an https one.
  EXPECT_EQ(*cloud::resolve_base(std::nullopt, std::nullopt, std::nullopt, true), "http://127.0.0.1:8080");
  EXPECT_TRUE(cloud::resolve_base(std::nullopt, std::nullopt, std::nullopt)->starts_with("https://"));
}

TEST(CloudMonth, StartAndTotals) {
  // 2026-03-01 02:59 UTC is still February in UTC-3; 03:00 is March.
  const std::int64_t march = 1772334000000;  // 2026-03-01T03:00:00Z
  // One minute before the boundary the month is still February, whose start lies exactly 28 days
  // before march.
  EXPECT_EQ(cloud::month_start(march - 60000), 1769914800000);  // 2026-02-01T03:00:00Z
  EXPECT_EQ(cloud::month_start(march), march);
  auto entry = [](std::int64_t at, std::int64_t amount, std::optional<catalog::Feature> f) {
    cloud::LedgerEntry e;
    e.at = at;
    e.amount = {amount};
    e.feature = f;
    return e;
  };
  // Charges are negative and totals positive. Chat cancels out to 0 and is dropped, as is the
  // entry without a feature; the one at march - 1 belongs to the month before. Dictation adds -1
  // to INT64_MIN, which must stop at the limit and not wrap.
  const std::vector<cloud::LedgerEntry> entries = {
      entry(march + 10, -500, catalog::Feature::Chat),   entry(march + 5, 500, catalog::Feature::Chat),
      entry(march + 1, -300, catalog::Feature::Image),   entry(march + 1, -700, std::nullopt),
      entry(march - 1, -9000, catalog::Feature::Image),  entry(march, INT64_MIN, catalog::Feature::Dictation),
      entry(march, -1, catalog::Feature::Dictation)};
  const auto totals = cloud::month_totals(entries, march);
  ASSERT_EQ(totals.size(), 2u);
  // The negation of INT64_MIN doesn't fit in 64 bits, so the total is held at INT64_MAX.
  EXPECT_EQ(totals[0], (std::pair{catalog::Feature::Dictation, credits::Micros{INT64_MAX}}));
  EXPECT_EQ(totals[1], (std::pair{catalog::Feature::Image, credits::Micros{300}}));
}

TEST(CloudSignIn, TheAddressCarriesACleanName) {
  const std::string name = std::string("a\nb") + std::string(80, 'x');
  const std::string url = test_support::in_lang(
      i18n::Lang::PtBr, [&] { return cloud::sign_in_address("https://c.example", "CC", "ST", 4242, name); });
  // The line break is removed first and the rest is cut to 64 characters: "ab" and 62 of the 80
  // x's.
  EXPECT_EQ(url, "https://c.example/entrar?cc=CC&state=ST&port=4242&name=ab" + std::string(62, 'x') + "&lang=pt-BR");
  // Escaping works on UTF-8 bytes, so "é" becomes two escapes, and a space becomes %20 and not a
  // plus.
  EXPECT_EQ(cloud::sign_in_address("https://c", "c", "s", 1, "Mi Mac é"), "https://c/entrar?cc=c&state=s&port=1&name=Mi%20Mac%20%C3%A9&lang=en");
}

}  // namespace
