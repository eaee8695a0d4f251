// Extension hosts against a stand-in host written in shell: its start and
// boot line, its tools in the agents' catalogue, its deadline, and the
// daemon's answers to its own requests.
#include "cli/daemon/gateway/extensions.h"

#include <signal.h>
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/base64.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"
#include "core/vault/store.h"
#include "core/wire.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

// Logs its boot line, working folder and each method to host.log beside
// itself. A voro/command whose params name a method sends that request to
// the daemon with the given params and answers the command with the
// daemon's whole reply; {"hang":true} is never answered.
constexpr const char kHost[] = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
log="$(dirname "$0")/host.log"
IFS= read -r boot
echo "boot:$boot" >> "$log"
echo "cwd:$(pwd) home:${HOME:-none} arg:$1" >> "$log"
while IFS= read -r line; do
  method=$(printf '%s' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":[0-9]*,"method":"\([^"]*\)".*/\1/p')
  id=$(printf '%s' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":\([0-9]*\).*/\1/p')
  echo "$method" >> "$log"
  [ -z "$id" ] && continue
  case "$method" in
    initialize) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2025-11-25"}}\n' "$id" ;;
    tools/call)
      case "$line" in
        *'"name":"sleepy"'*) ;;
        *) printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"hello; key s3cr3t-value-9"}]}}\n' "$id" ;;
      esac ;;
    voro/command)
      case "$line" in
        *'"hang":true'*) ;;
        *)
          ask=$(printf '%s' "$line" | sed -n 's/.*"params":{"method":"\([^"]*\)","params":\(.*\)}}$/\1 \2/p')
          printf '{"jsonrpc":"2.0","id":"h%s","method":"%s","params":%s}\n' "$id" "${ask%% *}" "${ask#* }"
          while IFS= read -r reply; do
            case "$reply" in *"\"id\":\"h$id\""*) break ;; esac
          done
          printf '{"jsonrpc":"2.0","id":%s,"result":%s}\n' "$id" "$reply" ;;
      esac ;;
  esac
done
)sh";

// Every test runs against one extension, greeter, whose host process is the script above. A test's
// request goes through ask() to gateway::call_extension, which writes a voro/command to the host;
// the host sends its own request back to the daemon and returns the daemon's whole reply as the
// command's result. So there are two levels of failure: a failed Result means the command itself
// went wrong, while a refusal by the daemon sits under ["error"] inside a successful one.
class ExtensionHost : public ::testing::Test {
 protected:
  // Registering the server starts no process. The host comes up with the first call that needs it,
  // which is why a test can still find zero boot lines after this has run.
  void SetUp() override {
    // The script finds its log through its own path, so the log is bin/host.log under the
    // temporary home, where log() reads it.
    host = home.write("bin/voro-plugin-host", kHost);
    ::chmod(host.c_str(), 0755);
    // The host runs with this folder as its working folder and gets its path in the boot line.
    std::filesystem::create_directories(plugins::dir() / "greeter");
    state->login_env = {{"PATH", "/usr/bin:/bin"}};
    {
      // The gateway table outlives a single test, so each test puts its own state there, under the
      // table's lock.
      std::lock_guard<std::mutex> lock(gateway::table().state_mu);
      gateway::table().state = state;
    }
    // Both permissions are granted, so a refused voro/notify in these tests comes from the hourly
    // limit and not from a missing grant.
    install(true, true);
    // The catalogue takes the tools from this list; the host is not asked for them. The second
    // tool has no description and is the one the script leaves unanswered.
    gateway::start_extension_server(record(true), {Json{{"name", "hello"}, {"description", "Says hello"}},
                                                   Json{{"name", "sleepy"}}},
                                    false);
  }
  // The hosts are stopped while their entries can still be found in the table; only then is the
  // table emptied and the plugin record removed.
  void TearDown() override {
    for (const gateway::EntryHandle& e : gateway::all_entries()) gateway::stop(*e);
    std::lock_guard<std::mutex> lock(gateway::table().extensions_mu);
    gateway::table().extensions.clear();
    plugins::remove("greeter");
  }
  // The id is what ties this server entry to the installed plugin of the same id. Only the enabled
  // flag varies between tests.
  static proto::McpServer record(bool enabled) {
    proto::McpServer r;
    r.id = "greeter";
    r.name = "Greeter";
    r.enabled = enabled;
    return r;
  }
  // The hashes and the engine name are short markers. The boot line test expects to read exactly
  // these back from the host.
  static void install(bool fleet, bool notify) {
    plugins::InstalledPlugin e;
    e.record.id = "greeter";
    e.manifest.id = "greeter";
    e.manifest.name = "Greeter";
    e.record.granted.network = {"api.example.com", "127.0.0.1"};
    e.record.granted.fleet = fleet;
    e.record.granted.notify = notify;
    e.record.wasm_sha256 = "aa";
    e.record.cwasm_sha256 = "bb";
    e.record.engine = "engine-1";
    plugins::put(e);
  }
  // Reads the file afresh each time, so a test sees what the host has written up to that moment.
  // Each host process adds its boot line, then its folder line, then one line for each message it
  // reads.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::istringstream in(home.read("bin/host.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // rfind with position 0 can match only at the start of the line, and the comparison adds 1 or 0.
  // As each host process writes one boot line, count("boot:") is the number of hosts started so
  // far.
  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& line : log()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // A command that makes the host ask the daemon for `method`.
  Result<Json> ask(const std::string& method, const Json& params) {
    // The inner method and params are what the script cuts out of the line and sends on under the
    // id "h" plus the command's id. It then skips input until the reply with that id arrives.
    return gateway::call_extension(state, "greeter", "voro/command", Json{{"method", method}, {"params", params}}, 15);
  }

  test_support::TempHome home;
  std::filesystem::path host;
  // Makes the gateway start the script as its host program while the fixture lives. Members are
  // initialised in the order they are declared, so this one must stay below home, whose path it
  // uses.
  plugins::ScopedHostProgram program{home.path() / "bin" / "voro-plugin-host"};
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
};

TEST_F(ExtensionHost, StartsWithItsBootLineAndNoEnvironment) {
  // The daemon knows no request of this name. The call serves to start the host and carry one
  // message each way.
  Result<Json> result = ask("voro/none", Json::object());
  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::string> lines = log();
  // An assertion that ends the test, because the lines below index into the vector and would read
  // past its end if the host had not started.
  ASSERT_GE(lines.size(), 4u) << home.read("bin/host.log");
  const std::string dir = (plugins::dir() / "greeter").string();
  // The whole line is compared as text, so the order of the keys counts too. The ordered JSON type
  // keeps them as they are written here.
  EXPECT_EQ(lines[0], "boot:" + json::dump(Json{{"dir", dir}, {"name", "greeter"}, {"wasm_sha256", "aa"},
                                                {"cwasm_sha256", "bb"}, {"engine", "engine-1"}},
                                           json::Layout::Compact));
  // The script prints "none" when HOME is unset, so this shows that the variable did not reach the
  // host. The folder is the plugin's own, and the first argument is "serve".
  EXPECT_EQ(lines[1], "cwd:" + dir + " home:none arg:serve");
  EXPECT_EQ(lines[2], "initialize");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tools/list"), 0);  // its tools come from the manifest
  // An entry whose host has answered initialize reads as Ready, and an id with no entry reads as
  // Off rather than as an error.
  EXPECT_TRUE(gateway::server_state("greeter").is<proto::McpState::Ready>());
  EXPECT_TRUE(gateway::server_state("nobody").is<proto::McpState::Off>());
  // The host's unknown request got the error, and the command its answer.
  EXPECT_EQ((*result)["error"]["message"], "Unknown request: voro/none");
  EXPECT_EQ((*result)["error"]["code"], -32000);
}

TEST_F(ExtensionHost, ItsToolsReachAgentsAndItsAnswersAreMasked) {
  // Adds the value the script puts in its tool answer to those the gateway masks. It is taken out
  // again at the end, so that it does not affect later tests in the same process.
  vault::set_extra_values("extension-test", {"s3cr3t-value-9"});
  gateway::ToolContext ctx{home.path(), home.path(), std::nullopt, std::nullopt};
  Result<Json> listed = json::parse(gateway::catalogue(state, ctx));
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const Json& t : *listed) names.push_back(t["name"].get<std::string>());
  // The memory and artifact tools, the debugger and the window list follow the servers' tools in every listing.
  EXPECT_EQ(names, (std::vector<std::string>{"greeter__hello", "greeter__sleepy", "voro_remember", "voro_recall",
                                             "voro_artifact_publish", "voro_artifact_read", "voro_artifact_list",
                                             "voro_debug", "voro_window_list"}));
  // The server's display name is put before the tool's description, so an agent can tell where the
  // tool comes from.
  EXPECT_EQ((*listed)[0]["description"], "Greeter: Says hello");

  const std::string text =
      gateway::call_tool(state, caller::Caller::agent(std::nullopt), std::nullopt, home.path(), "greeter__hello", "{}");
  // This check gives the next one its meaning: an empty or failed answer would also lack the
  // secret.
  EXPECT_NE(text.find("hello; key "), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t-value-9"), std::string::npos) << text;
  EXPECT_EQ(count("tools/call"), 1u);
  vault::set_extra_values("extension-test", {});
}

// The deadline ends the host's whole process group, and the entry stays usable: the next call
// starts a new process.
TEST_F(ExtensionHost, AHostThatMissesItsDeadlineIsKilledAndTheNextCallStartsAnother) {
  // A first, successful call brings a host up, so that there is a live connection and a process to
  // watch.
  ASSERT_TRUE(ask("voro/none", Json::object()));
  std::shared_ptr<gateway::ServerConnection> first;
  for (const gateway::EntryHandle& e : gateway::all_entries()) {
    if (gateway::id_of(*e) == "greeter") first = gateway::live_connection(*e);
  }
  ASSERT_TRUE(first);
  // Kept now, because the process group is looked up by this number after the gateway has dropped
  // the host.
  const pid_t pid = first->pid();

  // The script never answers a command with "hang", and a limit of 0 means the call does not have
  // to wait for long.
  Result<Json> hung = gateway::call_extension(state, "greeter", "voro/command", Json{{"hang", true}}, 0);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "Greeter did not answer in time and was restarted.");
  // The whole group goes; a helper the host had just started may take a
  // moment to be reaped by whoever inherits it.
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(-pid, 0) != 0; }));
  // Although the message says "restarted", no second host is running yet. It starts with the next
  // call.
  EXPECT_EQ(count("boot:"), 1u);

  ASSERT_TRUE(ask("voro/none", Json::object()));
  EXPECT_EQ(count("boot:"), 2u);  // a fresh host read its boot line again
}

// Three reasons for refusal, each with its own text: no entry, an entry that is turned off, and an
// entry whose plugin is no longer installed.
TEST_F(ExtensionHost, RefusesCallsToWhatIsMissingOrTurnedOff) {
  Result<Json> missing = gateway::call_extension(state, "nobody", "voro/command", Json::object(), 15);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "That extension is not installed.");

  // Registering the same id again replaces the entry made in SetUp, this time with the server
  // turned off.
  gateway::start_extension_server(record(false), {}, false);
  Result<Json> off = gateway::call_extension(state, "greeter", "voro/command", Json::object(), 15);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text(), "Greeter is turned off.");
  // Covers both calls above: neither the missing nor the disabled extension got as far as a
  // process.
  EXPECT_EQ(count("boot:"), 0u);  // no host was started

  gateway::start_extension_server(record(true), {}, false);
  // The entry stays enabled while its plugin record goes, so this call passes the first two checks
  // and fails at the start of the host.
  plugins::remove("greeter");
  Result<Json> gone = gateway::call_extension(state, "greeter", "voro/command", Json::object(), 15);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Greeter did not start: the extension is not installed");
}

TEST_F(ExtensionHost, ReplacingTheEntryStopsTheOldHost) {
  ASSERT_TRUE(ask("voro/none", Json::object()));
  ASSERT_EQ(count("boot:"), 1u);
  std::shared_ptr<gateway::ServerConnection> old;
  // The fixture registers a single server, so the last entry the loop sees is greeter's. Holding
  // the shared pointer lets the test ask the old connection about itself after the table has
  // replaced it.
  for (const gateway::EntryHandle& e : gateway::all_entries()) old = gateway::live_connection(*e);
  ASSERT_TRUE(old);
  // The record is the same as before, so it is the new registration that ends the old host and not
  // a change of settings.
  gateway::start_extension_server(record(true), {}, true);
  EXPECT_TRUE(test_support::wait_until([&] { return !old->alive(); }));
  ASSERT_TRUE(ask("voro/none", Json::object()));
  // One boot line from the old host and one from the new: the call went to a fresh process.
  EXPECT_EQ(count("boot:"), 2u);
}

TEST_F(ExtensionHost, TheSeventhNotificationWithinAnHourIsRefused) {
  // The menu-bar app's event connection sees each accepted notice.
  auto menu_bar = std::make_shared<vorod::FrameQueue>();
  // Puts a client straight into the state, with a queue in place of a socket, so the frames the
  // daemon sends can be read back below.
  state->clients[1] = vorod::ClientEntry{vorod::FrameSender(menu_bar), true, 5};
  for (int i = 0; i < 6; ++i) {
    Result<Json> shown = ask("voro/notify", Json{{"title", "Build"}, {"body", "done " + std::to_string(i)}});
    ASSERT_TRUE(shown) << shown.error().text();
    // An accepted notice is answered with an empty object, so the host can tell it from a refusal.
    EXPECT_EQ((*shown)["result"], Json::object()) << *shown;
  }
  Result<Json> seventh = ask("voro/notify", Json{{"title", "Build"}, {"body", "again"}});
  ASSERT_TRUE(seventh);
  // The command succeeded and the refusal is in the daemon's reply to the host. An extension over
  // its limit learns of it without being stopped.
  EXPECT_EQ((*seventh)["error"]["message"], "Already 6 notifications in the last hour.");
  // It also follows the server views; only the notices count here.
  std::vector<proto::ServerMsg::Firing> notices;
  while (std::optional<vorod::SharedFrame> frame = menu_bar->try_recv()) {
    Result<proto::ServerMsg> msg =
        wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
    ASSERT_TRUE(msg);
    if (auto* firing = msg->get_if<proto::ServerMsg::Firing>()) notices.push_back(*firing);
  }
  // Seven were asked for and six arrived, so the refused one was not sent to the client either.
  ASSERT_EQ(notices.size(), 6u);
  // The extension's name is put before the title it chose, so the user sees who is speaking.
  EXPECT_EQ(notices[0].title, "Greeter · Build");
  EXPECT_EQ(notices[0].body, "done 0");
}

TEST_F(ExtensionHost, AnAddressOutsideItsPatternsIsRefusedBeforeAnyRequest) {
  test_support::HttpServer server;
  const std::string outside = "http://localhost:" + std::to_string(server.port()) + "/data";
  Result<Json> refused = ask("voro/http", Json{{"url", outside}});
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ((*refused)["error"]["message"], "localhost is not among the addresses this extension may reach.");
  // This host is granted, so the refusal comes from the scheme: plain http is accepted only for
  // this computer.
  Result<Json> plain = ask("voro/http", Json{{"url", "http://api.example.com/"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["error"]["message"], "http://api.example.com/: only https addresses (or http on this computer).");
  Result<Json> no_url = ask("voro/http", Json{{"method", "GET"}});
  ASSERT_TRUE(no_url);
  EXPECT_EQ((*no_url)["error"]["message"], "request without url");
  EXPECT_TRUE(server.requests().empty());
}

// Calls host_http directly with a changed plugin record, without a host process between. It
// follows one secret out in a header and back in the answer's headers and body.
TEST_F(ExtensionHost, SendsGrantedSecretsAndMasksThemInTheAnswer) {
  // An extension's secrets are stored under "plugin." and its id.
  ASSERT_TRUE(vault::store(vault::secrets_dir(), "plugin.greeter", {{"TOKEN", "tok-123456"}}));
  // A copy, so the grant added next is seen by these calls and leaves the plugin table unchanged.
  plugins::InstalledPlugin e = *plugins::find("greeter");
  e.record.granted.secrets = {{"TOKEN", "Token", true, {"127.0.0.1"}}};
  test_support::HttpServer server;
  // The server repeats the secret in a header, as plain text, as base64 and as hexadecimal, so
  // each form has to be masked.
  server.push({200, {{"X-Echo", "tok-123456"}}, "you sent tok-123456 as dG9rLTEyMzQ1Ng== and 746F6B2D313233343536"});
  // The method is given in lower case and arrives as POST. Of the three header entries only the
  // first is a pair; the bare text and the one-element list are dropped without failing the
  // request. The body travels as base64 and is decoded before it is sent.
  Result<Json> sent = gateway::host_http(e, Json{{"url", server.url("/data")},
                                                 {"method", "post"},
                                                 {"headers", Json::array({Json::array({"Authorization", "Bearer {{secret:TOKEN}}"}),
                                                                          "skipped", Json::array({"Only-Name"})})},
                                                 {"body_b64", base64::encode("hi there")},
                                                 {"timeout_s", 60}});
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(server.requests().size(), 1u);
  const test_support::HttpServer::Request got = server.requests()[0];
  EXPECT_EQ(got.method, "POST");
  // The placeholder is replaced inside the longer header value; the text around it stays.
  EXPECT_EQ(got.header("Authorization"), "Bearer tok-123456");
  EXPECT_FALSE(got.header("Only-Name"));
  EXPECT_EQ(got.body, "hi there");
  EXPECT_EQ((*sent)["status"], 200);
  // Its encoded forms too: the base64 up to the characters the next byte shares, and the hexadecimal.
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  // The secret's 10 bytes are 80 bits, and 13 base64 characters hold 78 of them. The last 2 bits
  // share the character "g" with whatever follows, so the mask covers 13 characters and leaves
  // "g==".
  EXPECT_EQ(*base64::decode((*sent)["body_b64"].get<std::string>()), "you sent " + mask + " as " + mask + "g== and " + mask);
  EXPECT_EQ(json::dump((*sent)["headers"], json::Layout::Compact).find("tok-123456"), std::string::npos);

  Result<Json> trace = gateway::host_http(e, Json{{"url", server.url("/")}, {"method", "trace"}});
  ASSERT_FALSE(trace);
  EXPECT_EQ(trace.error().text(), "Unknown http method: TRACE");
  Result<Json> bad_body = gateway::host_http(e, Json{{"url", server.url("/")}, {"body_b64", "!!"}});
  EXPECT_FALSE(bad_body);
  // Still the one request from above: the unknown method and the unreadable body were both refused
  // before anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Passes the time in milliseconds itself, so the hourly limit is tested at its exact edges without
// waiting.
TEST(HostNotify, CountsAnHourOnTheGivenClockAndNeedsThePermission) {
  vorod::DaemonState state;
  plugins::InstalledPlugin e;
  e.record.id = "clocked";
  e.manifest.name = "clocked";
  e.record.granted.notify = true;
  const std::int64_t start = 1'000'000'000;
  // Six notices, one second apart, fill the limit. Empty params are enough: neither a title nor a
  // body is required.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(gateway::host_notify(state, e, Json::object(), start + i * 1000));
  // One millisecond short of an hour after the first notice, all six still count.
  EXPECT_FALSE(gateway::host_notify(state, e, Json::object(), start + 3'599'999));
  // An hour after the first, one place is free again, and only one.
  EXPECT_TRUE(gateway::host_notify(state, e, Json::object(), start + 3'600'000));
  // The first notice has left the hour, but the one just accepted took its place. The second, sent
  // at start + 1000, counts until start + 3,601,000.
  EXPECT_FALSE(gateway::host_notify(state, e, Json::object(), start + 3'600'500));

  e.record.granted.notify = false;
  Result<Json> refused = gateway::host_notify(state, e, Json::object(), start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "clocked did not ask to show notifications.");
}

TEST(HostFleet, NeedsThePermissionAndFiltersByProject) {
  vorod::DaemonState state;
  // Adds a working Codex session whose folder is also its project, and returns its id as text. The
  // name and the branch are optional, so the two sessions below can cover both forms.
  auto add = [&](const char* project, std::optional<std::string> name, std::optional<std::string> branch) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Codex;
    info.name = std::move(name);
    info.project = project;
    info.cwd = project;
    info.status = proto::Status::Working;
    info.cols = 40;
    info.rows = 10;
    if (branch) info.worktree = proto::Worktree{project, project, *branch};
    vorod::insert_session(state, std::make_shared<vorod::Session>(info));
    return info.id.text();
  };
  const std::string one = add("/work/a", "fixer", "fix-1");
  add("/work/b", std::nullopt, std::nullopt);

  plugins::InstalledPlugin e;
  e.record.id = "watcher";
  e.manifest.name = "watcher";
  // Without the permission the answer is an error and not an empty list, so an extension can tell
  // the two apart.
  Result<Json> refused = gateway::host_fleet(state, e, Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "watcher did not ask to see the agents.");
  e.record.granted.fleet = true;
  Result<Json> none = gateway::host_fleet(state, e, Json{{"project", "/nowhere"}});
  ASSERT_TRUE(none);
  // A project without sessions is an ordinary empty answer.
  EXPECT_EQ(*none, Json::array());
  Result<Json> all = gateway::host_fleet(state, e, Json{{"project", 7}});  // not a text: no filter
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  Result<Json> a = gateway::host_fleet(state, e, Json{{"project", "/work/a"}});
  ASSERT_TRUE(a);
  // The whole object is compared, so a field added to what extensions see fails here. The branch
  // comes from the session's worktree.
  EXPECT_EQ(*a, Json::array({Json{{"id", one}, {"name", "fixer"}, {"cli", "codex"}, {"status", "working"},
                                  {"project", "/work/a"}, {"branch", "fix-1"}}}));
  // Folders compare as paths, not as text.
  Result<Json> slashed = gateway::host_fleet(state, e, Json{{"project", "/work//a/"}});
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->size(), 1u);
  // Only the folders it is turned on for, and nothing while it is off.
  e.record.projects = {"/work/b"};
  // No project is asked for, yet only one of the two sessions comes back: the record's own folders
  // apply in addition to the filter in the request.
  Result<Json> b_only = gateway::host_fleet(state, e, Json::object());
  ASSERT_TRUE(b_only);
  ASSERT_EQ(b_only->size(), 1u);
  EXPECT_EQ((*b_only)[0]["project"], "/work/b");
  e.record.enabled = false;
  // The permission is still granted, so being turned off gives an empty list and not the refusal
  // above.
  EXPECT_EQ(*gateway::host_fleet(state, e, Json::object()), Json::array());
}

}  // namespace
