// Talking to the agents and showing them the screen, end to end: the app
// headless (island.jsonl in its dump folder) with its key watch and
// shortcuts on an X desktop (Xvfb and a session bus), driven through XTest;
// a real daemon with the real Claude Code on its scripted model; the real
// `voro-ai dictate` on its speech fixture and `voro-ai capture` with its
// picker and editor.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/orchestrator.h"
#include "core/route/route.h"
#include "core/runner.h"
#include "tests/support/http_server.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/tests/editor_layout.h"
#include "menubar/screen/screen.h"
#include "menubar/tests/app_fixture.h"
#include "menubar/tests/orchestrator_messages.h"
#include "tests/agents/real_agents.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace menubar_test {
class XClient;
}  // namespace menubar_test

// Xlib once the project's headers have begun: its macros would rename theirs.
#include "menubar/tests/hotkeys/x_client.h"

namespace {

namespace fs = std::filesystem;
using real_agents::Cli;
using real_agents::RealAgent;
using menubar_test::Json;

// A screen with a camera housing, on the real clock.
const char* kFixture = R"({"desktop": {"screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958],
  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}]}})";

// `seconds` of a square tone at `rate` Hz, mono, as a WAV file.
void write_tone(const fs::path& file, std::uint32_t seconds, std::uint32_t rate = 16000) {
  std::ofstream wav(file, std::ios::binary);
  const std::uint32_t frames = rate * seconds, bytes = frames * 2;
  auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
  wav << "RIFF";
  u32(36 + bytes);
  wav << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  wav << "data";
  u32(bytes);
  for (std::uint32_t i = 0; i < frames; ++i) u16(std::uint16_t(std::int16_t((i % 40 < 20) ? 3000 : -3000)));
}

// A window that closes while the test looks at it is an answer, not an end.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class VoiceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    std::string why;
    if (!agent.start(why)) GTEST_SKIP() << why;
    XSetErrorHandler(ignore_x_error);
    ASSERT_TRUE(user.open());
    agent.home.write("settings.json", Json{{"voice_key", "right-option"},
                                           {"app_context", false},
                                           {"language", "en"},
                                           {"recent_projects", {agent.project.string()}}}
                                          .dump());
    write_tone(agent.home.path() / "mic.wav", 20);
    const Json speech = {{"locales", {"en-US", "pt-BR"}},
                         {"results", {{{"ms", 200}, {"text", "Claude, fix"}},
                                      {{"ms", 400}, {"text", "Claude, fix the login test"}}}}};
    agent.home.write("ai-fixture.json",
                     Json{{"mic", (agent.home.path() / "mic.wav").string()}, {"speech", speech}}.dump());
  }

  // The app on the test's desktop, its helpers on the fixture microphone.
  std::unique_ptr<menubar_test::App> start_app(std::vector<std::pair<std::string, std::string>> env = {}) {
    for (const auto& [name, value] : desktop.env()) env.emplace_back(name, value);
    env.emplace_back("VORO_AI_FIXTURE", (agent.home.path() / "ai-fixture.json").string());
    env.emplace_back("PULSE_SERVER", "unix:" + (agent.home.path() / "no-sound").string());
    env.emplace_back("LANG", "en_US.UTF-8");
    auto app = std::make_unique<menubar_test::App>(env, kFixture);
    return app;
  }

  // A Claude session named `name` whose first turn holds its reply, so the
  // session stays working until the model is released.
  proto::SessionId working_claude(const std::string& name) {
    agent.model.on("run the long job", {{.text = "On it.", .hold = true}});
    voro_run::Ran made = agent.start_session(name, "run the long job");
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(test_support::wait_until([&] { return agent.model.holding(); }, real_agents::kPatience))
        << agent.report(name);
    EXPECT_TRUE(RealAgent::reaches(name, "Working")) << agent.report(name);
    return *proto::SessionId::parse(RealAgent::listed(name).value("id", ""));
  }

  // Whether some record of island.jsonl shows a view satisfying `ok`.
  template <class F>
  bool island_shows(const menubar_test::App& app, F ok) {
    return test_support::wait_until([&] {
      // Presents carry a view; haptics, shakes and menus are lines of their own.
      for (const Json& l : menubar_test::json_lines(app.dump() / "island.jsonl"))
        if (l.is_object() && l.contains("view") && ok(l["view"])) return true;
      return false;
    }, real_agents::kPatience);
  }
  std::string island_tail(const menubar_test::App& app) {
    std::vector<Json> all = menubar_test::json_lines(app.dump() / "island.jsonl");
    std::string out;
    for (std::size_t i = all.size() > 6 ? all.size() - 6 : 0; i < all.size(); ++i) out += all[i].dump() + "\n";
    return out;
  }

  bool model_heard(const std::string& words) {
    return agent.model.wait_for([&](const test_support::AgentModel& m) {
      for (const auto& r : m.requests())
        if (r.body.find(words) != std::string::npos) return true;
      return false;
    }, real_agents::kPatience);
  }

  // The viewable top-level window named `name`, with its frame.
  std::optional<geometry::Rect> window(const std::string& name) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(user.dpy(), DefaultRootWindow(user.dpy()), &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<geometry::Rect> found;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a{};
      char* title = nullptr;
      if (XGetWindowAttributes(user.dpy(), kids[i], &a) && a.map_state == IsViewable &&
          XFetchName(user.dpy(), kids[i], &title) && title && std::string(title) == name)
        found = geometry::Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
      if (title) XFree(title);
    }
    if (kids) XFree(kids);
    return found;
  }
  bool focused(const std::string& name) {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(user.dpy(), &w, &revert);
    char* title = nullptr;
    const bool yes = w > PointerRoot && XFetchName(user.dpy(), w, &title) && title && std::string(title) == name;
    if (title) XFree(title);
    return yes;
  }

  // The capture shortcut, then the area at (100, 100) of 400 × 300 dragged
  // in the picker: the editor's window frame once it has the keyboard.
  std::optional<geometry::Rect> capture_editor(menubar_test::App& app) {
    if (app.send("hotkey 5 down") != "ok") return std::nullopt;
    if (!test_support::wait_until([&] { return window("voro-ai picker").has_value(); }, real_agents::kPatience))
      return std::nullopt;
    user.drag(100, 100, 500, 400);
    std::optional<geometry::Rect> frame;
    if (!test_support::wait_until([&] { return (frame = window("Captura")) && focused("Captura"); },
                                  real_agents::kPatience))
      return std::nullopt;
    return frame;
  }

  test_support::XDesktop desktop;
  RealAgent agent{Cli::Claude};
  menubar_test::XClient user{desktop.display()};
};

TEST_F(VoiceLive, RightAltHeldDictatesARequestThatTheClaudeSessionGets) {
  const proto::SessionId id = working_claude("fixer");
  auto app = start_app();
  ASSERT_TRUE(app->started());
  // The app is up and showing its island before the key goes down.
  ASSERT_TRUE(island_shows(*app, [](const Json& v) { return v.value("view", "") == "Dots"; }))
      << app->err() << island_tail(*app);

  user.key(XK_Alt_R, true);
  // Held past the threshold, the voice input listens and shows the words.
  const bool heard = island_shows(*app, [](const Json& v) {
    return v.value("view", "") == "Voice" && v.value("text", "") == "Claude, fix the login test";
  });
  user.key(XK_Alt_R, false);
  ASSERT_TRUE(heard) << app->err() << island_tail(*app);

  // On release the request goes to the Claude session, its name taken off.
  ASSERT_TRUE(agent.screen_shows("fixer", "Fix the login test")) << app->err() << agent.report("fixer");
  EXPECT_EQ(agent.screen("fixer").find("Claude, fix the login test"), std::string::npos) << agent.screen("fixer");
  agent.model.release();
  EXPECT_TRUE(model_heard("Fix the login test")) << agent.report("fixer");
  EXPECT_EQ(RealAgent::listed("fixer").value("id", ""), id.text());
}

// The look: a window picked in the recorder's picker, the fixture's
// microphone and speech, the loopback model service for the transcript and
// the report. The fixture's sound ends before the stop, as a microphone's
// does at a stop: the recorder must still end its movie and report.
TEST_F(VoiceLive, TheLookShortcutPressedTwiceStopsTheRecordingAndItsReportIsOffered) {
  Result<runner::Child*> zenity = desktop.start("zenity", {"--info", "--text=Pay now", "--width=420"});
  ASSERT_TRUE(zenity) << zenity.error().text();
  const fs::path ai = fs::path(VORO_MENUBAR).parent_path() / "voro-ai";
  Json entry;
  ASSERT_TRUE(test_support::wait_until([&] {
    Result<runner::Finished> list = runner::run(
        {.program = ai.string(), .args = {"window", "list"}, .env = desktop.full_env(), .timeout = std::chrono::seconds(30)});
    Json j = list ? Json::parse(list->out, nullptr, false) : Json();
    if (!j.is_object() || !j.contains("windows")) return false;
    for (const Json& w : j["windows"])
      if (w.is_object() && w.value("pid", -1) == (*zenity)->pid()) entry = w;
    return entry.is_object();
  }, real_agents::kPatience));

  // The recorder's microphone: eight seconds at 48 kHz.
  write_tone(agent.home.path() / "mic.wav", 8, 48000);
  test_support::HttpServer service;
  service.push(test_support::HttpServer::json(R"({"text":"Claude, the pay button does nothing."})"));
  service.push(test_support::HttpServer::json(
      R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"{\"title\":\"Pay button does nothing\",\"steps\":[\"Click Pay\"],\"expected\":\"Paid\",\"actual\":\"Nothing happens\"}"}}]})"));
  auto app = start_app({{"OPENROUTER_API_KEY", "sk-or-test-key"}, {"VORO_OPENROUTER_BASE", service.url("/")}});
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(island_shows(*app, [](const Json& v) { return v.value("view", "") == "Rest"; })) << app->err();

  ASSERT_EQ(app->send("hotkey 6 down"), "ok");
  ASSERT_TRUE(test_support::wait_until([&] { return window("voro-ai picker").has_value(); }, real_agents::kPatience))
      << app->err();
  user.click(entry["x"].get<double>() + entry["w"].get<double>() / 2, entry["y"].get<double>() + entry["h"].get<double>() / 2);
  // Recording, with the words heard.
  ASSERT_TRUE(island_shows(*app, [](const Json& v) {
    return v.value("view", "") == "Recording" && !v.value("processing", true) &&
           v.value("text", "") == "Claude, fix the login test";
  })) << app->err() << island_tail(*app);

  // The same shortcut again stops it: only then does the recorder report.
  ASSERT_EQ(app->send("hotkey 6 down"), "ok");
  ASSERT_TRUE(island_shows(*app, [](const Json& v) {
    return v.value("view", "") == "Look" && v.value("headline", "") == "Pay button does nothing";
  })) << app->err() << island_tail(*app);
  const std::vector<test_support::HttpServer::Request> asked = service.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[1].body.find("the pay button does nothing"), std::string::npos) << asked[1].body;
}

TEST_F(VoiceLive, ACaptureReachesItsDestinationWithItsPictureAndABanner) {
  // No session runs: the capture is for the recent project.
  auto app = start_app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(island_shows(*app, [](const Json& v) { return v.value("view", "") == "Dots" || v.value("view", "") == "Rest"; }))
      << app->err() << island_tail(*app);

  const std::optional<geometry::Rect> frame = capture_editor(*app);
  ASSERT_TRUE(frame) << app->err();

  // Return sends it to the destination the editor offers first: the
  // folder's Orchestrator.
  user.key(XK_Return, true);
  user.key(XK_Return, false);

  // The banner names where it went; the Orchestrator got the text and the picture.
  const std::vector<proto::SessionInfo> sessions = agent.daemon->list();
  const std::string label = route::label(route::Destination{route::Destination::Orchestrator{agent.project}}, sessions);
  ASSERT_TRUE(island_shows(*app, [&](const Json& v) {
    return v.value("view", "") == "Note" && v.value("text", "") == "Capture sent · " + label;
  })) << app->err() << island_tail(*app);
  std::string told;
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const proto::ChatMessage& m : menubar_test::orchestrator_messages(agent.project))
      if (m.text.find("Look at this capture.") != std::string::npos) told = m.text;
    return !told.empty();
  }, real_agents::kPatience)) << app->err();
  const std::string capture = agent.home.path() / "capturas";
  EXPECT_NE(told.find(capture), std::string::npos) << told;
  EXPECT_NE(told.find(".png"), std::string::npos) << told;
}

// The editor offers the folder's Orchestrator first; the session is chosen
// in its destinations menu, laid out here as the helper lays it out.
TEST_F(VoiceLive, ACaptureForTheSessionChosenInTheEditorReachesThatSession) {
  const proto::SessionId id = working_claude("viewer");
  auto app = start_app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(island_shows(*app, [](const Json& v) { return v.value("view", "") == "Dots"; }))
      << app->err() << island_tail(*app);

  const std::optional<geometry::Rect> frame = capture_editor(*app);
  ASSERT_TRUE(frame) << app->err();

  const std::vector<proto::SessionInfo> sessions = agent.daemon->list();
  std::vector<captures::Target> targets;
  std::size_t session_row = 0;
  for (const auto& [target, label] : screen::targets(agent.project, sessions)) {
    if (target == "agente:" + id.text()) session_row = targets.size();
    targets.push_back({target, label});
  }
  ASSERT_GT(session_row, 0u);
  const editor::Editor e = editor_test::laid_out(*frame, targets);
  const geometry::Rect pill = e.destination_pill().frame;
  user.click(frame->x + pill.x + pill.w / 2, frame->y + pill.y + pill.h / 2);
  const geometry::Rect row = e.menu_row(session_row);
  user.click(frame->x + row.x + 30, frame->y + row.y + row.h / 2);
  user.key(XK_Return, true);
  user.key(XK_Return, false);

  const std::string label = route::label(route::Destination{route::Destination::Session{id}}, sessions);
  ASSERT_TRUE(island_shows(*app, [&](const Json& v) {
    return v.value("view", "") == "Note" && v.value("text", "") == "Capture sent · " + label;
  })) << app->err() << island_tail(*app);
  const std::string capture = (agent.home.path() / "capturas").string();
  ASSERT_TRUE(agent.screen_shows("viewer", "Look at this capture.")) << app->err() << agent.report("viewer");
  agent.model.release();
  EXPECT_TRUE(model_heard(capture)) << agent.report("viewer");
}

}  // namespace
