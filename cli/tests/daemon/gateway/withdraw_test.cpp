// Taking back a question: who may, and what stays in the list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/mcp/result.h"
#include "cli/daemon/gateway/withdraw.h"

namespace {

using caller::Caller;

// Calls asks::withdraw directly on question lists built by hand, with no daemon. The table pairs
// callers with askers to pin down who may take a question back, and the last test covers what
// happens to the entries. The two random ids stand for two different sessions.
const proto::SessionId kA = proto::SessionId::random();
const proto::SessionId kB = proto::SessionId::random();

// An empty `asker` is a question tied to no session, which even an unknown caller may take back.
struct Case {
  const char* label;
  Caller who;
  std::optional<proto::SessionId> asker;
  bool allowed;
};

class Withdraw : public ::testing::TestWithParam<Case> {};

TEST_P(Withdraw, OnlyTheAskerOrTheUserTakesAQuestionBack) {
  const Case& c = GetParam();
  asks::QuestionList list;
  // No call waits on q1, so an allowed withdrawal erases it; q2 must stay either way.
  list.items = {{"q1", c.asker, 0, false}, {"q2", kB, 0, false}};
  nlohmann::ordered_json result = asks::withdraw(c.who, "q1", list);
  if (c.allowed) {
    EXPECT_EQ(mcp::result_text(result), "Question withdrawn.");
    EXPECT_FALSE(mcp::is_error(result));
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].id, "q2");
  } else {
    EXPECT_EQ(mcp::result_text(result), "That question belongs to another agent.");
    EXPECT_TRUE(mcp::is_error(result));
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_FALSE(list.items[0].withdrawn);
  }
}

// The label becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Callers, Withdraw,
    ::testing::Values(Case{"own_question", Caller::agent(kA), kA, true},
                      Case{"other_agents_question", Caller::agent(kA), kB, false},
                      Case{"user", Caller::user(), kB, true},
                      Case{"full_peer", Caller::peer(true, 1), kB, true},
                      Case{"limited_peer", Caller::peer(false, 1), kB, false},
                      Case{"unknown_agent_session_question", Caller::agent(std::nullopt), kB, false},
                      Case{"unknown_agent_free_question", Caller::agent(std::nullopt), std::nullopt, true},
                      Case{"stranger_free_question", Caller::unknown(), std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WithdrawList, KeepsAQuestionACallStillWaitsOnAndAnswersAnUnknownId) {
  asks::QuestionList list;
  // Same id twice: the entry with one waiting call stays, marked withdrawn, and the one with none
  // is erased, leaving one.
  list.items = {{"q", kA, 1, false}, {"q", kA, 0, false}};
  EXPECT_EQ(mcp::result_text(asks::withdraw(Caller::agent(kA), "q", list)), "Question withdrawn.");
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_TRUE(list.items[0].withdrawn);
  EXPECT_EQ(list.items[0].waiting, 1u);

  // An unknown id gets the same success text, so withdrawing twice does no harm.
  EXPECT_EQ(mcp::result_text(asks::withdraw(Caller::agent(kB), "never-asked", list)), "Question withdrawn.");
  // Still empty, since the calls above worked on the list they were given.
  EXPECT_TRUE(asks::open_questions().items.empty());
  EXPECT_EQ(mcp::result_text(asks::withdraw(Caller::unknown(), "x")), "Question withdrawn.");
}

}  // namespace
