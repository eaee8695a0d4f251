// The stored access handed to a remote server's bridge: renewed once when it
// is due, never more often than a refusal needs, and a server that refuses
// an access right after its renewal waits for the user's sign-in instead.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/oauth/renewal.h"
#include "cli/daemon/oauth/tokens.h"
#include "core/vault/store.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_oauth::Tokens;
using test_support::HttpServer;

// Wall time in milliseconds. Every expiry below is an offset from it, so results do not depend on
// the machine's clock.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// Wall time stands still and judges expiry; monotonic time is moved by hand and judges how long
// ago a renewal was. Moving `mono` therefore never makes an access expire.
struct FakeClock : mcp_oauth::Clock {
  std::uint64_t wall_ms() override { return kNow; }
  std::int64_t mono_ms() override { return mono; }
  std::int64_t mono = 1'000'000;
};

class Renewal : public ::testing::Test {
 protected:
  // The handler reads `answer` at each request, so a test changes the server's reply by assigning
  // to it between calls.
  Renewal() : token_server([this](const HttpServer::Request&) { return answer; }) {}

  void SetUp() override {
    add_server("files", true);
    answer = HttpServer::json(R"({"access_token":"new-access-1","token_type":"bearer","expires_in":3600})");
  }
  void TearDown() override {
    // The table is reached through a global function and outlives the fixture, so entries left in
    // it would show up in the next test.
    gateway::GatewayTable& t = gateway::table();
    std::lock_guard<std::mutex> lock(t.servers_mu);
    t.servers.clear();
  }

  // A disabled server, so that a reconnect only stops it.
  void add_server(const std::string& id, bool oauth, std::vector<std::string> stored = {}) {
    proto::McpServer record;
    record.id = id;
    record.name = id;
    record.url = "http://127.0.0.1:9/mcp";
    record.enabled = false;
    record.oauth = oauth;
    record.stored = std::move(stored);
    gateway::GatewayTable& t = gateway::table();
    std::lock_guard<std::mutex> lock(t.servers_mu);
    t.servers.push_back(std::make_shared<gateway::ServerEntry>(record));
  }
  // A record whose renewals go to the local token server. The space in "client 1" is there to make
  // its encoding visible in the request body.
  Tokens stored(std::optional<std::uint64_t> exp, std::optional<std::string> refresh = "refresh-1") {
    return Tokens{"old-access-1", refresh, exp, "client 1", std::nullopt, token_server.url("/token"),
                  "http://127.0.0.1:9/mcp", std::nullopt};
  }
  proto::McpState state_of(const std::string& id) {
    for (const gateway::EntryHandle& e : gateway::all_entries()) {
      if (gateway::id_of(*e) == id) return gateway::state_of(*e);
    }
    // An id that is not in the table gives a default state, not a failure.
    return {};
  }
  std::size_t token_requests() { return token_server.requests().size(); }

  // Members are destroyed in reverse order: the server goes before the `answer` its handler reads,
  // and the installed clock before the `clock` it refers to.
  test_support::TempHome home;
  FakeClock clock;
  mcp_oauth::ScopedClock installed{clock};
  HttpServer::Response answer;
  HttpServer token_server;
};

// The 61 s and 59 s rows place the border about a minute before expiry, so an access is replaced
// while it still works. Without an expiry it is never due.
TEST_F(Renewal, AnAccessIsRenewedOnlyWhenDue) {
  struct Case {
    const char* label;
    std::optional<std::uint64_t> exp;
    bool renewed;
  };
  const Case cases[] = {
      {"no expiry, however old", std::nullopt, false},
      {"61 s ahead", kNow + 61'000, false},
      {"59 s ahead", kNow + 59'000, true},
      {"expired", kNow - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The server keeps its requests across rows, so each row compares counts before and after.
    const std::size_t before = token_requests();
    clock.mono += 10'000;  // past the 5 s in which a renewal is not repeated
    // Saved anew for each row, because a renewal in an earlier row has replaced the record.
    ASSERT_TRUE(mcp_oauth::save_tokens("files", stored(c.exp)));
    Result<std::string> access = mcp_oauth::refresh_token("files");
    ASSERT_TRUE(access) << access.error().text();
    EXPECT_EQ(*access, c.renewed ? "new-access-1" : "old-access-1");
    EXPECT_EQ(token_requests() - before, c.renewed ? 1u : 0u);
  }
  const HttpServer::Request sent = token_server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/token");
  // Form values are percent-encoded: the space becomes %20 rather than a plus, and the resource's
  // colons and slashes are escaped.
  EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=client%201"
                       "&resource=http%3A%2F%2F127.0.0.1%3A9%2Fmcp");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  // The answer had no refresh token: the old one stays; its expiry now counts.
  std::optional<Tokens> now = mcp_oauth::load_tokens("files");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->refresh, "refresh-1");
  // The answer's 3600 seconds are stored as an absolute time in milliseconds: kNow + 3600 * 1000.
  EXPECT_EQ(now->exp, kNow + 3'600'000);
  const std::size_t before = token_requests();
  EXPECT_EQ(*mcp_oauth::refresh_token("files"), "new-access-1");
  EXPECT_EQ(token_requests(), before);
}

// The calls run one after another; the hand-moved clock stands in for refusals that come close
// together. At 4,999 ms the stored access is returned without a request, at 5,000 ms a new one is
// fetched, although the access still had nearly an hour to run: renew_access does not wait for
// expiry.
TEST_F(Renewal, ConcurrentRefusalsCostOneRequest) {
  ASSERT_TRUE(mcp_oauth::save_tokens("files", stored(kNow - 1)));
  EXPECT_EQ(*mcp_oauth::renew_access("files"), "new-access-1");
  clock.mono += 4'999;
  // Changed before the second call, so that an unwanted request would show up as "new-access-2".
  answer = HttpServer::json(R"({"access_token":"new-access-2"})");
  EXPECT_EQ(*mcp_oauth::renew_access("files"), "new-access-1");
  EXPECT_EQ(token_requests(), 1u);
  clock.mono += 1;
  EXPECT_EQ(*mcp_oauth::renew_access("files"), "new-access-2");
  EXPECT_EQ(token_requests(), 2u);
  // The second answer had no expires_in, so the old expiry is dropped rather than kept for an
  // access it does not describe.
  EXPECT_EQ(mcp_oauth::load_tokens("files")->exp, std::nullopt);
}

TEST_F(Renewal, FailuresLeaveTheRecordAndAskForASignIn) {
  const std::string again = "sign in to this server again";
  EXPECT_EQ(mcp_oauth::refresh_token("files").error().text(), again);  // no file
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "mcp.files.oauth", "{\"access\":"));
  EXPECT_EQ(mcp_oauth::refresh_token("files").error().text(), again);  // malformed
  // An expiry equal to the present moment already counts as due.
  ASSERT_TRUE(mcp_oauth::save_tokens("files", stored(kNow, std::nullopt)));
  EXPECT_EQ(mcp_oauth::refresh_token("files").error().text(), again);  // due, no refresh token
  EXPECT_EQ(token_requests(), 0u);

  const Tokens due = stored(kNow);
  ASSERT_TRUE(mcp_oauth::save_tokens("files", due));
  answer = HttpServer::json(R"({"error":"invalid_grant"})", 400);
  EXPECT_EQ(mcp_oauth::renew_access("files").error().text(), "The sign-in server refused the renewal (400)");
  // The clock has not moved, yet the next call sees this new answer: a failed renewal does not
  // start the 5 s pause.
  answer = HttpServer::json(R"({"access_token":"x","token_type":"mac"})");
  EXPECT_EQ(mcp_oauth::renew_access("files").error().text(), "The sign-in returned an access type Voro does not use.");
  // The same failure reads differently by caller: renew_access gives the cause, refresh_token
  // tells the user what to do.
  EXPECT_EQ(mcp_oauth::refresh_token("files").error().text(), again);
  EXPECT_EQ(mcp_oauth::load_tokens("files"), due);
}

// The renewal is at 0 s. A refusal 200 s later asks for the user's sign-in without a request; one
// at 400 s may renew again. The limit lies between the two, well beyond the 5 s pause.
TEST_F(Renewal, ARefusalSoonAfterARenewalWaitsForTheUser) {
  ASSERT_TRUE(mcp_oauth::save_tokens("files", stored(kNow - 1)));
  ASSERT_TRUE(mcp_oauth::renew_access("files"));
  ASSERT_EQ(token_requests(), 1u);

  clock.mono += 200'000;
  mcp_oauth::on_unauthorized(nullptr, "files", "Bearer error=\"invalid_token\"");
  EXPECT_TRUE(state_of("files").is<proto::McpState::NeedsLogin>());
  EXPECT_EQ(token_requests(), 1u);

  clock.mono += 200'000;  // 400 s after the renewal
  answer = HttpServer::json(R"({"access_token":"new-access-2","expires_in":3600})");
  mcp_oauth::on_unauthorized(nullptr, "files", "Bearer error=\"invalid_token\"");
  // The earlier NeedsLogin does not block this renewal, and its success clears that state.
  EXPECT_EQ(token_requests(), 2u);
  EXPECT_EQ(mcp_oauth::load_tokens("files")->access, "new-access-2");
  EXPECT_TRUE(state_of("files").is<proto::McpState::Off>());  // reconnected; disabled, so not started

  clock.mono += 400'000;
  answer = HttpServer::json(R"({"error":"invalid_grant"})", 400);
  mcp_oauth::on_unauthorized(nullptr, "files", "");
  // The third request shows that the renewal was tried and refused before the user was asked.
  EXPECT_EQ(token_requests(), 3u);
  EXPECT_TRUE(state_of("files").is<proto::McpState::NeedsLogin>());
}

// Three things decide for a server without stored sign-in: a plain invalid_token leaves it alone,
// a challenge with resource_metadata marks it, and an AUTHORIZATION value of its own keeps it
// unmarked even then.
TEST_F(Renewal, AServerWithoutSignInIsMarkedOnlyWhenItAsksForOne) {
  add_server("plain", false);
  add_server("keyed", false, {"AUTHORIZATION"});
  const std::string asks = R"(Bearer resource_metadata="https://x.example/.well-known/oauth-protected-resource")";
  mcp_oauth::on_unauthorized(nullptr, "plain", "Bearer error=\"invalid_token\"");
  EXPECT_TRUE(state_of("plain").is<proto::McpState::Off>());
  mcp_oauth::on_unauthorized(nullptr, "keyed", asks);
  EXPECT_TRUE(state_of("keyed").is<proto::McpState::Off>());
  mcp_oauth::on_unauthorized(nullptr, "plain", asks);
  EXPECT_TRUE(state_of("plain").is<proto::McpState::NeedsLogin>());
  // An id missing from the table has to be passed over quietly.
  mcp_oauth::on_unauthorized(nullptr, "missing", asks);
  EXPECT_EQ(token_requests(), 0u);
}

}  // namespace
