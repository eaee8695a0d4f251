// The tray item on a real desktop: Xvfb with xfce4-panel, whose Status Tray
// is the StatusNotifierWatcher and reads menus over com.canonical.dbusmenu.
// busctl reads what the app registered and sends the clicks; xdotool clicks
// the icon itself and ImageMagick looks at the screen.
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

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
  // The mean brightness of a part of the screen, 0 to 1; -1 when unseen.
  double brightness(const std::string& geometry) {
    const fs::path shot = ::testing::TempDir() + "/voro-tray-shot.png";
    runner::Command grab{.program = "import", .args = {"-window", "root", shot.string()}};
    grab.timeout = std::chrono::seconds(20);
    Result<runner::Finished> took = runner::run(grab);
    if (!took || took->code != 0) return -1;
    runner::Command mean{.program = "convert", .args = {shot.string(), "-crop", geometry, "-format", "%[fx:mean]", "info:"}};
    mean.timeout = std::chrono::seconds(20);
    Result<runner::Finished> got = runner::run(mean);
    return got && got->code == 0 ? std::stod(got->out) : -1;
  }

  test_support::TempHome home;
  test_support::TempDir home_dir{"voro-tray-home"};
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
  const double empty = brightness("200x120+0+40");
  ASSERT_TRUE(start_app());
  ASSERT_TRUE(wait_until([&] { return items().size() == 1; }, kPatience));
  const std::string entry = items().front();
  const std::string service = entry.substr(0, entry.find('/'));
  const std::string path = entry.substr(entry.find('/'));
  json menu_path = busctl({"get-property", service, path, "org.kde.StatusNotifierItem", "Menu"});
  ASSERT_TRUE(menu_path.is_object());
  const std::string menu = menu_path["data"].get<std::string>();

  std::vector<std::pair<int, std::string>> rows;
  ASSERT_TRUE(wait_until([&] {
    rows = layout(service, menu);
    return std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.second == "While the agents work"; });
  }, kPatience));
  std::vector<std::string> texts;
  for (const auto& r : rows) texts.push_back(r.second);
  for (const char* expected : {"Voro · all caught up", "No agents running", "Always", "Never", "Settings…", "Open Voro",
                               "Departures board", "Hide from the menu bar", "Quit Voro"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Computer awake — "); }));

  std::string last_event;
  // The menu is rebuilt (with new ids) as its times move on: the id is
  // taken afresh for each try.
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
    voro_run::Ran ran = voro_run::run({"awake", "--json"});
    return json::parse(ran.out, nullptr, false).value("mode", "") == "Agents";
  }, std::chrono::seconds(20))) << last_event;

  // A click on the icon opens the menu below the panel. The host reads the
  // menu over the bus before it shows it: the screen is watched a while
  // after each click rather than clicked again at once, which would close it.
  bool opened = false;
  for (int click_count = 0; click_count < 3 && !opened; ++click_count) {
    runner::Command click{.program = "xdotool", .args = {"mousemove", "12", "15", "click", "1"}};
    click.timeout = std::chrono::seconds(10);
    Result<runner::Finished> clicked = runner::run(click);
    ASSERT_TRUE(clicked && clicked->code == 0) << (clicked ? clicked->err : clicked.error().text());
    opened = wait_until([&] { return brightness("200x120+0+40") > empty + 0.3; }, std::chrono::seconds(15));
  }
  EXPECT_TRUE(opened) << "the screen stays as it was";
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
  const double before = brightness("200x120+0+40");
  ASSERT_TRUE(start_app());
  EXPECT_TRUE(items().empty());
  bool opened = false;
  for (int click_count = 0; click_count < 5 && !opened; ++click_count) {
    runner::Command click{.program = "xdotool", .args = {"mousemove", "15", "15", "click", "1"}};
    click.timeout = std::chrono::seconds(10);
    Result<runner::Finished> clicked = runner::run(click);
    ASSERT_TRUE(clicked && clicked->code == 0) << (clicked ? clicked->err : clicked.error().text());
    opened = wait_until([&] { return brightness("200x120+0+40") > before + 0.3; }, std::chrono::seconds(15));
  }
  EXPECT_TRUE(opened) << "the screen stays as it was";
}

}  // namespace
