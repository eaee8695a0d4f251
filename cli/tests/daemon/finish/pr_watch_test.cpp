// The pull-request watch with a fake `gh` that answers MERGED, CLOSED or OPEN
// by the address's last digit and notes each address it was asked about.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/finish/pr_watch.h"
#include "cli/daemon/runtime/events.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kMinute = 60'000;

// The list is shared by the whole process and not emptied between tests, so a second test that
// counts events would also see those of an earlier one. The lock covers a callback that runs on
// another thread than the waiting test.
struct Seen {
  std::mutex mu;
  std::vector<automation::Event> events;  // guarded by mu
};

Seen& seen() {
  static Seen s;
  return s;
}

class PrWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    events::start([](automation::Event&& event) {
      std::lock_guard<std::mutex> lock(seen().mu);
      seen().events.push_back(std::move(event));
    });
    const fs::path gh = bin_.path() / "gh";
    std::ofstream(gh) << "#!/bin/sh\n"
                         "echo \"$3\" >> '" << (bin_.path() / "calls").string() << "'\n"
                         "case \"$3\" in\n"
                         "  */1) echo MERGED ;;\n"
                         "  */2) echo CLOSED ;;\n"
                         "  */3) echo '  OPEN  ' ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n";
    fs::permissions(gh, fs::perms::owner_all);
    daemon_.login_env["PATH"] = bin_.path().string() + ":/usr/bin:/bin";
  }

  // Both ages count back from kNow: a `checked_ago` of 5 * kMinute puts the last check 300,000 ms
  // before it. By default the entry was opened an hour ago, far from the 14 days at which it is
  // dropped.
  automation::WatchedPr pr(const fs::path& project, const std::string& url, std::uint64_t checked_ago,
                           std::uint64_t opened_ago = 60 * kMinute) {
    return {project, url, std::nullopt, kNow - opened_ago, kNow - checked_ago};
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const automation::WatchedPr& p : prs_) out.push_back(p.url);
    return out;
  }
  // A log that was never written reads as an empty string, which is how a test sees that gh was
  // not run.
  std::string calls() const {
    std::ifstream in(bin_.path() / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void poll() {
    pr_watch::poll(daemon_, kNow, {mu_, prs_, [this] { ++changes_; }},
                   [this](const fs::path& project) { return project == listening_; });
  }

  test_support::TempDir bin_{"voro-prwatch"};
  vorod::DaemonState daemon_;
  std::mutex mu_;
  std::vector<automation::WatchedPr> prs_;
  int changes_ = 0;
  fs::path listening_ = "/work/shop";
  fs::path quiet_ = "/work/other";
};

TEST_F(PrWatch, AsksOnlyWhatIsDueAndActsOnTheAnswer) {
  // The ages sit on the limits: five minutes since the last check is already due and four is not,
  // while an entry opened exactly 14 days ago goes without being asked about.
  prs_ = {
      pr(listening_, "https://h/acme/pull/1", 5 * kMinute),
      pr(listening_, "https://h/acme/pull/2", 10 * kMinute),
      pr(listening_, "https://h/acme/pull/3", 10 * kMinute),
      pr(listening_, "https://h/acme/pull/11", 4 * kMinute),           // asked 4 minutes ago
      pr(quiet_, "https://h/other/pull/1", 60 * kMinute),              // no pr_merged rule
      pr(listening_, "https://h/acme/pull/21", 60 * kMinute, 14 * 24 * 60 * kMinute),  // 14 days old
      pr(listening_, "--repo=evil/1", 60 * kMinute),                   // never given to gh
  };
  prs_[0].by = proto::SessionId{};  // a session that is gone meanwhile
  poll();

  EXPECT_EQ(calls(), "https://h/acme/pull/1\nhttps://h/acme/pull/2\nhttps://h/acme/pull/3\n");
  EXPECT_EQ(urls(), (std::vector<std::string>{"https://h/acme/pull/3", "https://h/acme/pull/11",
                                              "https://h/other/pull/1", "--repo=evil/1"}));
  // Positions have shifted: with 1, 2 and 21 removed, pull/3 is now at 0, pull/11 at 1 and the
  // option-like address at 3.
  EXPECT_EQ(prs_[0].checked_at, kNow);
  EXPECT_EQ(prs_[1].checked_at, kNow - 4 * kMinute);
  EXPECT_EQ(prs_[3].checked_at, kNow);  // no state is a delay, not a failure
  EXPECT_GT(changes_, 0);

  ASSERT_TRUE(test_support::wait_until([] {
    std::lock_guard<std::mutex> lock(seen().mu);
    return !seen().events.empty();
  }));
  std::lock_guard<std::mutex> lock(seen().mu);
  // Just the merged request makes an event; the closed one leaves the list silently.
  ASSERT_EQ(seen().events.size(), 1u);
  const automation::Event& merged = seen().events.front();
  EXPECT_EQ(merged.when, automation::Trigger::PrMerged);
  EXPECT_EQ(merged.project, listening_);
  EXPECT_EQ(merged.detail, "https://h/acme/pull/1");
  EXPECT_TRUE(merged.agents.empty());
}

TEST_F(PrWatch, WithoutGhOnlyTheOldEntriesGo) {
  daemon_.login_env["PATH"] = "/nonexistent";
  prs_ = {pr(listening_, "https://h/acme/pull/1", 60 * kMinute),
          pr(listening_, "https://h/acme/pull/2", 60 * kMinute, 20 * 24 * 60 * kMinute)};
  poll();
  EXPECT_EQ(urls(), std::vector<std::string>{"https://h/acme/pull/1"});
  // Without gh the check time stays as it was, unlike an entry that was tried and gave no state,
  // which is stamped with kNow.
  EXPECT_EQ(prs_[0].checked_at, kNow - 60 * kMinute);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(calls(), "");
}

}  // namespace
