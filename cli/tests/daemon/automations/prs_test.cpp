// The clock's look at watched pull requests: `gh` is asked only about those
// of projects whose approved rules answer a merge, and what it says changes
// the saved list.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "cli/daemon/automations/prs.h"
#include "cli/daemon/automations/registry.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/runtime/state.h"
#include "core/check/trust.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::GitRepo;

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kMinute = 60'000;

// The two texts differ in their trigger: only the first gives a reason to ask about a pull
// request.
const char* kOnMerge = "[[rule]]\nname = \"merged\"\nwhen = \"pr_merged\"\nthen = \"notify\"\n";
const char* kOnSignal = "[[rule]]\nname = \"ping\"\nwhen = \"emit\"\nevent = \"ping\"\nthen = \"notify\"\n";

TEST(AutomationPullRequests, OnlyProjectsThatAnswerAMergeAreAsked) {
  test_support::TempHome home;
  test_support::TempDir bin("voro-prs");
  // Three projects: approved with a merge rule, approved without one, and a
  // merge rule nobody approved yet.
  GitRepo merges, signals, waiting;
  merges.write(".voro/automations.toml", kOnMerge);
  signals.write(".voro/automations.toml", kOnSignal);
  waiting.write(".voro/automations.toml", kOnMerge);
  // Lists keys for two of the three projects. The third has the same merge rule as the first, so
  // only the approval tells them apart.
  home.write("settings.json", "{\"trusted_scripts\": [\"" +
                                  check::trust_key(check::main_repo(merges.path()), kOnMerge) + "\", \"" +
                                  check::trust_key(check::main_repo(signals.path()), kOnSignal) + "\"]}");
  const fs::path gh = bin.path() / "gh";
  // Stands in for `gh`: it appends its third argument, the pull request's address, to "calls" and
  // answers that it was merged. The file thus shows both how often it ran and for which address.
  std::ofstream(gh) << "#!/bin/sh\necho \"$3\" >> '" << (bin.path() / "calls").string() << "'\necho MERGED\n";
  fs::permissions(gh, fs::perms::owner_all);
  vorod::DaemonState daemon;
  daemon.login_env["PATH"] = bin.path().string() + ":/usr/bin:/bin";

  automations::AutomationState state{home.path() / "automations.json"};
  const std::vector<fs::path> projects = {check::main_repo(merges.path()), check::main_repo(signals.path()),
                                          check::main_repo(waiting.path())};
  automations::reload(state, projects, std::nullopt);
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const std::string url = "https://h/acme/pull/" + std::to_string(i);
    // The last value is the time of the previous check, ten minutes back.
    state.saved.prs.push_back({projects[i], url, std::nullopt, kNow - 60 * kMinute, kNow - 10 * kMinute});
  }
  // Cleared so that the flag found set at the end can only come from the look itself.
  state.save_now = false;

  {
    // The caller holds the lock around `listens_for_merges`, and releases it before
    // `follow_pull_requests` starts.
    std::lock_guard<std::mutex> lock(state.mu);
    EXPECT_TRUE(automations::listens_for_merges(state, projects[0]));
    EXPECT_FALSE(automations::listens_for_merges(state, projects[1]));
    EXPECT_FALSE(automations::listens_for_merges(state, projects[2]));
    EXPECT_FALSE(automations::listens_for_merges(state, "/nowhere"));
  }
  automations::follow_pull_requests(daemon, state, kNow);

  std::ifstream calls(bin.path() / "calls");
  EXPECT_EQ("https://h/acme/pull/0\n", std::string(std::istreambuf_iterator<char>(calls), {}));
  // The merged one has left the list. The other two stay, and the unchanged check time shows that
  // the first of them was skipped rather than asked in vain.
  ASSERT_EQ(2u, state.saved.prs.size());
  EXPECT_EQ("https://h/acme/pull/1", state.saved.prs[0].url);
  EXPECT_EQ(kNow - 10 * kMinute, state.saved.prs[0].checked_at);
  EXPECT_EQ("https://h/acme/pull/2", state.saved.prs[1].url);
  EXPECT_TRUE(state.save_now);
}

}  // namespace
