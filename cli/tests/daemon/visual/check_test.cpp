// The before-and-after comparison of an agent's screens: the pixel rule,
// which problems count as new, and the lines that name them.
#include <gtest/gtest.h>

#include "cli/daemon/visual/check.h"

namespace vorod::visual {
namespace {

Element el(ElementKind kind, std::string name, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  Element e;
  e.kind = kind;
  e.name = std::move(name);
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.shown = true;
  return e;
}

Screen screen(std::string url, std::uint16_t width, std::vector<Element> elements) {
  Screen s;
  s.url = std::move(url);
  s.width = width;
  s.viewport_width = width;
  s.scroll_width = width;
  s.jpeg = "same";
  s.elements = std::move(elements);
  return s;
}

Snapshot after_of(std::vector<Screen> screens, std::vector<std::string> pages = {"http://127.0.0.1:5173/"}) {
  return Snapshot{"/p", std::move(pages), std::move(screens), "t"};
}

// 320 × 200 pictures: 40 × 25 = 1000 blocks of 8 × 8.
pixels::Image grey(std::uint32_t w = 320, std::uint32_t h = 200) {
  return pixels::Image{w, h, std::string(std::size_t(w) * h * 3, char(100))};
}

void shift_block(pixels::Image& img, std::uint32_t bx, std::uint32_t by, int by_amount) {
  for (std::uint32_t y = by * 8; y < by * 8 + 8 && y < img.height; ++y) {
    for (std::uint32_t x = bx * 8; x < bx * 8 + 8 && x < img.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        char& v = img.rgb[(std::size_t(y) * img.width + x) * 3 + c];
        v = char(static_cast<unsigned char>(v) + by_amount);
      }
    }
  }
}

TEST(visual_check, ABlockCountsWhenItsSamplesMoveMoreThan12AndAScreenPast0_3PercentOfBlocks) {
  struct Case {
    int blocks;
    int amount;
    bool changed;
  } cases[] = {
      {2, 50, false},  // 0.2 %
      {3, 50, false},  // 0.3 % is not past the bound
      {4, 50, true},   // 0.4 %
      {4, 12, false},  // an average of exactly 12 per sample is no change
      {4, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks by " + std::to_string(c.amount));
    pixels::Image before = grey(), after = grey();
    for (int i = 0; i < c.blocks; ++i) shift_block(after, std::uint32_t(i * 3), 7, c.amount);
    EXPECT_EQ(pixels_changed(before, after), c.changed);
  }
  // The partial last row and column are blocks of their own: 41 × 26 = 1066
  // blocks, of which the 4 corner ones (3 of them partial) are 0.38 %.
  pixels::Image before = grey(321, 201), after = grey(321, 201);
  shift_block(after, 40, 25, 50);
  shift_block(after, 39, 25, 50);
  shift_block(after, 40, 24, 50);
  shift_block(after, 0, 0, 50);
  EXPECT_TRUE(pixels_changed(before, after));
  EXPECT_TRUE(pixels_changed(grey(320, 200), grey(320, 208)));  // sizes differ
}

TEST(visual_check, PicturesThatCannotBeComparedCountAsChanged) {
  Result<std::string> a = pixels::encode_jpeg(grey(), 72);
  ASSERT_TRUE(a);
  Result<std::string> other = pixels::encode_jpeg(grey(160, 100), 72);
  ASSERT_TRUE(other);
  EXPECT_FALSE(picture_changed(*a, *a));
  EXPECT_FALSE(picture_changed("not a jpeg", "not a jpeg"));  // byte-equal: never decoded
  EXPECT_TRUE(picture_changed(*a, "not a jpeg"));
  EXPECT_TRUE(picture_changed(*a, *other));
  pixels::Image moved = grey();
  for (int i = 0; i < 30; ++i) shift_block(moved, std::uint32_t(i), 3, 80);
  Result<std::string> b = pixels::encode_jpeg(moved, 72);
  ASSERT_TRUE(b);
  EXPECT_TRUE(picture_changed(*a, *b));
}

TEST(visual_check, OverlapsArePartialOnes) {
  const Element big = el(ElementKind::Button, "Pay", 0, 0, 100, 40);
  struct Case {
    const char* what;
    Element other;
    bool pair;
  } cases[] = {
      {"half of the smaller one", el(ElementKind::Button, "Cancel", 50, 0, 100, 40), true},
      {"an icon wholly inside", el(ElementKind::Button, "x", 10, 10, 20, 20), false},
      {"touching edges", el(ElementKind::Link, "Help", 100, 0, 50, 40), false},
      {"a tenth only", el(ElementKind::Field, "Email", 90, 0, 100, 40), false},
      {"a heading is no control", el(ElementKind::Title, "Cart", 50, 0, 100, 40), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps({big, c.other}).size(), c.pair ? 1u : 0u) << c.what;
  }
  Element hidden = el(ElementKind::Button, "Cancel", 50, 0, 100, 40);
  hidden.shown = false;
  EXPECT_TRUE(overlaps({big, hidden}).empty());
}

TEST(visual_check, LabelsAndDescriptions) {
  struct Label {
    const char* url;
    const char* label;
  } labels[] = {
      {"http://127.0.0.1:5173/orders", "/orders"},
      {"http://127.0.0.1:5173/", "127.0.0.1:5173"},
      {"https://localhost:3000/a/b?x=1", "/a/b?x=1"},
      {"http://localhost:3000", "localhost:3000"},
  };
  for (const Label& l : labels) EXPECT_EQ(page_label(l.url), l.label) << l.url;
  EXPECT_EQ(device_label(1280), "on the computer");
  EXPECT_EQ(device_label(1000), "on the computer");
  EXPECT_EQ(device_label(999), "on the phone");
  EXPECT_EQ(describe(el(ElementKind::Image, "", 0, 0, 1, 1)), "an image");
  EXPECT_EQ(describe(el(ElementKind::Title, "Orders", 0, 0, 1, 1)), "the heading “Orders”");
  std::string long_name(39, 'a');
  long_name += "é";  // bytes 40 and 41: cut before it
  EXPECT_EQ(describe(el(ElementKind::Link, long_name, 0, 0, 1, 1)), "the link “" + std::string(39, 'a') + "…”");
}

// One before screen against one after screen at 1280, and the lines.
std::vector<std::string> lines_of(const Screen& before, const Screen& after) {
  return visual_check({before}, after_of({after})).lines;
}

TEST(visual_check, OnlyNewProblemsAreReported) {
  const std::string page = "http://127.0.0.1:5173/";
  const Element pay = el(ElementKind::Button, "Pay", 100, 100, 80, 30);
  const Element cancel = el(ElementKind::Button, "Cancel", 200, 100, 80, 30);
  const Element cancel_over = el(ElementKind::Button, "Cancel", 140, 100, 80, 30);  // half over Pay
  auto text = [](float contrast, bool large) {
    Element e = el(ElementKind::Text, "Total", 10, 10, 50, 20);
    e.contrast = contrast;
    e.large = large;
    return e;
  };
  auto with = [&](std::vector<Element> els, auto&& change) {
    Screen s = screen(page, 1280, std::move(els));
    change(s);
    return s;
  };
  auto none = [](Screen&) {};
  struct Case {
    const char* what;
    Screen before;
    Screen after;
    std::vector<std::string> lines;
  } cases[] = {
      {"identical probes", screen(page, 1280, {pay, cancel}), screen(page, 1280, {pay, cancel}), {}},
      {"a button moved off to the right", screen(page, 1280, {pay}),
       screen(page, 1280, {el(ElementKind::Button, "Pay", 1290, 100, 80, 30)}),
       {"the button “Pay” went off screen on the computer"}},
      {"a button that already stuck out", screen(page, 1280, {el(ElementKind::Button, "Pay", 1250, 100, 80, 30)}),
       screen(page, 1280, {el(ElementKind::Button, "Pay", 1290, 100, 80, 30)}), {}},
      {"a heading gone", screen(page, 1280, {el(ElementKind::Title, "Orders", 0, 0, 100, 30)}), screen(page, 1280, {}),
       {"the heading “Orders” is gone on the computer"}},
      {"a heading missing from a probe that stopped at its limit",
       screen(page, 1280, {el(ElementKind::Title, "Orders", 0, 0, 100, 30)}),
       with({}, [](Screen& s) { s.complete = false; }), {}},
      {"new low contrast", screen(page, 1280, {text(7, false)}), screen(page, 1280, {text(2.9f, false)}),
       {"the text “Total” has low contrast (2,9:1) on the computer"}},
      {"low contrast already there", screen(page, 1280, {text(2.9f, false)}), screen(page, 1280, {text(2.9f, false)}),
       {}},
      {"contrast not measurable before", screen(page, 1280, {text(0, false)}), screen(page, 1280, {text(2.9f, false)}),
       {}},
      {"large text at 3.5", screen(page, 1280, {text(7, true)}), screen(page, 1280, {text(3.5f, true)}), {}},
      {"normal text at 3.5", screen(page, 1280, {text(7, false)}), screen(page, 1280, {text(3.5f, false)}),
       {"the text “Total” has low contrast (3,5:1) on the computer"}},
      {"two buttons now overlap", screen(page, 1280, {pay, cancel}), screen(page, 1280, {pay, cancel_over}),
       {"the button “Pay” and the button “Cancel” overlap on the computer"}},
      {"they overlapped before", screen(page, 1280, {pay, cancel_over}), screen(page, 1280, {pay, cancel_over}), {}},
      {"a new button over an old one", screen(page, 1280, {pay}), screen(page, 1280, {pay, cancel_over}), {}},
      {"the load now jumps", with({}, [](Screen& s) { s.layout_shift = 0.05f; }),
       with({}, [](Screen& s) { s.layout_shift = 0.12f; }), {"the layout jumps while loading (CLS 0,12) on the computer"}},
      {"it jumped before", with({}, [](Screen& s) { s.layout_shift = 0.12f; }),
       with({}, [](Screen& s) { s.layout_shift = 0.30f; }), {}},
      {"new console errors", with({}, [](Screen& s) { s.console_errors = {"old"}; }),
       with({}, [](Screen& s) { s.console_errors = {"old", "TypeError: x", "b", "c"}; }),
       {"3 new console errors: TypeError: x on the computer"}},
      {"horizontal scrolling with its culprit", screen(page, 1280, {}),
       with({},
            [](Screen& s) {
              s.scroll_width = 1480;
              s.overflow_culprit = "table “orders”";
            }),
       {"the page now scrolls horizontally (width 1480): table “orders” on the computer"}},
      {"an overflow of 1 pixel is none", screen(page, 1280, {}), with({}, [](Screen& s) { s.scroll_width = 1281; }),
       {}},
      {"text newly cut off", screen(page, 1280, {el(ElementKind::Button, "Checkout now", 0, 0, 50, 20)}),
       with({el(ElementKind::Button, "Checkout now", 0, 0, 50, 20)}, [](Screen& s) { s.elements[0].cut = true; }),
       {"the button “Checkout now” got cut off on the computer"}},
  };
  (void)none;
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.before, c.after), c.lines) << c.what;
}

TEST(visual_check, LinesGroupWidthsNamePagesAndStopAtSix) {
  const std::string home = "http://127.0.0.1:5173/", orders = "http://127.0.0.1:5173/orders";
  const Element pay = el(ElementKind::Button, "Pay", 10, 10, 80, 30);
  auto gone = [](const std::string& url, std::uint16_t width) { return screen(url, width, {}); };
  // The same problem at both widths of one page: one line.
  {
    CheckResult r = visual_check({screen(home, 1280, {pay}), screen(home, 375, {pay})},
                                 after_of({gone(home, 1280), gone(home, 375)}));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"the button “Pay” is gone on the computer and on the phone"}));
    EXPECT_EQ(r.changed, 0u);
  }
  // Two pages: the path, or the host for the page at the root.
  {
    CheckResult r = visual_check({screen(home, 1280, {pay}), screen(orders, 1280, {pay})},
                                 after_of({gone(home, 1280), gone(orders, 1280)}, {home, orders}));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"the button “Pay” is gone on the computer (127.0.0.1:5173)",
                                                 "the button “Pay” is gone on the computer (/orders)"}));
  }
  // Eight distinct problems: six lines, all eight kept on the screen.
  {
    std::vector<Element> before;
    for (int i = 0; i < 8; ++i) before.push_back(el(ElementKind::Button, "B" + std::to_string(i), 10, 40 * i, 80, 30));
    Screen after = gone(home, 1280);
    after.jpeg = "other";  // undecodable and different: changed
    CheckResult r = visual_check({screen(home, 1280, before)}, after_of({after}));
    EXPECT_EQ(r.lines.size(), 6u);
    ASSERT_EQ(r.screens.size(), 1u);
    EXPECT_EQ(r.screens[0].problems.size(), 8u);
    EXPECT_TRUE(r.screens[0].changed);
    EXPECT_EQ(r.changed, 1u);
  }
  // A screen without a counterpart is left out.
  EXPECT_TRUE(visual_check({screen(home, 1280, {pay})}, after_of({gone(home, 375)})).screens.empty());
}

}  // namespace
}  // namespace vorod::visual
