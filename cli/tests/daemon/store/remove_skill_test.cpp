// A skill's removal against a stand-in Central that refuses, drops the reply,
// removes or stays silent: installed.json changes only when the files went.
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/central/messages.h"
#include "cli/daemon/central/mod.h"
#include "cli/daemon/store/skills.h"
#include "core/market/installed.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(RemoveSkill, TheListChangesOnlyWhenTheCentralRemovedTheFiles) {
  test_support::TempHome home;
  auto channel = std::make_shared<central::CentralChannel>();
  ASSERT_TRUE(central::serve_from(channel));
  std::vector<std::vector<fs::path>> asked;
  // Answers the first job with a refusal, drops the reply of the second,
  // removes for the third and keeps the fourth unanswered.
  std::optional<central::ApplyNow> silent;
  std::thread central([&] {
    for (int n = 0; n < 4; ++n) {
      std::optional<central::CentralMsg> msg = channel->recv();
      if (!msg) return;
      auto* job = std::get_if<central::ApplyNow>(&*msg);
      if (!job) continue;
      asked.push_back(job->trash_files);
      if (n == 0) job->reply->set_value(Error("The file is in use."));
      if (n == 2) job->reply->set_value(job->trash_files);
      if (n == 3) silent = std::move(*job);
    }
  });
  const fs::path file = home.path() / "user" / "SKILL.md";
  ASSERT_TRUE(market::save_installed({market::SkillRecord{"skill/a", "d", {file}, std::nullopt},
                                      market::SkillRecord{"skill/b", "d", {}, std::nullopt}}));

  Status refused = market::remove_skill("skill/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The file is in use.");
  EXPECT_EQ(market::load_installed().size(), 2u);
  Status dropped = market::remove_skill("skill/a");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().text(), "The Central did not answer.");
  EXPECT_EQ(market::load_installed().size(), 2u);
  ASSERT_TRUE(market::remove_skill("skill/a"));
  const std::vector<market::SkillRecord> left = market::load_installed();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "skill/b");

  // Silent: after the wait (a minute in the daemon, short here) the removal
  // fails and the list stays; the late answer changes nothing.
  Status unanswered = market::remove_skill("skill/b", std::chrono::milliseconds(200));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().text(), "The Central did not answer.");
  central.join();
  ASSERT_TRUE(silent);
  silent->reply->set_value(std::vector<fs::path>{});
  EXPECT_EQ(market::load_installed().size(), 1u);
  channel->close();
  asked.pop_back();
  EXPECT_EQ(asked, (std::vector<std::vector<fs::path>>(3, {file})));
}

}  // namespace
