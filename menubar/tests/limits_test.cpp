// The usage-limits rules (visibility, tones, amounts, reset texts, badge)
// and the section's layout pass, on fixed readings and a fixed present.
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include <gtest/gtest.h>

#include "menubar/limits/layout.h"
#include "menubar/limits/selftest.h"
#include "menubar/limits/texts.h"

namespace {

using proto::LimitStatus;
using proto::LimitWindow;
using proto::ProviderLimits;

// Tuesday 2025-12-30 10:00:00 UTC, on a whole minute.
constexpr std::uint64_t kNow = 1'767'088'800'000;
constexpr std::uint64_t kMin = 60'000;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

LimitWindow win(float used, std::optional<std::uint64_t> resets = kNow + 60 * kMin, bool scoped = false,
                bool blocked = false) {
  LimitWindow w;
  w.id = "w";
  w.label = "Week";
  w.used_percent = used;
  w.resets_at = resets;
  if (scoped) w.scope = "Sonnet";
  w.blocked = blocked;
  return w;
}

ProviderLimits provider(std::vector<LimitWindow> windows, LimitStatus status = LimitStatus{LimitStatus::Live{}},
                        proto::AgentKind agent = proto::AgentKind::Claude) {
  ProviderLimits p;
  p.agent = agent;
  p.windows = std::move(windows);
  p.status = std::move(status);
  p.updated_at = kNow;
  return p;
}

TEST_F(LimitsTest, WindowsVisibilityToneAndAmount) {
  struct Case {
    const char* name;
    LimitWindow w;
    bool visible;
    limits::Tone tone;
    const char* amount;
    double bar;
  };
  using T = limits::Tone;
  const Case cases[] = {
      {"scoped unused", win(0, kNow + kMin, true), false, T::Label, "0%", 0},
      {"scoped in use", win(0.5, kNow + kMin, true), true, T::Label, "0%", 0.005},
      {"scoped after its reset", win(50, kNow, true), false, T::Label, "0%", 0},
      {"scoped blocked", win(0, kNow, true, true), true, T::Red, "used up", 1},
      {"general after its reset", win(80, kNow - 1), true, T::Label, "0%", 0},
      {"69.9", win(69.9f), true, T::Label, "70%", 0.699},
      {"70", win(70), true, T::Orange, "70%", 0.70},
      {"90", win(90), true, T::Red, "90%", 0.90},
      {"blocked at 10", win(10, kNow + kMin, false, true), true, T::Red, "used up", 1},
      {"ties to even", win(12.5), true, T::Label, "12%", 0.125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(limits::visible(c.w, kNow), c.visible);
    EXPECT_EQ(limits::row_tone(c.w, kNow), c.tone);
    EXPECT_EQ(limits::amount(c.w, kNow), c.amount);
    EXPECT_NEAR(limits::bar_fraction(c.w, kNow), c.bar, 1e-6);
  }
}

TEST_F(LimitsTest, ResetTexts) {
  auto text = [](LimitWindow w, std::optional<std::uint64_t> updated = std::nullopt) {
    std::optional<limits::ResetText> r = limits::reset_text(w, updated, kNow);
    return r ? r->long_text + " | " + r->short_text : std::string("none");
  };
  EXPECT_EQ(text(win(5, kNow + 29'999)), "restarted | restarted");
  EXPECT_EQ(text(win(5, kNow + 30'000)), "resets 10:01 · in 1 min | 10:01 · in 1 min");
  EXPECT_EQ(text(win(5, kNow + 185 * kMin)), "resets 13:05 · in 3h 05m | 13:05 · in 3h 05m");
  EXPECT_EQ(text(win(5, kNow + 6 * 1440 * kMin)), "resets Mon 10:00 · in 6d | Mon 10:00 · in 6d");
  EXPECT_EQ(text(win(5, kNow + 8 * 1440 * kMin)), "resets day 7 · in 8d | day 7 · in 8d");
  EXPECT_EQ(text(win(5, std::nullopt)), "none");
  LimitWindow fresh = win(0, kNow + 300 * kMin + 90'000);
  fresh.window_minutes = 300;
  EXPECT_EQ(text(fresh, kNow), "not started | not started");
  fresh.resets_at = kNow + 300 * kMin + 150'000;
  EXPECT_EQ(text(fresh, kNow), "resets 15:03 · in 5h 03m | 15:03 · in 5h 03m");
}

TEST_F(LimitsTest, TheBadge) {
  using limits::BadgeMode;
  using limits::Tone;
  // Equal use: the first reset wins; equal resets too: the later provider.
  std::vector<ProviderLimits> two = {provider({win(74, kNow + 90 * kMin)}, LimitStatus{LimitStatus::Live{}}),
                                     provider({win(74, kNow + 60 * kMin)}, LimitStatus{LimitStatus::Live{}},
                                              proto::AgentKind::Codex)};
  std::optional<limits::Badge> b = limits::badge(two, kNow, BadgeMode::Always);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "74%");
  EXPECT_TRUE(b->detail.starts_with("Codex")) << b->detail;
  EXPECT_EQ(b->tone, Tone::Orange);
  two[0].windows[0].resets_at = kNow + 60 * kMin;
  two[0].agent = proto::AgentKind::Claude;
  two[1].agent = proto::AgentKind::Antigravity;
  EXPECT_TRUE(limits::badge(two, kNow, BadgeMode::Always)->detail.starts_with("Antigravity"));

  std::vector<ProviderLimits> quiet = {provider({win(0.2f)})};
  EXPECT_EQ(limits::badge(quiet, kNow, BadgeMode::Always)->text, "0%");
  EXPECT_FALSE(limits::badge(quiet, kNow, BadgeMode::Near));
  EXPECT_FALSE(limits::badge(two, kNow, BadgeMode::Never));
  std::vector<ProviderLimits> gone = {provider({win(95)}, LimitStatus{LimitStatus::Unavailable{"signed out"}})};
  for (BadgeMode mode : {BadgeMode::Always, BadgeMode::Near, BadgeMode::Never})
    EXPECT_FALSE(limits::badge(gone, kNow, mode));
  std::vector<ProviderLimits> stale = {provider({win(40)}, LimitStatus{LimitStatus::Stale{std::nullopt}})};
  EXPECT_EQ(limits::badge(stale, kNow, BadgeMode::Always)->tone, Tone::Secondary);
  std::vector<ProviderLimits> blocked = {provider({win(40, kNow + 60 * kMin, false, true)})};
  b = limits::badge(blocked, kNow, BadgeMode::Near);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "100%");
  EXPECT_EQ(b->tone, Tone::Red);
  EXPECT_EQ(b->detail, "Claude Code · Week: used up, resets 11:00 · in 1h");
}

double six_per_char(const std::string& text, limits::Font) { return 6.0 * static_cast<double>(text.size()); }

TEST_F(LimitsTest, TheLayoutPass) {
  std::vector<limits::Element> seen;
  auto collect = [&](limits::Element e) { seen.push_back(std::move(e)); };
  EXPECT_EQ(limits::walk({}, kNow, collect, 320, six_per_char), 10);
  EXPECT_TRUE(seen.empty());

  ProviderLimits pending = provider({}, LimitStatus{LimitStatus::Pending{}});
  pending.updated_at.reset();
  EXPECT_EQ(limits::walk({pending}, kNow, collect, 320, six_per_char), 44);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<limits::element::Text>(seen[2]).text, "Reading the limits…");

  seen.clear();
  pending.refreshing = true;
  limits::walk({pending}, kNow, collect, 320, six_per_char);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<limits::element::Spinner>(seen[2]).rect, (limits::Rect{294, 6, 12, 12}));

  std::vector<ProviderLimits> two = {provider({win(30)}), provider({win(20)})};
  EXPECT_EQ(limits::walk(two, kNow, [](limits::Element) {}, 320, six_per_char), 108);

  // A reading eleven minutes old shows its time stamp; nine minutes, none.
  auto stamps = [&](std::uint64_t age) {
    ProviderLimits p = provider({win(10)});
    p.updated_at = kNow - age;
    int right_body = 0;
    limits::walk({p}, kNow, [&](limits::Element e) {
      if (auto* t = std::get_if<limits::element::Text>(&e); t && t->right && t->centre_y == 12) ++right_body;
    }, 320, six_per_char);
    return right_body;
  };
  EXPECT_EQ(stamps(11 * kMin), 1);
  EXPECT_EQ(stamps(9 * kMin), 0);
}

TEST_F(LimitsTest, TheSnapshotIsAPngAndABadPathFails) {
  const std::string path = ::testing::TempDir() + "/voro-limits-states.png";
  ASSERT_TRUE(limits::snapshot(limits::sample_providers(kNow), kNow, path));
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  ::unlink(path.c_str());
  Status bad = limits::snapshot({}, kNow, "/nonexistent/folder/x.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "could not write /nonexistent/folder/x.png");
}

}  // namespace
