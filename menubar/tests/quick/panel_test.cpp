// The quick-task panel's model: what an opening offers from the settings,
// the hint and context lines with the panel's height, the front app's
// folder, the keys, and the task each submit mode hands to the delivery.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "menubar/platform/platform.h"
#include "menubar/quick/panel.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using platform::QuickView;

// A screen of 1000 × 800 whose work area starts below a 40-pixel bar.
class Screen : public platform::Platform {
 public:
  // The clock stands still, so a focus loss and the shortcut press after it fall at the same
  // instant in these tests.
  platform::Time now() override { return {}; }
  std::uint64_t wall_ms() override { return 0; }
  void wait(platform::Time, const platform::Events&) override {}
  void wake() override {}
  void set_menu(const platform::Menu&) override {}
  void set_status(const platform::StatusItem&) override {}
  bool has_button() const override { return false; }
  bool launch(const platform::Launch&) override { return false; }
  // Keeps each view the panel hands over, so a test checks what would be drawn without a window.
  void show_quick(const QuickView& view) override { shown.push_back(view); }
  std::optional<platform::Area> work_area() override { return platform::Area{0, 40, 1000, 760}; }

  std::vector<QuickView> shown;
};

// One task as the panel handed it to the delivery, kept for the test instead of being run.
struct Sent {
  deliver::Destination to;
  std::string text;
};

class QuickPanel : public ::testing::Test {
 protected:
  // The folders must exist before an opening, which leaves out paths that are not folders. They
  // are canonical so that they compare equal even where the temporary directory is reached through
  // a symlink.
  void SetUp() override {
    a = fs::canonical(dirs.path()) / "alpha";
    b = fs::canonical(dirs.path()) / "beta";
    c = fs::canonical(dirs.path()) / "gamma";
    for (const fs::path& p : {a, b, c}) fs::create_directories(p);
    // The fake delivery notes the task and calls `done` before it returns, so once quick::key() is
    // back the outcome has been handled too. It reads `answer` at that moment: a test sets it
    // before the key that submits.
    quick::install(screen, [this](proto::SessionId id) { opened.push_back(id); },
                   [this](deliver::Destination to, std::string text, std::function<void(deliver::Outcome)> done) {
                     sent.push_back({std::move(to), std::move(text)});
                     if (done) done(answer);
                   });
    (void)quick::take_sent();
  }
  // The installed callbacks hold `this` and the panel holds the screen, so both are let go before
  // the fixture's members are destroyed.
  void TearDown() override { quick::uninstall(); }

  // An opening reads this file, so write it before quick::show().
  void settings(const std::string& json) { home.write("settings.json", json); }
  void three_folders() {
    settings(R"({"recent_projects": [")" + a.string() + R"(", ")" + b.string() + R"(", ")" + c.string() + R"("]})");
  }
  // Needs at least one view shown. The reference points into a growing vector: read it at once and
  // don't keep it across a call that shows another view.
  const QuickView& view() const { return screen.shown.back(); }
  quick::Quick state() const { return *quick::state(); }
  // What Zenity in front gives: a file the user looks at.
  static context::AppContext zenity() {
    context::AppContext c;
    c.app = "Zenity";
    c.file = "/srv/notes/notes.txt";
    return c;
  }

  // The order of these members matters: `user` must exist before HOME is pointed at it, and
  // destruction runs backwards, so HOME is restored before that folder goes.
  test_support::TempHome home;
  test_support::TempDir user{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user.path().string()};
  test_support::TempDir dirs{"voro-folders"};
  fs::path a, b, c;
  Screen screen;
  std::vector<Sent> sent;
  std::vector<proto::SessionId> opened;
  // By default a delivery succeeds without naming a session; a test puts a session id or an Error
  // here.
  deliver::Outcome answer = std::optional<proto::SessionId>();
};

TEST_F(QuickPanel, AnOpeningOffersOnlyExistingFoldersAndAnAgentThatTakesTasks) {
  // A path that exists but is a file, to show that existing is not enough to be offered.
  const std::string file = (dirs.path() / "note.txt").string();
  struct Case {
    std::string settings;
    std::vector<fs::path> folders;
    std::string agent;  // the hint's first piece begins with it
  };
  fs::create_directories(dirs.path() / "x");
  { std::ofstream(dirs.path() / "note.txt") << "x"; }
  // In the first case the file, the missing path and the number 7 all drop out, which leaves only
  // beta. With no usable folder the panel falls back to HOME, and an agent that can't take a task
  // falls back to Claude Code.
  const std::vector<Case> cases = {
      {R"({"recent_projects": [")" + file + R"(", "/nonexistent/voro", 7, ")" + b.string() + R"("]})", {b}, "Claude Code"},
      {R"({"recent_projects": [")" + file + R"(", 7]})", {user.path()}, "Claude Code"},
      {R"({"default_agent": "Shell"})", {user.path()}, "Claude Code"},
      {R"({"default_agent": "Custom"})", {user.path()}, "Claude Code"},
      {R"({"default_agent": "vim"})", {user.path()}, "Claude Code"},
      {R"({"default_agent": "Codex"})", {user.path()}, "Codex"},
      {"not json", {user.path()}, "Claude Code"},
  };
  for (const Case& one : cases) {
    settings(one.settings);
    quick::show();
    EXPECT_EQ(state().folders, one.folders) << one.settings;
    EXPECT_TRUE(view().hint.starts_with(one.agent + " in ")) << one.settings << ": " << view().hint;
    // One folder: nothing to switch to.
    EXPECT_EQ(view().hint.find("⇥ switches folder"), std::string::npos) << one.settings;
    // A second show() closes the open panel, so the next round opens it again and reads the new
    // settings.
    quick::show();
    EXPECT_FALSE(view().visible);
  }
}

TEST_F(QuickPanel, OpensCentredWithItsBottomAt68PercentAndTabWalksTheFolders) {
  three_folders();
  quick::show();
  EXPECT_TRUE(view().visible);
  EXPECT_EQ(view().placeholder, "What should an agent do now?");
  EXPECT_EQ(view().hint,
            "Claude Code in alpha  ·  ⇥ switches folder  ·  ↵ starts  ·  ⌘↵ sends to the Orchestrator  ·  ⌥↵ starts and opens");
  // The panel is 680 wide: (1000 - 680) / 2 = 160.
  EXPECT_EQ(view().x, 160);
  // 68 % of the work area's 760 is 516.8, rounded to 517 and measured up from its bottom edge at
  // 800. The panel therefore ends at 283 and starts at 191.
  EXPECT_EQ(view().y + view().height, 40 + 760 - 517);
  EXPECT_EQ(view().height, 92);
  // Starting on alpha, the third Tab wraps round to it.
  for (const char* folder : {"beta", "gamma", "alpha"}) {
    EXPECT_TRUE(quick::key("tab"));
    EXPECT_TRUE(view().hint.starts_with(std::string("Claude Code in ") + folder)) << view().hint;
  }
}

TEST_F(QuickPanel, TheLineAboveTheHintGrowsThePanelDownwardsAndCtrlBackspaceTakesItAway) {
  three_folders();
  quick::show();
  // The 68 % rule sets the place at opening only. Afterwards the top edge stays at 191 and the
  // bottom moves, from 283 to 305 with the extra line's 22 pixels.
  const int top = view().y;
  quick::show_with("", {"/tmp/shot.png"});
  EXPECT_EQ(view().context_line, "Capture attached  ·  ⌘⌫ removes");
  EXPECT_EQ(view().height, 114);
  EXPECT_EQ(view().y, top);
  // New attachments replace the old ones: three are counted here, not four. On an open panel
  // show_with() also doesn't toggle it shut as show() would.
  quick::show_with("", {"/tmp/1.png", "/tmp/2.png", "/tmp/3.png"});
  quick::set_context(zenity(), std::nullopt);
  EXPECT_EQ(view().context_line, "3 images attached  ·  From Zenity: notes.txt  ·  ⌘⌫ removes");

  // With text in the field the key is the field's: it deletes a word.
  quick::typed("fix");
  // False means the panel did not take the key and leaves it to the field.
  EXPECT_FALSE(quick::key("ctrl-backspace"));
  EXPECT_EQ(view().height, 114);
  quick::typed("");
  // One press takes away the images and the app's context together.
  EXPECT_TRUE(quick::key("ctrl-backspace"));
  EXPECT_EQ(view().context_line, "");
  EXPECT_EQ(view().height, 92);
  EXPECT_EQ(view().y, top);
  EXPECT_FALSE(quick::key("ctrl-backspace"));
}

TEST_F(QuickPanel, TheFrontAppsProjectIsChosenOrPutFirst) {
  three_folders();
  quick::show();
  // Found by its components from the end when the text differs.
  quick::set_context(zenity(), c.parent_path().filename() / "gamma");
  // The path given is relative, the temporary folder's name and then gamma, yet it picks the
  // listed gamma, third in the list, and adds no entry.
  EXPECT_EQ(state().folder_index, 2u);
  EXPECT_TRUE(view().hint.starts_with("Claude Code in gamma")) << view().hint;
  // This folder was not created in this test: a project from the front app goes in first without
  // having to exist, and the three listed ones stay behind it.
  const fs::path other = dirs.path() / "x";
  quick::set_context(zenity(), other);
  EXPECT_EQ(state().folders.front(), other);
  EXPECT_EQ(state().folder_index, 0u);
  EXPECT_EQ(state().folders.size(), 4u);
  // A context that shows nothing of use changes nothing.
  context::AppContext bare;
  bare.app = "Zenity";
  // Alpha is no longer at index 0, so an index still at 0 proves that this project was ignored.
  quick::set_context(bare, a);
  EXPECT_EQ(state().folder_index, 0u);
  quick::key("escape");
  EXPECT_FALSE(view().visible);
  // While hidden, a late context changes nothing.
  quick::set_context(zenity(), dirs.path() / "late");
  EXPECT_EQ(state().folders.size(), 4u);
}

TEST_F(QuickPanel, EachModeHandsItsTaskToItsDestination) {
  three_folders();
  quick::show();
  quick::key("tab");
  quick::typed("   ");
  quick::key("return");  // nothing to send: the panel stays
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(view().visible);
  EXPECT_FALSE(quick::take_sent());

  // The spaces around the text are cut before it is sent.
  quick::typed("  fix the build ");
  quick::key("return");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(view().visible);
  EXPECT_TRUE(quick::take_sent());
  const auto* made = std::get_if<route::Destination::New>(&sent[0].to.to);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->folder, b);
  EXPECT_EQ(made->kind, proto::AgentKind::Claude);
  EXPECT_EQ(sent[0].text, "fix the build");

  // A new opening starts on the first folder again, so the task below goes to alpha although beta
  // was chosen before.
  quick::show();
  quick::set_context(zenity(), std::nullopt);
  quick::typed("ship it");
  quick::key("ctrl-return");
  ASSERT_EQ(sent.size(), 2u);
  const auto* told = std::get_if<route::Destination::Orchestrator>(&sent[1].to.to);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->folder, a);
  // The context follows the typed text after a blank line, rendered for the chosen folder and
  // agent.
  EXPECT_EQ(sent[1].text, "ship it\n\n" + zenity().render(a, proto::AgentKind::Claude));
  EXPECT_TRUE(sent[1].text.find("notes.txt") != std::string::npos) << sent[1].text;
  // Neither plain Return nor Ctrl+Return opens the app.
  EXPECT_TRUE(opened.empty());

  // Attachments alone make a task of their lines.
  quick::show_with("", {"/tmp/1.png", "/tmp/2.png"});
  // The field is empty, but the images count as something to send, and no blank line is left
  // before them.
  quick::key("return");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].text, "Images:\n- /tmp/1.png\n- /tmp/2.png");
}

TEST_F(QuickPanel, AltReturnOpensTheAppOnTheNewSessionOnlyWhenItWasMade) {
  quick::show();
  const proto::SessionId id = *proto::SessionId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  answer = std::optional<proto::SessionId>(id);
  quick::typed("one");
  quick::key("alt-return");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], id);

  // From here the delivery fails: the error goes to stderr and no session is opened, so the count
  // stays at one.
  answer = Error("the daemon is not running");
  quick::show();
  quick::typed("two");
  // Capturing starts just before the key, so the exact comparison sees only what this submit
  // prints.
  testing::internal::CaptureStderr();
  quick::key("alt-return");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "voro-menubar: quick task failed: the daemon is not running\n");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(QuickPanel, FocusOutHidesAndTheNextOpeningStartsAfresh) {
  quick::show();
  quick::show_with("half a task", {"/tmp/1.png"});
  quick::focus_out();
  EXPECT_FALSE(view().visible);
  // The shortcut pressed to close the panel took its focus first: that
  // press keeps it closed, the next one opens it.
  quick::show();
  EXPECT_FALSE(view().visible);
  // The clock has not moved since the focus was lost, so it is the press above that used up the
  // hold, not time passing.
  quick::show();
  EXPECT_EQ(view().text, "");
  EXPECT_TRUE(state().attachments.empty());
  EXPECT_EQ(view().height, 92);
}

}  // namespace
