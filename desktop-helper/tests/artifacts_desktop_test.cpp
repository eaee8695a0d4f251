// `voro-ai artifacts` on a real X desktop (Xvfb and a private session bus)
// with Debian's Chromium: artifacts served by a loopback HTTP server, the
// user's clicks and keys through XTest, and a stand-in xdg-open on PATH that
// writes down what it was asked to open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "desktop-helper/tests/helper_run.h"
#include "desktop-helper/tests/voice_run.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

// After the project's headers: Xlib's macros (Status) would rename theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using helper_test::Home;
using helper_test::Running;
using nlohmann::json;
using test_support::HttpServer;

constexpr const char* kUuid = "3f2a9c1e-0b7d-4e5f-9a1b-2c3d4e5f6a7b";

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The test's hands on the desktop.
class User {
 public:
  explicit User(const std::string& display) {
    XSetErrorHandler(ignore_x_error);
    dpy_ = XOpenDisplay(display.c_str());
  }
  ~User() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The frame of the viewable top-level window named `name`.
  std::optional<XWindowAttributes> window(const std::string& name) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<XWindowAttributes> found;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a{};
      // The browser names its windows in UTF-8, which XFetchName does not read.
      XTextProperty title{};
      if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && XGetWMName(dpy_, kids[i], &title) &&
          title.value && std::string(reinterpret_cast<char*>(title.value), title.nitems) == name) {
        found = a;
      }
      if (title.value) XFree(title.value);
    }
    if (kids) XFree(kids);
    return found;
  }
  // Whether the keyboard is in the top-level window at (x, y) of `a`.
  bool focused(const XWindowAttributes& a) {
    ::Window w = 0, root = 0, parent = 0, *kids = nullptr;
    int revert = 0;
    unsigned n = 0;
    XGetInputFocus(dpy_, &w, &revert);
    while (w > PointerRoot && XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
      if (kids) XFree(kids);
      if (parent == root) break;
      w = parent;
    }
    XWindowAttributes top{};
    return w > PointerRoot && XGetWindowAttributes(dpy_, w, &top) && top.x == a.x && top.y == a.y &&
           top.width == a.width && top.height == a.height;
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }
  void control(KeySym sym) {
    const KeyCode m = XKeysymToKeycode(dpy_, XK_Control_L), k = XKeysymToKeycode(dpy_, sym);
    XTestFakeKeyEvent(dpy_, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, m, False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_ = nullptr;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ArtifactsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::find_browser_binary()) GTEST_SKIP() << "no chromium: scripts/setup installs it";
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    ASSERT_TRUE(user.ok());
    // The user's own browser, as far as the helper can tell.
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << opened.string() << "\"\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    for (const auto& [name, value] : desktop.env()) env[name] = value;
    env["PATH"] = bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  }

  // The artifact's own address on the server (listed as localhost:P) and
  // one of the same server that is not listed.
  std::string own(const std::string& path) const { return "http://localhost:" + std::to_string(server.port()) + path; }
  std::string other(const std::string& path) const { return server.url(path); }
  std::string hosts() const { return "[\"localhost:" + std::to_string(server.port()) + "\"]"; }

  // Waits for the line {"t": kind, ...} holding every pair of `fields`.
  bool saw(const std::string& kind, const json& fields) {
    return helper->wait_for(
        [&](const json& line) {
          if (line.value("t", "") != kind) return false;
          for (const auto& [key, value] : fields.items()) {
            if (!line.contains(key) || line[key] != value) return false;
          }
          return true;
        },
        test_support::kPatience);
  }

  std::string lines() const {
    std::string all;
    for (const json& line : helper->lines()) all += line.dump() + "\n";
    return all + helper->err();
  }

  // The requests for `target` so far.
  std::vector<HttpServer::Request> asked_for(const std::string& target) const {
    std::vector<HttpServer::Request> out;
    for (const HttpServer::Request& r : server.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  HttpServer server{[this](const HttpServer::Request& r) { return page(r.target); }};
  test_support::XDesktop desktop;
  User user{desktop.display()};
  Home home;
  fs::path opened = home.root() / "xdg-open.log";
  std::map<std::string, std::optional<std::string>> env;
  std::optional<Running> helper;

 private:
  HttpServer::Response page(const std::string& target) const {
    const auto html = [](const std::string& body) {
      return HttpServer::Response{200, {{"Content-Type", "text/html"}}, body};
    };
    if (target == "/") {
      // All of it one link, to a host the artifact does not list.
      return html("<html><head><title>Art</title><style>a{position:fixed;inset:0;display:block}</style></head>"
                  "<body><a href=\"" + other("/elsewhere") + "\">out</a><script>addEventListener(\"mousemove\", "
                  "() => fetch(\"/pointer\"), {once: true});</script></body></html>");
    }
    if (target == "/hop") {
      return html("<html><head><title>Hop</title><script>location.href = \"" + other("/script") +
                  "\";</script></head></html>");
    }
    if (target == "/report") {
      return HttpServer::Response{
          200, {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"report.txt\""}},
          "the report"};
    }
    if (target == "/huge") {
      return HttpServer::Response{200,
                                  {{"Content-Type", "application/octet-stream"},
                                   {"Content-Disposition", "attachment; filename=\"huge.bin\""}},
                                  std::string(100 * 1024 * 1024 + 1, 'x')};
    }
    if (target == "/framed") {
      return html("<html><head><title>Frames</title></head><body><iframe src=\"http://" + std::string(kUuid) +
                  ".localhost:" + std::to_string(server.port()) + "/inner\"></iframe><iframe src=\"" +
                  other("/stranger") + "\"></iframe></body></html>");
    }
    if (target == "/popup") {
      return html("<html><head><title>Popup</title><script>window.open(\"" + other("/pop") +
                  "\");</script></head></html>");
    }
    if (target == "/set-cookie") {
      return HttpServer::Response{200,
                                  {{"Content-Type", "text/html"}, {"Set-Cookie", "flavor=plum; Path=/; Max-Age=3600"}},
                                  "<html><head><title>Set</title></head><body>set</body></html>"};
    }
    if (target == "/links") {
      return html("<html><head><title>Links</title></head><body><a id=\"m\" href=\"mailto:ana@example.com\">mail</a>"
                  "<a id=\"t\" href=\"tel:+5511999990000\">call</a><script>document.getElementById(\"m\").click();"
                  "document.getElementById(\"t\").click();</script></body></html>");
    }
    if (target == "/favicon.ico") return HttpServer::Response{404, {}, ""};
    return html("<html><head><title>Other</title></head><body>other</body></html>");
  }
};

TEST_F(ArtifactsDesktop, GoesOnlyWhereAllowedHandsLinksOutAndDownloads) {
  helper.emplace(home.root(), std::vector<std::string>{"artifacts"}, env);
  ASSERT_TRUE(saw("ready", json::object())) << helper->err();
  const fs::path state = home.root() / "art.json";
  helper->send(R"({"t":"open","id":"art","url":")" + own("/") + R"(","hosts":)" + hosts() + R"(,"state":")" +
               state.string() + "\"}");
  ASSERT_TRUE(saw("opened", {{"id", "art"}})) << helper->err();
  ASSERT_TRUE(saw("loaded", {{"id", "art"}, {"url", own("/")}})) << helper->err();

  // The user clicks the link: it goes to their own browser, the page stays.
  std::optional<XWindowAttributes> w;
  ASSERT_TRUE(test_support::wait_until([&] { return (w = user.window("Art")).has_value(); }, test_support::kPatience));
  // The page says when the pointer reaches it, so the click is not lost
  // to a page that takes no input yet.
  const int x = w->x + w->width / 2, y = w->y + w->height / 2;
  int step = 0;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        user.move(x + (++step % 2) * 10, y);
        const auto seen = server.requests();
        return std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.target == "/pointer"; });
      },
      test_support::kPatience));
  // On a loaded machine a click can still come before the page takes it:
  // like a user, the test clicks again when nothing happened.
  bool handed_out = false;
  for (int tries = 0; tries < 12 && !handed_out; ++tries) {
    user.click(x, y);
    handed_out = helper->wait_for(
        [&](const json& line) { return line.value("t", "") == "external" && line.value("url", "") == other("/elsewhere"); },
        std::chrono::seconds(5));
  }
  ASSERT_TRUE(handed_out) << lines();
  // Each click the page took went out once, to the user's browser.
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::string log = read_file(opened);
    if (log.empty()) return false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line != other("/elsewhere")) return false;
    }
    return true;
  })) << read_file(opened);

  // A page's own script going elsewhere is refused and named.
  helper->send(R"({"t":"open","id":"art","url":")" + own("/hop") + "\"}");
  ASSERT_TRUE(saw("blocked", {{"id", "art"}, {"url", other("/script")}})) << helper->err();

  // A download lands in ~/Downloads, the second one beside the first.
  helper->send(R"({"t":"open","id":"art","url":")" + own("/report") + "\"}");
  const fs::path downloads = home.root() / "Downloads";
  EXPECT_TRUE(test_support::wait_until([&] { return read_file(downloads / "report.txt") == "the report"; },
                                       test_support::kPatience));
  // And is shown in its folder (no file manager answers on this desktop's bus).
  EXPECT_TRUE(test_support::wait_until(
      [&] { return read_file(opened).find("\n" + downloads.string() + "\n") != std::string::npos; }))
      << read_file(opened);
  helper->send(R"({"t":"open","id":"art","url":")" + own("/report") + "\"}");
  EXPECT_TRUE(test_support::wait_until([&] { return read_file(downloads / "report 2.txt") == "the report"; },
                                       test_support::kPatience));

  // One over 100 MiB is cancelled with an error line and leaves nothing.
  helper->send(R"({"t":"open","id":"art","url":")" + own("/huge") + "\"}");
  ASSERT_TRUE(saw("error", {{"message", "download: huge.bin passa de 100 MiB"}})) << lines();
  EXPECT_FALSE(fs::exists(downloads / "huge.bin"));

  // Closing standard input closes the windows; the frame file holds the
  // window's frame.
  helper->close_input();
  EXPECT_EQ(0, helper->wait_exit(test_support::kPatience));
  EXPECT_TRUE(test_support::wait_until([&] { return !user.window("Art"); }));
  const json frame = json::parse(read_file(state), nullptr, false);
  ASSERT_TRUE(frame.is_object()) << read_file(state);
  EXPECT_EQ(1120.0, frame.value("w", 0.0));
  EXPECT_EQ(800.0, frame.value("h", 0.0));
  EXPECT_EQ(std::vector<std::string>({"h", "w", "x", "y"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : frame.items()) keys.push_back(key);
    return keys;
  }());
}

TEST_F(ArtifactsDesktop, AnAddressNotListedIsRefusedAtOnceAndCtrlWCloses) {
  helper.emplace(home.root(), std::vector<std::string>{"artifacts"}, env);
  ASSERT_TRUE(saw("ready", json::object())) << helper->err();
  helper->send(R"({"t":"open","id":""})");
  ASSERT_TRUE(saw("error", {{"message", "open: falta id ou url"}}));
  helper->send(R"({"t":"open","id":"x","url":")" + other("/") + R"(","hosts":)" + hosts() + R"(,"title":"Fora"})");
  ASSERT_TRUE(saw("opened", {{"id", "x"}})) << helper->err();
  ASSERT_TRUE(saw("blocked", {{"id", "x"}, {"url", other("/")}})) << helper->err();
  EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
  // A file of this machine is no address of the artifact either.
  helper->send(R"({"t":"open","id":"x","url":"file:///etc/hostname"})");
  ASSERT_TRUE(saw("blocked", {{"id", "x"}, {"url", "file:///etc/hostname"}})) << lines();
  // A command for an artifact that is not open is ignored.
  helper->send(R"({"t":"focus","id":"nobody"})");

  // The window still shows its own title page. A second artifact opens
  // 24 points right of and below it, and "close" closes it.
  std::optional<XWindowAttributes> w, second;
  ASSERT_TRUE(test_support::wait_until([&] { return (w = user.window("Fora")).has_value(); }, test_support::kPatience));
  helper->send(R"({"t":"open","id":"y","url":")" + other("/two") + R"(","title":"Segunda"})");
  ASSERT_TRUE(test_support::wait_until([&] { return (second = user.window("Segunda")).has_value(); },
                                       test_support::kPatience));
  EXPECT_EQ(std::make_pair(w->x + 24, w->y + 24), std::make_pair(second->x, second->y));
  helper->send(R"({"t":"close","id":"y"})");
  ASSERT_TRUE(saw("closed", {{"id", "y"}})) << lines();
  // "focus" gives the first the keyboard back; Ctrl+W in it closes it.
  helper->send(R"({"t":"focus","id":"x"})");
  ASSERT_TRUE(test_support::wait_until([&] { return user.focused(*w); }, test_support::kPatience));
  user.control(XK_w);
  ASSERT_TRUE(saw("closed", {{"id", "x"}})) << helper->err();
  // A command for a window that is gone changes nothing.
  helper->send(R"({"t":"focus","id":"x"})");
  helper->close_input();
  EXPECT_EQ(0, helper->wait_exit(test_support::kPatience));
}

}  // namespace

namespace {

TEST_F(ArtifactsDesktop, FramesOfTheArtifactsOwnSubdomainGoOnOthersAndNewWindowsDoNot) {
  helper.emplace(home.root(), std::vector<std::string>{"artifacts"}, env);
  ASSERT_TRUE(saw("ready", json::object())) << helper->err();
  helper->send(R"({"t":"open","id":")" + std::string(kUuid) + R"(","url":")" + own("/framed") + R"(","hosts":)" +
               hosts() + "}");
  ASSERT_TRUE(saw("blocked", {{"id", kUuid}, {"url", other("/stranger")}})) << lines();
  const auto asked = [&](const std::string& target) {
    const auto seen = server.requests();
    return std::any_of(seen.begin(), seen.end(), [&](const auto& r) { return r.target == target; });
  };
  EXPECT_TRUE(test_support::wait_until([&] { return asked("/inner"); }, test_support::kPatience)) << lines();
  ASSERT_TRUE(saw("loaded", {{"id", kUuid}, {"url", own("/framed")}})) << lines();
  EXPECT_FALSE(asked("/stranger"));
  // A new window is never made here: its address goes out.
  helper->send(R"({"t":"open","id":")" + std::string(kUuid) + R"(","url":")" + own("/popup") + "\"}");
  ASSERT_TRUE(saw("external", {{"url", other("/pop")}})) << lines();
  EXPECT_TRUE(test_support::wait_until([&] { return read_file(opened) == other("/pop") + "\n"; })) << read_file(opened);
  EXPECT_FALSE(asked("/pop"));
  helper->close_input();
  EXPECT_EQ(0, helper->wait_exit(test_support::kPatience));
}

// Each store is an artifact's own web storage: a cookie one artifact got is
// not sent for another of another store, and comes back for the same store
// in a later run. Links to addresses no web page serves: mailto goes out,
// any other is refused.
TEST_F(ArtifactsDesktop, EachStoreKeepsItsOwnCookiesAndMailLinksGoOut) {
  constexpr const char* kOther = "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  const auto open = [&](const std::string& id, const std::string& store, const std::string& path) {
    helper->send(json{{"t", "open"}, {"id", id}, {"url", own(path)}, {"hosts", json::parse(hosts())}, {"store", store}}
                     .dump());
  };
  const auto cookie = [&](std::size_t nth) {
    const std::vector<HttpServer::Request> seen = asked_for("/cookie");
    return seen.size() > nth ? seen[nth].header("Cookie").value_or("none") : std::string("not asked");
  };
  helper.emplace(home.root(), std::vector<std::string>{"artifacts"}, env);
  ASSERT_TRUE(saw("ready", json::object())) << helper->err();
  open("a", kUuid, "/set-cookie");
  ASSERT_TRUE(saw("loaded", {{"id", "a"}, {"url", own("/set-cookie")}})) << lines();
  open("a", kUuid, "/cookie");
  ASSERT_TRUE(saw("loaded", {{"id", "a"}, {"url", own("/cookie")}})) << lines();
  EXPECT_EQ(cookie(0), "flavor=plum");
  open("b", kOther, "/cookie");
  ASSERT_TRUE(saw("loaded", {{"id", "b"}, {"url", own("/cookie")}})) << lines();
  EXPECT_EQ(cookie(1), "none");
  // The rules hold in a store of its own as well.
  helper->send(json{{"t", "open"}, {"id", "b"}, {"url", other("/")}}.dump());
  ASSERT_TRUE(saw("blocked", {{"id", "b"}, {"url", other("/")}})) << lines();

  open("b", kOther, "/links");
  ASSERT_TRUE(saw("external", {{"url", "mailto:ana@example.com"}})) << lines();
  ASSERT_TRUE(saw("blocked", {{"id", "b"}, {"url", "tel:+5511999990000"}})) << lines();
  EXPECT_TRUE(test_support::wait_until([&] { return read_file(opened) == "mailto:ana@example.com\n"; }))
      << read_file(opened);
  helper->close_input();
  EXPECT_EQ(0, helper->wait_exit(test_support::kPatience));

  helper.emplace(home.root(), std::vector<std::string>{"artifacts"}, env);
  ASSERT_TRUE(saw("ready", json::object())) << helper->err();
  open("a", kUuid, "/cookie");
  ASSERT_TRUE(saw("loaded", {{"id", "a"}, {"url", own("/cookie")}})) << lines();
  EXPECT_EQ(cookie(2), "flavor=plum");
  helper->close_input();
  EXPECT_EQ(0, helper->wait_exit(test_support::kPatience));
}

}  // namespace
