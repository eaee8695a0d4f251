// An agent's iPhone through the device tools on a fakedev Mac with the AXe
// helper: the language reopens the app with its launch arguments, and an
// iPhone deleted behind the daemon's back is replaced with a word first.
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/devices/phone_fixture.h"
#include "core/pixels/pixels.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds an accessibility tree with one application node holding a button and a line of text. Only
// the text changes between screens, so "Sign in" can be tapped on each of them. The application's
// frame, 402 by 874, is also the size that the screenshot test expects.
json ax_screen(const std::string& text) {
  return json::array({{{"type", "Application"},
                       {"AXLabel", "Shop"},
                       {"frame", {{"x", 0}, {"y", 0}, {"width", 402}, {"height", 874}}},
                       {"children",
                        {{{"type", "Button"},
                          {"AXLabel", "Sign in"},
                          {"frame", {{"x", 40}, {"y", 380}, {"width", 320}, {"height", 60}}}},
                         {{"type", "StaticText"},
                          {"AXLabel", text},
                          {"frame", {{"x", 40}, {"y", 100}, {"width", 320}, {"height", 40}}}}}}}});
}

// The fixture leaves the start to the tests: each scripts the fake Mac first, then calls
// start_daemon() and new_session(), and only then uses the tools.
class device_tools_ios : public phone_test::PhoneDaemon {
 protected:
  device_tools_ios() : PhoneDaemon(false) { test_support::become_terminal_user(); }

  // Sends one tool call through the mcp-call command, with the request on its standard input.
  // VORO_SESSION_ID is set for the length of the call and makes the caller this agent, so agent_
  // has to be filled in beforehand.
  json tool(const std::string& name, const json& arguments) {
    test_support::ScopedEnv marker("VORO_SESSION_ID", agent_);
    voro_run::Ran ran = voro_run::run_with_input({"mcp-call"}, json{{"name", name}, {"arguments", arguments}}.dump());
    // Parsing without exceptions gives a discarded value for bad output. The reply is then wrapped
    // in the shape that text() reads, so a failed expectation shows what the command printed.
    json result = json::parse(ran.out, nullptr, false);
    if (result.is_discarded()) return json{{"content", {{{"text", "unreadable: " + ran.out + ran.err}}}}};
    return result;
  }
  std::string text(const std::string& name, const json& arguments) {
    return tool(name, arguments)["content"][0]["text"].get<std::string>();
  }
  std::vector<std::vector<std::string>> simctl(const std::string& verb) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : mac_.argv_log())
      if (argv.size() >= 3 && argv[0] == "xcrun" && argv[1] == "simctl" && argv[2] == verb) out.push_back(argv);
    return out;
  }
  // Takes a simulator out of fakedev's list, as a deletion in Xcode would.
  void delete_behind_the_back(const std::string& udid) {
    // Edits fakedev's own state file, where "devices" maps each runtime to a list. The loop works
    // on references into state, so replacing a list changes what is written back. The daemon is
    // not told.
    json state = json::parse(phone_test::slurp(mac_.root() / "fakedev.json"));
    for (auto& [runtime, list] : state["devices"].items()) {
      json kept = json::array();
      for (const json& d : list)
        if (d.value("udid", "") != udid) kept.push_back(d);
      list = kept;
    }
    mac_.set("devices", state["devices"].dump());
  }

  std::string agent_;
};

TEST_F(device_tools_ios, LanguageReopensTheAppAndADeletedIphoneIsReplaced) {
  mac_.set("ax_screens", json::array({ax_screen("Hello"), ax_screen("Welcome")}).dump());
  // The app's process is one that runs: this test's own.
  mac_.set("launch_output", json("com.example.shop: " + std::to_string(::getpid())).dump());
  start_daemon();
  agent_ = new_session("Phone");

  const std::string opened = text("voro_device_open", {{"platform", "ios"}, {"app", "com.example.shop"}});
  ASSERT_NE(opened.find("opened Shop (com.example.shop)"), std::string::npos) << opened << log();
  EXPECT_NE(opened.find("@d1 button \"Sign in\""), std::string::npos) << opened;

  // One tag takes two forms in the launch arguments: pt-BR stays as it is inside a parenthesised
  // list for AppleLanguages, and becomes pt_BR with an underscore for AppleLocale.
  EXPECT_EQ(text("voro_device_set", {{"locale", "pt-BR"}}), "pt-BR (reopened the app)");
  const auto launches = simctl("launch");
  // One launch from opening the app and one from the language change; only the last has to carry
  // the language.
  ASSERT_GE(launches.size(), 2u);
  const std::vector<std::string>& last = launches.back();
  const std::vector<std::string> language(last.end() - 4, last.end());
  EXPECT_EQ(language, (std::vector<std::string>{"-AppleLanguages", "(pt-BR)", "-AppleLocale", "pt_BR"}));

  // A screenshot is one pixel per point.
  const std::string shot = text("voro_device_screenshot", json::object());
  EXPECT_NE(shot.find("(402\u00d7874) saved to "), std::string::npos) << shot;

  std::smatch found;
  // The match results point into this string, so it must be kept in a variable that outlives them.
  const std::string saved = devices_json();
  ASSERT_TRUE(std::regex_search(saved, found, std::regex("\"udid\": ?\"([0-9A-F-]{36})\""))) << saved;
  const std::string udid = found[1];
  // The daemon still has this udid on record, so the next tap has to discover that the iPhone is
  // gone.
  delete_behind_the_back(udid);
  const std::string tapped = text("voro_device_tap", {{"target", "Sign in"}});
  // The notice comes first and the tap's own result follows after a line break: the call that
  // finds the iPhone missing replaces it and still does its work.
  EXPECT_TRUE(tapped.starts_with("this agent's iPhone had been deleted outside Voro, so I created another one; the app "
                                 "is not on it (install it with voro_device_run)\ntapped button \"Sign in\" @d"))
      << tapped << log();
  // The record has moved on to the new iPhone, and the old udid is no longer kept anywhere in the
  // file.
  EXPECT_EQ(devices_json().find(udid), std::string::npos) << devices_json();
}

// The app's process ends and its crash report appears: the next tap says
// so once, and the logs start with the crash.
TEST_F(device_tools_ios, ACrashReportUnderTheHomeIsReadAfterTheAppEnds) {
  mac_.set("ax_screens", json::array({ax_screen("Hello"), ax_screen("Oops")}).dump());
  mac_.set("ips_at", "1");
  // The report is two JSON documents, a header line and then the body. Wrapping the text in json
  // and dumping it escapes the quotes and the line break, so that it is stored as one string
  // value.
  mac_.set("ips", json(std::string("{\"app_name\":\"Shop\"}\n") +
                       R"({"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"threads":[{"triggered":true,)"
                       R"("frames":[{"symbol":"ContentView.body","sourceFile":"ContentView.swift","sourceLine":42}]}]})")
                      .dump());
  // The app stands in as a process of its own, ended before the crash.
  const pid_t app = ::fork();
  // The child turns into a sleep of 60 seconds. If that fails it has to leave through _exit, or it
  // would go on running the rest of the test as a second copy.
  if (app == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The launch output names the bundle and the process id, which ties the app to the child just
  // started.
  mac_.set("launch_output", json("com.example.shop: " + std::to_string(app)).dump());
  start_daemon();
  agent_ = new_session("Phone");
  const std::string opened = text("voro_device_open", {{"platform", "ios"}, {"app", "com.example.shop"}});
  // This expectation does not stop the test, so the child is still killed and reaped below when
  // opening fails.
  EXPECT_NE(opened.find("opened Shop (com.example.shop)"), std::string::npos) << opened << log();

  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // By now the child has been reaped as well as killed. A killed child that nobody waited for
  // would remain as a zombie, and its process id would still seem to exist.
  const std::string tapped = text("voro_device_tap", {{"target", "Sign in"}});
  EXPECT_NE(tapped.find("crashed: EXC_BAD_ACCESS"), std::string::npos) << tapped << devices_json() << log();
  EXPECT_NE(tapped.find("the app closed on its own \u00b7 voro_device_logs"), std::string::npos) << tapped;
  // The crash is told once: the second tap no longer mentions it, while the logs below still count
  // it as 1×.
  const std::string again = text("voro_device_tap", {{"target", "Sign in"}});
  EXPECT_EQ(again.find("crashed: "), std::string::npos) << again;
  const std::string logs = text("voro_device_logs", json::object());
  // The crash has to stand directly after the bracket and line break that end the heading, ahead
  // of any log lines.
  EXPECT_NE(logs.find("\u27e7\ncrashed 1\u00d7 \u00b7 EXC_BAD_ACCESS"), std::string::npos) << logs;
}

}  // namespace
