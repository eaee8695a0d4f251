// The usage-limits rules (visibility, tones, amounts, reset texts, badge)
// and the section's layout pass, on fixed readings and a fixed present.
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include <cairo.h>

#include "menubar/draw/limits_view.h"
#include "menubar/limits/layout.h"
#include "menubar/limits/selftest.h"
#include "menubar/limits/texts.h"

namespace {

using proto::LimitStatus;
using proto::LimitWindow;
using proto::ProviderLimits;

// Tuesday 2025-12-30 10:00:00 UTC, on a whole minute.
constexpr std::uint64_t kNow = 1'767'088'800'000;
// Times in these tests are in milliseconds.
constexpr std::uint64_t kMin = 60'000;

// Reset texts contain local clock times and weekdays, so the time zone is fixed before each test.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// By default the window resets in an hour, is general and isn't blocked. Passing nullopt for the
// reset gives a window without one, and scoped gives it a scope name.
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

// The reading is stamped kNow, so it counts as fresh; tests about age change updated_at
// afterwards.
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
  // A reset time equal to the present already counts as passed, and the window then reads as 0%.
  // Being blocked overrides both the percentage and a passed reset: red, "used up", a full bar. A
  // scoped window is hidden while it is unused, unless it is blocked. The tone follows the exact
  // value and the amount the rounded one, so 69.9 reads "70%" without turning orange. 12.5 is a
  // tie and goes to the even 12.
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
    // The percentage is stored as a float, so values such as 0.699 are only met approximately.
    EXPECT_NEAR(limits::bar_fraction(c.w, kNow), c.bar, 1e-6);
  }
}

TEST_F(LimitsTest, ResetTexts) {
  // Joins the long and the short form so that one comparison covers both; "none" stands for a
  // window that gives no text.
  auto text = [](LimitWindow w, std::optional<std::uint64_t> updated = std::nullopt) {
    std::optional<limits::ResetText> r = limits::reset_text(w, updated, kNow);
    return r ? r->long_text + " | " + r->short_text : std::string("none");
  };
  // The time left is rounded to whole minutes: 29,999 ms gives zero, which reads as restarted, and
  // 30,000 ms gives one. The clock time is rounded in the same way, so 10:00:30 becomes 10:01.
  EXPECT_EQ(text(win(5, kNow + 29'999)), "restarted | restarted");
  EXPECT_EQ(text(win(5, kNow + 30'000)), "resets 10:01 · in 1 min | 10:01 · in 1 min");
  EXPECT_EQ(text(win(5, kNow + 185 * kMin)), "resets 13:05 · in 3h 05m | 13:05 · in 3h 05m");
  // Six days on, the weekday is still unambiguous. Eight days on is a Wednesday again after
  // tomorrow's, so the day of the month is shown instead.
  EXPECT_EQ(text(win(5, kNow + 6 * 1440 * kMin)), "resets Mon 10:00 · in 6d | Mon 10:00 · in 6d");
  EXPECT_EQ(text(win(5, kNow + 8 * 1440 * kMin)), "resets day 7 · in 8d | day 7 · in 8d");
  EXPECT_EQ(text(win(5, std::nullopt)), "none");
  // An unused window of 300 minutes whose reset lies a whole window length or slightly more ahead
  // hasn't begun to run. 90 s over the length still counts as that; 150 s over doesn't, and 302.5
  // minutes then round up to 5h 03m.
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
  // Both stand at 74%, so the reset decides: Codex in 60 minutes comes before Claude in 90.
  std::optional<limits::Badge> b = limits::badge(two, kNow, BadgeMode::Always);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "74%");
  EXPECT_TRUE(b->detail.starts_with("Codex")) << b->detail;
  EXPECT_EQ(b->tone, Tone::Orange);
  two[0].windows[0].resets_at = kNow + 60 * kMin;
  two[0].agent = proto::AgentKind::Claude;
  two[1].agent = proto::AgentKind::Antigravity;
  EXPECT_TRUE(limits::badge(two, kNow, BadgeMode::Always)->detail.starts_with("Antigravity"));

  // 0.2 rounds to "0%", which Always still shows, while Near leaves it out. Never gives no badge
  // even for the 74% above.
  std::vector<ProviderLimits> quiet = {provider({win(0.2f)})};
  EXPECT_EQ(limits::badge(quiet, kNow, BadgeMode::Always)->text, "0%");
  EXPECT_FALSE(limits::badge(quiet, kNow, BadgeMode::Near));
  EXPECT_FALSE(limits::badge(two, kNow, BadgeMode::Never));
  // At 95% this would be red, but a provider whose limits are unavailable gives no badge in any of
  // the three modes.
  std::vector<ProviderLimits> gone = {provider({win(95)}, LimitStatus{LimitStatus::Unavailable{"signed out"}})};
  for (BadgeMode mode : {BadgeMode::Always, BadgeMode::Near, BadgeMode::Never})
    EXPECT_FALSE(limits::badge(gone, kNow, mode));
  // An old reading keeps its number but takes the secondary tone.
  std::vector<ProviderLimits> stale = {provider({win(40)}, LimitStatus{LimitStatus::Stale{std::nullopt}})};
  EXPECT_EQ(limits::badge(stale, kNow, BadgeMode::Always)->tone, Tone::Secondary);
  // Blocked counts as fully used whatever the reading says: 40 becomes "100%", and that is enough
  // for Near.
  std::vector<ProviderLimits> blocked = {provider({win(40, kNow + 60 * kMin, false, true)})};
  b = limits::badge(blocked, kNow, BadgeMode::Near);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "100%");
  EXPECT_EQ(b->tone, Tone::Red);
  EXPECT_EQ(b->detail, "Claude Code · Week: used up, resets 11:00 · in 1h");
}

// Stands in for real text measuring, so the layout doesn't depend on installed fonts. It counts
// bytes, so a character such as the ellipsis is three units wide.
double six_per_char(const std::string& text, limits::Font) { return 6.0 * static_cast<double>(text.size()); }

// walk hands each element to the callback in drawing order and returns the total height, here for
// a width of 320.
TEST_F(LimitsTest, TheLayoutPass) {
  std::vector<limits::Element> seen;
  auto collect = [&](limits::Element e) { seen.push_back(std::move(e)); };
  // With no providers the height is still 10, although no element is produced.
  EXPECT_EQ(limits::walk({}, kNow, collect, 320, six_per_char), 10);
  EXPECT_TRUE(seen.empty());

  ProviderLimits pending = provider({}, LimitStatus{LimitStatus::Pending{}});
  // A provider that is still pending has no reading, so it has no time of one either.
  pending.updated_at.reset();
  EXPECT_EQ(limits::walk({pending}, kNow, collect, 320, six_per_char), 44);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<limits::element::Text>(seen[2]).text, "Reading the limits…");

  // collect appends, so the elements of the previous pass have to go first. Refreshing puts the
  // spinner ahead of the message, at index 2. It ends at 294 + 12 = 306, which is 14 short of the
  // right edge.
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
      // The time stamp is the right-aligned text on the provider's own line, centred at y 12. The
      // check on y keeps the right-aligned texts of other lines out of the count.
      if (auto* t = std::get_if<limits::element::Text>(&e); t && t->right && t->centre_y == 12) ++right_body;
    }, 320, six_per_char);
    return right_body;
  };
  EXPECT_EQ(stamps(11 * kMin), 1);
  EXPECT_EQ(stamps(9 * kMin), 0);
}

// The PNG's width and height, from its header.
std::pair<int, int> png_size(const std::string& path) {
  // A PNG begins with 8 signature bytes, then the header chunk's length and type, 4 bytes each, so
  // the width is at offset 16 and the height at 20. If the file can't be read, the buffer stays
  // zero, the name check fails and the size is {0, 0}.
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (std::string(reinterpret_cast<char*>(head) + 1, 3) != "PNG") return {0, 0};
  // PNG stores numbers with the highest byte first, whatever the machine's byte order.
  auto be = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
  return {be(16), be(20)};
}

TEST_F(LimitsTest, TheSnapshotIsTheMenuUnderItsBadgesAndABadPathFails) {
  const std::string path = ::testing::TempDir() + "/voro-limits-states.png";
  const std::vector<ProviderLimits> samples = limits::sample_providers(kNow);
  ASSERT_TRUE(limits::snapshot(samples, kNow, path));
  // Five badges (all together, then four providers alone) put the menu at
  // 170; below the section come the separator and the agent list.
  const limits::Section section(samples, kNow, 0);
  // The section's height may be a fraction while an image has whole rows, so the sum is rounded
  // up.
  EXPECT_EQ(png_size(path), (std::pair<int, int>{704, static_cast<int>(std::ceil(section.height() + 170 + 121))}));
  ::unlink(path.c_str());
  // The parent folder doesn't exist, so the write fails even for root, where a permission check
  // wouldn't stop it.
  Status bad = limits::snapshot({}, kNow, "/nonexistent/folder/x.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "could not write /nonexistent/folder/x.png");
}

// update returns whether it laid the section out again. It does so when the number given with the
// readings changes or when a new minute has begun.
TEST_F(LimitsTest, TheSectionFollowsNewReadingsAndTheMinute) {
  ProviderLimits pending = provider({}, LimitStatus{LimitStatus::Pending{}});
  pending.refreshing = true;
  limits::Section section({pending}, kNow, 0);
  EXPECT_EQ(section.height(), 44);
  ASSERT_EQ(section.spinners().size(), 1u);
  EXPECT_EQ(section.spinners()[0], (limits::Rect{294, 6, 12, 12}));
  EXPECT_EQ(section.spoken(), "Claude Code, Reading the limits…");

  const std::vector<ProviderLimits> two = {provider({win(30)}), provider({win(20)})};
  // The list differs from the one the section was built with, but the number is still 0 and the
  // minute is the same. The result is false and the old height stays: the number tells readings
  // apart, not their contents.
  EXPECT_FALSE(section.update(two, 0, kNow + 59'000)) << "the same readings within the minute";
  EXPECT_EQ(section.height(), 44);
  // The new number is enough, with the time unchanged.
  EXPECT_TRUE(section.update(two, 1, kNow + 59'000));
  EXPECT_EQ(section.height(), 108);
  EXPECT_TRUE(section.spinners().empty());
  // A minute on, the same readings are laid out again: eleven minutes old,
  // they show when they were read.
  EXPECT_TRUE(section.update(two, 1, kNow + 11 * kMin));
  EXPECT_NE(section.spoken().find("11 min ago"), std::string::npos) << section.spoken();
}

// The pixels a drawing leaves on a transparent surface `w` x `h`.
struct Canvas {
  Canvas(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // The pixel at (x, y) as 0xAARRGGBB, premultiplied.
  std::uint32_t at(int x, int y) {
    // Cairo may hold drawing back, so the surface has to be flushed before its memory is read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are stride bytes apart, which may be more than 4 * width. ARGB32 pixels are 32-bit
    // values in the machine's own byte order, so reading a whole word gives the same layout
    // everywhere.
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
  }
  // Whether anything was painted in the columns from `x0` on.
  bool painted_from(int x0) {
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
      for (int x = x0; x < cairo_image_surface_get_width(surface); ++x)
        if (at(x, y) != 0) return true;
    return false;
  }
  // Declared before the context because members are initialised in this order and the context is
  // created from the surface.
  cairo_surface_t* surface;
  cairo_t* cr;
};

// Each reading is drawn twice: pass 0 gives the base picture, pass 1 the tint that lies over it.
TEST_F(LimitsTest, TheTintPassPaintsOnlyRowsNearTheirLimit) {
  // One row: its bar at y 2 + 20 + 2 + 17 = 41, from x 33, 4 high.
  struct Case {
    float used;
    bool tinted;
  };
  for (const Case& c : {Case{30, false}, Case{95, true}}) {
    SCOPED_TRACE(c.used);
    const std::vector<ProviderLimits> one = {provider({win(c.used)})};
    Canvas base(320, 80), tint(320, 80);
    limits::draw_pass(base.cr, one, kNow, 320, limits::light(), 0);
    limits::draw_pass(tint.cr, one, kNow, 320, limits::light(), 1);
    // Row 43 lies within the bar's rows 41 to 44, and column 40 is 7 to the right of its start.
    EXPECT_NE(base.at(40, 43), 0u) << "the track";
    const std::uint32_t fill = tint.at(40, 43);
    if (c.tinted) {
      // At full opacity the premultiplied channels equal the plain colour, so red and blue can be
      // checked directly.
      EXPECT_EQ(fill >> 24, 0xffu);
      EXPECT_EQ(fill >> 16 & 0xff, 0xffu) << "red";
      EXPECT_LT(fill & 0xff, 0x60u);
    } else {
      // The whole canvas is searched, so paint outside the bar would fail the test too.
      EXPECT_FALSE(tint.painted_from(0)) << "nothing is tinted";
    }
  }
}

TEST_F(LimitsTest, ASpinnerIsDrawnInItsPlaceAlone) {
  ProviderLimits pending = provider({}, LimitStatus{LimitStatus::Pending{}});
  pending.refreshing = true;
  Canvas canvas(320, 44);
  limits::draw_pass(canvas.cr, {pending}, kNow, 320, limits::light(), 0);
  // The spinner's rect is (294, 6, 12, 12); between the name and it, nothing.
  bool between = false, inside = false;
  // The scan covers the provider's line. Inside the spinner's columns only rows 6 to 17 count, the
  // ones within its rect.
  for (int y = 0; y < 22; ++y) {
    for (int x = 160; x < 292; ++x) between = between || canvas.at(x, y) != 0;
    for (int x = 294; x < 306; ++x) inside = inside || (y >= 6 && y < 18 && canvas.at(x, y) != 0);
  }
  EXPECT_FALSE(between);
  EXPECT_TRUE(inside);
}

TEST_F(LimitsTest, ATextLongerThanItsBoxEndsInside) {
  Canvas canvas(300, 30);
  // The box starts at x 10 and is 100 wide, so it ends at 110 and column 111 must be empty.
  limits::text(canvas.cr, std::string(80, 'W'), limits::Font::Body, limits::light().tones[0], false, 10, 15, 100);
  EXPECT_TRUE(canvas.painted_from(0));
  EXPECT_FALSE(canvas.painted_from(111));
  // The full text is wider than the whole canvas, so the empty columns above show that it was
  // shortened.
  EXPECT_GT(limits::measure(std::string(80, 'W'), limits::Font::Body), 300);
}

}  // namespace
