// The quick-task path end to end with the real Claude Code on a scripted
// model service and a real daemon: the headless panel opened by its
// shortcut, typed into and sent as a new session or to the folder's
// Orchestrator, and the diagnostic of VORO_QUICK_SELFTEST on an X desktop
// (the panel's window, its picture and the agent it made).
#include <cairo.h>

#include <gtest/gtest.h>

#include "core/proto/orchestrator.h"
#include "core/runner.h"
#include "menubar/tests/app_fixture.h"
#include "menubar/tests/orchestrator_messages.h"
#include "tests/agents/real_agents.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using real_agents::Cli;
using real_agents::RealAgent;
using Json = nlohmann::json;

// The sessions `voro ls --json` lists whose prompt is `prompt`.
std::vector<Json> with_prompt(const std::string& prompt) {
  std::vector<Json> found;
  voro_run::Ran ls = voro_run::run({"ls", "--json"});
  Json all = Json::parse(ls.out, nullptr, false);
  if (!all.is_array()) return found;
  for (const Json& one : all)
    if (one.value("prompt", Json()).is_string() && one["prompt"] == prompt) found.push_back(one);
  return found;
}

class QuickLive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!agent.start(why)) GTEST_SKIP() << why;
    // The shortcut opens the panel on its press: it is not the voice key too.
    agent.home.write("settings.json",
                     Json{{"recent_projects", {agent.project.string()}}, {"voice_key", "off"}}.dump());
  }
  // Opens the panel as the shortcut does.
  void open_panel(menubar_test::App& app) {
    ASSERT_EQ(app.send("hotkey 1 down"), "ok");
    ASSERT_EQ(app.send("hotkey 1 up"), "ok");
  }

  RealAgent agent{Cli::Claude};
};

TEST_F(QuickLive, ReturnStartsClaudeWithTheTypedTaskInTheChosenFolder) {
  agent.model.on("fix the build", {{.text = "The build is fixed."}});
  menubar_test::App app;
  ASSERT_TRUE(app.started());
  open_panel(app);
  EXPECT_EQ(app.send("type fix the"), "ok");
  EXPECT_EQ(app.send("type  build"), "ok");
  EXPECT_EQ(app.send("key return"), "ok");
  ASSERT_TRUE(test_support::wait_until([] { return !with_prompt("fix the build").empty(); }, real_agents::kPatience))
      << app.err();
  const Json session = with_prompt("fix the build").front();
  EXPECT_EQ(session["agent"]["kind"], "Claude");
  EXPECT_EQ(session["cwd"], agent.project.string());
  // The real CLI took it to its model.
  EXPECT_TRUE(agent.model.wait_for([](const test_support::AgentModel& m) {
    for (const auto& r : m.requests())
      if (r.body.find("fix the build") != std::string::npos) return true;
    return false;
  }, real_agents::kPatience)) << agent.report(session.value("name", "fix the build"));
  // The panel hid on submit and says nothing went wrong.
  std::ifstream in(app.dump() / "quick.jsonl");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_EQ(Json::parse(last)["visible"], false);
  EXPECT_EQ(app.err().find("quick task failed"), std::string::npos) << app.err();
}

TEST_F(QuickLive, CtrlReturnTellsTheFoldersOrchestratorInstead) {
  menubar_test::App app;
  ASSERT_TRUE(app.started());
  open_panel(app);
  EXPECT_EQ(app.send("type explain the failing test"), "ok");
  EXPECT_EQ(app.send("key ctrl-return"), "ok");
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const proto::ChatMessage& m : menubar_test::orchestrator_messages(agent.project))
      if (m.text == "explain the failing test") return true;
    return false;
  }, real_agents::kPatience)) << app.err();
  EXPECT_TRUE(with_prompt("explain the failing test").empty());
  // Keys reach a hidden panel no more.
  EXPECT_EQ(app.send("key return"), "error: the quick-task panel is hidden");
}

TEST_F(QuickLive, TheDiagnosticShowsThePanelOnADesktopAndMakesTheAgent) {
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  test_support::TempDir out("voro-quick");
  runner::Env env = desktop.full_env();
  std::erase_if(env, [](const auto& pair) { return pair.first.starts_with("VORO_MENUBAR_"); });
  env.emplace_back("VORO_QUICK_SELFTEST", "write a haiku");
  env.emplace_back("VORO_QUICK_SNAPSHOT", (out.path() / "q.png").string());
  runner::Command c{.program = VORO_MENUBAR, .env = env};
  c.timeout = real_agents::kPatience;
  Result<runner::Finished> ran = runner::run(c);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->code, 0) << ran->err;
  EXPECT_NE(ran->err.find("[quick] snapshot: true\n"), std::string::npos) << ran->err;
  EXPECT_NE(ran->err.find("[quick] agent created: write a haiku in " + agent.project.string() + " (Claude)\n"),
            std::string::npos)
      << ran->err;

  // The picture is the panel at twice its points, with the hint line drawn
  // in the lower part: light pixels on the dark panel there.
  cairo_surface_t* png = cairo_image_surface_create_from_png((out.path() / "q.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 1360);
  EXPECT_EQ(cairo_image_surface_get_height(png), 184);
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  int light = 0;
  for (int y = 2 * 60; y < 2 * 78; ++y)
    for (int x = 2 * 64; x < 2 * 400; ++x) light += data[y * stride + x * 4 + 1] > 0x80;
  EXPECT_GT(light, 200);
  cairo_surface_destroy(png);
}

}  // namespace
