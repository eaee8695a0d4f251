// `voro-ai capture` on a real X desktop (Xvfb and a private session bus),
// driven through XTest as a user does: an area dragged in the picker, marks
// drawn in the editor, a comment typed, then Return, Esc or Ctrl+C; the copy
// read back with Debian's xclip once the helper has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "desktop-helper/captures.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/images.h"
#include "desktop-helper/tests/editor_layout.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

// After the project's headers: Xlib's macros (Status) would rename theirs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using helper_test::EnvChanges;
using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;

// Sent to the helper as the second line of its input. It has one target, so the editor shows no
// destination to choose.
constexpr const char* kContext = R"({"targets":[{"id":"agente","label":"Agente"}],"project":"loja"})";

// Thresholds instead of an exact red leave room for blended edges. An absent pixel does not count
// as red.
bool reddish(const std::optional<std::array<std::uint8_t, 4>>& px) {
  return px && (*px)[0] > 200 && (*px)[1] < 120 && (*px)[2] < 120;
}

// A window that closes while the test looks at it is an answer, not an
// end: Xlib's default handler would end the test's process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The test's hands on the desktop.
class User {
 public:
  explicit User(const std::string& display) {
    // The handler is process-wide and goes in before the first request, so it also covers windows
    // that vanish between being listed and being queried.
    XSetErrorHandler(ignore_x_error);
    // Gives null when the display cannot be opened. SetUp checks ok() before a test calls the
    // other methods, which use the connection unchecked.
    dpy_ = XOpenDisplay(display.c_str());
  }
  ~User() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The viewable top-level window named `name`, with its frame.
  std::optional<geometry::Rect> window(const std::string& name) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    // Lists the direct children of the root, so a window that a window manager had wrapped in a
    // frame of its own would not be found by its title.
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<geometry::Rect> found;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a{};
      char* title = nullptr;
      // The order matters: the title is fetched only once the window is known to exist and to be
      // viewable. A fetched title is freed below whether or not it matched.
      if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && XFetchName(dpy_, kids[i], &title) &&
          title && std::string(title) == name) {
        // x and y are relative to the parent, which is the root here, so they are already screen
        // coordinates.
        found = geometry::Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
      }
      if (title) XFree(title);
    }
    if (kids) XFree(kids);
    return found;
  }
  // Whether the window named `name` has the keyboard.
  bool focused(const std::string& name) {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    char* title = nullptr;
    // The focus can also be None (0) or PointerRoot (1), which are no windows to ask for a title;
    // hence the comparison.
    const bool yes = w > PointerRoot && XFetchName(dpy_, w, &title) && title && std::string(title) == name;
    if (title) XFree(title);
    return yes;
  }
  void move(double x, double y) {
    // Screen -1 means the one the pointer is on. XSync sends the request and waits until the
    // server has handled it, which keeps the steps of a gesture in order.
    XTestFakeMotionEvent(dpy_, -1, int(x), int(y), CurrentTime);
    XSync(dpy_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
    XSync(dpy_, False);
  }
  void drag(double x0, double y0, double x1, double y1) {
    move(x0, y0);
    button(true);
    // The stop halfway gives the program a motion with the button held before the last one. From
    // (100, 100) to (500, 400) it is at (300, 250).
    move((x0 + x1) / 2, (y0 + y1) / 2);
    move(x1, y1);
    button(false);
  }
  void click(double x, double y) {
    move(x, y);
    button(true);
    button(false);
  }
  void key(KeySym sym, KeySym modifier = NoSymbol) {
    // Keycode 0 stands for no modifier. A modifier is pressed before the key and released after
    // it, so the program sees both held together.
    const KeyCode m = modifier == NoSymbol ? 0 : XKeysymToKeycode(dpy_, modifier);
    const KeyCode k = XKeysymToKeycode(dpy_, sym);
    if (m) XTestFakeKeyEvent(dpy_, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
    if (m) XTestFakeKeyEvent(dpy_, m, False, CurrentTime);
    XSync(dpy_, False);
  }
  void type(const std::string& text) {
    // Latin-1 keysyms have the value of their character, so an ASCII letter converts directly. No
    // Shift is pressed, so the text has to be lower case.
    for (char c : text) key(c == ' ' ? XK_space : KeySym(c));
  }

 private:
  Display* dpy_ = nullptr;
};

class CaptureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without the means for an X desktop skips the test and gives the reason instead of
    // failing it.
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    for (const auto& [name, value] : desktop.env()) env[name] = value;
    ASSERT_TRUE(user.ok());
  }

  // Starts a capture and drags the 400 × 300 area at (100, 100) in its
  // picker; the editor's window frame once it has the keyboard.
  std::optional<geometry::Rect> pick_area(std::string context = kContext) {
    // home.run returns only when the helper has ended, so it runs on another thread while this one
    // plays the user. The context is captured by value because the parameter is gone once
    // pick_area returns.
    running = std::async(std::launch::async, [this, context] {
      return home.run({"capture"}, "{\"t\":\"auth\",\"mode\":\"own\"}\n" + context + "\n", env);
    });
    // A drag sent before the picker is up would go to the bare desktop and be lost.
    if (!test_support::wait_until([&] { return user.window("voro-ai picker").has_value(); }, test_support::kPatience))
      return std::nullopt;
    user.drag(100, 100, 500, 400);
    std::optional<geometry::Rect> frame;
    // Seeing the window is not enough: XTest keys go to whichever window has the focus, so keys
    // sent earlier would miss the editor.
    test_support::wait_until([&] { return (frame = user.window("Captura")) && user.focused("Captura"); },
                             test_support::kPatience);
    return frame;
  }
  // The editor laid out as the helper lays it out in `frame`.
  editor::Editor layout(const geometry::Rect& frame, std::vector<captures::Target> targets = {{"agente", "Agente"}}) {
    // A second editor in the test's own memory, given the same frame and targets, tells where the
    // real one has its canvas, pills and rows. Its targets must match those sent in the context,
    // or the clicks miss.
    return editor_test::laid_out(frame, std::move(targets));
  }
  // A screen point of image point (x, y) (bottom-left, pixels) in the editor.
  static std::pair<double, double> on_image(editor::Editor& e, const geometry::Rect& frame, double x, double y) {
    const geometry::Rect c = e.canvas_frame();
    const geometry::Rect r = e.canvas().image_rect();
    // The picked area is 400 pixels wide, so this is the scale at which the editor shows it. Image
    // y grows upwards and screen y downwards, so the height is subtracted from the canvas's lower
    // edge.
    const double k = r.w / 400;
    return {frame.x + c.x + r.x + x * k, frame.y + c.y + c.h - (r.y + y * k)};
  }
  Ran result() {
    if (running.wait_for(test_support::kPatience) != std::future_status::ready) {
      // Without this Esc the get() below could wait for ever on an editor that is still open. The
      // failure is recorded and the test goes on to collect the output.
      user.key(XK_Escape);
      ADD_FAILURE() << "the capture did not end";
    }
    // Empties the future, so result() is called once for each pick_area().
    return running.get();
  }

  // The order of these members matters. user connects to the display that desktop has started, and
  // running comes last so that it is destroyed first: its destructor waits for the thread, which
  // still uses home and env.
  test_support::XDesktop desktop;
  EnvChanges env;
  User user{desktop.display()};
  Home home;
  std::future<Ran> running;
};

TEST_F(CaptureDesktop, AnArrowAndATypedCommentAreSentAsOnePngOfTodaysCaptures) {
  std::optional<geometry::Rect> frame = pick_area();
  ASSERT_TRUE(frame);
  editor::Editor e = layout(*frame);
  // One arrow kept, a second one undone with Ctrl+Z.
  auto [ax, ay] = on_image(e, *frame, 60, 60);
  auto [bx, by] = on_image(e, *frame, 300, 220);
  user.drag(ax, ay, bx, by);
  auto [cx, cy] = on_image(e, *frame, 350, 40);
  auto [dx, dy] = on_image(e, *frame, 350, 280);
  user.drag(cx, cy, dx, dy);
  // Takes back the newest mark, the vertical arrow at x = 350, and leaves the first.
  user.key(XK_z, XK_Control_L);
  const geometry::Rect plate = e.comment_frame();
  // The field needs the click first; outside it, letters choose tools.
  user.click(frame->x + plate.x + 30, frame->y + plate.y + plate.h / 2);
  user.type("bug aqui");
  user.key(XK_Return);
  Ran ran = result();
  ASSERT_EQ(0, ran.code) << ran.out << ran.err;
  ASSERT_EQ(1, std::count(ran.out.begin(), ran.out.end(), '\n')) << ran.out;
  const json line = json::parse(ran.out);
  EXPECT_EQ("capture", line["t"]);
  EXPECT_EQ("bug aqui", line["comment"]);
  EXPECT_EQ("agente", line["target"]);
  const fs::path path = line["path"].get<std::string>();
  EXPECT_EQ(home.voro_home() / "capturas", path.parent_path().parent_path());
  std::optional<images::Picture> saved = images::load(path.string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(400, saved->w);
  // Halfway between (60, 60) and (300, 220).
  EXPECT_TRUE(reddish(annotate::rgba(*saved, 180, 140))) << "the arrow's middle";
  // Halfway up the second arrow, from (350, 40) to (350, 280).
  EXPECT_FALSE(reddish(annotate::rgba(*saved, 350, 160))) << "the undone arrow";
}

TEST_F(CaptureDesktop, ADestinationChosenInTheMenuIsWhereTheCaptureGoes) {
  const std::vector<captures::Target> targets = {
      {"orq:/src/loja", "Orquestrador · loja"}, {"agente:s1", "Claude · fixer"}, {"nova", "Nova tarefa…"},
      {"voro", "Rascunho no Voro"}};
  json context = {{"project", "loja"}, {"targets", json::array()}};
  // Built from the same list that lays out the test's editor, so the pill and the menu rows sit in
  // the same places in both.
  for (const captures::Target& t : targets) context["targets"].push_back({{"id", t.id}, {"label", t.label}});
  std::optional<geometry::Rect> frame = pick_area(context.dump());
  ASSERT_TRUE(frame);
  editor::Editor e = layout(*frame, targets);
  const geometry::Rect pill = e.destination_pill().frame;
  ASSERT_FALSE(e.destination_pill().hidden);
  user.click(frame->x + pill.x + pill.w / 2, frame->y + pill.y + pill.h / 2);
  // Rows count from 0, so this is the second target, agente:s1.
  const geometry::Rect row = e.menu_row(1);
  user.click(frame->x + row.x + 30, frame->y + row.y + row.h / 2);
  user.key(XK_Return);
  Ran ran = result();
  ASSERT_EQ(0, ran.code) << ran.out << ran.err;
  EXPECT_EQ("agente:s1", json::parse(ran.out).value("target", "")) << ran.out;
}

TEST_F(CaptureDesktop, EscCancelsAndACopyStaysOnTheClipboardAfterTheHelperEnded) {
  ASSERT_TRUE(pick_area());
  user.key(XK_Escape);
  Ran cancelled = result();
  EXPECT_EQ(0, cancelled.code);
  EXPECT_EQ("{\"t\":\"cancel\"}\n", cancelled.out);

  // A second capture can start in the same fixture because result() has already collected the
  // first.
  std::optional<geometry::Rect> frame = pick_area();
  ASSERT_TRUE(frame);
  editor::Editor e = layout(*frame);
  auto [ax, ay] = on_image(e, *frame, 60, 60);
  auto [bx, by] = on_image(e, *frame, 300, 220);
  user.drag(ax, ay, bx, by);
  user.key(XK_c, XK_Control_L);
  Ran copied = result();
  ASSERT_EQ(0, copied.code) << copied.err;
  const json line = json::parse(copied.out);
  EXPECT_EQ("copied", line["t"]);
  EXPECT_TRUE(fs::exists(line["path"].get<std::string>()));

  const runner::Env env_all = desktop.full_env();
  // An X server does not keep a selection's data; the owning program hands it over on request. The
  // helper's run is over by now, so a read that succeeds shows that a process is still serving the
  // picture.
  Result<runner::Finished> read = runner::run({.program = "xclip",
                                               .args = {"-selection", "clipboard", "-t", "image/png", "-o"},
                                               .env = env_all,
                                               .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(0, read->code) << read->err;
  std::optional<images::Picture> pasted = images::decode(read->out);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(400, pasted->w);
  EXPECT_TRUE(reddish(annotate::rgba(*pasted, 180, 140)));
  // Another program takes the clipboard: the serving process ends.
  Result<runner::Finished> taken = runner::run({.program = "sh",
                                                .args = {"-c", "printf x | xclip -selection clipboard -i -loops 1 & "
                                                               "xclip -selection clipboard -o; wait"},
                                                .env = env_all,
                                                .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(taken);
}

}  // namespace
