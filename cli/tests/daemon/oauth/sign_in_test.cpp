// The browser sign-in of a remote tool server against a small protected MCP
// server and its sign-in server on 127.0.0.1, with the test as the browser.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/oauth/pkce.h"
#include "core/http/fetch.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/vault/store.h"
#include "tests/support/http_server.h"
#include "tests/support/sign_in_stub.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::HttpServer;

using test_support::Form;
using test_support::form_of;
using test_support::query_of;
using ProtectedServer = test_support::SignInStub;

// The test plays both the user's client and the browser. Short requests each go over a connection
// of their own through ask(), while a long-lived `events` connection starts sign-ins and reads
// their progress in order. The temporary home and the environment are set up with the fixture, and
// each test starts its daemon afterwards, so the daemon works with both.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }

  Result<std::vector<proto::McpServerView>> ask(const proto::ClientMsg& msg) {
    // A fresh connection per request keeps this reply apart from the progress that arrives on a
    // test's `events` connection.
    Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
    if (!connection) return std::move(connection).error();
    return connection->request<std::vector<proto::McpServerView>>(
        msg, [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::McpServerView>> {
          if (auto* r = reply.get_if<proto::ServerMsg::McpServers>()) return std::move(r->servers);
          return std::nullopt;
        });
  }
  // Polls, because the daemon changes a server's state in its own time. A failed request counts as
  // "not yet" and is tried again.
  bool state_becomes(const std::string& id, std::size_t variant) {
    return test_support::wait_until([&] {
      Result<std::vector<proto::McpServerView>> views = ask(proto::ClientMsg::ListMcpServers{});
      if (!views) return false;
      for (const proto::McpServerView& v : *views) {
        if (v.server.id == id && v.state.index() == variant) return true;
      }
      return false;
    });
  }
  // The next progress of `id` on `events`; none when nothing came in 30 s.
  std::optional<market::Progress> next_progress(client::Connection& events, const std::string& id) {
    // Without a receive timeout a missing message would hang the test. The limit holds for each
    // read, so messages about other things start it afresh.
    timeval limit{30, 0};
    ::setsockopt(events.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (;;) {
      Result<std::optional<proto::ServerMsg>> msg = events.read();
      if (!msg || !*msg) return std::nullopt;
      // Everything else read on the way is dropped, including progress of other servers, so one
      // connection cannot be used to follow two ids at once.
      if (auto* p = (*msg)->get_if<proto::ServerMsg::MarketProgress>(); p && p->id == id) return p->state;
    }
  }

  // Adds the remote server "files" at `url`.
  bool add_files(const std::string& url, bool enabled = true) {
    proto::McpServer record;
    record.id = "files";
    record.name = "Files";
    record.url = url;
    record.enabled = enabled;
    return static_cast<bool>(ask(proto::ClientMsg::AddMcpServer{record}));
  }
  // The first progress of "files" that is not a working step.
  std::optional<market::Progress> past_working(client::Connection& events) {
    std::optional<market::Progress> step;
    do {
      step = next_progress(events, "files");
    } while (step && step->is<market::Progress::Working>());
    return step;
  }
  // What a browser does with the sign-in address: the sign-in page sends it
  // back to Voro with a redirect, and Voro answers with a page.
  Result<fetch::Response> follow_as_browser(const std::string& address) {
    fetch::Request authorize;
    authorize.url = address;
    Result<fetch::Response> sent_back = fetch::fetch(authorize);
    if (!sent_back) return std::move(sent_back).error();
    // The callback is on the same host: the fetch follows the redirect itself.
    if (sent_back->status == 200) return sent_back;
    // A 302 is followed by hand below; any other status means the sign-in page did not send the
    // browser back.
    if (sent_back->status != 302) return Error("the sign-in page answered " + std::to_string(sent_back->status));
    fetch::Request back;
    // Header names are matched in the two usual spellings, since they may arrive in either case.
    for (const auto& [name, value] : sent_back->headers) {
      if (name == "Location" || name == "location") back.url = value;
    }
    return fetch::fetch(back);
  }

  test_support::TempHome home;
  // Keeps a real browser from opening on the machine that runs the tests; the one test about
  // opening a browser removes it for itself.
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", ""};
};

// The access stored for server "files".
std::string mcp_oauth_file(const test_support::TempHome& home) {
  // Parsing without exceptions turns a missing or malformed file into a value that is not an
  // object, and so into an empty string that fails the caller's comparison.
  const Json tokens = Json::parse(home.read("secrets/mcp.files.oauth"), nullptr, false);
  return tokens.is_object() ? tokens.value("access", "") : "";
}

// States are compared by their place in the list of alternatives. Taking that place from the type
// keeps these right when the list is reordered.
constexpr std::size_t kReady = proto::McpState::Alternatives::index_of<proto::McpState::Ready>;
constexpr std::size_t kNeedsLogin = proto::McpState::Alternatives::index_of<proto::McpState::NeedsLogin>;

// Reads every step with next_progress to fix the whole order: Working, Browser, Working, Done. It
// then checks what was stored, uses it for a tool call and looks for leaks in the log.
TEST_F(SignIn, TheBrowserSignInStoresTheAccessAndTheAgentsCallSucceeds) {
  ProtectedServer protected_server;
  // Declared after the protected server, so the daemon is gone before the server it talks to.
  test_support::LiveDaemon daemon(VORO_BINARY);
  ASSERT_TRUE(add_files(protected_server.url("/mcp")));
  // Refused without an access, the server asks for the browser sign-in.
  ASSERT_TRUE(state_becomes("files", kNeedsLogin)) << daemon.launcher().log();

  Result<client::Connection> events = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(events);
  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"files"}));
  std::optional<market::Progress> step = next_progress(*events, "files");
  ASSERT_TRUE(step && step->is<market::Progress::Working>());
  EXPECT_EQ(step->get_if<market::Progress::Working>()->step, "Looking for where to sign in…");
  step = next_progress(*events, "files");
  ASSERT_TRUE(step && step->is<market::Progress::Browser>()) << daemon.launcher().log();
  const std::string address = step->get_if<market::Progress::Browser>()->url;
  // The start of the query is compared as text, which also fixes its order; the remaining values
  // are looked up by name.
  EXPECT_TRUE(address.starts_with(protected_server.url("/authorize?response_type=code&client_id=client-7&"))) << address;
  const Form asked = query_of(address);
  EXPECT_EQ(asked.at("scope"), "tools");
  EXPECT_EQ(asked.at("resource"), protected_server.url("/mcp"));
  // The return port is chosen at run time, so only the two ends of the address can be checked.
  EXPECT_TRUE(asked.at("redirect_uri").starts_with("http://127.0.0.1:")) << address;
  EXPECT_TRUE(asked.at("redirect_uri").ends_with("/callback"));

  // Returns once Voro has answered the browser. Progress sent meanwhile waits on the `events`
  // socket and is read below.
  Result<fetch::Response> page = follow_as_browser(address);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_NE(page->body.find("Voro signed in to Files. You can close this tab."), std::string::npos) << page->body;

  step = next_progress(*events, "files");
  ASSERT_TRUE(step && step->is<market::Progress::Working>());
  EXPECT_EQ(step->get_if<market::Progress::Working>()->step, "Starting the server…");
  step = next_progress(*events, "files");
  ASSERT_TRUE(step && step->is<market::Progress::Done>()) << daemon.launcher().log();

  struct stat file {};
  ASSERT_EQ(::stat((home.path() / "secrets/mcp.files.oauth").c_str(), &file), 0);
  // The mask leaves only the permission bits: the file holds tokens, so its owner alone may read
  // and write it.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const Json tokens = Json::parse(home.read("secrets/mcp.files.oauth"));
  EXPECT_EQ(tokens["access"], "good-token");
  EXPECT_EQ(tokens["refresh"], "refresh-9");
  EXPECT_EQ(tokens["client_id"], "client-7");
  EXPECT_EQ(tokens["resource"], protected_server.url("/mcp"));
  EXPECT_EQ(tokens["scope"], "tools");
  const Json servers = Json::parse(home.read("mcp/servers.json"));
  // add_files did not set this flag, so a true value comes from the sign-in itself.
  EXPECT_EQ(servers["servers"][0]["oauth"], true);

  // Done reports the sign-in; the server's own state is polled separately before a tool is called.
  ASSERT_TRUE(state_becomes("files", kReady)) << daemon.launcher().log();
  Result<client::Connection> agent = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(agent);
  Result<std::string> result = agent->request<std::string>(
      proto::ClientMsg::CallMcpTool{std::nullopt, home.path(), "files__echo", R"({"text":"hi"})"},
      [](proto::ServerMsg& reply) -> std::optional<std::string> {
        if (auto* r = reply.get_if<proto::ServerMsg::McpResult>()) return r->result;
        return std::nullopt;
      });
  ASSERT_TRUE(result) << result.error().text();
  // The server turned the daemon away without an access at the start, so this echo shows that the
  // stored one is now sent.
  EXPECT_NE(result->find("echo: hi"), std::string::npos) << *result;

  const std::string log = daemon.launcher().log();
  // Neither token may appear in the daemon's log, even after a full sign-in and a call.
  EXPECT_EQ(log.find("good-token"), std::string::npos) << log;
  EXPECT_EQ(log.find("refresh-9"), std::string::npos) << log;
}

// Without VORO_NO_BROWSER the address goes to xdg-open as its one argument;
// the sign-in waits for the browser all the same.
TEST_F(SignIn, TheBrowserOpensTheAddressAlone) {
  test_support::TempDir bin;
  const std::filesystem::path opener = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  test_support::ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));
  // No value removes the variable that the fixture set, for this test only.
  test_support::ScopedEnv browser("VORO_NO_BROWSER", std::nullopt);
  ProtectedServer protected_server;
  test_support::LiveDaemon daemon(VORO_BINARY);
  // Added disabled: a sign-in does not need the server to be running.
  ASSERT_TRUE(add_files(protected_server.url("/mcp"), false));
  Result<client::Connection> events = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(events);
  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"files"}));
  std::optional<market::Progress> step = past_working(*events);
  ASSERT_TRUE(step && step->is<market::Progress::Browser>()) << daemon.launcher().log();
  const std::string address = step->get_if<market::Progress::Browser>()->url;
  // The opener is a separate process and may write its file after the Browser step was reported;
  // the closing newline shows that its output has arrived.
  ASSERT_TRUE(test_support::wait_until([&] { return bin.read("xdg-open.args").ends_with("\n"); }));
  // The leading 1 is the argument count: the address, with all its ampersands, arrived whole and
  // with no option beside it.
  EXPECT_EQ(bin.read("xdg-open.args"), "1\n" + address + "\n");
}

// A second sign-in of the same server ends the first one's wait; the second
// one then finishes normally.
TEST_F(SignIn, ANewerSignInCancelsTheWaitingOne) {
  ProtectedServer protected_server;
  test_support::LiveDaemon daemon(VORO_BINARY);
  ASSERT_TRUE(add_files(protected_server.url("/mcp"), false));
  Result<client::Connection> events = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(events);
  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"files"}));
  std::optional<market::Progress> step = past_working(*events);
  ASSERT_TRUE(step && step->is<market::Progress::Browser>());
  const std::string first = step->get_if<market::Progress::Browser>()->url;

  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"files"}));
  std::optional<std::string> second;
  bool cancelled = false;
  // The first sign-in's failure and the second one's address may come in either order, so the loop
  // runs until it has both and lets working steps pass.
  while (!second || !cancelled) {
    step = next_progress(*events, "files");
    // When progress stops coming this ends the test instead of looping for ever.
    ASSERT_TRUE(step) << daemon.launcher().log();
    if (auto* b = step->get_if<market::Progress::Browser>()) second = b->url;
    if (auto* f = step->get_if<market::Progress::Failed>()) {
      EXPECT_EQ(f->reason, "Login cancelado.");
      cancelled = true;
    }
  }
  // Guards against having picked up the first sign-in's address again.
  EXPECT_NE(*second, first);

  Result<fetch::Response> page = follow_as_browser(*second);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->status, 200) << page->body;
  step = past_working(*events);
  // The cancelled sign-in has already reported its failure, so the next result on this connection
  // belongs to the second one.
  ASSERT_TRUE(step && step->is<market::Progress::Done>()) << daemon.launcher().log();
  EXPECT_EQ(mcp_oauth_file(home), "good-token");
}

TEST_F(SignIn, AServerThatNeedsNoSignInSaysSo) {
  // Gives the same plain answer to every request and never asks for an access, so there is nothing
  // to sign in to.
  HttpServer open_server([](const HttpServer::Request&) { return HttpServer::json("{}"); });
  test_support::LiveDaemon daemon(VORO_BINARY);
  proto::McpServer record;
  record.id = "open";
  record.name = "Open";
  record.url = open_server.url("/mcp");
  record.enabled = false;
  ASSERT_TRUE(ask(proto::ClientMsg::AddMcpServer{record}));
  Result<client::Connection> events = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(events);
  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"open"}));
  std::optional<market::Progress> step = next_progress(*events, "open");
  ASSERT_TRUE(step && step->is<market::Progress::Working>());
  step = next_progress(*events, "open");
  ASSERT_TRUE(step && step->is<market::Progress::Failed>());
  EXPECT_EQ(step->get_if<market::Progress::Failed>()->reason, "That server answered without asking for a sign-in.");
  // The log names the server's id along with the reason, so a failed sign-in can be traced without
  // the client.
  EXPECT_NE(daemon.launcher().log().find("mcp: sign-in at open: That server answered without asking for a sign-in."),
            std::string::npos);

  ASSERT_TRUE(events->send(proto::ClientMsg::McpSignIn{"gone"}));
  // An unknown id fails at once: its first progress is already Failed, with no working step before
  // it.
  step = next_progress(*events, "gone");
  ASSERT_TRUE(step && step->is<market::Progress::Failed>());
  EXPECT_EQ(step->get_if<market::Progress::Failed>()->reason, "That server is no longer installed.");
}

}  // namespace
