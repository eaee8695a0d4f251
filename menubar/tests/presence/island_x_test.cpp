// The island through the whole app on an X desktop without a compositor:
// the real Claude Code on its scripted model asks a question in a real
// daemon, and the app, on GTK, puts its island window at the top centre,
// shaped to the card, so that a click beside the card reaches the window
// underneath.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runner.h"
#include "tests/agents/real_agents.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {
using real_agents::Cli;
using real_agents::RealAgent;
using test_support::ModelStep;
}  // namespace

// Xlib after the first line of code, so that this file is compiled on its
// own: its macros (Status, Bool, None) would reach the other tests' code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "menubar/tests/hotkeys/x_client.h"

namespace {


// The top-level windows that are shown now.
std::vector<Window> viewable(Display* x) {
  Window root_back, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (!XQueryTree(x, DefaultRootWindow(x), &root_back, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// The top of the desktop's work area (below a panel along the top), or 0.
int work_top(Display* x) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int top = 0;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count >= 2) top = static_cast<int>(reinterpret_cast<const long*>(data)[1]);
    XFree(data);
  }
  return top;
}

TEST(IslandOnX, AQuestionHangsTheWindowAtTheTopCentreShapedToTheCardAndClicksBesideItGoThrough) {
  RealAgent agent{Cli::Claude};
  agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
  std::string why;
  if (!agent.start(why)) GTEST_SKIP() << why;
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  test_support::ScopedEnv display_env("DISPLAY", desktop.display());
  agent.model.on("clean the build",
                 {ModelStep{.tool = "Bash", .arguments = R"({"command":"rm -rf build","description":"Remove the build"})"},
                  ModelStep{.text = "Cleaned."}});

  Display* x = XOpenDisplay(desktop.display().c_str());
  ASSERT_TRUE(x);
  const int screen_w = DisplayWidth(x, DefaultScreen(x));

  // A window of ours under the island's place, counting the presses it gets.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask;
  Window below = XCreateWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(screen_w), 600, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                               &attributes);
  XMapWindow(x, below);
  XSync(x, False);

  // The app on GTK, on the desktop.
  runner::Env env = desktop.full_env();
  std::erase_if(env, [](const auto& pair) { return pair.first.starts_with("VORO_MENUBAR_"); });
  env.emplace_back("NO_AT_BRIDGE", "1");
  runner::Command c{.program = VORO_MENUBAR, .env = env};
  runner::SpawnOptions options;
  options.err_fd = STDERR_FILENO;
  Result<runner::Child> app = runner::spawn(c, options);
  ASSERT_TRUE(app) << app.error().text();
  struct Reap {
    runner::Child& child;
    ~Reap() {
      child.kill(SIGKILL);
      child.wait();
    }
  } reap{*app};

  ASSERT_EQ(0, agent.start_session("isl-x", "clean the build").code);

  // The question card: the window hangs centred from the top of the work
  // area, or 24 points below the screen's top edge when nothing takes that
  // band (the menu bar's height, which a flat screen's island keeps free).
  const int top = work_top(x) > 0 ? work_top(x) : 24;
  Window shown = 0;
  XWindowAttributes at{};
  ASSERT_TRUE(test_support::wait_until([&] {
    shown = menubar_test::find_window(x, "Voro island");
    return shown && XGetWindowAttributes(x, shown, &at) && at.map_state == IsViewable &&
           at.x == screen_w / 2 - 292 && at.y == top && at.width == 584;
  }, real_agents::kPatience)) << "at " << at.x << ", " << at.y << " " << at.width << " × " << at.height << "\n"
                              << agent.report("isl-x");
  EXPECT_TRUE(at.override_redirect);
  EXPECT_GE(at.height, 440);

  // Shaped to the card: its bounding shape is the island, not the canvas.
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  ASSERT_TRUE(test_support::wait_until([&] {
    XShapeQueryExtents(x, shown, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return bounding && bw < 584 && bh > 60;
  }, real_agents::kPatience)) << bw << " × " << bh;
  EXPECT_EQ(by, 0);
  EXPECT_LT(static_cast<int>(bh), at.height);
  EXPECT_NEAR(bx + bw / 2.0, 292, 2) << "the card sits in the middle of the window";

  // A click beside the card, inside the window's rectangle, reaches ours.
  const std::string command =
      "xdotool mousemove " + std::to_string(at.x + bx / 2) + " " + std::to_string(at.y + bh / 2) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  bool pressed_below = false;
  ASSERT_TRUE(test_support::wait_until([&] {
    while (XPending(x)) {
      XEvent ev;
      XNextEvent(x, &ev);
      if (ev.type == ButtonPress && ev.xbutton.window == below) pressed_below = true;
    }
    return pressed_below;
  }));

  // A right click on the card pops the island's menu up: a new window
  // shows on the screen.
  const std::size_t before = viewable(x).size();
  const std::string menu_click = "xdotool mousemove " + std::to_string(at.x + 292) + " " +
                                 std::to_string(at.y + 12) + " click 3";
  ASSERT_EQ(std::system(menu_click.c_str()), 0) << menu_click;
  EXPECT_TRUE(test_support::wait_until([&] { return viewable(x).size() > before; })) << "no menu came up";
  ASSERT_EQ(std::system("xdotool key Escape"), 0);

  XDestroyWindow(x, below);
  XCloseDisplay(x);
}

}  // namespace
