// The user's outside tool servers in a real daemon: failed starts show why,
// a damaged servers.json is set aside and never overwritten, and keys that
// look secret leave servers.json for the vault.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/vault/store.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using proto::McpServerView;
using Json = nlohmann::ordered_json;

// Feeds records of tool servers to a real daemon process and checks the views it answers with, its
// log and the files it leaves in the temporary home. Changes and queries go through ask. A server
// starts after its add was answered, so failure_of and the wait_until loops ask for the list again
// until the state they expect shows. Tests that need an existing servers.json or tools.json write
// it before they construct LiveDaemon, which reads it at start. The home is a member of the
// fixture and so outlives the daemon local to each test.
class Servers : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }

  // Each request on a connection of its own: a connection of the user also
  // receives the views that changes broadcast, which would pass for answers.
  Result<std::vector<McpServerView>> ask(test_support::LiveDaemon&, const proto::ClientMsg& msg) {
    // Opening takes nothing from the daemon argument, which stays unnamed; the parameter only
    // makes a caller have a daemon at hand.
    Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
    if (!connection) return std::move(connection).error();
    return connection->request<std::vector<McpServerView>>(
        msg, [](proto::ServerMsg& reply) -> std::optional<std::vector<McpServerView>> {
          // The nullopt below marks a message of another type as not being the answer.
          if (auto* r = reply.get_if<proto::ServerMsg::McpServers>()) return std::move(r->servers);
          return std::nullopt;
        });
  }
  // The state text of server `id` once it failed; "" when it never did.
  std::string failure_of(test_support::LiveDaemon& daemon, const std::string& id) {
    std::string why;
    // The result of the wait is dropped on purpose: after a timeout `why` is still empty, and the
    // caller's comparison then fails showing that empty text.
    test_support::wait_until([&] {
      Result<std::vector<McpServerView>> views = ask(daemon, proto::ClientMsg::ListMcpServers{});
      // A request that fails counts as "not yet", so one bad round doesn't end the polling.
      if (!views) return false;
      for (const McpServerView& v : *views) {
        if (v.server.id != id) continue;
        // Any state but Failed leaves `why` empty, which keeps the loop going while the server is
        // still starting.
        if (auto* f = v.state.get_if<proto::McpState::Failed>()) why = f->why;
      }
      return !why.empty();
    });
    return why;
  }
  static proto::McpServer server(const std::string& id, const std::string& command,
                                 std::vector<std::string> args = {}) {
    proto::McpServer s;
    s.id = id;
    s.name = id;
    s.command = command;
    s.args = std::move(args);
    return s;
  }

  test_support::TempHome home;
};

TEST_F(Servers, AFailedStartSaysWhy) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  // The add itself succeeds although the command can't be found; the failure only appears later,
  // in the state of the server.
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{server("missing", "no-such-server-xyz")}));
  EXPECT_EQ(failure_of(daemon, "missing"),
            "could not find the command no-such-server-xyz. Check the command or your shell's PATH.");
  // The advice depends on the command: npx, even with a full path before it, gets the hint to
  // install Node.js instead of the one about PATH.
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{server("npxless", "/nowhere/npx")}));
  EXPECT_EQ(failure_of(daemon, "npxless"),
            "could not find the command /nowhere/npx. Install Node.js (https://nodejs.org) and try again.");
  // Both lines go to stderr before the shell exits with 1, and the state joins them with " · "
  // into one line.
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{
      server("quits", "/bin/sh", {"-c", "echo starting >&2; echo 'config: no such file' >&2; exit 1"})}));
  EXPECT_EQ(failure_of(daemon, "quits"), "the server closed on startup: starting · config: no such file");
  EXPECT_NE(daemon.launcher().log().find("mcp: quits failed: the server closed on startup"), std::string::npos);
  // A remote record is kept and shown; its bridge says why nothing answered.
  int port;
  {
    // The inner scope destroys this server before its port is used, so the number belongs to a
    // port where nothing listens any more.
    test_support::HttpServer gone;
    port = gone.port();
  }
  // The empty command together with a url makes the record a remote one.
  proto::McpServer remote = server("remote", "");
  remote.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{remote}));
  EXPECT_TRUE(failure_of(daemon, "remote").starts_with("refused the connection: could not reach the server: "));
  EXPECT_NE(home.read("mcp/servers.json").find(*remote.url), std::string::npos);
}

// A remote server as the scripted HTTP server sees it through the bridge: the
// record's headers and its stored key on every request, the session and the
// protocol version that the server's initialize answer chose repeated.
TEST_F(Servers, ARemoteServerRunsThroughTheBridge) {
  test_support::HttpServer remote_server([](const test_support::HttpServer::Request& request) {
    const Json message = Json::parse(request.body, nullptr, false);
    const std::string method = message.value("method", "");
    // In JSON-RPC a message without an id is a notification and gets no result, so a bare 202 is
    // the whole answer.
    if (!message.contains("id")) return test_support::HttpServer::Response{.status = 202};
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
      result = {{"tools", Json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}};
    }
    // The answer repeats the id of the request, which is how a JSON-RPC client matches the two.
    auto answer = test_support::HttpServer::json(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump());
    answer.headers.emplace_back("Mcp-Session-Id", "s-1");
    return answer;
  });
  test_support::LiveDaemon daemon(VORO_BINARY);
  proto::McpServer remote = server("", "");
  remote.name = "Remote";
  remote.url = remote_server.url("/mcp");
  // One header that looks secret and one that doesn't: they are stored in different places, yet
  // both must reach the server.
  remote.headers = {{"Authorization", "Bearer kept-in-vault"}, {"X-Mode", "plain"}};
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{remote}));
  std::vector<McpServerView> views;
  ASSERT_TRUE(test_support::wait_until([&] {
    Result<std::vector<McpServerView>> now = ask(daemon, proto::ClientMsg::ListMcpServers{});
    if (!now) return false;
    // Copied out of the loop so that the checks below look at the same list that satisfied the
    // wait.
    views = *now;
    return views.size() == 1 && views[0].state.is<proto::McpState::Ready>();
  })) << daemon.launcher().log();
  ASSERT_EQ(views[0].tools.size(), 1u);
  EXPECT_EQ(views[0].tools[0].name, "echo");

  // The initialized notice may still be on its way when the list answered.
  ASSERT_TRUE(test_support::wait_until([&] { return remote_server.requests().size() >= 3; }));
  // The three awaited messages are initialize, the initialized notice and tools/list.
  const auto requests = remote_server.requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Authorization").value_or(""), "Bearer kept-in-vault");
    EXPECT_EQ(requests[i].header("X-Mode").value_or(""), "plain");
    // The first request is initialize itself, sent before the server has named a session or a
    // protocol version, so only later ones can repeat them.
    if (i == 0) continue;
    EXPECT_EQ(requests[i].header("Mcp-Session-Id").value_or(""), "s-1");
    EXPECT_EQ(requests[i].header("MCP-Protocol-Version").value_or(""), "2025-06-18");
  }
  EXPECT_EQ(daemon.launcher().log().find("kept-in-vault"), std::string::npos);
}

// Without a stored access, a server that signs in with OAuth waits for the
// user's sign-in and sends nothing.
TEST_F(Servers, ARemoteServerWithoutItsAccessNeedsASignIn) {
  test_support::HttpServer remote_server;
  test_support::LiveDaemon daemon(VORO_BINARY);
  proto::McpServer remote = server("signed", "");
  remote.url = remote_server.url("/mcp");
  remote.oauth = true;
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{remote}));
  EXPECT_TRUE(test_support::wait_until([&] {
    Result<std::vector<McpServerView>> now = ask(daemon, proto::ClientMsg::ListMcpServers{});
    return now && now->size() == 1 && now->front().state.is<proto::McpState::NeedsLogin>();
  })) << daemon.launcher().log();
  // Checked once NeedsLogin was reached, so the daemon has already dealt with the record and still
  // sent nothing.
  EXPECT_TRUE(remote_server.requests().empty());
}

TEST_F(Servers, ADamagedListIsSetAsideAndNeverOverwritten) {
  // Cut off in the middle of an object, so it can't parse as JSON.
  const std::string garbled = "{\"servers\": [{\"id\": \"a\", \"name\": ";
  home.write("mcp/servers.json", garbled);
  test_support::LiveDaemon daemon(VORO_BINARY);
  Result<std::vector<McpServerView>> views = ask(daemon, proto::ClientMsg::ListMcpServers{});
  ASSERT_TRUE(views);
  // A list that can't be read counts as empty; the request still gets an answer and not an error.
  EXPECT_TRUE(views->empty());
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(home.path() / "mcp")) {
    // The end of the name varies, so the file is found by its prefix, and its full name is then
    // looked up in the log.
    if (e.path().filename().string().starts_with("servers.json.bad-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(daemon.launcher().log().find("set aside as " + aside[0].filename().string()), std::string::npos)
      << daemon.launcher().log();

  // With an empty id the daemon makes one from the name: "Files" becomes "files". Being disabled,
  // the server isn't started.
  proto::McpServer added = server("", "/bin/true");
  added.name = "Files";
  added.enabled = false;
  views = ask(daemon, proto::ClientMsg::AddMcpServer{added});
  ASSERT_TRUE(views) << views.error().text();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ(views->front().server.id, "files");
  // home.read takes paths relative to the home, so the absolute path from the directory scan is
  // shortened first. The copy must still match byte for byte after a new servers.json was written.
  EXPECT_EQ(home.read(aside[0].lexically_relative(home.path())), garbled);
  EXPECT_NE(home.read("mcp/servers.json").find("\"id\": \"files\""), std::string::npos);
}

TEST_F(Servers, KeysMoveToTheVaultAtStartAndOnAdd) {
  // Three cases in one env: GITHUB_TOKEN looks secret and moves, MODE doesn't and stays, EMPTY_KEY
  // has a name like a key but a blank value and stays too. Hence the log counts one key.
  home.write("mcp/servers.json",
             "{\"servers\":[{\"id\":\"old\",\"name\":\"Old\",\"command\":\"/bin/true\",\"enabled\":false,"
             "\"env\":{\"GITHUB_TOKEN\":\"t-1\",\"MODE\":\"fast\",\"EMPTY_KEY\":\"  \"}}]}");
  test_support::LiveDaemon daemon(VORO_BINARY);
  // Read without any request before it, so the move has to be finished by the time LiveDaemon is
  // constructed.
  const std::string file = home.read("mcp/servers.json");
  EXPECT_EQ(file.find("t-1"), std::string::npos) << file;
  EXPECT_NE(file.find("\"MODE\": \"fast\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"EMPTY_KEY\": \"  \""), std::string::npos) << file;
  // The vault entry is named "mcp." plus the id of the server.
  Result<vault::Map> old = vault::load(vault::secrets_dir(), "mcp.old");
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, (vault::Map{{"GITHUB_TOKEN", "t-1"}}));
  EXPECT_NE(daemon.launcher().log().find("mcp: 1 key(s) moved from servers.json to the secrets vault"),
            std::string::npos);

  proto::McpServer remote;
  remote.name = "Remote";
  remote.url = "https://example.invalid/mcp";
  remote.headers = {{"Authorization", "Bearer xyz"}, {"X-Mode", "plain"}};
  remote.enabled = false;
  Result<std::vector<McpServerView>> views = ask(daemon, proto::ClientMsg::AddMcpServer{remote});
  ASSERT_TRUE(views) << views.error().text();
  ASSERT_EQ(views->size(), 2u);
  // The view gives only the name of the stored header, never its value, and `headers` keeps just
  // the plain one.
  EXPECT_EQ(views->back().server.stored, std::vector<std::string>{"Authorization"});
  EXPECT_EQ(views->back().server.headers, (std::map<std::string, std::string>{{"X-Mode", "plain"}}));
  EXPECT_EQ(home.read("mcp/servers.json").find("xyz"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "secrets/mcp.remote").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must let the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  views = ask(daemon, proto::ClientMsg::RemoveMcpServer{"remote"});
  ASSERT_TRUE(views) << views.error().text();
  EXPECT_EQ(views->size(), 1u);
  // Removing a server also deletes its secrets, so a later server with the same id can't inherit
  // them.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "secrets/mcp.remote")) << daemon.launcher().log();
}

TEST_F(Servers, StartWithTheCachedToolsOfKnownServersOnly) {
  home.write("mcp/servers.json", "{\"servers\":[{\"id\":\"cached\",\"name\":\"Cached\",\"enabled\":false}]}");
  // "gone" has no record in servers.json. Under "cached", the entry whose name is a number is
  // dropped, and the description shrinks to its first line that isn't blank, trimmed: "First
  // line".
  home.write("mcp/tools.json",
             "{\"gone\":[{\"name\":\"b\"}],\"cached\":[{\"name\":\"a\",\"description\":\"\\n\\n  First line  \\nmore\"},{\"name\":7}]}");
  test_support::LiveDaemon daemon(VORO_BINARY);
  Result<std::vector<McpServerView>> views = ask(daemon, proto::ClientMsg::ListMcpServers{});
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 1u);
  // The server is off and never ran here, so its tools can only come from the cache.
  EXPECT_TRUE(views->front().state.is<proto::McpState::Off>());
  ASSERT_EQ(views->front().tools.size(), 1u);
  EXPECT_EQ(views->front().tools[0].name, "a");
  EXPECT_EQ(views->front().tools[0].description, "First line");
  // 72 bytes of {"name","description","inputSchema"}: 72 / 4 + 5 = 23, in tens.
  EXPECT_EQ(views->front().tokens, 20u);

  proto::McpServer other = server("other", "/bin/true");
  other.enabled = false;
  ASSERT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{other}));
  const std::string cache = home.read("mcp/tools.json");
  // By now the cache on disk has lost the unknown server as well, while the tools of the known one
  // survived the add.
  EXPECT_EQ(cache.find("gone"), std::string::npos) << cache;
  EXPECT_NE(cache.find("\"cached\":[{\"name\":\"a\""), std::string::npos) << cache;
}

TEST_F(Servers, RefusesRecordsWithoutACommandOrASafeAddress) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  // The command is empty in each case, so the url alone decides; one made of spaces counts as no
  // address.
  struct Case {
    std::optional<std::string> url;
    const char* error;
  } cases[] = {
      {"   ", "Enter the command that starts the server or its address."},
      {"ftp://host/x", "The address must start with https:// (or http:// on a local server)."},
      {"http://example.com/mcp", "The address must start with https:// (or http:// on a local server)."},
  };
  for (const Case& c : cases) {
    proto::McpServer s = server("x", "");
    s.url = c.url;
    Result<std::vector<McpServerView>> views = ask(daemon, proto::ClientMsg::AddMcpServer{s});
    ASSERT_FALSE(views);
    EXPECT_EQ(views.error().text(), c.error);
  }
  proto::McpServer local = server("", "");
  local.name = "Local";
  // Plain http passes for the local host, whatever the case of its letters.
  local.url = "http://LocalHost:8080/mcp";
  local.enabled = false;
  EXPECT_TRUE(ask(daemon, proto::ClientMsg::AddMcpServer{local}));
  // Looked for after an add that succeeded, when a temporary file left over from saving the list
  // would show.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "mcp/servers.json.tmp"));
}

}  // namespace
