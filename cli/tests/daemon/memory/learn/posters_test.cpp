// What the activity log and the board hand the memory learner: a prompt
// says whether the user typed it, a turn-done entry carries its message, a
// note its poster; a plain terminal and the Orchestrator's notes teach
// nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/board/board.h"
#include "cli/tests/daemon/observed_state.h"
#include "core/proto/activity.h"
#include "core/proto/session.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ActivityKind;
using proto::Typist;
using vorod::learn::Observed;

// Installs a callback as the learner, feeds it through the two routes the tests cover (session
// activity and board posts), and checks the observations that come out. Both routes act on one
// shared state, and the callback appends each observation to one list in arrival order. The tests
// read that list by index, so the order of the pushes and posts matters. The size is asserted
// first, which guards the indexing and also proves that the inputs meant to be ignored produced
// nothing.
class LearnerPosts : public ::testing::Test {
 protected:
  void SetUp() override {
    vorod::learn::set_learner(
        [this](vorod::learn::Job job) {
          // A job can hold other alternatives; those are dropped, so the counts below cover
          // observations alone.
          if (auto* o = std::get_if<Observed>(&job)) jobs_.push_back(std::move(*o));
        },
        1000);
  }
  // The callback captures this fixture, so it is replaced by an empty one before the members it
  // writes to are destroyed.
  void TearDown() override { vorod::learn::set_learner({}, 0); }

  vorod::SessionHandle add(proto::AgentKind kind) {
    proto::SessionInfo info;
    info.project = project_.path();
    // A subfolder, so a mix-up of project and cwd would show in the assertions.
    info.cwd = project_.path() / "sub";
    info.agent.kind = kind;
    // Four turns so far: a prompt is then reported as turn 5, a turn's end as turn 4.
    info.turns = 4;
    return observed_.add(std::move(info));
  }
  void push(const vorod::SessionHandle& s, ActivityKind kind) {
    auto core = s->lock();
    vorod::push_activity(*core, *observed_.state, std::move(kind));
  }

  // Members are destroyed in reverse order, so the temporary home outlives the state built after
  // it.
  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_state::ObservedState observed_;
  std::vector<Observed> jobs_;
};

TEST_F(LearnerPosts, PromptsAndTurnEndsOfAgents) {
  const vorod::SessionHandle claude = add(proto::AgentKind::Claude);
  push(claude, ActivityKind::Prompt{"typed by the user", Typist{Typist::User{}}});
  push(claude, ActivityKind::Prompt{"typed by an automation", Typist{Typist::Voro{}}});
  push(claude, ActivityKind::Prompt{"typed by another agent", Typist{Typist::Agent{}}});
  push(claude, ActivityKind::TurnDone{"Done: the cache uses SQLite."});
  // A turn that ends without a message gives the learner nothing, so six pushes yield four jobs.
  push(claude, ActivityKind::TurnDone{std::nullopt});
  push(add(proto::AgentKind::Shell), ActivityKind::Prompt{"ls", Typist{Typist::User{}}});

  ASSERT_EQ(4U, jobs_.size());
  // An automation and another agent share one flag; only the user's own typing is set apart.
  const std::uint8_t flags[] = {vorod::learn::kByUser, vorod::learn::kByOther, vorod::learn::kByOther};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(vorod::learn::Source::Prompt, jobs_[i].source);
    EXPECT_EQ(flags[i], jobs_[i].author_flag) << jobs_[i].text;
    EXPECT_EQ(5U, jobs_[i].turn);  // the turn the prompt starts
  }
  const Observed& done = jobs_[3];
  EXPECT_EQ(vorod::learn::Source::TurnDone, done.source);
  EXPECT_EQ("Done: the cache uses SQLite.", done.text);
  EXPECT_EQ(4U, done.turn);
  EXPECT_EQ(claude->info().id, done.session);
  EXPECT_EQ(project_.path().string(), done.project);
  EXPECT_EQ((project_.path() / "sub").string(), done.cwd);
  EXPECT_EQ(proto::AgentKind::Claude, done.agent);
  EXPECT_NE(0U, done.at);
}

TEST_F(LearnerPosts, NotesOfTheUserAndOfAgentsButNotOfTheOrchestrator) {
  const vorod::SessionHandle agent = add(proto::AgentKind::Codex);
  ASSERT_TRUE(board::post_as(*observed_.state, project_.path(), std::nullopt, "We went with Bun because it is fast."));
  ASSERT_TRUE(board::post_as(*observed_.state, project_.path(), agent->info().id, "Turns out CI needs Node 20."));
  ASSERT_TRUE(
      board::post_for_orchestrator(*observed_.state, project_.path(), project_.path(), "Plan: split the work."));
  // A note of blanks is refused outright, so it adds no job either.
  ASSERT_FALSE(board::post_as(*observed_.state, project_.path(), std::nullopt, "   "));

  ASSERT_EQ(2U, jobs_.size());
  EXPECT_EQ(vorod::learn::Source::Note, jobs_[0].source);
  // A user's note carries no flag at all, unlike a user's prompt, which carries kByUser.
  EXPECT_EQ(0U, jobs_[0].author_flag);
  EXPECT_FALSE(jobs_[0].session);
  // With no session to take a cwd from, the project folder stands in.
  EXPECT_EQ(project_.path().string(), jobs_[0].cwd);
  EXPECT_EQ(vorod::learn::kByAgent, jobs_[1].author_flag);
  EXPECT_EQ(agent->info().id, jobs_[1].session);
  // An agent's note counts towards the turn after the 4 recorded ones, as a prompt does.
  EXPECT_EQ(5U, jobs_[1].turn);
  EXPECT_EQ(proto::AgentKind::Codex, jobs_[1].agent);
  EXPECT_EQ("Turns out CI needs Node 20.", jobs_[1].text);
}

}  // namespace
