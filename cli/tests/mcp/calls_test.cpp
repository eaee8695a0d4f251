// The server's side of one call, with a script standing in for the
// `voro mcp-call` child: how its answer becomes the tool result, how its
// failures are worded, and the retries of a question.
#include "cli/mcp/calls.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

// Runs the server's call functions against a shell script that the fixture writes into a temporary
// home. A single attempt hands the request to the script on standard input and turns the JSON it
// prints, or its failure, into the tool result or an error. Repeated attempts share a call record,
// which holds the ask id, the running child and the cancel flag. The last test leaves children
// aside and drives the lane for browser calls with threads, where each call joins, waits for its
// turn and leaves.
struct Calls : ::testing::Test {
  test_support::TempHome home;
  // A child program that runs `body` (a shell script) for each attempt.
  std::filesystem::path child(const std::string& body) {
    // The file name is fixed, so a second call replaces the first script. A test must be done with
    // one child before it writes the next.
    const auto path = home.write("child.sh", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(Calls, TheAnswerBecomesTheToolResult) {
  struct Case {
    const char* printed;
    const char* result;
  };
  // The rules in order: text alone is wrapped in a content list; isError is kept only when true;
  // given content wins over text, and unknown keys are dropped; an isError that is not a boolean
  // is ignored, and a missing text becomes an empty one.
  const Case cases[] = {
      {R"({"text":"hi"})", R"({"content":[{"type":"text","text":"hi"}]})"},
      {R"({"text":"bad","isError":true})", R"({"content":[{"type":"text","text":"bad"}],"isError":true})"},
      {R"({"text":"t","isError":false,"content":[{"type":"image"}],"other":1})", R"({"content":[{"type":"image"}]})"},
      {R"({"isError":"yes"})", R"({"content":[{"type":"text","text":""}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    mcp::CallRecord record;
    // The script reads its whole input before it answers, so the request is never written to a
    // pipe whose reader has already gone.
    auto result = mcp::run_tool_in_child(child(std::string("cat >/dev/null; echo '") + c.printed + "'"),
                                         Json{{"name", "x"}}, record);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(c.result, result->dump());
    // Once the call is over the record must hold no process id, since the system may give that
    // number to another process.
    EXPECT_EQ(-1, record.child);
  }
}

TEST_F(Calls, AChildWithoutAnAnswerIsAnError) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Words on standard error are trimmed and become the message. Without them the wait status is
  // described, either as an exit code or as a signal; 15 is SIGTERM, which the shell sends to
  // itself through $$.
  const Case cases[] = {
      {"echo ' word ' >&2", "word"},
      {"exit 3", "voro mcp-call exited without a reply (exit status 3)"},
      {"kill -TERM $$", "voro mcp-call exited without a reply (signal 15)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    mcp::CallRecord record;
    auto result = mcp::run_tool_in_child(child(c.body), Json::object(), record);
    ASSERT_FALSE(result);
    EXPECT_EQ(c.error, result.error().text());
  }
  mcp::CallRecord record;
  auto missing = mcp::run_tool_in_child(home.path() / "missing", Json::object(), record);
  ASSERT_FALSE(missing);
  // rfind with position 0 finds a match only at the start, so this is a prefix test. The reason
  // after the path is left open.
  EXPECT_EQ(0u, missing.error().text().rfind("could not run " + (home.path() / "missing").string(), 0));
}

TEST_F(Calls, AQuestionIsRetriedWithTheSameAskIdUntilARealAnswer) {
  // Each attempt keeps its request; the first three ask for a retry.
  const auto program = child(
      "n=$(ls \"$VORO_HOME\"/in.* 2>/dev/null | wc -l); cat > \"$VORO_HOME/in.$n\"\n"
      "if [ \"$n\" -lt 3 ]; then echo '{\"retry\":true}'; else echo '{\"text\":\"done\"}'; fi");
  // The agent's own ask_id is there to be overwritten: each attempt must carry the id from the
  // record instead.
  const Json params = {{"name", "voro_ask"}, {"ask_id", "the agent's"}, {"arguments", {{"question", "q"}}}};
  auto record = mcp::new_call(params);
  ASSERT_TRUE(record->ask_id.has_value());
  const auto start = std::chrono::steady_clock::now();
  auto result = mcp::call_with_retry(program, params, *record);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(R"({"content":[{"type":"text","text":"done"}]})", result->dump());
  // Three retries mean three pauses that double, 300, 600 and 1200 ms, so at least 2100 ms must
  // pass before the fourth attempt answers.
  EXPECT_GE(waited, std::chrono::milliseconds(300 + 600 + 1200));
  // The script numbers each request by the files already there: in.0 to in.2 got a retry and in.3
  // got the answer.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(
        (Json{{"name", "voro_ask"}, {"ask_id", *record->ask_id}, {"arguments", {{"question", "q"}}}}).dump(),
        home.read("in." + std::to_string(i)))
        << i;
  }
}

TEST_F(Calls, ACallCancelledWhileItsChildStartsStopsThatChild) {
  // exec replaces the shell with sleep, so the signal hits the sleeping process itself and the
  // echo never runs.
  const auto program = child("exec sleep 30; echo '{\"retry\":true}'");
  auto record = mcp::new_call(Json{{"name", "voro_ask"}});
  // Set before the start, this stands for a cancel that arrives when there is no child to signal
  // yet. The flag must be looked at after the start, or the call would last the full 30 seconds.
  record->cancelled = true;
  auto result = mcp::call_with_retry(program, Json{{"name", "voro_ask"}}, *record);
  ASSERT_FALSE(result);
  EXPECT_EQ("voro mcp-call exited without a reply (signal 15)", result.error().text());
}

TEST_F(Calls, OnlyQuestionsGetAnAskId) {
  EXPECT_FALSE(mcp::new_call(Json{{"name", "voro_send"}})->ask_id);
  // A call without a name must be accepted here too, simply without an id.
  EXPECT_FALSE(mcp::new_call(Json{{"arguments", Json::object()}})->ask_id);
  for (const char* name : {"voro_ask", "voro_image", "voro_device_handoff", "voro_browser_handoff"}) {
    auto record = mcp::new_call(Json{{"name", name}});
    ASSERT_TRUE(record->ask_id) << name;
    // 32 hexadecimal digits in small letters, which is 128 bits.
    EXPECT_EQ(32u, record->ask_id->size());
    EXPECT_EQ(std::string::npos, record->ask_id->find_first_not_of("0123456789abcdef"));
  }
}

TEST(BrowserLane, CallsTakeTheirTurnInOrderAndACancelledOneLeavesItsPlace) {
  mcp::Lane lane;
  // The places are taken here, on one thread, so the order is known whichever thread starts to
  // wait first.
  const std::uint64_t first = lane.join(), second = lane.join(), third = lane.join();
  std::atomic<bool> not_cancelled{false}, cancelled{false};
  std::vector<std::uint64_t> order;
  std::mutex order_mu;
  std::thread third_call([&] {
    if (lane.wait_turn(third, not_cancelled)) {
      std::lock_guard<std::mutex> lock(order_mu);
      order.push_back(third);
    }
    // leave() is called whether or not the turn came; a place that was never given up would hold
    // back those behind it.
    lane.leave(third);
  });
  std::thread second_call([&] {
    EXPECT_FALSE(lane.wait_turn(second, cancelled));
    lane.leave(second);
  });
  ASSERT_TRUE(lane.wait_turn(first, not_cancelled));
  {
    std::lock_guard<std::mutex> lock(order_mu);
    order.push_back(first);
  }
  // The second is cancelled while it waits: it leaves without a turn, and
  // the third goes once the first is done.
  cancelled = true;
  // Setting an atomic flag notifies nobody by itself, so the waiters are woken to look at it
  // again.
  lane.wake();
  second_call.join();
  {
    // The third must still be waiting, because the first has not left yet. The lock is needed as
    // its thread may write to the list at any time.
    std::lock_guard<std::mutex> lock(order_mu);
    EXPECT_EQ(order, std::vector<std::uint64_t>{first});
  }
  lane.leave(first);
  third_call.join();
  // Both threads have been joined, so the list is read without the lock.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{first, third}));
  EXPECT_TRUE(mcp::takes_lane("voro_browser_open"));
  EXPECT_FALSE(mcp::takes_lane("voro_ask"));
}

}  // namespace
