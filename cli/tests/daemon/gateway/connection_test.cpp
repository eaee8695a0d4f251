// The daemon's client of a stdio tool server, against a small server written
// in shell: the handshake and paged listing, one process for concurrent
// callers, a server that dies during a call, the idle rule and the stop.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/mcp/servers.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

// Answers each request line by its id; logs every method it receives (and
// its own start, and each answer to its own request) to requests.log.
// tools/list always has a next page; a call of "die" ends the server with a
// line on standard error, "slow" is never answered, "ask" makes the server
// ask for the client's roots first, and "grow" changes its tools and says so;
// a call of "hold" is answered only by a later "poke" notification, which
// answers the oldest held call.
constexpr const char kServer[] = R"sh(#!/bin/sh
log="$(dirname "$0")/requests.log"
held="$(dirname "$0")/held"
echo start >> "$log"
while IFS= read -r line; do
  method=$(printf '%s' "$line" | sed -n 's/.*"method":"\([^"]*\)".*/\1/p')
  id=$(printf '%s' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":\([0-9]*\).*/\1/p')
  echo "$method" >> "$log"
  [ -z "$method" ] && echo "reply:$line" >> "$log"
  if [ "$method" = "poke" ]; then
    first=$(head -n 1 "$held"); sed -i 1d "$held"
    printf '{"jsonrpc":"2.0","id":%s,"result":{"held":%s}}\n' "$first" "$first"
    continue
  fi
  [ -z "$id" ] && continue
  case "$method" in
    tools/list)
      page=$(printf '%s' "$line" | sed -n 's/.*"cursor":"c\([0-9]*\)".*/\1/p')
      page=${page:-0}
      prefix=t; [ -e "$(dirname "$0")/grown" ] && prefix=g
      printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"%s%s"}],"nextCursor":"c%s"}}\n' "$id" "$prefix" "$page" $((page+1)) ;;
    tools/call)
      case "$line" in
        *'"name":"die"'*) echo "dying now" >&2; exit 4 ;;
        *'"name":"slow"'*) ;;
        *'"name":"hold"'*) echo "$id" >> "$held" ;;
        *'"name":"ask"'*)
          printf '{"jsonrpc":"2.0","id":"s1","method":"roots/list"}\n{"jsonrpc":"2.0","id":"s2","method":"sampling/createMessage"}\n'
          printf '{"jsonrpc":"2.0","id":%s,"result":{"asked":true}}\n' "$id" ;;
        *'"name":"grow"'*)
          touch "$(dirname "$0")/grown"
          printf '{"jsonrpc":"2.0","method":"notifications/tools/list_changed","id":null}\n{"jsonrpc":"2.0","id":%s,"result":{}}\n' "$id" ;;
        *'"name":"fail"'*) printf '{"jsonrpc":"2.0","id":"+%s","error":{"code":-1,"message":"access denied"}}\n' "$id" ;;
        *) printf '{"jsonrpc":"2.0","id":"%s","result":{"echo":true}}\n' "$id" ;;
      esac ;;
    *) printf '{"jsonrpc":"2.0","id":%s,"result":{}}\n' "$id" ;;
  esac
done
)sh";

// Runs the shell server above as a real child process, registered in the gateway table under the
// id "fake". SetUp only prepares the entry; the process starts when a test calls gateway::connect.
// Tests then look at both ends: the answers and the entry's state on the daemon's side, and
// requests.log for what the server received.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script finds its files through its own directory, so requests.log, held and grown all
    // land in the temporary home and are new for each test.
    const std::filesystem::path script = home.write("server.sh", kServer);
    ::chmod(script.c_str(), 0755);
    proto::McpServer record;
    record.id = "fake";
    record.name = "Fake";
    record.command = script.string();
    entry = std::make_shared<gateway::ServerEntry>(record);
    std::lock_guard<std::mutex> lock(gateway::table().servers_mu);
    // Functions that take a server id, such as reconnect_server and mark_needs_login, find the
    // entry through this table.
    gateway::table().servers = {entry};
    // The script calls sed, head, touch and dirname by bare name and needs a PATH that holds them.
    state->login_env = {{"PATH", "/usr/bin:/bin"}};
  }
  void TearDown() override {
    // The process is stopped while the entry and the temporary home still exist; the members are
    // destroyed only after TearDown.
    gateway::stop(*entry);
    std::lock_guard<std::mutex> lock(gateway::table().servers_mu);
    gateway::table().servers.clear();
  }
  // Reads the whole log anew on each call, so it can be polled while the server is still writing.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::istringstream in(home.read("requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The text of the McpResult that next comes on `queue`, waited for; none
  // when nothing came or it was another message.
  static std::optional<std::string> next_mcp_result(vorod::FrameQueue& queue) {
    std::optional<vorod::SharedFrame> frame;
    // The condition stores the frame as it tests for it. try_recv takes the frame off the queue,
    // so a second call of this function waits for the next message.
    if (!test_support::wait_until([&] { return (frame = queue.try_recv()).has_value(); })) return std::nullopt;
    // The encoded message starts after the first four bytes of the frame, so a frame of 30 bytes
    // gives the decoder 26. The frame must hold at least four, because the subtraction is
    // unsigned.
    Result<proto::ServerMsg> answer =
        wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
    if (!answer) return std::nullopt;
    const auto* result = answer->get_if<proto::ServerMsg::McpResult>();
    if (!result) return std::nullopt;
    return result->result;
  }

  // Declared first and so destroyed last, after the fixture has let go of the entry and the daemon
  // state.
  test_support::TempHome home;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  gateway::EntryHandle entry;
};

TEST_F(Connection, ShakesHandsAndReadsTwentyPagesAtMost) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c) << c.error().text();
  std::vector<std::string> seen = requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "start");
  EXPECT_EQ(seen[1], "initialize");
  EXPECT_EQ(seen[2], "notifications/initialized");
  // The script names a next page in each answer, so nothing but the client's own limit ends the
  // listing.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "tools/list"), 20);
  std::vector<Json> tools = gateway::tools_of(*entry);
  ASSERT_EQ(tools.size(), 20u);
  // The first request has no cursor and gives t0; the following ones carry c1 to c19, so the
  // twentieth page gives t19.
  EXPECT_EQ(tools.back()["name"], "t19");
  EXPECT_TRUE(gateway::state_of(*entry).is<proto::McpState::Ready>());
  // The listing is also written to disk under the server's id, with the generation file beside it.
  EXPECT_NE(home.read("mcp/tools.json").find("\"fake\":[{\"name\":\"t0\"}"), std::string::npos);
  EXPECT_FALSE(home.read("mcp/generation").empty());
}

TEST_F(Connection, CallersAtOnceShareOneProcess) {
  // Sized before the threads start, so the elements do not move and each thread writes only to its
  // own.
  std::vector<std::shared_ptr<gateway::ServerConnection>> got(4);
  std::vector<std::thread> callers;
  for (auto& slot : got) {
    callers.emplace_back([&] {
      Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
      if (c) slot = *c;
    });
  }
  for (std::thread& t : callers) t.join();
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  const std::vector<std::string> seen = requests();
  // The script logs "start" once per process, so this counts the processes and not the connections
  // handed out.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "start"), 1);
}

TEST_F(Connection, AnswersErrorsAndADeathDuringACall) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c) << c.error().text();
  // The script sends this answer's id back as a string, such as "23" for 23, and the client must
  // still match it to the request.
  gateway::Answer ok = (*c)->request("tools/call", Json{{"name", "echo"}}, 10);
  ASSERT_TRUE(ok.result);
  EXPECT_EQ((*ok.result)["echo"], true);
  // Here the id comes back as a string with a plus sign, such as "+24", and must be matched as
  // well.
  gateway::Answer refused = (*c)->request("tools/call", Json{{"name", "fail"}}, 10);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(std::get<gateway::Refused>(*refused.error).message, "access denied");

  gateway::Answer died = (*c)->request("tools/call", Json{{"name", "die"}}, 10);
  ASSERT_TRUE(died.error);
  // The reason is the line the script wrote to standard error before it ended, not its exit code
  // 4.
  EXPECT_EQ(std::get<gateway::Closed>(*died.error).why, "dying now");
  // Polled because the entry's state may change a little after the caller has its answer. The
  // state wraps the same reason in a longer text.
  EXPECT_TRUE(test_support::wait_until([&] {
    proto::McpState s = gateway::state_of(*entry);
    auto* failed = s.get_if<proto::McpState::Failed>();
    return failed && failed->why == "The server closed: dying now";
  }));
  EXPECT_EQ(gateway::live_connection(*entry), nullptr);
  // The next caller starts it again.
  Result<std::shared_ptr<gateway::ServerConnection>> again = gateway::connect(state, entry);
  ASSERT_TRUE(again);
  // *c still holds the old connection, so the new one cannot have been given the same address, and
  // different pointers do mean different connections.
  EXPECT_NE(*again, *c);
}

// Each waiting call may be the one that reads the server's output; when it
// has its answer, the next waiting call takes over the reading, also when
// nothing is left to read at that moment.
TEST_F(Connection, CallsWaitingAtOnceEachGetTheirAnswerWhoeverReads) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c) << c.error().text();
  // The script logs a method before it acts on it and handles one line at a time. Once a call is
  // counted here, a poke sent afterwards is read only after that call has been put on hold.
  auto calls_seen = [&] {
    const std::vector<std::string> seen = requests();
    return std::count(seen.begin(), seen.end(), "tools/call");
  };
  gateway::Answer first, second;
  std::thread a([&] { first = (*c)->request("tools/call", Json{{"name", "hold"}}, 20); });
  // Waiting for the first call to arrive before starting the second fixes their order in the held
  // file, so the first poke answers thread a.
  ASSERT_TRUE(test_support::wait_until([&] { return calls_seen() == 1; }));
  std::thread b([&] { second = (*c)->request("tools/call", Json{{"name", "hold"}}, 20); });
  const bool both_asked = test_support::wait_until([&] { return calls_seen() == 2; });
  ASSERT_TRUE((*c)->send_line(Json{{"jsonrpc", "2.0"}, {"method", "poke"}}));
  a.join();
  // Thread b has not been answered yet, so this shows that the first answer came through without
  // waiting for the second.
  EXPECT_TRUE(first.result) << "the first call got no answer";
  // The second call still waits, with nothing to read until the next poke.
  ASSERT_TRUE((*c)->send_line(Json{{"jsonrpc", "2.0"}, {"method", "poke"}}));
  b.join();
  ASSERT_TRUE(both_asked);
  ASSERT_TRUE(first.result && second.result);
  // The script puts the id of the answered request into "held", so two different values mean that
  // neither call received the other's answer.
  EXPECT_NE((*first.result)["held"], (*second.result)["held"]);
  // Then the connection goes on as before.
  gateway::Answer ok = (*c)->request("tools/call", Json{{"name", "echo"}}, 10);
  ASSERT_TRUE(ok.result);
}

// A call of a running server is sent from the connection's own thread; an
// answer that does not come at once is waited for elsewhere, so that the
// connection goes back to its client, and reaches the client later.
TEST_F(Connection, ACallAnsweredLateLeavesTheConnectionsThreadAndIsAnsweredLater) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c) << c.error().text();
  {
    std::lock_guard<std::mutex> lock(entry->tools_mu);
    // The script lists only t0, t1 and so on, and a call of a tool that is not in the list is
    // refused. Setting the list by hand lets "hold" through.
    entry->tools = {Json{{"name", "hold"}}};
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The client end is not read in this test; holding it keeps the socket open on both sides while
  // the request runs.
  UniqueFd ours(pair[0]), client(pair[1]);
  auto queue = std::make_shared<vorod::FrameQueue>();
  const vorod::FrameSender to(queue);
  vorod::RequestContext r{state, 1, caller::Caller{}, 1, to, ours.get()};
  r.who.kind = caller::Kind::User;
  const proto::ClientMsg msg = proto::ClientMsg::CallMcpTool{std::nullopt, home.path(), mcp::tool_name("fake", "hold"), "{}"};
  // Written by the asking thread and polled by this one, hence atomic.
  std::atomic<bool> returned{false};
  std::thread asking([&] {
    (void)vorod::dispatch_gateway(r, msg);
    returned = true;
  });
  // Kept in a variable and asserted only after the join, so that a failure is reported once the
  // thread has ended; destroying a std::thread that is still joinable terminates the program.
  const bool back = test_support::wait_until([&] { return returned.load(); });
  // The server answers only now, and the answer still reaches the client.
  EXPECT_EQ(queue->size(), 0u);
  ASSERT_TRUE((*c)->send_line(Json{{"jsonrpc", "2.0"}, {"method", "poke"}}));
  asking.join();
  ASSERT_TRUE(back) << "the connection's thread waited for the whole call";
  // The late answer is taken from the queue behind the sender, which outlives the dispatch call.
  const std::optional<std::string> result = next_mcp_result(*queue);
  ASSERT_TRUE(result);
  EXPECT_NE(result->find("held"), std::string::npos) << *result;
}

// A call to a running server is routed on the connection's thread without
// the catalogue; it must reach exactly the tools a listing offers the caller.
TEST_F(Connection, ACallReachesOnlyAToolTheListingOffers) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c) << c.error().text();
  {
    std::lock_guard<std::mutex> lock(entry->tools_mu);
    // A tool with a number for a name and one without a name stand before "echo", so the lookup
    // has to step over both to reach it.
    entry->tools = {Json{{"name", 7}}, Json{{"title", "no name"}}, Json{{"name", "echo"}}};
  }
  // Each case changes a fresh copy of this record, so that one case's settings do not carry over
  // to the next.
  const proto::McpServer original = gateway::record_of(*entry);
  struct Case {
    const char* name;
    // Edits the copy before it is stored. A captureless lambda will do, except for the row that
    // needs the home path.
    std::function<void(proto::McpServer&)> change;
    bool offered;
  };
  const Case cases[] = {
      {"as listed", [](proto::McpServer&) {}, true},
      {"the tool turned off", [](proto::McpServer& r) { r.disabled_tools = {"echo"}; }, false},
      {"another tool turned off", [](proto::McpServer& r) { r.disabled_tools = {"other"}; }, true},
      {"the server turned off", [](proto::McpServer& r) { r.enabled = false; }, false},
      {"the server under review", [](proto::McpServer& r) { r.review = true; }, false},
      {"kept to another project", [&](proto::McpServer& r) { r.projects = {home.path() / "elsewhere"}; }, false},
      {"kept to this project", [&](proto::McpServer& r) { r.projects = {home.path()}; }, true},
      {"kept to an agent kind", [](proto::McpServer& r) { r.agents = {proto::AgentKind::Claude}; }, false},
  };
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), client(pair[1]);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    {
      proto::McpServer changed = original;
      one.change(changed);
      std::lock_guard<std::mutex> lock(entry->record_mu);
      // Only the record is replaced; the process and the tool list stay as they are. A refusal
      // therefore comes from the record's rules and not from a server that has stopped.
      entry->record = changed;
    }
    // A new queue for each case, so that an answer arriving late cannot be taken for that of the
    // next one.
    auto queue = std::make_shared<vorod::FrameQueue>();
    const vorod::FrameSender to(queue);
    vorod::RequestContext r{state, 1, caller::Caller{}, 1, to, ours.get()};
    // The caller is a user and has no agent kind, which is why the record kept to Claude must
    // refuse it.
    r.who.kind = caller::Kind::User;
    ASSERT_TRUE(vorod::dispatch_gateway(
        r, proto::ClientMsg::CallMcpTool{std::nullopt, home.path(), mcp::tool_name("fake", "echo"), "{}"}));
    const std::optional<std::string> result = next_mcp_result(*queue);
    ASSERT_TRUE(result);
    // The result is JSON text inside a JSON string, so its inner quotes carry a backslash, and the
    // raw string looks for \"echo\":true with the backslashes in place.
    EXPECT_EQ(result->find(R"(\"echo\":true)") != std::string::npos, one.offered) << *result;
    // Checked along with the line above so that a refused call must fail with this message; some
    // other error would not pass for a refusal.
    EXPECT_EQ(result->find("no longer exists") != std::string::npos, !one.offered) << *result;
  }
}

TEST_F(Connection, CancelsARequestPastItsLimitAndAnswersTheServersRequests) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c);
  // The script never answers "slow", so only the limit of 1 can end this call.
  gateway::Answer slow = (*c)->request("tools/call", Json{{"name", "slow"}}, 1);
  ASSERT_TRUE(slow.error);
  EXPECT_TRUE(std::holds_alternative<gateway::TimedOut>(*slow.error));
  // Before its answer the script sends two requests of its own, with the ids "s1" and "s2". The
  // client must not take them for answers to its call, and must reply to both.
  gateway::Answer asked = (*c)->request("tools/call", Json{{"name", "ask"}}, 10);
  ASSERT_TRUE(asked.result);
  // The call can return before the script has read the replies, so the log is polled. Lines are
  // compared whole, which fixes the order of the keys: an empty list of roots for s1, and the
  // JSON-RPC code for an unknown method, -32601, for s2.
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::vector<std::string> seen = requests();
    auto has = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
    return has("notifications/cancelled") && has("reply:{\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"result\":{\"roots\":[]}}") &&
           has("reply:{\"jsonrpc\":\"2.0\",\"id\":\"s2\",\"error\":{\"code\":-32601,\"message\":\"Voro does not handle "
               "this request from the server.\"}}");
  })) << home.read("requests.log");
  EXPECT_NE(home.read("requests.log").find("notifications/cancelled"), std::string::npos);
}

TEST_F(Connection, ListsAgainWhenTheServerSaysItsToolsChanged) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c);
  // Read before the call, because the change of tools is recognised below by a different value.
  const std::string generation = home.read("mcp/generation");
  // From this call on, the script lists its tools as g0, g1 and so on. Its notification carries
  // "id":null and must still be taken as a notification, not as a request or an answer.
  ASSERT_TRUE((*c)->request("tools/call", Json{{"name", "grow"}}, 10).result);
  // The new listing is not part of the call's answer and may still be running when the call
  // returns.
  EXPECT_TRUE(test_support::wait_until([&] {
    std::vector<Json> tools = gateway::tools_of(*entry);
    return !tools.empty() && tools[0]["name"] == "g0";
  }));
  EXPECT_TRUE(
      test_support::wait_until([&] { return home.read("mcp/tools.json").find("\"g0\"") != std::string::npos; }));
  // The new generation comes last, once the tools file is written, so that a
  // watcher it wakes reads the new tools.
  EXPECT_TRUE(test_support::wait_until([&] { return home.read("mcp/generation") != generation; }));
}

TEST_F(Connection, IdleAfterTwentyMinutesUnusedAndStopped) {
  Result<std::shared_ptr<gateway::ServerConnection>> c = gateway::connect(state, entry);
  ASSERT_TRUE(c);
  const std::int64_t now = gateway::now_ms();
  // Twenty minutes are 20 * 60 * 1000 = 1,200,000 ms. Exactly that long unused is not yet idle;
  // one millisecond more, as in the next case, is.
  entry->last_use = now - 1'200'000;
  EXPECT_TRUE(gateway::idle_servers({entry}, now).empty());
  entry->last_use = now - 1'200'001;
  EXPECT_EQ(gateway::idle_servers({entry}, now).size(), 1u);
  // A last use in the future, as after a clock change, gives a negative age, which must not count
  // as a very long one.
  entry->last_use = now + 60'000;
  EXPECT_TRUE(gateway::idle_servers({entry}, now).empty());

  // Taken before the stop, because the check at the end needs the id of the process that ran.
  const pid_t pid = (*c)->pid();
  gateway::stop(*entry);
  EXPECT_TRUE(gateway::state_of(*entry).is<proto::McpState::Off>());
  EXPECT_EQ(gateway::live_connection(*entry), nullptr);
  EXPECT_TRUE(gateway::idle_servers({entry}, now).empty());
  // Signal 0 sends nothing and only tests whether the process exists. A child that has ended but
  // has not been waited for would still be found, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Connection, ReconnectStartsANewProcessAndNeedsLoginStopsIt) {
  Result<std::shared_ptr<gateway::ServerConnection>> first = gateway::connect(state, entry);
  ASSERT_TRUE(first);
  gateway::reconnect_server(state, "fake");
  // Checked without polling: the old connection must be closed by the time reconnect_server
  // returns. The new one may come up later and is waited for.
  EXPECT_FALSE((*first)->alive());
  std::shared_ptr<gateway::ServerConnection> second;
  EXPECT_TRUE(test_support::wait_until([&] {
    // Stored on each try, so the connection found last is still at hand after the wait. Ready is
    // asked for as well, so a connection still being set up does not end it.
    second = gateway::live_connection(*entry);
    return second && gateway::state_of(*entry).is<proto::McpState::Ready>();
  }));
  EXPECT_NE(second, *first);

  gateway::mark_needs_login("fake");
  EXPECT_TRUE(gateway::state_of(*entry).is<proto::McpState::NeedsLogin>());
  EXPECT_EQ(gateway::live_connection(*entry), nullptr);
  // An unknown id must be ignored; the test passes if the call simply returns.
  gateway::reconnect_server(state, "no-such-server");
}

TEST(MissingCommand, ChoosesTheHintByTheProgram) {
  EXPECT_EQ(gateway::missing_command_error("uvx"),
            "could not find the command uvx. Install uv (https://docs.astral.sh/uv/getting-started/installation/) and "
            "try again.");
  // The hint goes by the last part of the path, here bunx, while the message shows the command as
  // it was given.
  EXPECT_EQ(gateway::missing_command_error("/opt/bin/bunx"),
            "could not find the command /opt/bin/bunx. Install Bun (https://bun.sh) and try again.");
  EXPECT_EQ(gateway::missing_command_error("docker"),
            "could not find the command docker. Install and open Docker Desktop.");
  // This path has no file name after its last slash, so no program is recognised and the general
  // hint is used.
  EXPECT_EQ(gateway::missing_command_error("../"),
            "could not find the command ../. Check the command or your shell's PATH.");
}

TEST(CommandText, QuotesOnlyTheWordsThatNeedIt) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string shown;
  };
  // Letters, digits and signs such as / - = @ : , . + % need no quotes. Spaces, $, * and non-ASCII
  // letters do, and an empty argument is shown as '' so that it does not vanish. A single quote
  // closes the quoted part, follows escaped, and opens it again: it's becomes 'it'\''s'.
  const Case cases[] = {
      {"sh", {"-c", "exit 1"}, "sh -c 'exit 1'"},
      {"/usr/local/bin/server", {"--port=8080", "a@b:c,d+e%f"}, "/usr/local/bin/server --port=8080 a@b:c,d+e%f"},
      {"srv", {""}, "srv ''"},
      {"srv", {"$HOME", "*", "caf\u00e9"}, "srv '$HOME' '*' 'caf\u00e9'"},
      {"srv", {"it's"}, "srv 'it'\\''s'"},
  };
  for (const Case& c : cases) {
    proto::McpServer server;
    server.command = c.command;
    server.args = c.args;
    EXPECT_EQ(gateway::command_text(server), c.shown);
  }
}

}  // namespace
