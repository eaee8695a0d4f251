// `voro plugin dev` against a running daemon, with a stand-in `cargo` first
// on PATH that copies a built component (the real one cannot build
// wasm32-wasip2 here), and `voro plugin logs`.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cli/tests/voro_run.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class PluginDev : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    home.write("scoreboard/Cargo.toml", "[package]\nname = \"scoreboard\"\n");
    home.write("scoreboard/src/lib.rs", "// one\n");
    manifest("");
    builds();
  }
  void manifest(const std::string& network) {
    home.write("scoreboard/voro-plugin.toml",
               "id = \"scoreboard\"\nname = \"Scoreboard\"\nversion = \"0.1.0\"\npublisher = \"t\"\napi = \"0.1\"\n" +
                   (network.empty() ? std::string() : "\n[permissions]\nnetwork = [\"" + network + "\"]\n") +
                   "\n[[tools]]\nname = \"turns\"\ndescription = \"Turns\"\n");
  }
  void builds() {
    cargo("mkdir -p target/wasm32-wasip2/release\ncp '" +
          (fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "hello-component" / "plugin.wasm").string() +
          "' target/wasm32-wasip2/release/scoreboard.wasm\n");
  }
  void cargo(const std::string& body) {
    const fs::path script = home.write("bin/cargo", "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all);
  }
  // Waits until the screen shows `what` `n` times.
  static bool shows_times(voro_run::OnTerminal& term, std::string_view what, std::size_t n,
                          std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count_of(term.screen(), what) < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      term.shows("\x01never\x01", 100ms);
    }
    return true;
  }
  void touch_source(const std::string& text) { home.write("scoreboard/src/lib.rs", text); }

  test_support::TempHome home;
};

TEST_F(PluginDev, ReloadsOnEverySaveAndShowsTheLog) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  test_support::ScopedEnv path("PATH", (home.path() / "bin").string() + ":/usr/bin:/bin");
  voro_run::OnTerminal dev({"plugin", "dev", (home.path() / "scoreboard").string()});
  ASSERT_TRUE(dev.shows("Install? [y/N] ", 30s)) << dev.screen() << daemon.launcher().log();
  dev.type("y\r");
  ASSERT_TRUE(dev.shows("Scoreboard 0.1.0 installed as dev. Watching src/, wit/, Cargo.toml and the manifest; ⌃C to "
                        "quit.",
                        30s))
      << dev.screen() << daemon.launcher().log();

  // A saved source: one quiet reinstall.
  touch_source("// two\n");
  ASSERT_TRUE(shows_times(dev, "Reloaded (0.1.0).", 1)) << dev.screen() << daemon.launcher().log();

  // New log lines, as the host writes them.
  const fs::path log = home.path() / "plugins" / "scoreboard" / "log";
  std::ofstream(log, std::ios::app) << "turn seen\nsecond line\n";
  ASSERT_TRUE(dev.shows("│ turn seen\r\n│ second line")) << dev.screen();

  // A failing build says so and keeps the installed version; the next
  // change builds again.
  cargo("echo 'error: broken' >&2\nexit 101\n");
  touch_source("// three\n");
  ASSERT_TRUE(dev.shows("the plugin did not compile (see above). Missing the target? rustup target add wasm32-wasip2"))
      << dev.screen();
  EXPECT_TRUE(fs::exists(home.path() / "plugins" / "scoreboard" / "plugin.wasm"));
  builds();
  touch_source("// four\n");
  ASSERT_TRUE(shows_times(dev, "Reloaded (0.1.0).", 2)) << dev.screen() << daemon.launcher().log();

  // A change that asks one more host shows the review.
  manifest("api.example.com");
  ASSERT_TRUE(dev.shows("Update? [y/N] ")) << dev.screen();
  EXPECT_NE(dev.screen().find("api.example.com"), std::string::npos) << dev.screen();
  dev.type("n\r");
  ASSERT_TRUE(dev.shows("Nothing installed.")) << dev.screen();
  EXPECT_EQ(count_of(dev.screen(), "Reloaded (0.1.0)."), 2u);

  voro_run::Ran logs = voro_run::run({"plugin", "logs", "scoreboard"});
  EXPECT_EQ(logs.code, 0) << logs.err;
  EXPECT_EQ(logs.out, "│ turn seen\n│ second line\n");
  voro_run::Ran none = voro_run::run({"plugin", "logs", "nope"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "voro: no log for «nope» (is it installed?)\n");
}

}  // namespace
