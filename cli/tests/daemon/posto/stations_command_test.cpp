// `voro stations` and `voro rules` against a real daemon of the test's home.
#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/stations.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Runs the commands from a project folder inside a temporary home, against a live daemon. Member
// order matters: the home and the environment are set before the daemon starts, and the daemon,
// declared last, is destroyed before them.
class StationsCommand : public ::testing::Test {
 protected:
  StationsCommand() {
    // The rules that edit stations are the user's: the commands run at a terminal.
    test_support::become_terminal_user();
    // Started here rather than as a plain member, so that the daemon comes up after the process
    // has been made a terminal user.
    daemon_.emplace(VORO_BINARY);
    std::filesystem::create_directories(project_);
    std::filesystem::current_path(project_);
  }
  // Leaves the project folder before the members are destroyed, so the temporary home is not
  // removed while it is the current folder.
  ~StationsCommand() override { std::filesystem::current_path(old_cwd_); }

  const std::filesystem::path old_cwd_ = std::filesystem::current_path();
  test_support::TempHome home_;
  ScopedEnv no_machine_{"VORO_MACHINE", std::nullopt};
  ScopedEnv lang_{"LANG", "C"};
  std::filesystem::path project_ = home_.path() / "shop";
  std::filesystem::path dir_ = home_.path() / "db";
  std::optional<test_support::LiveDaemon> daemon_;
};

// The steps build on each other: the station added here is the one listed, kept through two failed
// commands, and removed at the end. Its folder is not created, and adding still succeeds.
TEST_F(StationsCommand, AddListAndRemoveAStationOnThisMachine) {
  voro_run::Ran none = voro_run::run({"stations"});
  EXPECT_EQ(0, none.code) << none.err;
  EXPECT_EQ(paths::tildify(std::filesystem::canonical(project_)) +
                " has no stations; `voro stations add db --on ss-db --dir /srv/db` creates one\n",
            none.out);

  voro_run::Ran added = voro_run::run({"stations", "add", "db", "--dir", dir_.string()});
  EXPECT_EQ(0, added.code) << added.err;
  EXPECT_EQ("station db: " + paths::tildify(dir_) +
                " on this machine · voro_run reading is free, the rest needs approval · agents may work there\n",
            added.out);
  // No rule is sent for a station here.
  EXPECT_TRUE(postos::load_rules().empty());

  // The path is padded to 32 columns. The min keeps the unsigned subtraction from wrapping round
  // when the temporary path is longer than that.
  voro_run::Ran listed = voro_run::run({"stations"});
  EXPECT_EQ("db           here             " + paths::tildify(dir_) +
                std::string(32 - std::min<std::size_t>(32, paths::tildify(dir_).size()), ' ') + " voro_run only\n",
            listed.out);

  // Mode names are matched by case, so "Read" is refused although "read" is valid.
  voro_run::Ran bad = voro_run::run({"stations", "add", "db2", "--dir", dir_.string(), "--run", "Read"});
  EXPECT_EQ(1, bad.code);
  EXPECT_EQ("voro: invalid --run: Read (free, read, approval, closed)\n", bad.err);

  // Removing an unknown station must leave the file exactly as it was.
  const std::string before = home_.read("postos.json");
  voro_run::Ran missing = voro_run::run({"stations", "rm", "x"});
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ("voro: no station x\n", missing.err);
  EXPECT_EQ(before, home_.read("postos.json"));

  voro_run::Ran removed = voro_run::run({"stations", "rm", "db"});
  EXPECT_EQ(0, removed.code) << removed.err;
  EXPECT_TRUE(postos::load().empty());
}

TEST_F(StationsCommand, RulesListThisMachinesRules) {
  voro_run::Ran none = voro_run::run({"rules"});
  EXPECT_EQ("no other machine gets in here\n", none.out);
  // The rule is written straight to the file while the daemon runs, and the next listing shows it
  // without a restart. The machine's long identifier is printed as its first eight characters.
  ASSERT_TRUE(postos::save_rules({postos::PostoRule{"/srv/db", {"0123456789abcdef"}, postos::RunMode::Leitura, false, 1}}));
  voro_run::Ran listed = voro_run::run({"rules"});
  EXPECT_EQ(0, listed.code) << listed.err;
  EXPECT_EQ("/srv/db                          01234567 · voro_run reading is free, the rest needs approval · no agents · "
            "approval lasts 1 min\n",
            listed.out);
}

}  // namespace
