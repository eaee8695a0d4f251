// The automation engine without a daemon: trust of the rules file, the
// bounds of a rule (hourly limit, daily agents), settling a firing, answers
// racing each other and the expiry of questions.
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/automations/control.h"
#include "cli/daemon/automations/engine.h"
#include "cli/daemon/automations/registry.h"
#include "cli/daemon/automations/state.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using automation::Outcome;
using automations::AutomationState;
using test_support::GitRepo;
using test_support::TempHome;

// The tests hand in every moment themselves, in milliseconds, so limits of an hour or a day can be
// checked to the millisecond without waiting.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// "ping" answers the signal that the helper below builds; "nudge" waits for another trigger and
// stays silent on it. With no cooldown, the hourly limit of 3 is the only bound that pings meet,
// so the fourth within an hour is held. Trust is computed over this exact text, so a change here
// changes the approval key too.
const char* kRules =
    "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nthen = [{ do = \"tell\", text = \"Run the tests\" }]\n\n"
    "[[rule]]\nname = \"ping\"\nwhen = \"emit\"\nevent = \"ping\"\ncooldown = 0\nper_hour = 3\nthen = \"notify\"\n";

// The key joins the main repository with the whole text: the same rules in another repository, or
// another text in this one, need a key of their own. It touches only the settings; the state
// learns of the approval at a later reload.
void approve(const TempHome& home, const std::filesystem::path& repo, const std::string& text) {
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(repo), text) + "\"]}");
}

// `detail` carries the name of the signal, which a rule with `when = "emit"` compares with its
// `event`.
automation::Event ping(const std::filesystem::path& project, std::uint64_t at) {
  automation::Event e;
  e.at = at;
  e.when = automation::Trigger::Emit;
  e.project = project;
  e.detail = "ping";
  return e;
}

// A project with rules, a home for its settings and the state under test. `home` must stay
// declared before `state`, whose initializer takes the path of the saved file from it.
struct Shop {
  TempHome home;
  GitRepo repo;
  AutomationState state{home.path() / "automations.json"};
  std::filesystem::path key;

  // The rules are written but not approved, so that each test decides whether and when `approve`
  // runs. `key` is the main repository's path, the form in which the approval and the events name
  // the project.
  Shop() {
    repo.write(".voro/automations.toml", kRules);
    key = check::main_repo(repo.path());
  }
  // Evaluates one ping with its own time as the current time. The callback loads the rules of the
  // folder that `evaluate` names, which is why most tests can approve and fire without a reload of
  // their own.
  automations::Evaluated fire(std::uint64_t at) {
    return automations::evaluate(state, ping(key, at), at, [this](const std::filesystem::path& p) {
      automations::reload(state, {}, p);
    });
  }
  // Returns a copy taken under the lock, so the caller can inspect it freely. The mutex is not
  // recursive: calling this while holding `state.mu` would hang.
  std::vector<automation::Firing> firings() {
    std::lock_guard<std::mutex> lock(state.mu);
    return state.firings.flat();
  }
};

TEST(AutomationTrust, RulesWaitUntilTheirExactBytesAreApproved) {
  Shop shop;
  // The rules are on disk and match the ping, so only the lacking approval keeps this from
  // becoming a job. The event is still logged, which is what lets a later dry run count it.
  EXPECT_TRUE(shop.fire(kNow).jobs.empty());
  EXPECT_TRUE(shop.firings().empty());
  EXPECT_EQ(1u, shop.state.saved.events.size()) << "an unapproved project's events are only logged";

  approve(shop.home, shop.repo.path(), kRules);
  // No folder is named, since the event above already brought the shop to the state's attention.
  automations::reload(shop.state, {}, std::nullopt);
  EXPECT_EQ(1u, shop.fire(kNow + 1).jobs.size());

  // A clone holds the same bytes under another main repository.
  GitRepo clone;
  clone.write(".voro/automations.toml", kRules);
  automations::reload(shop.state, {}, clone.path());
  std::vector<automation::ProjectRules> list = automations::project_list(shop.state);
  ASSERT_EQ(2u, list.size());
  for (const automation::ProjectRules& p : list) {
    // One comparison covers both entries in whatever order they are listed: the shop must be
    // trusted and the clone must not.
    EXPECT_EQ(paths::same_path(p.project, shop.key), p.trusted) << p.project;
  }

  // Any edit needs a new approval.
  shop.repo.write(".voro/automations.toml", std::string(kRules) + "\n# edited\n");
  // The settings still hold the key of the old text. The added line is only a TOML comment and
  // leaves the rules as they were, but the bytes differ.
  automations::reload(shop.state, {}, std::nullopt);
  EXPECT_TRUE(shop.fire(kNow + 2).jobs.empty());
}

// Any caller may list the automations of any folder and emit events for it:
// a folder without rules is answered, and kept neither in memory nor in
// automations.json; one with rules is.
TEST(AutomationRegistry, OnlyFoldersWithRulesAreKeptForWhatRequestsAndEventsName) {
  Shop shop;
  test_support::TempDir elsewhere{"voro-no-rules"};
  for (int i = 0; i < 20; ++i) {
    const std::filesystem::path folder = elsewhere.path() / std::to_string(i);
    std::filesystem::create_directories(folder);
    automations::reload(shop.state, {}, folder);
    // The loop takes both ways a folder can become known: named by a request, as in the reload
    // above, and named by an event, as here.
    automations::evaluate(shop.state, ping(folder, kNow + i), kNow + i, [&](const std::filesystem::path& p) {
      automations::reload(shop.state, {}, p);
    });
  }
  {
    std::lock_guard<std::mutex> lock(shop.state.mu);
    EXPECT_TRUE(shop.state.registry.empty());
    EXPECT_TRUE(shop.state.folders.empty());
    EXPECT_TRUE(shop.state.saved.projects.empty());
  }
  // This project is not approved either: having a rules file is enough to be kept, while approval
  // decides only whether its rules fire.
  automations::reload(shop.state, {}, shop.repo.path());
  ASSERT_EQ(1u, automations::project_list(shop.state).size());
  std::lock_guard<std::mutex> lock(shop.state.mu);
  EXPECT_EQ(1u, shop.state.registry.size());
  EXPECT_EQ(1u, shop.state.saved.projects.size());
}

TEST(AutomationTrust, AFileOverTheLimitIsNotRead) {
  Shop shop;
  // The padding alone is as long as the limit, so the rules in front of it push the file over. It
  // is a single comment line, which keeps the text valid TOML.
  std::string big = std::string(kRules) + "# " + std::string(automations::kMaxRulesFile, 'x') + "\n";
  shop.repo.write(".voro/automations.toml", big);
  // Approving the oversized text leaves its length as the only reason to refuse it.
  approve(shop.home, shop.repo.path(), big);
  automations::reload(shop.state, {}, shop.repo.path());
  std::vector<automation::ProjectRules> list = automations::project_list(shop.state);
  ASSERT_EQ(1u, list.size());
  EXPECT_FALSE(list[0].trusted);
  ASSERT_TRUE(list[0].error);
  EXPECT_NE(std::string::npos, list[0].error->find("256 KiB"));
}

TEST(AutomationEngine, TenSignalsFireThreeTimesThenHoldOnceAndPause) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  std::size_t jobs = 0;
  std::vector<automations::Notice> notices;
  // The pings come one second apart, all within the same hour. Those at 0, 1 and 2 seconds become
  // jobs, the one at 3 seconds is held and pauses the rule, and the remaining six leave no firing
  // at all.
  for (int i = 0; i < 10; ++i) {
    automations::Evaluated done = shop.fire(kNow + i * 1000);
    jobs += done.jobs.size();
    for (automations::FiringJob& job : done.jobs) {
      auto notify = [](const automation::Event&, const automation::Rule&, const automation::Action&) {
        return Result<automations::ActionReport>(automations::ActionReport{{"Notified you"}, {}});
      };
      // Running the job settles its firing in the state, which is why the first three read Done
      // below. A job without failures returns no notice.
      EXPECT_FALSE(automations::run_job(shop.state, job, notify));
    }
    notices.insert(notices.end(), done.notices.begin(), done.notices.end());
  }
  EXPECT_EQ(3u, jobs);
  std::vector<automation::Firing> firings = shop.firings();
  // Three that ran and one that is held; a fifth would mean that the paused rule went on
  // recording.
  ASSERT_EQ(4u, firings.size());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(firings[i].outcome.is<Outcome::Done>()) << i;
  EXPECT_TRUE(firings[3].outcome.is<Outcome::Held>());
  ASSERT_EQ(1u, notices.size());
  EXPECT_TRUE(notices[0].asks);
  // A position of 0 means that the body begins with this sentence; what follows it is left open.
  EXPECT_EQ(0u, notices[0].body.find("It fired 3 times in an hour and was paused. "));
  ASSERT_EQ(1u, shop.state.saved.paused.size());
  // A pause made by the engine carries the number 3 here, which sets it apart from one without a
  // number.
  EXPECT_EQ(std::optional<std::uint32_t>(3), shop.state.saved.paused[0].itself);

  // A resume starts the count afresh.
  ASSERT_TRUE(automations::pause_rule(shop.state, shop.repo.path(), "ping", false, kNow + 20'000));
  EXPECT_TRUE(shop.state.saved.paused.empty());
  ASSERT_EQ(1u, shop.state.saved.resumed.size());
  // At 21 seconds the three earlier firings are still less than an hour old, so without the entry
  // in `resumed` this ping would be held again.
  EXPECT_EQ(1u, shop.fire(kNow + 21'000).jobs.size());
}

TEST(AutomationEngine, ABrokenFileFiresNothingAndKeepsTheHistory) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  shop.fire(kNow);
  // Gives "nudge" a pause to lose: the broken text below does not mention that rule, and the pause
  // must survive all the same.
  ASSERT_TRUE(automations::pause_rule(shop.state, shop.repo.path(), "nudge", true, kNow));
  const std::string broken = "[[rule]]\nname = \"ping\"\nwhen = \"turn_done\"\nthen = \"tell\"\n";
  shop.repo.write(".voro/automations.toml", broken);
  // With the broken text approved, it is the parse error and not a lack of trust that stops the
  // rule.
  approve(shop.home, shop.repo.path(), broken);
  automations::reload(shop.state, {}, std::nullopt);
  EXPECT_TRUE(shop.fire(kNow + 1).jobs.empty());
  EXPECT_EQ(1u, shop.firings().size());
  EXPECT_EQ(1u, shop.state.saved.paused.size());
  std::vector<automation::ProjectRules> list = automations::project_list(shop.state);
  ASSERT_EQ(1u, list.size());
  ASSERT_TRUE(list[0].error);
  EXPECT_NE(std::string::npos, list[0].error->find("(line 4, column 1)")) << *list[0].error;

  // A file that parses without the rule drops its history.
  const std::string other = "[[rule]]\nname = \"other\"\nwhen = \"emit\"\nevent = \"x\"\nthen = \"notify\"\n";
  // This text is not approved: that it parses is enough for the history of rules it no longer has
  // to go.
  shop.repo.write(".voro/automations.toml", other);
  automations::reload(shop.state, {}, std::nullopt);
  EXPECT_TRUE(shop.firings().empty());
  EXPECT_TRUE(shop.state.saved.paused.empty());
}

TEST(AutomationEngine, TheFiftyFirstFiringOfARuleDropsItsOldestOnly) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  const std::filesystem::path other = "/elsewhere/shop";
  // Fills three groups with 50 firings each, interleaved: two rules of the shop, and a rule of the
  // same name in another project. They lie a day back, so none counts towards the hourly limit of
  // the ping fired at `kNow`.
  for (int i = 0; i < 50; ++i) {
    const std::uint64_t at = kNow - automations::kDayMs + i;
    for (auto [rule, project] : {std::pair{"ping", shop.key}, std::pair{"nudge", shop.key}, std::pair{"ping", other}}) {
      automations::append_firing(shop.state, automation::Firing::make(rule, ping(project, at), Outcome::Done{}, at));
    }
  }
  // In each round "ping" of the shop is appended first, so the front of the list is the oldest
  // firing of the rule about to overflow.
  const std::string oldest = shop.firings().front().id;
  ASSERT_EQ(1u, shop.fire(kNow).jobs.size());
  std::map<std::string, int> kept;
  for (const automation::Firing& f : shop.firings()) {
    ++kept[f.rule + " " + f.event.project.string()];
    EXPECT_NE(oldest, f.id);
  }
  // 50 old ones, less the oldest, plus the new one. The other two groups were not added to and
  // must keep all of theirs.
  EXPECT_EQ(50, kept["ping " + shop.key.string()]);
  EXPECT_EQ(50, kept["nudge " + shop.key.string()]);
  EXPECT_EQ(50, kept["ping " + other.string()]);
  EXPECT_EQ(kNow, shop.firings().back().at);
}

// The firings are kept apart per project and rule in memory; the file must
// still hold them as one list in the order they were recorded, trimmed as
// that list would be.
TEST(AutomationEngine, TrimmingAcrossTheFormsOfAProjectSavesWhatTheListWouldHold) {
  // The shop's "ping" firings under both forms of its path, or only under
  // the form the event does not use.
  for (const bool only_slashed : {false, true}) {
    SCOPED_TRACE(only_slashed ? "only under the other form" : "under both forms");
    Shop shop;
    approve(shop.home, shop.repo.path(), kRules);
    // The same folder spelled with a trailing slash: a different string that must count as the
    // same project.
    const std::filesystem::path slashed = shop.key.native() + "/";
    std::vector<automation::Firing> expected;
    for (int i = 0; i < 50; ++i) {
      const std::uint64_t at = kNow - automations::kDayMs + i;
      // The condition reads as `(only_slashed || i % 2)`. In the first pass even rounds use the
      // plain path and odd ones the slashed path; in the second pass every round uses the slashed
      // one, while the event fired later uses the plain one.
      const std::filesystem::path ping_form = only_slashed || i % 2 ? slashed : shop.key;
      for (auto [rule, project] : {std::pair{"ping", ping_form}, std::pair{"nudge", slashed},
                                   std::pair{"ping", std::filesystem::path("/elsewhere/shop")}}) {
        expected.push_back(automation::Firing::make(rule, ping(project, at), Outcome::Done{}, at));
        automations::append_firing(shop.state, expected.back());
      }
    }
    ASSERT_EQ(1u, shop.fire(kNow).jobs.size());
    expected.erase(expected.begin());  // the oldest "ping" of the shop, whatever the form of its path
    // The new firing is taken from the log because the engine made it; the test could not build
    // the same id itself.
    expected.push_back(shop.firings().back());
    automations::save(shop.state, kNow);

    automation::Saved want;
    {
      std::lock_guard<std::mutex> lock(shop.state.mu);
      want = shop.state.saved;
    }
    // Events, projects and the rest come from the state as it is. Only the firings are replaced by
    // the list built by hand, so the byte comparison below checks their content and order.
    want.firings = expected;
    automation::SavedFile reference(shop.home.path() / "expected.json");
    ASSERT_TRUE(reference.write(want, 1));
    EXPECT_EQ(shop.home.read("expected.json"), shop.home.read("automations.json"));
  }
}

TEST(AutomationEngine, ACooldownLongerThanAnHourStillHoldsTheRule) {
  Shop shop;
  const std::string rules =
      "[[rule]]\nname = \"slow\"\nwhen = \"emit\"\nevent = \"ping\"\ncooldown = 120\nthen = \"notify\"\n";
  shop.repo.write(".voro/automations.toml", rules);
  approve(shop.home, shop.repo.path(), rules);
  ASSERT_EQ(1u, shop.fire(kNow).jobs.size());
  const std::uint64_t minute = 60'000;
  // The firing is already outside the hour that the hourly limit looks at, but the cooldown must
  // still find it. At exactly 120 minutes the rule is free again.
  EXPECT_TRUE(shop.fire(kNow + 90 * minute).jobs.empty()) << "90 minutes into a 120-minute cooldown";
  EXPECT_EQ(1u, shop.fire(kNow + 120 * minute).jobs.size());
}

TEST(AutomationJobs, AFailureDoesNotStopTheNextActionAndSettlesFailed) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  automations::Evaluated done = shop.fire(kNow);
  ASSERT_EQ(1u, done.jobs.size());
  automations::FiringJob job = done.jobs[0];
  // The action that fails sits between two that succeed, so the third call shows that the job went
  // on.
  job.actions = {automation::Action::Notify{}, automation::Action::Tell{"x"}, automation::Action::Notify{}};
  int calls = 0;
  auto run = [&calls](const automation::Event&, const automation::Rule&,
                      const automation::Action& a) -> Result<automations::ActionReport> {
    ++calls;
    // The error has two lines; the notice and the notes must carry only the first.
    if (a.is<automation::Action::Tell>()) return Error("the agent no longer exists\nmore");
    return automations::ActionReport{{"ok"}, {}};
  };
  std::optional<automations::Notice> notice = automations::run_job(shop.state, job, run);
  EXPECT_EQ(3, calls);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->asks);
  EXPECT_EQ("Could not send the request: the agent no longer exists", notice->body);
  automation::Firing f = shop.firings().at(0);
  // One note for each action, in order, with the failure in the place of the action that failed.
  EXPECT_EQ((std::vector<std::string>{"ok", notice->body, "ok"}), f.notes);
  ASSERT_TRUE(f.outcome.is<Outcome::Failed>());
  EXPECT_EQ(notice->body, f.outcome.get_if<Outcome::Failed>()->error);
}

TEST(AutomationAnswers, TenAnswersAtOnceRunOneJob) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  // The first three pings use up the hourly limit, so the fourth firing, the last in the list, is
  // the one that asks.
  for (int i = 0; i < 4; ++i) shop.fire(kNow + i);
  const std::string held = shop.firings().back().id;
  std::atomic<int> jobs = 0, refused = 0;
  std::vector<std::thread> answers;
  for (int i = 0; i < 10; ++i) {
    answers.emplace_back([&] {
      auto answer = automations::answer_firing(shop.state, held, true);
      // Two layers are checked: the answer was accepted, and it handed over a job to run. The
      // losing threads must get exactly the refusal below, so any other result leaves one of the
      // two sums short.
      if (answer && *answer) ++jobs;
      if (!answer && answer.error().text() == "That firing has already been answered.") ++refused;
    });
  }
  for (std::thread& t : answers) t.join();
  EXPECT_EQ(1, jobs.load());
  EXPECT_EQ(9, refused.load());
  EXPECT_FALSE(automations::answer_firing(shop.state, "0123456789", false));
}

TEST(AutomationAnswers, AQuestionExpiresAtTwelveHoursNotBefore) {
  Shop shop;
  approve(shop.home, shop.repo.path(), kRules);
  for (int i = 0; i < 4; ++i) shop.fire(kNow);
  const std::uint64_t asked = shop.firings().back().at;
  // One millisecond before the end of its lifetime the question must stay open; at the exact
  // lifetime it expires.
  EXPECT_FALSE(automations::expire_asks(shop.state, asked + automations::kAskLifetimeMs - 1));
  EXPECT_TRUE(shop.firings().back().outcome.is<Outcome::Held>());
  EXPECT_TRUE(automations::expire_asks(shop.state, asked + automations::kAskLifetimeMs));
  EXPECT_TRUE(shop.firings().back().outcome.is<Outcome::Expired>());
  EXPECT_TRUE(shop.firings().back().waiting.empty());
}

TEST(AutomationDailyCap, TwentyAgentsADayPerProject) {
  TempHome home;
  AutomationState state{home.path() / "automations.json"};
  // Takes all twenty slots, one millisecond apart, so that the twenty-first is refused and only
  // the first one is a full day old at the end.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(automations::take_daily_slot(state, "/p/a", kNow + i));
  Status refused = automations::take_daily_slot(state, "/p/a", kNow + 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ("automations have already started 20 agents today in this project", refused.error().text());
  EXPECT_TRUE(automations::take_daily_slot(state, "/p/b", kNow + 20));
  // The first entry is now exactly a day old and frees its slot.
  EXPECT_TRUE(automations::take_daily_slot(state, "/p/a/", kNow + automations::kDayMs));
}

TEST(AutomationState, AFileReadAndWrittenAgainKeepsItsBytes) {
  TempHome home;
  automation::Saved saved;
  saved.projects = {"/p/a", "/p/b"};
  saved.paused = {{"/p/b", "nudge", std::nullopt}};
  // The times run +0, -999, -1998, +3 and so on around `kNow`, and the projects rotate with them.
  // Sorting by time, or merging the two forms of a path, would therefore change the bytes.
  for (int i = 0; i < 30; ++i) {
    // Times out of order within a rule, and a project under two forms.
    const std::uint64_t at = kNow - static_cast<std::uint64_t>(i % 3) * 1000 + static_cast<std::uint64_t>(i);
    const char* project = i % 3 == 0 ? "/p/a" : i % 3 == 1 ? "/p/a/" : "/p/b";
    automation::Firing f = automation::Firing::make(i % 2 ? "ping" : "nudge", ping(project, at), Outcome::Done{}, at);
    if (i % 7 == 0) f.notes = {"note " + std::to_string(i)};
    saved.firings.push_back(std::move(f));
    saved.events.push_back(ping(project, at));
  }
  automation::SavedFile first(home.path() / "automations.json");
  ASSERT_TRUE(first.write(saved, 1));
  const std::string before = home.read("automations.json");

  AutomationState state{home.path() / "automations.json"};
  automations::load(state, kNow);
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // Asks for a write even though nothing has changed since loading; otherwise the comparison
    // could pass on a file that was never rewritten.
    state.save_now = true;
  }
  automations::save(state, kNow);
  EXPECT_EQ(before, home.read("automations.json"));
}

// A firing saved as running has no job left to settle it after a restart, so loading must close it
// as failed.
TEST(AutomationState, ARestartTurnsRunningFiringsIntoFailures) {
  TempHome home;
  AutomationState before{home.path() / "automations.json"};
  automations::record_firing(before, automation::Firing::make("r", ping("/p", 1), Outcome::Running{}, 1));
  automations::save(before, kNow);
  AutomationState after{home.path() / "automations.json"};
  automations::load(after, kNow);
  const std::vector<automation::Firing> firings = after.firings.flat();
  ASSERT_EQ(1u, firings.size());
  ASSERT_TRUE(firings[0].outcome.is<Outcome::Failed>());
  EXPECT_EQ("interrompida: o Voro reiniciou no meio", firings[0].outcome.get_if<Outcome::Failed>()->error);
}

}  // namespace

namespace {

// The dry run asked from an agent's worktree replays the events that the
// engine logged under its main repository, and only those.
TEST(AutomationSimulate, AWorktreeFolderReplaysItsMainRepositorysEvents) {
  Shop shop;
  GitRepo other;
  const std::filesystem::path worktree = shop.repo.add_worktree("agent");
  // The rules are not approved, so no job results, but each event is logged, and the dry run works
  // from that log.
  for (std::uint64_t at : {kNow - 120'000, kNow - 60'000}) shop.fire(at);
  shop.fire(kNow - 30'000);  // logged under the main repository as well
  // A fourth matching ping, under another repository: a count of 4 below would mean that projects
  // were mixed.
  automations::evaluate(shop.state, ping(check::main_repo(other.path()), kNow - 10'000), kNow - 10'000, nullptr);
  automation::Rule rule;
  rule.id = "r";
  rule.name = "r";
  rule.when = automation::Trigger::Emit;
  rule.event = "ping";
  // Above the three logged pings, so the hourly limit cannot lower the count.
  rule.per_hour = 6;
  rule.then = {automation::Action::Notify{}};
  const std::string text = automations::simulate(shop.state, worktree, rule, kNow);
  EXPECT_NE(std::string::npos, text.find("it would have fired: notify me.")) << text;
  EXPECT_NE(std::string::npos, text.find(" In the last 7 days it would have fired 3 times.")) << text;
  rule.event = "deploy";
  EXPECT_EQ("Nothing in the last 7 days matches this rule; it would not have fired yet.",
            automations::simulate(shop.state, worktree, rule, kNow));
}

}  // namespace
