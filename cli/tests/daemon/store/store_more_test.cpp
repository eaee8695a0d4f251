// More of the Store against the stand-in registry: a server installed from
// it reaches an agent's `voro mcp` once the user reviewed it, a fresh saved
// answer makes no second page, and a registry that refuses connections
// leaves the saved results with the notice.
#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/launch/launch_inject.h"
#include "core/client.h"
#include "core/mcp/servers.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/registry_stub.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::RegistryStub;

// The answer for one server, which the install test needs. Unlike the entry in kSearch it carries
// the package's argument, "stdio".
const char* kEverything = R"({"server": {"name": "io.example/everything", "description": "Every MCP feature",
    "version": "2026.8.31", "packages": [{"registryType": "npm",
    "identifier": "@modelcontextprotocol/server-everything", "transport": {"type": "stdio"},
    "packageArguments": [{"type": "positional", "value": "stdio"}]}]},
    "_meta": {"io.modelcontextprotocol.registry/official": {"status": "active", "isLatest": true}}})";

const char* kSearch = R"({"servers": [{"server": {"name": "io.example/everything", "description": "Every MCP feature",
    "version": "2026.8.31", "packages": [{"registryType": "npm", "identifier": "@modelcontextprotocol/server-everything",
    "transport": {"type": "stdio"}}]}}]})";

// The next message of `c` that `take` accepts, others skipped; none when
// none comes within `wait`.
template <class T>
std::optional<T> next_of(client::Connection& c, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so skipped messages use up the wait instead of renewing it.
  // Skipped messages are gone for good: a caller has to ask for the types in the order they
  // arrive.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{c.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    auto got = c.read();
    if (!got || !*got) return std::nullopt;
    // The message is copied out, since `got` ends with this turn of the loop.
    if (auto* m = (*got)->get_if<T>()) return *m;
  }
}

class StoreMore : public ::testing::Test {
 protected:
  // Only the user browses and installs: the test has a terminal of its own.
  void SetUp() override { test_support::become_terminal_user(); }
  // The daemon has to be gone before the sweep, because the holders of its sessions can outlive
  // it. Left to the member's destructor, it would still be there when end_orphans runs.
  void TearDown() override {
    daemon.reset();
    holder::end_orphans();
  }

  // Each test fills the stub first and then calls this, so the answers are in place before the
  // daemon can ask for them.
  void start() {
    // Filled by scripts/setup; offline, npx finds the package there or fails.
    const std::string cache = (fs::path(VORO_BINARY).parent_path() / "npx-cache").string();
    daemon.emplace(VORO_BINARY, 20s, 5s,
                   std::vector<std::pair<std::string, std::string>>{
                       {"VORO_REGISTRY_URL", stub.base()}, {"npm_config_cache", cache}, {"npm_config_offline", "true"}});
  }

  static client::Connection app() {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
    // Throws instead of using ASSERT_TRUE, which only works in a function that returns void.
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }

  // Each browse gets a connection of its own, so pages of an earlier browse cannot be taken for
  // its answer. It only sends; the caller reads the pages.
  static client::Connection browse(const std::string& query, bool refresh = false) {
    client::Connection c = app();
    EXPECT_TRUE(c.send(proto::ClientMsg::BrowseStore{query, std::nullopt, refresh}));
    return c;
  }

  std::string log() { return daemon ? daemon->launcher().log() : ""; }

  test_support::TempHome home;
  test_support::ScopedEnv shell{"SHELL", std::string("/bin/sh")};
  RegistryStub stub;
  std::optional<test_support::LiveDaemon> daemon;
};

// The names of the tools an agent's `voro mcp` lists: a session of the
// project pipes initialize and tools/list into it and keeps the answers.
std::vector<std::string> tools_of_an_agent(test_support::LiveDaemon& daemon, const fs::path& project) {
  const fs::path answers = project / ".voro-test" / "answers.jsonl";
  fs::create_directories(answers.parent_path());
  // One JSON-RPC message per line. The ids tell the answers apart: the wait below looks for id 1,
  // the tools/list answer. The last line has no newline because the printf in the command adds it.
  const std::string lines =
      json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", json::object()}}.dump() + "\n" +
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", json::object()}}.dump();
  const std::string out = launch::shell_quote(answers.string());
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Custom;
  // The answers file is emptied first, so grep has a file to count in. The subshell keeps the pipe
  // open until two lines with an "id" have arrived; without the loop `voro mcp` would see the end
  // of its input right after the two requests. The final sleep keeps the session alive after the
  // answers.
  request.agent.command = ": > " + out + "; (printf '%s\\n' " + launch::shell_quote(lines) +
                          "; while [ \"$(grep -c '\"id\"' " + out + ")\" -lt 2 ]; do sleep 0.05; done) | " +
                          launch::shell_quote(VORO_BINARY) + " mcp > " + out + "; exec sleep 600";
  request.cwd = project;
  auto created = daemon.create(request);
  EXPECT_TRUE(created) << created.error().text();
  std::vector<std::string> names;
  // Each try reads the file again from its start. The parse does not throw, so a line that is only
  // half written is skipped and found whole on a later try. Names are added only in the try that
  // ends the wait, so retries cannot add them twice.
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        std::ifstream in(answers);
        for (std::string line; std::getline(in, line);) {
          const json message = json::parse(line, nullptr, false);
          if (!message.is_object() || message.value("id", -1) != 1) continue;
          for (const json& tool : message["result"]["tools"]) names.push_back(tool.value("name", ""));
          return true;
        }
        return false;
      },
      test_support::kPatience));
  return names;
}

TEST_F(StoreMore, AnInstalledServerReachesAnAgentOnceTheUserReviewedIt) {
  // The slash in the server's name is written %2F, which keeps the name a single segment of a
  // request path.
  stub.set_server("io.example%2Feverything", "latest", kEverything);
  start();
  client::Connection asker = app();
  ASSERT_TRUE(asker.send(proto::ClientMsg::InstallStoreItem{"mcp/io.example/everything", std::nullopt, {}, {}}));
  std::optional<market::Progress> last;
  // The 150 s count anew for each progress message. When they run out, `last` still holds the last
  // Working state, or nothing, and the check after the loop fails with the log.
  while (auto p = next_of<proto::ServerMsg::MarketProgress>(asker, 150s)) {
    last = p->state;
    if (last->is<market::Progress::Done>() || last->is<market::Progress::Failed>()) break;
  }
  ASSERT_TRUE(last && last->is<market::Progress::Done>()) << log();

  // Taken from the registry, it waits for the user's review: agents see none of its tools.
  client::Connection user = app();
  ASSERT_TRUE(user.send(proto::ClientMsg::ListMcpServers{}));
  auto servers = next_of<proto::ServerMsg::McpServers>(user, 20s);
  ASSERT_TRUE(servers && servers->servers.size() == 1u) << log();
  proto::McpServer record = servers->servers[0].server;
  EXPECT_TRUE(record.review);
  const std::string echo = mcp::tool_name(record.id, "echo");
  ASSERT_TRUE(user.send(proto::ClientMsg::ListMcpTools{std::nullopt, home.path()}));
  const auto before = next_of<proto::ServerMsg::McpTools>(user, 30s);
  ASSERT_TRUE(before);
  // The quotes make the search match a whole JSON string, not a part of a longer tool name.
  EXPECT_EQ(std::string::npos, before->tools.find("\"" + echo + "\"")) << before->tools;

  // The record goes back as it was received with only `review` cleared. Waiting for the answer
  // makes sure the daemon has handled the change before the agent asks for its tools.
  record.review = false;
  ASSERT_TRUE(user.send(proto::ClientMsg::AddMcpServer{record}));
  ASSERT_TRUE(next_of<proto::ServerMsg::McpServers>(user, 20s));
  test_support::GitRepo project;
  const std::vector<std::string> tools = tools_of_an_agent(*daemon, project.path());
  EXPECT_NE(tools.end(), std::find(tools.begin(), tools.end(), echo)) << ::testing::PrintToString(tools) << log();
}

// Whether a thread of `pid` has the name `name`.
bool has_thread(pid_t pid, const std::string& name) {
  // Linux lists each thread of a process as a folder here, with the thread's name in `comm`. The
  // kernel keeps at most 15 characters of a name, so a longer `name` would never match.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  // A process that is gone also reads as having no such thread. The browse test below notices that
  // case by its second Ping, which then gets no answer.
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread can end between readdir and this open; getline then fails and the entry counts as
    // no match.
    std::ifstream comm(tasks + "/" + e->d_name + "/comm");
    std::string line;
    found |= std::getline(comm, line) && line == name;
  }
  ::closedir(dir);
  return found;
}

TEST_F(StoreMore, TheSameBrowseWithinADaySendsNoSecondPage) {
  stub.set_search(kSearch);
  start();
  client::Connection first = browse("every");
  // A browse that goes to the registry is answered twice: the first page comes before the search
  // is done and is dropped here, the second brings the result.
  ASSERT_TRUE(next_of<proto::ServerMsg::Market>(first, 20s));
  const auto found = next_of<proto::ServerMsg::Market>(first, 30s);
  ASSERT_TRUE(found && found->page.results.size() == 1u) << log();

  client::Connection again = browse("every");
  const auto page = next_of<proto::ServerMsg::Market>(again, 20s);
  ASSERT_TRUE(page);
  EXPECT_EQ(1u, page->page.results.size());
  // The browse's refresh has started once the next request is answered, and
  // has ended when no "market" thread is left; a page it sent comes before
  // the answer to a request made after that.
  const auto pages_before_pong = [&] {
    // Ping serves as a marker: the pages read before its Pong are those the daemon sent before
    // answering it.
    EXPECT_TRUE(again.send(proto::ClientMsg::Ping{}));
    std::size_t pages = 0;
    for (;;) {
      pollfd ready{again.fd(), POLLIN, 0};
      // The extra 100 makes a lost or silent connection a count above zero, so it cannot pass for
      // "no page sent".
      if (::poll(&ready, 1, 20'000) <= 0) return pages + 100;  // no answer at all
      auto got = again.read();
      if (!got || !*got) return pages + 100;
      if ((*got)->is<proto::ServerMsg::Pong>()) return pages;
      if ((*got)->is<proto::ServerMsg::Market>()) ++pages;
    }
  };
  // Both counts are added up. With no page the sum is 0 + 0; a page sent while the refresh ran out
  // gives 0 + 1, and a daemon that stopped answering gives at least 100.
  std::size_t second_pages = pages_before_pong();
  EXPECT_TRUE(test_support::wait_until([&] { return !has_thread(daemon->launcher().pid(), "market"); }, 30s));
  second_pages += pages_before_pong();
  const bool second_page = second_pages != 0;
  EXPECT_FALSE(second_page);
  // The stub's count covers what the pages cannot show: a second search whose result was never
  // sent on would make it 2. The one request is the first browse's.
  EXPECT_EQ(1u, stub.count("/v0.1/servers?search="));
}

TEST_F(StoreMore, ARegistryThatRefusesLeavesTheSavedResults) {
  stub.set_search(kSearch);
  start();
  client::Connection first = browse("every");
  ASSERT_TRUE(next_of<proto::ServerMsg::Market>(first, 20s));
  const auto saved = next_of<proto::ServerMsg::Market>(first, 30s);
  ASSERT_TRUE(saved && saved->page.results.size() == 1u) << log();

  stub.stop();
  // The refresh flag is needed: as the test above shows, a plain repeat would be served from the
  // saved answer and never meet the stopped registry.
  client::Connection refused = browse("every", true);
  // The first page comes ahead of the failed search; the notice is on the second.
  ASSERT_TRUE(next_of<proto::ServerMsg::Market>(refused, 20s));
  const auto notice = next_of<proto::ServerMsg::Market>(refused, 30s);
  ASSERT_TRUE(notice) << log();
  EXPECT_EQ("The official registry did not answer. Showing what was already saved.", notice->page.error.value_or("-"));
  ASSERT_EQ(1u, notice->page.results.size());
  EXPECT_EQ("mcp/io.example/everything", notice->page.results[0].id);
  // A failed refresh must leave the time of the saved answer alone, or old results would pass for
  // fresh ones.
  EXPECT_EQ(saved->page.fetched_at, notice->page.fetched_at);
  // The log has to name the failed search, but not as an answer with status 500: the connection
  // was refused, so no HTTP answer came at all.
  EXPECT_NE(std::string::npos, log().find("store: search for every: ")) << log();
  EXPECT_EQ(std::string::npos, log().find("the registry answered 500")) << log();
}

}  // namespace
