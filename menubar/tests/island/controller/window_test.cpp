// The island's window on a real X server without a compositor.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "menubar/island/controller/events.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/layout/pango_measure.h"
#include "menubar/platform/island_window.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace island {
using model::View;
}

// Xlib after the first line of code, so that this file is compiled on its
// own: its macros (Status, Bool, None) would reach the other tests' code.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "menubar/tests/hotkeys/x_client.h"

namespace island {
namespace {

using model::Card;
using model::CardBody;

Card question() {
  Card c;
  c.title = "Claude · voro";
  c.ago = "now";
  c.body.value = CardBody::Permission{"Run a command", "rm -rf build", risk::Risk::Destructive};
  c.id = proto::SessionId{};
  c.id->bytes[0] = 7;
  c.agent = proto::AgentKind::Claude;
  return c;
}


void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(IslandWindow, AQuestionCardHangsAtTheTopCentreShapedToTheCardAndLetsClicksBesideItThrough) {
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  test_support::ScopedEnv display_env("DISPLAY", desktop.display());

  Display* x = XOpenDisplay(desktop.display().c_str());
  ASSERT_TRUE(x);
  const int screen_w = DisplayWidth(x, DefaultScreen(x)), screen_h = DisplayHeight(x, DefaultScreen(x));

  // A window of ours under the island's place, counting the presses it gets.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask | StructureNotifyMask;
  Window below = XCreateWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(screen_w), 600, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                               &attributes);
  XMapWindow(x, below);
  XSync(x, False);

  EVENTS.clear();
  std::unique_ptr<Surface> window = platform::open_island_window(desktop.display(), {});
  ASSERT_TRUE(window);
  Island island(std::move(window));
  island.kit.measurer = layout::pango_measure();
  const Place place{.flat = false, .room = true, .width = 200, .height = 32,
                    .center_x = screen_w / 2.0, .top = static_cast<double>(screen_h)};
  const View view{question()};
  island.present(view, place, true, false);
  const std::optional<layout::Layout> laid = layout::layout(view, place, island.kit.measurer);
  ASSERT_TRUE(laid);
  const double C = std::max(laid->height + 44, 440.0);
  const int left = static_cast<int>((584 - laid->width) / 2);

  Window shown = 0;
  XWindowAttributes at{};
  ASSERT_TRUE(test_support::wait_until([&] {
    pump();
    shown = menubar_test::find_window(x, "Voro island");
    return shown && XGetWindowAttributes(x, shown, &at) && at.map_state == IsViewable &&
           at.x == screen_w / 2 - 292 && at.y == 0 && at.width == 584;
  })) << "at " << at.x << ", " << at.y << " " << at.width << " × " << at.height;
  EXPECT_EQ(at.height, static_cast<int>(C));
  EXPECT_TRUE(at.override_redirect);

  // Shaped to the card: its bounding shape is the island, not the canvas.
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  ASSERT_TRUE(test_support::wait_until([&] {
    pump();
    XShapeQueryExtents(x, shown, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return bounding && bw < 584;
  }));
  // The body is inset 8 points each side; the top corners' flares reach out
  // to the full width only in slivers thinner than a pixel.
  EXPECT_GE(bx, left);
  EXPECT_LE(bx, left + 8);
  EXPECT_LE(static_cast<double>(bw), laid->width);
  EXPECT_GE(static_cast<double>(bw), laid->width - 16);
  EXPECT_EQ(by, 0);
  EXPECT_NEAR(static_cast<double>(bh), laid->height, 2);

  // A click beside the card, inside the window's rectangle, reaches ours.
  auto click = [&](int sx, int sy) {
    const std::string command = "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  click(at.x + left / 2, 100);
  bool pressed_below = false;
  ASSERT_TRUE(test_support::wait_until([&] {
    pump();
    while (XPending(x)) {
      XEvent ev;
      XNextEvent(x, &ev);
      if (ev.type == ButtonPress && ev.xbutton.window == below) pressed_below = true;
    }
    return pressed_below;
  }));

  // A click on the card is the island's own.
  const int on_x = left + static_cast<int>(laid->width / 2), on_y = 20;
  click(at.x + on_x, on_y);
  std::vector<UiEvent> seen;
  ASSERT_TRUE(test_support::wait_until([&] {
    pump();
    for (UiEvent& e : take_events()) seen.push_back(std::move(e));
    return std::any_of(seen.begin(), seen.end(), [](const UiEvent& e) { return e.get_if<UiEvent::Release>(); });
  }));
  auto press = std::find_if(seen.begin(), seen.end(), [](const UiEvent& e) { return e.get_if<UiEvent::Press>(); });
  ASSERT_NE(press, seen.end());
  EXPECT_EQ(press->get_if<UiEvent::Press>()->x, on_x);
  EXPECT_EQ(press->get_if<UiEvent::Press>()->y, on_y);

  XDestroyWindow(x, below);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace island
