// The tray item on a real desktop: Xvfb with xfce4-panel, whose Status Tray
// is the StatusNotifierWatcher and reads menus over com.canonical.dbusmenu,
// and with trayer, an XEmbed tray only. busctl reads what the app registered
// and exported and sends the clicks; xdotool clicks the icon itself and
// ImageMagick looks at the screen. The app's dump says what it showed.
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/runner.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {

using nlohmann::json;
using test_support::kPatience;
using test_support::wait_until;
namespace fs = std::filesystem;

constexpr const char* kPanel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// One line of a dbusmenu layout: the item's id and label.
void labels(const json& node, std::vector<std::pair<int, std::string>>& out) {
  const json& props = node[1];
  if (props.contains("label")) out.emplace_back(node[0].get<int>(), props["label"]["data"].get<std::string>());
  for (const json& child : node[2]) labels(child["data"], out);
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    // What the private bus activates (xfconfd) and the programs write into
    // the test's folders; no accessibility bus is started.
    ::setenv("HOME", home_dir.path().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus", 1);
    ::setenv("TZ", "UTC", 1);
    desktop.emplace();
    ASSERT_EQ(desktop->failure(), "");
    for (const auto& [name, value] : desktop->env()) ::setenv(name.c_str(), value.c_str(), 1);
    daemon.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20),
                   std::vector<std::pair<std::string, std::string>>{
                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus"}, {"TZ", "UTC"}});
  }
  void TearDown() override {
    if (app) {
      app->kill(SIGKILL);
      app->wait();
    }
    // What the bus started for the panel goes with it, by its pid.
    for (pid_t pid : activated()) ::kill(pid, SIGTERM);
  }
  // The app on the desktop. It keeps the test's terminal: on Linux the
  // daemon takes a caller with a terminal up its chain for the user, and
  // only the user changes keep-awake.
  bool start_app() {
    runner::Command c{.program = VORO_MENUBAR, .env = desktop->full_env()};
    c.env->emplace_back("VORO_MENUBAR_DUMP", dump.path().string());
    // Without the accessibility bridge, whose own connection to the bus
    // would be a second name of the app's that serves nothing.
    c.env->emplace_back("NO_AT_BRIDGE", "1");
    runner::SpawnOptions options;
    options.err_fd = STDERR_FILENO;
    Result<runner::Child> started = runner::spawn(c, options);
    if (started) app.emplace(std::move(*started));
    return started.ok();
  }
  std::vector<pid_t> activated() {
    std::vector<pid_t> out;
    json names = busctl({"list"});
    if (!names.is_array()) return out;
    for (const json& n : names)
      if (n["process"].is_string() && n["process"] == "xfconfd" && n["pid"].is_number_integer())
        out.push_back(n["pid"].get<pid_t>());
    return out;
  }
  json busctl(std::vector<std::string> args) {
    runner::Command c;
    c.program = "busctl";
    c.args = {"--address=" + desktop->bus(), "--json=short"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.timeout = std::chrono::seconds(20);
    Result<runner::Finished> ran = runner::run(c);
    if (!ran || ran->code != 0) return nullptr;
    return json::parse(ran->out, nullptr, false);
  }
  std::vector<std::string> items() {
    json got = busctl({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    if (!got.is_object()) return {};
    return got["data"].get<std::vector<std::string>>();
  }
  std::vector<std::pair<int, std::string>> layout(const std::string& service, const std::string& menu) {
    json got = busctl({"call", service, menu, "com.canonical.dbusmenu", "GetLayout", "iias", "0", "--", "-1", "0"});
    std::vector<std::pair<int, std::string>> out;
    if (got.is_object()) labels(got["data"][1], out);
    return out;
  }
  // The whole screen as ImageMagick's import sees it, into `name` in the
  // test's folder; empty when it could not be taken.
  std::string shot(const std::string& name) {
    const std::string path = (shots.path() / name).string();
    runner::Command grab{.program = "import", .args = {"-window", "root", path}};
    grab.timeout = std::chrono::seconds(20);
    Result<runner::Finished> took = runner::run(grab);
    return took && took->code == 0 ? path : "";
  }
  // One figure of ImageMagick's about `args`; -1 when it gave none.
  static double magick(std::vector<std::string> args) {
    runner::Command c{.program = "convert", .args = std::move(args)};
    c.timeout = std::chrono::seconds(20);
    Result<runner::Finished> got = runner::run(c);
    if (!got || got->code != 0) return -1;
    try {
      return std::stod(got->out);
    } catch (const std::exception&) {
      return -1;
    }
  }
  // The mean brightness of a part of the screen now, 0 to 1; -1 when unseen.
  double brightness(const std::string& geometry) {
    const std::string now = shot("now.png");
    if (now.empty()) return -1;
    return magick({now, "-crop", geometry, "-format", "%[fx:mean]", "info:"});
  }
  // How many pixels of a part of the screen differ clearly between two shots.
  static double differing(const std::string& a, const std::string& b, const std::string& geometry) {
    if (a.empty() || b.empty()) return -1;
    return magick({a, "-crop", geometry, "+repage", b, "-crop", geometry, "+repage", "-compose", "difference",
                   "-composite", "-colorspace", "gray", "-threshold", "15%", "-format", "%[fx:mean*w*h]", "info:"});
  }
  // The labels of the newest menu the app dumped, as a tray shows them: a
  // subtitle after its title, separators left out, submenus after their row.
  std::vector<std::string> dumped_labels() {
    std::ifstream in(dump.path() / "menu.jsonl");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    std::vector<std::string> out;
    json menu = json::parse(last, nullptr, false);
    if (!menu.is_object()) return out;
    std::function<void(const json&)> walk = [&](const json& rows) {
      for (const json& row : rows) {
        if (row["kind"] == "separator") continue;
        const std::string title = row["title"].get<std::string>();
        out.push_back(row.contains("subtitle") ? title + " — " + row["subtitle"].get<std::string>() : title);
        if (row.contains("submenu")) walk(row["submenu"]);
      }
    };
    walk(menu["menu"]);
    return out;
  }
  // The app's name on the bus that serves its menu at `menu`, found by the
  // app's pid; empty while there is none.
  std::string menu_service(const std::string& menu) {
    json names = busctl({"list"});
    if (!names.is_array() || !app) return "";
    for (const json& n : names)
      if (n["pid"].is_number_integer() && n["pid"].get<pid_t>() == app->pid() && n["name"].is_string() &&
          n["name"].get<std::string>().starts_with(":") && !layout(n["name"], menu).empty())
        return n["name"].get<std::string>();
    return "";
  }
  // What both trays show the same way: the exported menu holds the dumped
  // menu's labels, and its "clicked" event on "While the agents work" is the
  // user's pick.
  void menu_is_the_dumps_and_picks(const std::string& service, const std::string& menu) {
    std::vector<std::string> exported, dumped;
    EXPECT_TRUE(wait_until([&] {
      // The menu is rebuilt as its times move on: both are read afresh.
      dumped = dumped_labels();
      exported.clear();
      for (const auto& row : layout(service, menu)) exported.push_back(row.second);
      return !dumped.empty() && exported == dumped;
    }, kPatience)) << service << " " << menu << "\nexported:\n" << testing::PrintToString(exported) << "\ndumped:\n" << testing::PrintToString(dumped);

    std::string last_event;
    // The id is taken afresh for each try: a rebuilt menu has new ids.
    EXPECT_TRUE(wait_until([&] {
      for (const auto& [id, label] : layout(service, menu)) {
        if (label != "While the agents work") continue;
        runner::Command event{.program = "busctl",
                              .args = {"--address=" + desktop->bus(), "call", service, menu, "com.canonical.dbusmenu",
                                       "Event", "isvu", std::to_string(id), "clicked", "s", "", "0"}};
        event.timeout = std::chrono::seconds(20);
        Result<runner::Finished> sent = runner::run(event);
        if (sent) last_event = std::to_string(sent->code.value_or(-1)) + " " + sent->err;
      }
      const json awake = json::parse(voro_run::run({"awake", "--json"}).out, nullptr, false);
      return awake.is_object() && awake.value("mode", "") == "Agents";
    }, std::chrono::seconds(20))) << last_event;
  }
  // Clicks the icon at (x, y) until the menu shows below the tray, watching
  // the screen a while after each click: the host reads the menu over the
  // bus before it shows it, and a click at once again would close it.
  bool click_opens_the_menu(const std::string& x, const std::string& y, int tries) {
    const double before = brightness("200x120+0+40");
    for (int click_count = 0; click_count < tries; ++click_count) {
      runner::Command click{.program = "xdotool", .args = {"mousemove", x, y, "click", "1"}};
      click.timeout = std::chrono::seconds(10);
      Result<runner::Finished> clicked = runner::run(click);
      EXPECT_TRUE(clicked && clicked->code == 0) << (clicked ? clicked->err : clicked.error().text());
      if (wait_until([&] { return brightness("200x120+0+40") > before + 0.3; }, std::chrono::seconds(15))) return true;
    }
    return false;
  }
  // The empty tray once it is drawn (the screen is black before), shot.
  std::string empty_tray() {
    EXPECT_TRUE(wait_until([&] { return brightness("30x30+0+0") > 0.2; }, kPatience)) << "the tray is not drawn";
    return shot("empty.png");
  }
  // Whether the glyph shows in the tray's corner: the pixels there differ
  // from the shot of the empty tray.
  bool glyph_shows(const std::string& empty) {
    return wait_until([&] { return differing(empty, shot("now.png"), "30x30+0+0") > 20; }, kPatience);
  }

  test_support::TempHome home;
  test_support::TempDir home_dir{"voro-tray-home"};
  test_support::TempDir dump{"voro-tray-dump"};
  test_support::TempDir shots{"voro-tray-shots"};
  std::optional<test_support::XDesktop> desktop;
  std::optional<test_support::LiveDaemon> daemon;
  std::optional<runner::Child> app;
};

TEST_F(Tray, TheItemItsMenuAndItsClicksInXfcePanel) {
  ASSERT_EQ(voro_run::run({"awake", "always"}).code, 0);
  const fs::path config = fs::path(desktop->env().at("XDG_CONFIG_HOME")) / "xfce4/xfconf/xfce-perchannel-xml";
  fs::create_directories(config);
  { std::ofstream(config / "xfce4-panel.xml") << kPanel; }
  ASSERT_TRUE(desktop->start("xfce4-panel", {"--disable-wm-check"}));
  ASSERT_TRUE(wait_until([&] { return busctl({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                              "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
                                    .is_object(); },
                         kPatience));
  const std::string empty = empty_tray();
  ASSERT_TRUE(start_app());
  ASSERT_TRUE(wait_until([&] { return items().size() == 1; }, kPatience));
  const std::string entry = items().front();
  const std::string service = entry.substr(0, entry.find('/'));
  const std::string path = entry.substr(entry.find('/'));
  json menu_path = busctl({"get-property", service, path, "org.kde.StatusNotifierItem", "Menu"});
  ASSERT_TRUE(menu_path.is_object());
  const std::string menu = menu_path["data"].get<std::string>();

  std::vector<std::string> texts;
  ASSERT_TRUE(wait_until([&] {
    texts.clear();
    for (const auto& row : layout(service, menu)) texts.push_back(row.second);
    return std::find(texts.begin(), texts.end(), "While the agents work") != texts.end();
  }, kPatience));
  for (const char* expected : {"Voro · all caught up", "No agents running", "Always", "Never", "Settings…", "Open Voro",
                               "Departures board", "Hide from the menu bar", "Quit Voro"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Computer awake — "); }));
  EXPECT_TRUE(glyph_shows(empty)) << "no glyph in the tray";
  menu_is_the_dumps_and_picks(service, menu);
  EXPECT_TRUE(click_opens_the_menu("12", "15", 3)) << "the screen stays as it was";
}

// Without a StatusNotifierWatcher (trayer is an XEmbed tray only) the item
// falls back to an XEmbed icon, whose click opens the same menu.
TEST_F(Tray, TheXEmbedFallbackInTrayer) {
  ASSERT_TRUE(desktop->start("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
                                        "--height", "30", "--SetDockType", "true"}));
  ASSERT_TRUE(wait_until([&] {
    runner::Command find{.program = "xdotool", .args = {"search", "--class", "trayer"}};
    find.timeout = std::chrono::seconds(10);
    Result<runner::Finished> found = runner::run(find);
    return found && found->code == 0 && !found->out.empty();
  }, kPatience));
  ASSERT_EQ(voro_run::run({"awake", "always"}).code, 0);
  const std::string empty = empty_tray();
  ASSERT_TRUE(start_app());
  EXPECT_TRUE(glyph_shows(empty)) << "no glyph in the tray";
  EXPECT_TRUE(items().empty());
  // The menu is exported all the same, under the item's own path.
  const std::string menu = "/org/ayatana/NotificationItem/voro_menubar/Menu";
  std::string service;
  ASSERT_TRUE(wait_until([&] { return !(service = menu_service(menu)).empty(); }, kPatience));
  menu_is_the_dumps_and_picks(service, menu);
  EXPECT_TRUE(click_opens_the_menu("15", "15", 5)) << "the screen stays as it was";
}

}  // namespace
