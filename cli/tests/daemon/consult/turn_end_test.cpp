// A turn end of an asked agent, on sessions without terminals: which record
// it answers, what reaches the asking agent, and how the prompt of Claude
// Code keeps within its size.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/consult/ask.h"
#include "cli/daemon/consult/store.h"
#include "cli/daemon/session/session.h"
#include "core/proto/text.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using proto::Status;

// The state and the test share one session, so what a turn end does to it can be read through the
// returned handle.
vorod::SessionHandle add(vorod::DaemonState& state, const std::string& name, Status status,
                         std::vector<proto::ActivityEntry> activity = {}) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = name;
  info.status = status;
  info.agent.kind = proto::AgentKind::Amp;
  auto s = std::make_shared<vorod::Session>(info, "", std::move(activity));
  vorod::insert_session(state, s);
  return s;
}

proto::ActivityEntry prompt(std::string text) { return {1, proto::ActivityKind::Prompt{std::move(text), std::nullopt}}; }

class TurnEnd : public ::testing::Test {
 protected:
  void SetUp() override { consult::forget_loaded(); }
  void TearDown() override { consult::forget_loaded(); }

  // Records are appended, so the order of calls is their order of age. Two calls can fall in the
  // same millisecond, which leaves the place in the list to tell them apart.
  void remember(const vorod::SessionHandle& from, const vorod::SessionHandle& to, std::string question,
                std::string request) {
    consult::with_pending(times_now(), [&](std::vector<consult::Pending>& list) {
      list.push_back({from->id(), to->id(), std::move(question), std::move(request), times_now()});
    });
  }
  // on_turn_end takes no time argument, so records are stamped from the real clock; a fixed stamp
  // could count as a day old and be dropped.
  static std::uint64_t times_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  std::vector<consult::Pending> pending() {
    std::vector<consult::Pending> seen;
    consult::with_pending(times_now(), [&](std::vector<consult::Pending>& list) { seen = list; });
    return seen;
  }

  test_support::TempHome home_;
  vorod::DaemonState state_;
};

TEST_F(TurnEnd, ATurnWithoutAPromptTouchesNoFile) {
  // Loading this text would move the file aside, so finding it unchanged shows that the store was
  // not opened at all.
  home_.write("consults.json", "{broken");
  vorod::SessionHandle api = add(state_, "api", Status::Idle);
  consult::on_turn_end(state_, *api, std::string("done"));
  EXPECT_EQ(home_.read("consults.json"), "{broken");
}

TEST_F(TurnEnd, TheOlderOfTwoMatchingRecordsIsAnsweredAtTheFrontOfTheAskersQueue) {
  vorod::SessionHandle asker = add(state_, "asker", Status::Working);
  const std::string request = "The agent asker asks: Which port?\n\nAnswer only the question.";
  // Differs from the request only in whitespace: a doubled space, and a blank line or single space
  // swapped for other blanks. Matching has to treat any run of whitespace as one space.
  vorod::SessionHandle api = add(state_, "api", Status::Idle, {prompt("The agent  asker asks: Which port?  Answer only\nthe question.")});
  // Both requests are equal once whitespace is folded, so only age can decide. This question has a
  // second line to show that the reply quotes just the first.
  remember(asker, api, "Which port?\nand why", request);
  remember(asker, api, "Which port, again?", "The agent asker asks: Which port?\n\nAnswer  only the question.");
  {
    vorod::Session::Guard core = asker->lock();
    // Something already waits in the queue, to show on which side the reply goes in. The guard
    // ends with this block, before on_turn_end changes the same queue.
    core->info.queue = {"earlier"};
  }
  consult::on_turn_end(state_, *api, std::string("  port 4317\nsecond line  "));
  std::vector<consult::Pending> left = pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].question, "Which port, again?");
  proto::SessionInfo info = asker->info();
  ASSERT_EQ(info.queue.size(), 2u);
  // The reply loses the blanks at its ends but keeps its inner line break.
  EXPECT_EQ(info.queue[0], "api's reply to your question \"Which port?\":\n\nport 4317\nsecond line");
  EXPECT_EQ(info.queue[1], "earlier");
  std::vector<proto::ActivityEntry> activity = asker->activity();
  ASSERT_FALSE(activity.empty());
  const auto* asked = activity.back().kind.get_if<proto::ActivityKind::Asked>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->to, api->id());
  // The activity entry holds only the first line of the answer, while the queue got the whole of
  // it.
  EXPECT_EQ(asked->answer, "port 4317");
}

TEST_F(TurnEnd, ALongRequestMatchesItsCutPromptAndABlankReplyComesFromTheTerminal) {
  vorod::SessionHandle asker = add(state_, "asker", Status::Working);
  const std::string request = "The agent asker asks: " + std::string(3000, 'q');
  // The request has 3022 characters (22 + 3000) and the prompt is cut by truncate with a limit of
  // 2000, so comparing the two for equality would miss the record.
  vorod::SessionHandle api = add(state_, "api", Status::Idle, {prompt(proto::truncate(request, 2000))});
  remember(asker, api, "long", request);
  // A reply of whitespace alone counts as none, and the text is then taken from the terminal.
  consult::on_turn_end(state_, *api, std::string(" \n "));
  EXPECT_TRUE(pending().empty());
  ASSERT_EQ(asker->info().queue.size(), 1u);
  // Only the start is compared, up to the mark that says where the text came from.
  EXPECT_TRUE(asker->info().queue[0].starts_with("api's reply to your question \"long\":\n\n(from its terminal)"))
      << asker->info().queue[0];
}

TEST_F(TurnEnd, AnEndedAskerLosesTheReplyButTheRecordGoes) {
  vorod::SessionHandle asker = add(state_, "asker", Status::Exited);
  vorod::SessionHandle api = add(state_, "api", Status::Idle, {prompt("req")});
  remember(asker, api, "q", "req");
  consult::on_turn_end(state_, *api, std::string("reply"));
  // The record goes although nobody got the reply; left in place, it could match a later turn with
  // the same prompt.
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(asker->info().queue.empty());
  EXPECT_TRUE(asker->activity().empty());
  // An emptied list is written out as an empty "pending", and the file stays.
  EXPECT_EQ(nlohmann::json::parse(home_.read("consults.json"))["pending"].size(), 0u);
}

TEST(ClaudePrompt, TheConversationIsCutFromItsStart) {
  consult::Record record;
  record.asker = "asker";
  // 5 + 204800 + 4 = 204809 bytes, well over the 122880 allowed for the whole prompt, so a cut is
  // certain. The marks at both ends show which side was lost.
  record.conversation = "START" + std::string(200 * 1024, 'c') + " END";
  const std::string prompt = consult::claude_prompt(record);
  EXPECT_LE(prompt.size(), 120u * 1024);
  EXPECT_EQ(prompt.find("START"), std::string::npos);
  // The end of the conversation runs straight into the next heading, so nothing was cut there.
  EXPECT_NE(prompt.find(" END\n\nChanges to its files:"), std::string::npos);
}

}  // namespace
