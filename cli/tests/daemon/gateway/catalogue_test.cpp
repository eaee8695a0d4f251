// What the catalogue offers from the servers' cached tool lists, and which
// session a listing or call acts for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/gateway/table.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

// Puts server records with hand-written tool lists into the shared gateway table and asks the
// catalogue what it would offer, so no server process is needed. A test calls add() for its
// servers and then offered() or names(), which list them for a caller of a given agent kind or of
// none. The remaining tests call the session choice and the hint reading directly, without the
// table.
class Catalogue : public ::testing::Test {
 protected:
  // The table outlives a single test, so entries left in it would turn up in the next test's
  // listing.
  void TearDown() override {
    std::lock_guard<std::mutex> lock(gateway::table().servers_mu);
    gateway::table().servers.clear();
  }
  // The tools are filled in before the entry goes into the table, so nobody else can see it half
  // built. The order of the calls is the order in which the servers are listed.
  gateway::EntryHandle add(proto::McpServer record, std::vector<Json> tools) {
    auto entry = std::make_shared<gateway::ServerEntry>(std::move(record));
    entry->tools = std::move(tools);
    std::lock_guard<std::mutex> lock(gateway::table().servers_mu);
    gateway::table().servers.push_back(entry);
    return entry;
  }
  // The id becomes the prefix of the offered tool names, as in "files__read", and the name the
  // prefix of the descriptions, as in "Server files: ".
  static proto::McpServer server(const std::string& id) {
    proto::McpServer s;
    s.id = id;
    s.name = "Server " + id;
    s.command = "/bin/true";
    return s;
  }
  std::vector<Json> offered(const std::optional<proto::AgentKind>& agent = std::nullopt) {
    // Both paths are the test's own directory, and a record kept to certain projects is offered
    // only if this directory is among them.
    gateway::ToolContext ctx{dir.path(), dir.path(), std::nullopt, agent};
    std::vector<Json> out;
    for (gateway::CatalogueEntry& e : gateway::catalogue_entries(ctx)) out.push_back(e.definition);
    return out;
  }
  std::vector<std::string> names(const std::optional<proto::AgentKind>& agent = std::nullopt) {
    std::vector<std::string> out;
    for (const Json& d : offered(agent)) out.push_back(d["name"].get<std::string>());
    return out;
  }
  test_support::TempDir dir;
};

TEST_F(Catalogue, RewritesNameAndDescriptionAndKeepsTheRest) {
  add(server("files"),
      {Json{{"name", "read"}, {"description", "Reads a file"}, {"annotations", {{"readOnlyHint", true}}}, {"x", 1}},
       Json{{"name", "bare"}}, Json{{"name", "nulled"}, {"inputSchema", nullptr}, {"description", 5}},
       Json{{"name", 42}}, Json{{"description", "no name"}}});
  std::vector<Json> tools = offered();
  // Of the five definitions, the one named 42 and the one without a name are dropped, and three
  // remain.
  ASSERT_EQ(tools.size(), 3u);
  // Json keeps insertion order, so comparing the dumps checks the order of the keys too: name and
  // description are rewritten in place, the unknown key x stays, and the default inputSchema is
  // appended at the end.
  EXPECT_EQ(tools[0].dump(), Json({{"name", "files__read"},
                                   {"description", "Server files: Reads a file"},
                                   {"annotations", {{"readOnlyHint", true}}},
                                   {"x", 1},
                                   {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}})
                                 .dump());
  EXPECT_EQ(tools[1]["description"], "Server files: ");
  // The default schema is for a missing key only; an explicit null is passed on as it is.
  EXPECT_TRUE(tools[2]["inputSchema"].is_null());
  // A description that is not a string, here 5, counts as missing, which leaves just the prefix.
  EXPECT_EQ(tools[2]["description"], "Server files: ");
}

TEST_F(Catalogue, LeavesOutWhatTheRecordExcludes) {
  const Json tool = {{"name", "run"}};
  proto::McpServer review = server("review");
  review.review = true;
  proto::McpServer off = server("off");
  off.enabled = false;
  proto::McpServer codex_only = server("codex");
  codex_only.agents = {proto::AgentKind::Codex};
  proto::McpServer elsewhere = server("elsewhere");
  elsewhere.projects = {"/somewhere/else"};
  proto::McpServer here = server("here");
  // The trailing slash must not stop the path from matching the same directory without one.
  here.projects = {dir.path().string() + "/"};
  proto::McpServer some_off = server("some");
  some_off.disabled_tools = {"run"};
  for (const proto::McpServer& s : {review, off, codex_only, elsewhere, here, some_off}) {
    add(s, {tool, Json{{"name", "Run"}}});
  }
  // Without an agent kind, the server kept to Codex is left out. Tool names are compared with
  // case, so turning off "run" leaves "Run" on offer.
  EXPECT_EQ(names(), (std::vector<std::string>{"here__run", "here__Run", "some__Run"}));
  EXPECT_EQ(names(proto::AgentKind::Codex),
            (std::vector<std::string>{"codex__run", "codex__Run", "here__run", "here__Run", "some__Run"}));
}

TEST(CallerSession, AnAgentActsForItsOwnSessionWhateverTheRequestNames) {
  const proto::SessionId own = proto::SessionId::random();
  const proto::SessionId named = proto::SessionId::random();
  EXPECT_EQ(gateway::caller_session(caller::Caller::agent(own), named), own);
  // An agent without a session of its own gets none; it does not fall back to the one the request
  // names.
  EXPECT_EQ(gateway::caller_session(caller::Caller::agent(std::nullopt), named), std::nullopt);
  EXPECT_EQ(gateway::caller_session(caller::Caller::user(), named), named);
  EXPECT_EQ(gateway::caller_session(caller::Caller::daemon(), named), named);
  EXPECT_EQ(gateway::caller_session(caller::Caller::unknown(), named), std::nullopt);
  EXPECT_EQ(gateway::caller_session(caller::Caller::peer(false, 2), named), std::nullopt);
  EXPECT_EQ(gateway::caller_session(caller::Caller::orchestrator(3), named), std::nullopt);
}

TEST(ToolFromDefinition, ReadsTheHintsWithTheProtocolsDefaults) {
  // Dereferences the result without a check, so each definition passed in needs a valid name.
  const auto hints = [](Json definition) { return gateway::tool_from_definition(definition)->hints; };
  // No annotations at all means no hints, whereas an empty annotations object gives the defaults
  // false, true, true.
  EXPECT_EQ(hints(Json{{"name", "a"}}), std::nullopt);
  EXPECT_EQ(hints(Json{{"name", "a"}, {"annotations", Json::object()}}), (proto::Hints{false, true, true}));
  // A tool that only reads cannot be destructive: the read-only hint turns the second value to
  // false although the definition says true. The third is not given and keeps its default.
  EXPECT_EQ(hints(Json{{"name", "a"}, {"annotations", {{"readOnlyHint", true}, {"destructiveHint", true}}}}),
            (proto::Hints{true, false, true}));
}

}  // namespace
