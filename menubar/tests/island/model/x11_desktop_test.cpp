// The island's desktop facts read from a real X server (Xvfb): the screen
// and its work area in the island's coordinates, the pointer, the focused
// window's process and the display's power state.
#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "menubar/island/model/view.h"
#include "menubar/platform/x11_desktop.h"
#include "tests/support/x_desktop.h"

namespace x11_desktop = platform::x11_desktop;

// Xlib after the first line of code, so that this file is compiled on its
// own: its macros (Status, Bool, None) would reach the other tests' code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/dpms.h>

namespace {

// Sets window properties on a test X server, as a window manager or an application would, and
// checks what the platform code reads back. The fixture owns the server and one connection to it;
// each test changes the server's state through that connection, calls XSync so that the server has
// handled the requests, and then reads. Xlib takes properties of format 32 as an array of long,
// even where long has 64 bits, so the values are passed in that type. PropModeReplace overwrites
// an earlier value.
void set_cardinals(Display* dpy, Window window, const char* name, Atom type, std::vector<long> values) {
  XChangeProperty(dpy, window, XInternAtom(dpy, name, False), type, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
}

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the server
    // reports a skip and not a failure.
    if (!desktop_.failure().empty()) GTEST_SKIP() << desktop_.failure();
    ::setenv("DISPLAY", desktop_.display().c_str(), 1);
    // open_display takes no name, so DISPLAY has to be set before this call.
    dpy_ = x11_desktop::open_display();
    ASSERT_TRUE(dpy_) << "no connection to " << desktop_.display();
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  // Members are destroyed in reverse order: the connection closes first, while its server still
  // exists.
  test_support::XDesktop desktop_;
  x11_desktop::DisplayHandle dpy_;
};

TEST_F(X11Desktop, TheScreenItsWorkAreaAndThePointerComeInTheIslandsCoordinates) {
  Display* dpy = dpy_.get();
  Window root = DefaultRootWindow(dpy);
  // Read before any property is set, which covers the case of no window manager.
  island::Desktop bare = x11_desktop::read(dpy);
  ASSERT_EQ(1u, bare.screens.size());
  EXPECT_EQ((island::Frame{0, 0, 1280, 800}), bare.screens[0].frame);
  EXPECT_EQ(bare.screens[0].frame, bare.screens[0].visible) << "no work area: the whole screen";
  EXPECT_EQ(0, bare.screens[0].top_inset) << "no camera housing here";
  EXPECT_FALSE(bare.windows);

  // A panel 24 high along the top, as a window manager announces it.
  set_cardinals(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
  // The four values are x, y, width and height, with y counted downwards: 24 for the panel leaves
  // 800 - 24 = 776. Counted upwards from the bottom, the same area starts at 0.
  set_cardinals(dpy, root, "_NET_WORKAREA", XA_CARDINAL, {0, 24, 1280, 776});
  // X puts the pointer 50 below the top edge, which is 800 - 50 = 750 in the island's coordinates.
  XWarpPointer(dpy, None, root, 0, 0, 0, 0, 100, 50);
  XSync(dpy, False);
  island::Desktop d = x11_desktop::read(dpy);
  ASSERT_EQ(1u, d.screens.size());
  EXPECT_EQ((island::Frame{0, 0, 1280, 776}), d.screens[0].visible);
  EXPECT_EQ((island::Point{100, 750}), d.pointer) << "y upwards from the bottom";
  auto place = island::place_for(island::model::View{island::model::View::Note{"Saved", true}}, d);
  ASSERT_TRUE(place);
  // 640 is half the screen's width, and 776 is the upper edge of the work area.
  EXPECT_EQ((island::Place{true, true, 0, 0, 640, 776}), *place) << "below the panel, centred";
  EXPECT_FALSE(island::place_for(island::model::View{island::model::View::Dots{}}, d)) << "dots need a housing";
}

TEST_F(X11Desktop, TheFrontAppIsTheActiveWindowsProcess) {
  Display* dpy = dpy_.get();
  Window root = DefaultRootWindow(dpy);
  EXPECT_FALSE(x11_desktop::front_app(dpy)) << "no active window yet";

  // The window is never mapped. The root's _NET_ACTIVE_WINDOW property alone makes it the active
  // one.
  Window window = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
  // The instance name comes first, the class second. The fields are plain char pointers, but
  // XSetClassHint only reads them, so casting the const away does no harm.
  XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("Voro-probe")};
  XSetClassHint(dpy, window, &hint);
  // The test gives its own process id, so the executable found can be compared with
  // /proc/self/exe.
  set_cardinals(dpy, window, "_NET_WM_PID", XA_CARDINAL, {static_cast<long>(::getpid())});
  set_cardinals(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(window)});
  XSync(dpy, False);

  auto front = x11_desktop::front_app(dpy);
  ASSERT_TRUE(front);
  EXPECT_EQ("probe", front->bundle) << "the instance name without a GTK application id";
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the length it returns.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(self, static_cast<std::size_t>(n)), front->executable);
  EXPECT_FALSE(island::voro_in_front(front, "/opt/voro/voro-menubar"));
}

TEST_F(X11Desktop, ADisplayTurnedOffByDpmsIsAsleep) {
  Display* dpy = dpy_.get();
  int event = 0, error = 0;
  if (!DPMSQueryExtension(dpy, &event, &error) || !DPMSCapable(dpy)) GTEST_SKIP() << "this X server has no DPMS";
  // The X server refuses to force a level while DPMS is disabled, so it is enabled first.
  DPMSEnable(dpy);
  DPMSForceLevel(dpy, DPMSModeOn);
  XSync(dpy, False);
  EXPECT_FALSE(x11_desktop::display_asleep(dpy));
  DPMSForceLevel(dpy, DPMSModeOff);
  XSync(dpy, False);
  EXPECT_TRUE(x11_desktop::display_asleep(dpy));
  // Leaves the display switched on again after the check.
  DPMSForceLevel(dpy, DPMSModeOn);
  XSync(dpy, False);
}

}  // namespace
