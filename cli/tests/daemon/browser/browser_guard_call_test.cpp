// The entry of an agent's browser tool call, on the paths that need no
// browser: who may call, what the parser refuses, the routes that are not
// built yet, and the withdrawal of a browser question.
#include "cli/daemon/browser/mcp/tool_call.h"

#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/asks/asks.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds the whole answer of a refused call: one text item and isError true. The tests compare it
// with ==, and ordered_json compares objects in insertion order, so "content" has to be set before
// "isError" and "type" before "text".
Json error_result(const std::string& text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = text;
  Json result = Json::object();
  result["content"] = Json::array({item});
  result["isError"] = true;
  return result;
}

// The question list belongs to the process, not to the fixture, so it is emptied before and after
// each test; otherwise a question posted by one test would show up in another's count.
class browser_guard_call : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    asks::question_list().entries.clear();
  }
  // Puts a question straight into the list, under its lock. It always belongs to agent_; only the
  // browser flag differs from test to test.
  void post(const std::string& id, bool browser) {
    ask::Question q;
    q.id = id;
    q.session = agent_;
    q.text = "May it?";
    q.browser = browser;
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    asks::question_list().entries.push_back({q});
  }
  // The arguments are written as JSON text; malformed text throws here and fails the test before
  // the entry is reached.
  Json call(const caller::Caller& who, const std::string& name, const std::string& arguments) {
    return browser::browser_tool_call(state_, 7, who, name, Json::parse(arguments));
  }

  // Declared before state_, so the daemon state is built after it and destroyed before it.
  test_support::TempHome home_;
  std::shared_ptr<vorod::DaemonState> state_ = std::make_shared<vorod::DaemonState>();
  proto::SessionId agent_ = proto::SessionId::random();
};

TEST_F(browser_guard_call, OnlyAnIdentifiedAgentMayCall) {
  const Json refused = error_result("The Voro browser only works inside a Voro agent.");
  for (const caller::Caller& who : {caller::Caller::user(), caller::Caller::unknown(), caller::Caller::agent(std::nullopt),
                                    caller::Caller::orchestrator(3), caller::Caller::daemon()}) {
    // No url and no flow name is given, yet the answer is about the caller: who calls is judged
    // before what is asked.
    EXPECT_EQ(call(who, "voro_browser_open", "{}"), refused);
    EXPECT_EQ(call(who, "voro_flow_run", "{}"), refused);
    // Not a withdrawal: only the JSON value true is.
    EXPECT_EQ(call(who, "voro_browser_handoff", R"({"reason": "2FA", "_withdraw": "true", "_id": "q"})"), refused);
  }
}

TEST_F(browser_guard_call, RefusalsBeforeAnythingRuns) {
  const caller::Caller who = caller::Caller::agent(agent_);
  // Each row is refused for its arguments or its name, since the caller is an identified agent. A
  // blank such as " " or " \n " counts as missing.
  struct Case {
    const char* name;
    const char* arguments;
    const char* text;
  } cases[] = {
      {"voro_browser_", "{}", "Voro's browser has no tool voro_browser_"},
      {"voro_browser_clicks", "{}", "Voro's browser has no tool voro_browser_clicks"},
      {"voro_browser_click", R"({"target": " "})", "target is missing"},
      {"voro_browser_open", R"({"tab": 1, "url": "/a"})", "use url or tab, one at a time"},
      {"voro_flow_run", R"({"name": " "})", "name is missing"},
      {"voro_flow_run", R"({"name": "checkout", "params": [1]})", "params is an object: {\"name\": \"value\"}"},
      {"voro_browser_handoff", R"({"reason": " \n "})", "reason is missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(who, c.name, c.arguments), error_result(c.text)) << c.name;
  // A flow run needs the agent's session.
  EXPECT_EQ(call(who, "voro_flow_run", R"({"name": "checkout"})"),
            error_result("session " + agent_.short_id() + " does not exist"));
}

TEST_F(browser_guard_call, WithdrawsOnlyBrowserQuestions) {
  // Both questions belong to agent_, so the browser flag is the only thing that can tell them
  // apart below.
  post("b1", true);
  post("q1", false);
  // Whoever calls: the question code decides who may withdraw.
  const Json withdrawn = call(caller::Caller::user(), "voro_browser_handoff", R"({"_withdraw": true, "_id": "b1"})");
  EXPECT_EQ(withdrawn, Json::parse(R"({"content": [{"type": "text", "text": "Question withdrawn."}]})"));
  EXPECT_FALSE(withdrawn.contains("isError"));
  // One text covers three cases: a question that is not the browser's, no id at all, and an id
  // that was already withdrawn.
  const Json other = error_result("That question belongs to another agent.");
  EXPECT_EQ(call(caller::Caller::agent(agent_), "voro_browser_handoff", R"({"_withdraw": true, "_id": "q1"})"), other);
  EXPECT_EQ(call(caller::Caller::agent(agent_), "voro_browser_handoff", R"({"_withdraw": true})"), other);
  // The first call took b1 off the list, so repeating the withdrawal is refused, not answered as
  // done.
  EXPECT_EQ(call(caller::Caller::agent(agent_), "voro_browser_handoff", R"({"_withdraw": true, "_id": "b1"})"), other);
  std::vector<std::string> left;
  for (const ask::Question& q : asks::open_questions()) left.push_back(q.id);
  EXPECT_EQ(left, std::vector<std::string>{"q1"});
}

TEST_F(browser_guard_call, AnotherAgentMayNotWithdrawABrowserQuestion) {
  post("b2", true);
  // The caller is a real agent, but its random id is not the agent_ that b2 was posted for.
  EXPECT_EQ(call(caller::Caller::agent(proto::SessionId::random()), "voro_browser_handoff",
                 R"({"_withdraw": true, "_id": "b2"})"),
            error_result("That question belongs to another agent."));
  // A refused withdrawal must leave the question open for the user.
  EXPECT_EQ(asks::open_questions().size(), 1u);
}

}  // namespace
