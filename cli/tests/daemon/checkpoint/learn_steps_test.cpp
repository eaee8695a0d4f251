// What the restore-point thread tells the memory learner: each turn's end
// with its restore point and files, the user's rewrite of lines the agent's
// turn added (stamped with that turn), and an undone turn.
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/learn/learn.h"
#include "cli/tests/daemon/checkpoint/checkpoint_support.h"

namespace {

using checkpoint_test::Rig;
namespace learn = vorod::learn;

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return out;
}

class LearnSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    learn::set_learner([this](learn::Job job) { jobs_.push_back(std::move(job)); }, 1000);
  }
  void TearDown() override { learn::set_learner({}, 0); }

  template <class J>
  std::vector<J> taken() {
    std::vector<J> out;
    for (const learn::Job& j : jobs_) {
      if (const auto* one = std::get_if<J>(&j)) out.push_back(*one);
    }
    return out;
  }

  Rig rig_;
  test_support::GitRepo repo_;
  std::vector<learn::Job> jobs_;
};

TEST_F(LearnSteps, TurnEndsRewritesAndUndos) {
  repo_.write("a.ts", lines(1, 9) + lines(15, 20));
  repo_.commit("start");
  const proto::SessionId id = rig_.add_session(repo_.path());

  rig_.turn_start(id, repo_.path());
  repo_.write("a.ts",
              lines(1, 9) + "function run() {\n  if (ready) {\n    if (open) { go(); }\n  }\n}\n" + lines(15, 20));
  rig_.turn_end(id, repo_.path());
  std::vector<learn::TurnEnded> ends = taken<learn::TurnEnded>();
  ASSERT_EQ(1U, ends.size());
  EXPECT_EQ(id, ends[0].session);
  EXPECT_EQ(std::vector<std::string>{"a.ts"}, ends[0].files);
  EXPECT_FALSE(ends[0].point.empty());

  // The user rewrites line 12; the next turn's start finds it.
  repo_.write("a.ts",
              lines(1, 9) + "function run() {\n  if (ready) {\n  if (!ready) return;\n  }\n}\n" + lines(15, 20));
  rig_.turn_start(id, repo_.path());
  std::vector<learn::Corrections> found = taken<learn::Corrections>();
  ASSERT_EQ(1U, found.size());
  EXPECT_EQ(id, found[0].session);
  ASSERT_EQ(1U, found[0].pairs.size());
  const memory::Pair& pair = found[0].pairs[0];
  EXPECT_EQ("a.ts", pair.file);
  EXPECT_EQ(12U, pair.line);
  EXPECT_EQ("    if (open) { go(); }", pair.agent);
  EXPECT_EQ("  if (!ready) return;", pair.user);
  EXPECT_EQ(0U, pair.turn);  // the watched turn's count
  EXPECT_NE(0U, pair.at);

  // An unchanged turn still reports its end; an undo of the agent's turn,
  // once the user's rewrite is taken back, is told.
  rig_.turn_end(id, repo_.path());
  repo_.write("a.ts",
              lines(1, 9) + "function run() {\n  if (ready) {\n    if (open) { go(); }\n  }\n}\n" + lines(15, 20));
  EXPECT_EQ(2U, taken<learn::TurnEnded>().size());
  EXPECT_TRUE(taken<learn::TurnEnded>()[1].files.empty());
  Result<std::uint32_t> back = rig_.undo(id, repo_.path(), rig_.undo_point(id));
  ASSERT_TRUE(back) << back.error().text();
  std::vector<learn::TurnUndone> undone = taken<learn::TurnUndone>();
  ASSERT_EQ(1U, undone.size());
  EXPECT_EQ(id, undone[0].session);
  EXPECT_NE(0U, undone[0].at);
}

}  // namespace
