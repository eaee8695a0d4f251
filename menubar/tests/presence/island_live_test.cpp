// The island answered by the pointer and the keys, through the whole app:
// the real Claude Code on its scripted model in a real daemon, the app
// headless on a screen with a camera housing, its island read back from
// island.jsonl and driven by the control lines. The app's clock is manual,
// so the keyboard's guard after a card appears is a matter of the lines a
// test sends, not of how busy the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "menubar/tests/app_fixture.h"
#include "tests/agents/real_agents.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using real_agents::Cli;
using real_agents::RealAgent;
using test_support::ModelStep;
using Json = nlohmann::ordered_json;

// The text under `key`, "" when it is missing or no text.
std::string text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The kind of view a record line presents ("" for lines of another sort).
std::string view_kind(const Json& line) {
  auto view = line.find("view");
  if (view == line.end() || !view->is_object()) return "";
  return text(*view, "view");
}

std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A manual clock that starts now, on the screen with a camera housing.
std::string fixture() {
  return R"({"clock": "manual", "now_ms": )" + std::to_string(wall_now()) +
         R"(, "desktop": {"screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958],
  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}]}})";
}

// The window point at the middle of the first hit region of `layout` that
// `pick` takes; none when there is none.
std::optional<std::pair<double, double>> hit_point(const Json& layout, const std::function<bool(const Json&)>& pick) {
  const double left = (584 - layout["width"].get<double>()) / 2;
  for (const Json& region : layout["hits"]) {
    if (!pick(region["hit"])) continue;
    const Json& r = region["rect"];
    return std::pair{left + r[0].get<double>() + r[2].get<double>() / 2, r[1].get<double>() + r[3].get<double>() / 2};
  }
  return std::nullopt;
}

std::string point(const std::pair<double, double>& at) {
  return std::to_string(at.first) + " " + std::to_string(at.second);
}

class IslandLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Claude Code asks before every tool call.
    agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
    std::string why;
    if (!agent.start(why)) GTEST_SKIP() << why;
  }

  std::vector<Json> island() const { return menubar_test::json_lines(app->dump() / "island.jsonl"); }
  // The index of the first record line from `from` on that `ok` takes.
  std::optional<std::size_t> find(std::size_t from, const std::function<bool(const Json&)>& ok) const {
    const std::vector<Json> all = island();
    for (std::size_t i = from; i < all.size(); ++i)
      if (ok(all[i])) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> wait_for(std::size_t from, const std::function<bool(const Json&)>& ok,
                                      std::chrono::milliseconds patience = real_agents::kPatience) const {
    std::optional<std::size_t> found;
    test_support::wait_until([&] { return (found = find(from, ok)).has_value(); }, patience);
    return found;
  }
  std::string record() const {
    std::string out;
    for (const Json& line : island()) out += line.dump().substr(0, 600) + "\n";
    if (out.size() > 12000) out = "…" + out.substr(out.size() - 12000);
    return out + "stderr:\n" + app->err();
  }

  RealAgent agent{Cli::Claude};
  std::optional<menubar_test::App> app;
};

TEST_F(IslandLive, ARiskyQuestionIsGuardedFromTheKeysShakesAndIsAnsweredByAClickOnAllow) {
  agent.model.on("clean the build",
                 {ModelStep{.tool = "Bash", .arguments = R"({"command":"rm -rf build","description":"Remove the build"})"},
                  ModelStep{.text = "Cleaned.", .hold = true}});
  app.emplace(std::vector<std::pair<std::string, std::string>>{}, fixture());
  ASSERT_TRUE(app->started());
  ASSERT_EQ(0, agent.start_session("isl-clean", "clean the build").code);

  std::optional<std::size_t> card = wait_for(0, [](const Json& l) {
    return view_kind(l) == "Card" && text(l["view"]["body"], "code") == "rm -rf build" && l["layout"].is_object();
  });
  ASSERT_TRUE(card) << record() << agent.report("isl-clean");
  const Json shown = island()[*card];
  EXPECT_EQ("Destructive", shown["view"]["body"]["risk"]);
  auto answer = [](bool allow) {
    return [allow](const Json& hit) { return text(hit, "kind") == "Answer" && hit.value("allow", !allow) == allow; };
  };
  const auto allow = hit_point(shown["layout"], answer(true));
  ASSERT_TRUE(allow) << shown.dump();
  ASSERT_TRUE(hit_point(shown["layout"], answer(false))) << "a card with Allow and Deny: " << shown.dump();

  // Within the guard's 700 ms of the card the allow key does nothing.
  ASSERT_EQ("ok", app->send("advance 699"));
  ASSERT_EQ("ok", app->send("hotkey 2 down"));
  ASSERT_EQ("ok", app->send("hotkey 2 up"));
  auto shook = [](const Json& l) { return l.value("shake", false); };
  EXPECT_FALSE(find(*card, shook)) << record();
  EXPECT_EQ("NeedsInput", RealAgent::status("isl-clean"));

  // After it, the key asks to confirm a destructive request: the island shakes.
  const std::size_t before_key = island().size();
  ASSERT_EQ("ok", app->send("advance 2"));
  ASSERT_EQ("ok", app->send("hotkey 2 down"));
  ASSERT_EQ("ok", app->send("hotkey 2 up"));
  EXPECT_TRUE(wait_for(before_key, shook)) << record();
  EXPECT_EQ("NeedsInput", RealAgent::status("isl-clean"));

  // A press and a release on Allow, where the card asking to confirm now
  // has it, answer it: the agent goes on working.
  const std::optional<std::size_t> confirming = wait_for(before_key, [](const Json& l) {
    return view_kind(l) == "Card" && l["view"].value("confirm", false) && l["layout"].is_object();
  });
  ASSERT_TRUE(confirming) << record();
  const auto confirm_allow = hit_point(island()[*confirming]["layout"], answer(true));
  ASSERT_TRUE(confirm_allow) << island()[*confirming].dump();
  const std::size_t before_click = island().size();
  ASSERT_EQ("ok", app->send("move " + point(*confirm_allow)));
  ASSERT_EQ("ok", app->send("press " + point(*confirm_allow)));
  ASSERT_EQ("ok", app->send("release " + point(*confirm_allow)));
  EXPECT_TRUE(find(before_click, [](const Json& l) { return l.contains("haptic") && l["haptic"] == 0; })) << record();
  ASSERT_EQ("ok", app->send("advance 0")) << record();
  EXPECT_TRUE(RealAgent::reaches("isl-clean", "Working")) << agent.report("isl-clean");
  EXPECT_TRUE(agent.model.wait_for([](const test_support::AgentModel& m) { return m.holding(); }))
      << agent.report("isl-clean");

  // The card shows that the answer went through, then leaves.
  std::optional<std::size_t> outcome = wait_for(before_click, [](const Json& l) {
    return view_kind(l) == "Card" && l["view"].contains("outcome") && l["view"]["outcome"].is_string();
  });
  ASSERT_TRUE(outcome) << record();
  EXPECT_TRUE(island()[*outcome]["view"].value("done", false)) << island()[*outcome].dump();
  ASSERT_EQ("ok", app->send("advance 1000"));
  EXPECT_TRUE(wait_for(*outcome + 1, [](const Json& l) {
    return l.contains("present") && (l["present"] == "exit" || (view_kind(l) != "" && view_kind(l) != "Card"));
  })) << record();
  agent.model.release();
}

TEST_F(IslandLive, TwoFilesDroppedOnTheClaudeRowArePastedIntoItsPromptWithoutEscapeBytes) {
  agent.model.on("say hello", {ModelStep{.text = "Hello."}});
  app.emplace(std::vector<std::pair<std::string, std::string>>{}, fixture());
  ASSERT_TRUE(app->started());
  ASSERT_EQ(0, agent.start_session("isl-drop", "say hello").code);
  ASSERT_TRUE(RealAgent::reaches("isl-drop", "Idle")) << agent.report("isl-drop");
  const std::string id = RealAgent::listed("isl-drop").value("id", "");

  // One plain name and one that carries a terminal escape.
  const fs::path first = agent.project / "notes.txt";
  const fs::path second = agent.project / "red\x1b[31mtext.txt";
  for (const fs::path& file : {first, second}) std::ofstream(file) << "x\n";

  const std::size_t before = island().size();
  ASSERT_EQ("ok", app->send("drag " + first.string() + " " + second.string()));
  std::optional<std::size_t> drop = wait_for(before, [&](const Json& l) {
    if (view_kind(l) != "Drop" || !l["layout"].is_object()) return false;
    for (const Json& row : l["view"]["rows"])
      if (text(row, "id") == id) return true;
    return false;
  });
  ASSERT_TRUE(drop) << record();
  const auto row = hit_point(island()[*drop]["layout"], [&](const Json& hit) {
    return text(hit, "kind") == "Open" && text(hit, "id") == id;
  });
  ASSERT_TRUE(row) << island()[*drop].dump();
  ASSERT_EQ("ok", app->send("drop " + point(*row) + " " + first.string() + " " + second.string()));

  // The two names reach the prompt as one paste; submitted, the model reads
  // them, the escape byte gone from the second.
  const std::string cleaned = (agent.project / "red[31mtext.txt").string();
  ASSERT_TRUE(test_support::wait_until([&] {
    const std::string screen = agent.screen("isl-drop");
    return screen.find("Pasted text") != std::string::npos || screen.find("notes.txt") != std::string::npos;
  }, real_agents::kPatience)) << agent.report("isl-drop");
  agent.press_enter("isl-drop");
  auto asked_with_both = [&](const test_support::AgentModel& m) {
    for (const auto& request : m.requests())
      if (request.body.find(first.string()) != std::string::npos && request.body.find(cleaned) != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(agent.model.wait_for(asked_with_both, real_agents::kPatience)) << agent.report("isl-drop");
  for (const auto& request : agent.model.requests()) {
    EXPECT_EQ(std::string::npos, request.body.find("\\u001b[31m")) << "an escape byte reached the agent";
    EXPECT_EQ(std::string::npos, request.body.find("\x1b[31m")) << "an escape byte reached the agent";
  }
}

// A right click on the island pops its own menu up under the pointer; the
// entry picked comes back as the tray menu's would.
TEST(IslandMenu, ARightClickOnTheIslandPopsItsMenuUpAtThePointer) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::LiveDaemon daemon(VORO_BINARY, test_support::kPatience, std::chrono::seconds(20));
  menubar_test::App app({}, fixture());
  ASSERT_TRUE(app.started());
  auto lines_of = [&] { return menubar_test::json_lines(app.dump() / "island.jsonl"); };
  std::optional<Json> rest;
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const Json& l : lines_of())
      if (view_kind(l) == "Rest" && l["layout"].is_object()) rest = l;
    return rest.has_value();
  }, test_support::kPatience)) << app.err();
  const double middle = 292, y = (*rest)["layout"]["height"].get<double>() / 2;
  ASSERT_EQ("ok", app.send("menu " + std::to_string(middle) + " " + std::to_string(y)));
  std::optional<Json> menu;
  for (const Json& l : lines_of())
    if (l.contains("menu")) menu = l;
  ASSERT_TRUE(menu) << app.err();
  ASSERT_EQ((*menu)["menu"].size(), 2u) << menu->dump();
  EXPECT_EQ((*menu)["menu"][0]["title"], "Mute for 1 hour");
  EXPECT_EQ((*menu)["menu"][0]["tag"], -4);
  EXPECT_EQ((*menu)["menu"][1]["title"], "Island settings…");
  EXPECT_EQ((*menu)["at"], Json::array({middle, y}));
  EXPECT_EQ("ok", app.send("pick -4"));
}

}  // namespace
