// Commands that failed and then worked reach the memory learner once.
#include "cli/daemon/chat/corrections.h"

#include <gtest/gtest.h>

#include "cli/daemon/learn/learn.h"

namespace {

using chat::ChatItem;
using chat::ChatKind;
using chat::ToolCall;
using chat::ToolResult;
using chat::ToolView;
using vorod::learn::CommandFact;

const proto::SessionId kSession = proto::SessionId::random();

// An empty `ok` makes a call that has no result yet. The counter gives each call its own id, and
// the default time 2000 lies after the learner's start at 1000.
ChatItem run(std::string command, std::optional<bool> ok, std::string output = "", std::uint64_t at = 2000) {
  std::optional<ToolResult> result;
  if (ok) result = ToolResult{*ok, std::move(output)};
  static int n = 0;
  const std::string id = "c" + std::to_string(++n);
  return ChatItem{"tool:" + id, at,
                  ChatKind::Tool{ToolCall{id, "Bash", ToolView::Command{std::move(command), {}}, result}}};
}

ChatItem edit() {
  return ChatItem{"tool:e", 2000, ChatKind::Tool{ToolCall{"e", "Edit", ToolView::Edit{"a.cpp", {}, 1, 1, false}, {}}}};
}

class Corrections : public ::testing::Test {
 protected:
  void SetUp() override {
    vorod::learn::set_learner([this](vorod::learn::Job job) { jobs_.push_back(std::get<CommandFact>(job)); }, 1000);
  }
  // The learner's callback holds `this`, so it must be removed before the fixture is gone.
  void TearDown() override { vorod::learn::set_learner({}, 0); }
  std::vector<CommandFact> jobs_;
};

// The newer failure replaces the older, so the job has "Error: two". Neither the double space nor
// the added "-- --ci" keeps the commands from matching, and the job quotes them as typed.
TEST_F(Corrections, AFailureThenASuccessMakesOneJob) {
  vorod::chat::learn_corrections(kSession,
                                 {run("npm test", false, "first\nError: one"), run("npm test", std::nullopt),
                                  run("npm  test", false, "Error: two\n2 tests failed"), run("npm test -- --ci", true)},
                                 false);
  ASSERT_EQ(1u, jobs_.size());
  EXPECT_EQ(kSession, jobs_[0].session);
  EXPECT_EQ("npm  test", jobs_[0].failed);
  EXPECT_EQ("Error: two", jobs_[0].error);  // the failure's summary
  EXPECT_EQ("npm test -- --ci", jobs_[0].passed);
  vorod::chat::learn_corrections(kSession, {run("npm test", true)}, false);
  EXPECT_EQ(1u, jobs_.size());  // the failure was taken
}

// The edit may be what made the command pass, so there is no correction to learn.
TEST_F(Corrections, AnEditBetweenThemMakesNone) {
  vorod::chat::learn_corrections(kSession, {run("cargo test", false, "error[E0308]")}, false);
  vorod::chat::learn_corrections(kSession, {edit(), run("cargo test", true)}, false);
  EXPECT_TRUE(jobs_.empty());
}

// The success at 900 is before the start at 1000, which counts only when the batch is a reset; the
// same items make a job otherwise.
TEST_F(Corrections, ASuccessBeforeTheLearnerStartedIsOldNewsInAResetBatch) {
  vorod::chat::learn_corrections(kSession, {run("make build", false, "", 500), run("make build", true, "", 900)}, true);
  EXPECT_TRUE(jobs_.empty());
  vorod::chat::learn_corrections(kSession, {run("make build", false, "", 500), run("make build", true, "", 900)},
                                 false);
  EXPECT_EQ(1u, jobs_.size());
}

}  // namespace
