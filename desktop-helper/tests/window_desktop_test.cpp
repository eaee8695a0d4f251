// The window command on a real X desktop: Xvfb, a private session bus and a
// zenity form (GTK 3, a real accessibility tree), all started and stopped by
// the test.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "desktop-helper/picker.h"
#include "desktop-helper/shots.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {

using helper_test::EnvChanges;
using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;
using test_support::XDesktop;

// The values are optional, so a test can copy the result and set DISPLAY to nullopt to run without
// a desktop.
EnvChanges desktop_env(const XDesktop& desktop) {
  EnvChanges env;
  for (const auto& [name, value] : desktop.env()) env[name] = value;
  return env;
}

// The output must be one JSON document ended by a newline. Empty output, a cut line or two
// documents in a row give nullopt instead of an exception.
std::optional<json> answer(const Ran& ran) {
  if (ran.out.empty() || ran.out.back() != '\n') return std::nullopt;
  json j = json::parse(ran.out, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Every node of a tree, depth first.
void each(const json& node, const std::function<void(const json&)>& visit) {
  visit(node);
  if (node.contains("c")) {
    for (const json& c : node["c"]) each(c, visit);
  }
}

// The walk cannot stop early, so `!found` keeps the first match and also stops calling `want`
// after it. The pointer leads into `root` and is good only while that tree is unchanged.
const json* first(const json& root, const std::function<bool(const json&)>& want) {
  const json* found = nullptr;
  each(root, [&](const json& n) {
    if (!found && want(n)) found = &n;
  });
  return found;
}

// A window of the test's own, drawn in one colour, above everything: what
// covers the zenity window. It records the pointer presses it gets.
class Cover {
 public:
  Cover(const std::string& display, int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    // The window manager leaves such a window alone: it stays where it is put and gets no frame.
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    a.event_mask = ButtonPressMask | KeyPressMask | ExposureMask;
    w_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy_, w_);
    XSync(dpy_, False);
    // Mapped is not yet drawn: wait for its first exposure.
    test_support::wait_until([&] {
      XEvent e;
      return XCheckTypedWindowEvent(dpy_, w_, Expose, &e) == True;
    });
  }
  ~Cover() {
    // Closing the connection also destroys the window, so the cover is gone at the end of its
    // scope.
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool up() const { return dpy_ != nullptr; }
  // Whether a press of a button or a key reached it.
  bool pressed() {
    // The round trip brings presses the server has already sent into the local queue; without it
    // the check below could miss one. A press that is found is taken off the queue.
    XSync(dpy_, False);
    XEvent e;
    return XCheckMaskEvent(dpy_, ButtonPressMask | KeyPressMask, &e) == True;
  }

 private:
  Display* dpy_ = nullptr;
  Window w_ = 0;
};

// A fresh desktop with one open zenity form for each test. SetUp leaves the window's list entry
// and a snapshot of its tree behind, which the lookups below read; a test that wants to see a
// later state has to read the tree again. The desktop is declared first and so is destroyed last,
// after the pipe from zenity is closed.
class ZenityForm : public ::testing::Test {
 protected:
  // The steps depend on each other: the environment needs the desktop, the tree needs the window
  // id, and a failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(desktop.failure(), "");
    env = desktop_env(desktop);
    Result<runner::Child*> started = desktop.start("zenity", {"--forms", "--add-entry=Nome", "--add-password=Senha"});
    ASSERT_TRUE(started) << started.error().text();
    zenity = *started;
    // Taken now and read only by zenity_output, which needs the end of this pipe to know that the
    // form has closed.
    out.reset(zenity->take_stdout());
    // The window is there once the list holds it, and readable once its
    // tree holds the fields.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          // Each attempt runs the helper anew, so an answer that is missing or lacks the window
          // just leads to another try.
          std::optional<json> list = answer(home.run({"window", "list"}, "", env));
          if (!list) return false;
          for (const json& w : (*list)["windows"]) {
            if (w["pid"] == zenity->pid()) {
              entry = w;
              return true;
            }
          }
          return false;
        },
        test_support::kPatience));
    // The helper takes ids as decimal text, so both are turned into strings once for the command
    // lines.
    window = std::to_string(entry["id"].get<std::uint32_t>());
    pid = std::to_string(zenity->pid());
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          std::optional<json> t = answer(home.run({"window", "tree", "--pid", pid, "--window", window}, "", env));
          if (!t || (*t)["t"] != "tree") return false;
          tree = *t;
          // A tree with only part of the form is refused. Once the password field and the OK
          // button are both there, the tests can look nodes up without waiting.
          return first(tree["root"], [](const json& n) { return n.value("sub", "") == "AXSecureTextField"; }) &&
                 first(tree["root"], [](const json& n) { return n.value("title", "") == "OK"; });
        },
        test_support::kPatience));
  }

  // Gives a reference into the fixture's tree, so assigning `tree` makes earlier results invalid.
  // A node that is not found comes back as a shared null value, which the tests check with
  // is_null.
  const json& node(const std::function<bool(const json&)>& want) {
    const json* n = first(tree["root"], want);
    static const json none;
    return n ? *n : none;
  }
  const json& field(int index) {
    int seen = 0;
    // The count goes up only for text fields, because the role is tested first. For index 1 the
    // first field compares 0 with 1 and is passed over, and the second compares 1 with 1 and is
    // taken.
    return node([&](const json& n) { return n.value("role", "") == "AXTextField" && seen++ == index; });
  }
  const json& ok_button() {
    return node([](const json& n) { return n.value("role", "") == "AXButton" && n.value("title", "") == "OK"; });
  }
  // One request is one line of JSON on the helper's input; dump without an indent puts no line
  // break inside it.
  Ran act(const json& request) {
    return home.run({"window", "act", "--pid", pid, "--window", window}, request.dump() + "\n", env);
  }
  // What zenity printed by the time it ended (none when it did not).
  std::optional<std::string> zenity_output() {
    std::string got;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The deadline covers the whole read, so output that trickles in does not extend the wait.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out.get(), POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
      // give up.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file means that zenity has closed its output, so what was gathered is complete.
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    return got;
  }
  // Tree positions count from the window's corner, as the requests to act do. A node at x 10 with
  // width 80 has its centre at 50.
  double center_x(const json& n) { return n["x"].get<double>() + n["w"].get<double>() / 2; }
  double center_y(const json& n) { return n["y"].get<double>() + n["h"].get<double>() / 2; }

  XDesktop desktop;
  Home home;
  EnvChanges env;
  runner::Child* zenity = nullptr;
  UniqueFd out;
  json entry;
  json tree;
  std::string window;
  std::string pid;
};

TEST_F(ZenityForm, StatusListAndTreeReadTheForm) {
  Ran status = home.run({"window", "status"}, "", env);
  EXPECT_EQ(status.code, 0);
  // The text is compared whole, so the order of the keys and the closing newline are part of what
  // is tested.
  EXPECT_EQ(status.out, "{\"t\":\"access\",\"accessibility\":true,\"screen\":true}\n");

  EXPECT_EQ(entry["app"], "Zenity");
  EXPECT_EQ(entry["bundle"], "zenity");
  // The order of keys has to be read from the raw text, since a parsed json object sorts them by
  // name.
  Ran list = home.run({"window", "list"}, "", env);
  const std::string id = "\"id\":" + window;
  const std::size_t at = list.out.find(id);
  ASSERT_NE(at, std::string::npos);
  // Cuts out the one entry that holds the id, from the brace before it to the brace after it.
  const std::size_t start = list.out.rfind('{', at);
  const std::string raw = list.out.substr(start, list.out.find('}', at) - start);
  // Zero is below any key's place, since the cut text starts with the brace. Each key must then
  // stand further on than the one before it.
  std::size_t last = 0;
  for (const char* key : {"\"app\"", "\"bundle\"", "\"h\"", "\"id\"", "\"pid\"", "\"title\"", "\"w\"", "\"x\"", "\"y\""}) {
    const std::size_t k = raw.find(key);
    ASSERT_NE(k, std::string::npos) << key;
    EXPECT_GT(k, last) << key;
    last = k;
  }
  EXPECT_LT(list.out.find("\"accessibility\""), list.out.find("\"screen\""));

  EXPECT_EQ(tree["root"]["role"], "AXWindow");
  EXPECT_EQ(tree["cut"], false);
  EXPECT_EQ(tree["w"], entry["w"]);
  // A label's text may be given as the value or as the title of its node, so either one counts.
  auto text = [&](const char* word) {
    return node([&](const json& n) { return n.value("value", "") == word || n.value("title", "") == word; });
  };
  EXPECT_FALSE(text("Nome").is_null());
  EXPECT_FALSE(text("Senha").is_null());
  EXPECT_FALSE(field(0).is_null());
  EXPECT_FALSE(field(0).contains("sub"));
  EXPECT_EQ(field(1).value("sub", ""), "AXSecureTextField");
  const json& ok = ok_button();
  ASSERT_FALSE(ok.is_null());
  EXPECT_GE(ok["x"].get<double>(), 0);
  // The button must lie inside the window, which also shows that its position is relative to the
  // window and not to the screen. Half a pixel is allowed for rounding.
  EXPECT_LE(ok["x"].get<double>() + ok["w"].get<double>(), entry["w"].get<double>() + 0.5);
  EXPECT_LE(ok["y"].get<double>() + ok["h"].get<double>(), entry["h"].get<double>() + 0.5);
}

TEST_F(ZenityForm, WithoutADisplayNothingIsAllowed) {
  EnvChanges bare = env;
  bare["DISPLAY"] = std::nullopt;
  Ran status = home.run({"window", "status"}, "", bare);
  EXPECT_EQ(status.out, "{\"t\":\"access\",\"accessibility\":false,\"screen\":false}\n");
  // The window does exist, yet the lack of access is what is reported, with its own exit code 2.
  Ran t = home.run({"window", "tree", "--pid", pid, "--window", window}, "", bare);
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "{\"t\":\"state\",\"state\":\"denied\",\"what\":\"acessibilidade\"}\n");
  // With access but an id that names no window, the answer is an error and the exit code 1.
  Ran gone = home.run({"window", "tree", "--pid", pid, "--window", "12345"}, "", env);
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "{\"t\":\"error\",\"code\":\"gone\",\"message\":\"A janela não existe mais.\"}\n");
  // A pid that is not wholly a number is a usage error: code 64 and nothing on the output, so a
  // reader of JSON lines sees no answer at all.
  Ran usage = home.run({"window", "tree", "--pid", "1x", "--window", window}, "", env);
  EXPECT_EQ(usage.code, 64);
  EXPECT_EQ(usage.out, "");
  Ran unknown = act({{"do", "swipe"}});
  EXPECT_EQ(unknown.out, "{\"t\":\"error\",\"code\":\"input\",\"message\":\"Comando desconhecido: swipe.\"}\n");
}

TEST_F(ZenityForm, RaiseScrollAndKeysAnswerHowTheyWereDone) {
  struct Case {
    json request;
    std::string out;
  };
  // Raising goes through the accessibility interface ("ax"), while scrolling and keys are sent as
  // input events. The key code 70000 and a number in place of the command name get the same
  // answer.
  const Case cases[] = {
      {{{"do", "raise"}}, "{\"t\":\"acted\",\"how\":\"ax\"}\n"},
      {{{"do", "scroll"}, {"x", 20}, {"y", 20}, {"dy", 120}}, "{\"t\":\"acted\",\"how\":\"event\"}\n"},
      {{{"do", "key"}, {"code", 48}, {"mods", {"shift"}}}, "{\"t\":\"acted\",\"how\":\"event\"}\n"},
      {{{"do", "key"}, {"code", 70000}}, "{\"t\":\"error\",\"code\":\"input\",\"message\":\"Comando inválido.\"}\n"},
      {{{"do", 3}}, "{\"t\":\"error\",\"code\":\"input\",\"message\":\"Comando inválido.\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(act(c.request).out, c.out) << c.request.dump();
  // Input that ends without a request is an error too, not a silent success.
  Ran none = home.run({"window", "act", "--pid", pid, "--window", window}, "", env);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "{\"t\":\"error\",\"code\":\"input\",\"message\":\"Comando inválido.\"}\n");
  // None of the requests above may have submitted or closed the form.
  EXPECT_FALSE(zenity->try_wait().has_value());
}

TEST_F(ZenityForm, SetThenPressSubmitsTheForm) {
  // The fields come in the order of the form, so index 0 is the name and index 1 the password.
  const json& name = field(0);
  Ran set = act({{"do", "set"}, {"x", center_x(name)}, {"y", center_y(name)}, {"text", "Ana"}, {"clear", true}});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "{\"t\":\"acted\",\"how\":\"ax\"}\n");
  // A stream of the window, which ends with it.
  runner::SpawnOptions piped;
  piped.out = runner::Stdio::Pipe;
  Result<runner::Child> stream =
      runner::spawn({.program = VORO_AI, .args = {"window", "stream", "--window", window}, .env = desktop.full_env()}, piped);
  ASSERT_TRUE(stream);
  UniqueFd frames(stream->take_stdout());
  char first[4];
  // These bytes are the length prefix of the first frame. Its value does not matter here, only
  // that the stream was running before the form is closed.
  ASSERT_EQ(::read(frames.get(), first, 4), 4);  // it has started
  const json& ok = ok_button();
  Ran press = act({{"do", "press"}, {"x", center_x(ok)}, {"y", center_y(ok)}});
  EXPECT_EQ(press.out, "{\"t\":\"acted\",\"how\":\"ax\"}\n");
  // Zenity prints the fields in order with a bar between them: "Ana", the bar, then the password,
  // which was left empty.
  EXPECT_EQ(zenity_output(), std::optional<std::string>("Ana|\n"));
  // The output can end a moment before the process does, so the exit is waited for separately.
  EXPECT_TRUE(test_support::wait_until([&] { return zenity->try_wait().has_value(); }, test_support::kPatience));
  // Drained so that no frame write holds it up; then its window is gone.
  std::thread drain([fd = frames.get()] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  std::optional<int> status;
  EXPECT_TRUE(test_support::wait_until([&] { return (status = stream->try_wait()).has_value(); }, test_support::kPatience));
  // A stream that did not end is killed, which closes its end of the pipe, lets the drain thread
  // see the end of file and makes the join below return.
  if (!status) {
    stream->kill(SIGKILL);
    status = stream->wait();
  }
  drain.join();
  // Code 1 tells that the window went away; a stream whose reader leaves ends with 0 instead.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
}

TEST_F(ZenityForm, InputUnderAnotherWindowIsAMissAndReachesNeither) {
  const json& ok = ok_button();
  const double ox = entry["x"].get<double>(), oy = entry["y"].get<double>();
  // Laid exactly over the window, in screen positions taken from the list, so that any point of
  // the form is under it.
  Cover cover(desktop.display(), int(ox), int(oy), int(entry["w"].get<double>()), int(entry["h"].get<double>()));
  ASSERT_TRUE(cover.up());
  const std::string miss = "{\"t\":\"error\",\"code\":\"miss\",\"message\":\"Nada desta janela neste ponto.\"}\n";
  // The point is the middle of the OK button, but on the screen the cover is what lies there.
  Ran click = act({{"do", "click"}, {"x", center_x(ok)}, {"y", center_y(ok)}});
  EXPECT_EQ(click.code, 1);
  EXPECT_EQ(click.out, miss);
  // Typing names no point, yet it is refused in the same way while the window is covered.
  Ran typed = act({{"do", "type"}, {"text", "xyz"}});
  EXPECT_EQ(typed.out, miss);
  // A window that manages itself (a menu, an overlay) is never listed.
  std::optional<json> listed = answer(home.run({"window", "list"}, "", env));
  ASSERT_TRUE(listed);
  // Only the zenity window counts, although the cover is mapped and lies above it.
  EXPECT_EQ((*listed)["windows"].size(), 1u) << listed->dump();
  // Asked after both requests, so it would catch a click or a typed key that went to the cover.
  // That zenity is still running shows that OK was not pressed either.
  EXPECT_FALSE(cover.pressed());
  EXPECT_FALSE(zenity->try_wait().has_value());
  Ran t = home.run({"window", "tree", "--pid", pid, "--window", window}, "", env);
  std::optional<json> after = answer(t);
  ASSERT_TRUE(after);
  // The lookups now read the new tree. `ok` still refers to the old one and must not be used after
  // this line.
  tree = *after;
  // An empty field has no value in the tree, so "xyz" did not get into the form.
  EXPECT_FALSE(field(0).contains("value"));

  // The shot is the window's own picture, not the cover's red.
  const std::filesystem::path jpg = home.root() / "w.jpg";
  Ran shot = home.run({"window", "shot", "--window", window, "--out", jpg.string()}, "", env);
  ASSERT_EQ(shot.code, 0) << shot.out << shot.err;
  std::optional<json> line = answer(shot);
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["t"], "shot");
  // Without a limit the picture has the window's own width.
  EXPECT_EQ((*line)["w"], int(entry["w"].get<double>()));
  std::ifstream in(jpg, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  // The header is read first because the size of the pixel buffer, three bytes for each pixel,
  // comes from it.
  ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &h, &sub,
                                &space),
            0);
  std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
  ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), rgb.data(), w, 0, h,
                          TJPF_RGB, 0),
            0);
  tjDestroy(tj);
  std::size_t red = 0;
  // Loose limits, since JPEG shifts colours a little: a pixel of 250, 5, 5 counts as red and one
  // of 180, 5, 5 does not.
  for (std::size_t i = 0; i < rgb.size(); i += 3) red += rgb[i] > 200 && rgb[i + 1] < 60 && rgb[i + 2] < 60;
  // Less than one pixel in a hundred may be red. A window of 300 by 200 has 60000 pixels, so the
  // count must stay under 600.
  EXPECT_LT(red, rgb.size() / 3 / 100) << "the cover shows in the shot";
  EXPECT_EQ(w, (*line)["w"].get<int>());
  EXPECT_EQ(h, (*line)["h"].get<int>());

  // A width limit scales the shot in proportion.
  Ran small = home.run({"window", "shot", "--window", window, "--out", jpg.string(), "--max", "100"}, "", env);
  std::optional<json> small_line = answer(small);
  ASSERT_TRUE(small_line);
  EXPECT_EQ((*small_line)["w"], 100);
  // The height follows the width and is rounded to the nearest pixel: 300 by 200 limited to 100
  // gives 66.67, so 67.
  EXPECT_EQ((*small_line)["h"], std::lround(entry["h"].get<double>() * 100 / entry["w"].get<double>()));
  // A shot with no window named is a usage error and prints nothing.
  Ran usage = home.run({"window", "shot", "--out", jpg.string()}, "", env);
  EXPECT_EQ(usage.code, 64);
  EXPECT_EQ(usage.out, "");
}

TEST_F(ZenityForm, ContextNamesTheAppAndTheSelectedText) {
  const json& name = field(0);
  Ran set = act({{"do", "set"}, {"x", center_x(name)}, {"y", center_y(name)}, {"text", "Ana Maria"}, {"clear", true}});
  ASSERT_EQ(set.code, 0);
  // Select all in the field: the A key with control.
  Ran all = act({{"do", "key"}, {"code", 0}, {"mods", {"ctrl"}}});
  ASSERT_EQ(all.out, "{\"t\":\"acted\",\"how\":\"event\"}\n");
  const std::filesystem::path png = home.root() / "janela.png";
  std::optional<json> context;
  // The answer to the key request tells that the event was sent, not that the form has handled it,
  // so the context is asked again until the selection shows.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        context = answer(home.run({"context", "--shot", png.string()}, "", env));
        return context && context->value("selection", "") == "Ana Maria";
      },
      test_support::kPatience))
      << (context ? context->dump() : "");
  EXPECT_EQ((*context)["app"], "Zenity");
  EXPECT_EQ((*context)["bundle"], "zenity");
  EXPECT_EQ((*context)["shot"], png.string());
  EXPECT_FALSE(context->contains("finder"));
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 25u);
  // The letters stand at the second byte of a PNG file, after one byte that is not text.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EnvChanges bare = env;
  bare["DISPLAY"] = std::nullopt;
  // Without a display the context is still an answer, with an empty app name and no error.
  EXPECT_EQ(home.run({"context"}, "", bare).out, "{\"t\":\"context\",\"app\":\"\"}\n");
}

// The picker run in this process, driven through XTest as a user would.
class Picking {
 public:
  explicit Picking(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    // A connection of the test's own for sending input. DISPLAY is set before the picker's thread
    // starts, because pick is given no display name.
    dpy_ = XOpenDisplay(display.c_str());
    // Needs a thread of its own, since pick returns only when the user has chosen or given up. Its
    // result is collected through the future.
    result_ = std::async(std::launch::async, [] { return picker::pick("Arraste para escolher"); });
  }
  ~Picking() {
    // A picker still open is closed, so the test never hangs on it.
    if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) key(XK_Escape);
    if (result_.valid()) result_.wait();
    if (dpy_) XCloseDisplay(dpy_);
  }
  // Whether the picker's panel is up, on top of everything.
  bool open() {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return false;
    bool up = false;
    // Looks through the direct children of the root window and stops at the first visible one with
    // the picker's title; each name fetched is freed before the next.
    for (unsigned i = 0; i < n && !up; ++i) {
      XWindowAttributes a{};
      char* name = nullptr;
      up = XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && XFetchName(dpy_, kids[i], &name) &&
           name && std::string(name) == "voro-ai picker";
      if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return up;
  }
  void move(int x, int y) {
    // The position is on the screen as a whole; -1 stands for the screen the pointer is on. The
    // sync makes the server take the event before the next step.
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
    XSync(dpy_, False);
  }
  void key(KeySym sym) {
    // XTest sends physical keys, so the symbol is first turned into the key code of this display's
    // keyboard.
    const KeyCode k = XKeysymToKeycode(dpy_, sym);
    XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
    XSync(dpy_, False);
  }
  // The outer optional is empty when the picker did not finish in time, the inner one when it
  // finished without a choice. The value is moved out of the future, so this can be called once
  // for each picker.
  std::optional<std::optional<picker::Pick>> result() {
    if (result_.wait_for(test_support::kPatience) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  Display* dpy_ = nullptr;
  std::future<std::optional<picker::Pick>> result_;
};

// Each case has its own scope, so that one picker is closed before the next one opens.
TEST_F(ZenityForm, ThePickerGivesADraggedAreaAClickedWindowOrNothing) {
  {
    Picking picking(desktop.display());
    ASSERT_TRUE(test_support::wait_until([&] { return picking.open(); }, test_support::kPatience));
    // Pressed at 100, 100 and let go at 400, 300, the drag gives an area 300 wide and 200 high.
    // The stop in between makes it a movement in steps, as a hand would do it.
    picking.move(100, 100);
    picking.button(true);
    picking.move(250, 200);
    picking.move(400, 300);
    picking.button(false);
    std::optional<std::optional<picker::Pick>> got = picking.result();
    ASSERT_TRUE(got && *got);
    const picker::Region* region = std::get_if<picker::Region>(&**got);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->rect, (geometry::Rect{100, 100, 300, 200}));
    std::optional<images::Picture> shot = shots::picked(**got);
    ASSERT_TRUE(shot);
    // The picture has one pixel for each unit of the area.
    EXPECT_EQ(shot->w, 300);
    EXPECT_EQ(shot->h, 200);
  }
  {
    Picking picking(desktop.display());
    ASSERT_TRUE(test_support::wait_until([&] { return picking.open(); }, test_support::kPatience));
    // A point 20 pixels inside the window's corner, turned into a screen position.
    const int x = int(entry["x"].get<double>() + 20), y = int(entry["y"].get<double>() + 20);
    picking.move(x, y);
    picking.button(true);
    picking.move(x + 3, y + 2);  // a small slip is still a click
    picking.button(false);
    std::optional<std::optional<picker::Pick>> got = picking.result();
    ASSERT_TRUE(got && *got);
    // Hides the fixture's `window`, the id as text, within this block.
    const picker::Window* window = std::get_if<picker::Window>(&**got);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->id, entry["id"].get<std::uint32_t>());
    EXPECT_EQ(window->frame.w, entry["w"].get<double>());
    std::optional<images::Picture> shot = shots::picked(**got);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->w, int(entry["w"].get<double>()));
  }
  {
    Picking picking(desktop.display());
    ASSERT_TRUE(test_support::wait_until([&] { return picking.open(); }, test_support::kPatience));
    // Return without a drag or a click chooses the whole display.
    picking.key(XK_Return);
    std::optional<std::optional<picker::Pick>> got = picking.result();
    ASSERT_TRUE(got && *got);
    ASSERT_TRUE(std::holds_alternative<picker::Display>(**got));
    std::optional<images::Picture> shot = shots::picked(**got);
    ASSERT_TRUE(shot);
    // The full size of the test desktop.
    EXPECT_EQ(shot->w, 1280);
    EXPECT_EQ(shot->h, 800);
  }
  {
    Picking picking(desktop.display());
    ASSERT_TRUE(test_support::wait_until([&] { return picking.open(); }, test_support::kPatience));
    picking.key(XK_Escape);
    std::optional<std::optional<picker::Pick>> got = picking.result();
    // The picker did finish, so the outer optional is set; Escape leaves the inner one empty.
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
  // The picker is gone: the form is on top again.
  Ran list = home.run({"window", "list"}, "", env);
  EXPECT_NE(list.out.find("\"id\":" + window), std::string::npos);
}

// Reads length-prefixed frames from a running stream.
class Frames {
 public:
  // The descriptor is borrowed: the caller keeps it open while frames are read and closes it.
  explicit Frames(int fd) : fd_(fd) {}
  // The next frame within `limit`; none when none came.
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Bytes left from an earlier read are tried first, since one read can bring several frames
      // or only a part of one.
      if (buf_.size() >= 4) {
        // The length is four bytes, highest first: 0, 0, 1, 44 is 256 + 44 = 300, so the frame is
        // complete at 304 bytes. The casts to an unsigned byte keep values above 127 from turning
        // negative.
        const std::size_t n = (std::size_t(std::uint8_t(buf_[0])) << 24) | (std::size_t(std::uint8_t(buf_[1])) << 16) |
                              (std::size_t(std::uint8_t(buf_[2])) << 8) | std::size_t(std::uint8_t(buf_[3]));
        if (buf_.size() >= 4 + n) {
          std::string frame = buf_.substr(4, n);
          buf_.erase(0, 4 + n);
          return frame;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Nothing in time and the end of the stream both give nullopt. Part of a frame already read
      // stays in the buffer for the next call.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buf_.append(chunk, std::size_t(got));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// Reads only the header, so the size is known without decoding the picture.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &h, &sub, &space);
  tjDestroy(tj);
  return {w, h};
}

TEST_F(ZenityForm, StreamWritesFramesOnlyWhenTheWindowChanges) {
  runner::Env env_pairs = desktop.full_env();
  // The stream does not go through home.run, so the test's home folder is set by hand.
  env_pairs.emplace_back("HOME", home.root().string());
  runner::SpawnOptions piped;
  piped.out = runner::Stdio::Pipe;
  Result<runner::Child> stream =
      runner::spawn({.program = VORO_AI,
                     .args = {"window", "stream", "--window", window, "--max-w", "400", "--max-h", "300"},
                     .env = env_pairs},
                    piped);
  ASSERT_TRUE(stream);
  UniqueFd frames_fd(stream->take_stdout());
  Frames frames(frames_fd.get());
  // The first frame comes without any change to the window.
  std::optional<std::string> firstframe = frames.next(test_support::kPatience);
  ASSERT_TRUE(firstframe);
  auto [w, h] = jpeg_size(*firstframe);
  EXPECT_LE(w, 400);
  EXPECT_LE(h, 300);
  EXPECT_EQ(w % 2, 0);
  EXPECT_EQ(h % 2, 0);
  // Smaller than the box: its own size, never enlarged (the odd side even).
  EXPECT_EQ(w, int(entry["w"].get<double>() + 1) / 2 * 2);
  // The integer division rounds up to an even number: 201 gives 202 / 2 * 2 = 202, while 200 gives
  // 201 / 2 * 2 = 200.
  EXPECT_EQ(h, int(entry["h"].get<double>() + 1) / 2 * 2);
  // A still window: three seconds without a frame come, soon.
  bool still = false;
  // The form may still be drawing itself, so up to nine frames are read past before a quiet spell
  // is required. Each frame starts the three seconds again.
  for (int i = 0; i < 10 && !still; ++i) still = !frames.next(std::chrono::seconds(3));
  EXPECT_TRUE(still);
  const json& name = field(0);
  Ran typed = act({{"do", "set"}, {"x", center_x(name)}, {"y", center_y(name)}, {"text", "Bia"}, {"clear", true}});
  EXPECT_EQ(typed.code, 0);
  // The new text changes the picture, so a frame must follow the quiet spell.
  EXPECT_TRUE(frames.next(test_support::kPatience));
  // The reader going away ends a stream quietly, even with nothing to write.
  frames_fd.reset();
  std::optional<int> status;
  EXPECT_TRUE(test_support::wait_until([&] { return (status = stream->try_wait()).has_value(); }, test_support::kPatience));
  // Only when the wait failed: the process is not left running, and the status has a value for the
  // check below.
  if (!status) {
    stream->kill(SIGKILL);
    status = stream->wait();
  }
  // Code 0, since the reader left while the window was still there.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
