// The file events that let the 2-s check skip its stats: every change the
// stat fingerprint would see is still reported (in place, through a rename,
// the time alone, a missing file or folder appearing, a project folder
// swapped, a linked skill edited or its link moved, a folder touched),
// while files beside the watched ones are not.
#include "cli/daemon/central/watch_events.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

struct Tree {
  test_support::TempDir dir{"voro-watch-events"};
  fs::path home = fs::weakly_canonical(dir.path()) / "home";
  std::vector<fs::path> watched;

  Tree() {
    write(home / ".claude/CLAUDE.md", "# Rules\n");
    write(home / ".claude/settings.json", "{}\n");
    write(home / "proj/CLAUDE.md", "# Project\n");
    write(home / ".agents/skills/foo/SKILL.md", "---\nname: foo\n---\n");
    write(home / ".agents/skills/bar/SKILL.md", "---\nname: bar\n---\n");
    fs::create_directories(home / ".claude/skills");
    fs::create_symlink("../../.agents/skills/foo", home / ".claude/skills/foo");
    watched = {home / ".claude",
               home / ".claude/CLAUDE.md",
               home / ".claude/settings.json",
               home / "proj/CLAUDE.md",
               home / "proj/.mcp.json",
               home / "missing/deeper/file.md",
               home / ".claude/skills",
               home / ".claude/skills/foo",
               home / ".claude/skills/foo/SKILL.md"};
  }
};

TEST(CentralWatchEvents, ReportEveryChangeTheFingerprintSeesAndNothingBeside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> change;
    bool moves;        // what the events say
    bool fingerprint;  // what the full stat fingerprint says
  };
  const Case cases[] = {
      {"a file appended in place", [](const fs::path& h) { append(h / ".claude/CLAUDE.md", "More.\n"); }, true, true},
      {"a file replaced through a rename",
       [](const fs::path& h) {
         write(h / ".claude/.settings.tmp", "{\"model\": \"x\"}\n");
         fs::rename(h / ".claude/.settings.tmp", h / ".claude/settings.json");
       },
       true, true},
      {"only the time of a file",
       [](const fs::path& h) {
         fs::last_write_time(h / "proj/CLAUDE.md", fs::last_write_time(h / "proj/CLAUDE.md") + std::chrono::seconds(5));
       },
       true, true},
      {"a missing file appears", [](const fs::path& h) { write(h / "proj/.mcp.json", "{}"); }, true, true},
      // Not in the fingerprint yet, but the folder needs a watch of its own.
      {"a missing folder appears", [](const fs::path& h) { fs::create_directories(h / "missing"); }, true, false},
      {"the project folder swapped for another",
       [](const fs::path& h) {
         fs::rename(h / "proj", h / "proj.old");
         write(h / "proj/CLAUDE.md", "# Another project\n");
       },
       true, true},
      {"the linked skill edited", [](const fs::path& h) { append(h / ".agents/skills/foo/SKILL.md", "Body.\n"); },
       true, true},
      {"the skill link moved to another skill",
       [](const fs::path& h) {
         fs::remove(h / ".claude/skills/foo");
         fs::create_symlink("../../.agents/skills/bar", h / ".claude/skills/foo");
       },
       true, true},
      {"a watched folder touched",
       [](const fs::path& h) {
         fs::last_write_time(h / ".claude/skills", fs::last_write_time(h / ".claude/skills") + std::chrono::seconds(5));
       },
       true, true},
      {"files beside the watched ones",
       [](const fs::path& h) {
         write(h / "notes.txt", "x");
         write(h / "proj/notes.txt", "x");
         append(h / "proj/notes.txt", "y");
         fs::create_directories(h / "proj/build");
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    central::WatchEvents events;
    events.arm(tree.watched);
    ASSERT_TRUE(events.armed());
    const std::uint64_t before = central::stat_fingerprint(tree.watched);
    EXPECT_FALSE(events.maybe_moved());
    c.change(tree.home);
    EXPECT_EQ(c.fingerprint, central::stat_fingerprint(tree.watched) != before);
    EXPECT_EQ(c.moves, events.maybe_moved());
    EXPECT_FALSE(events.maybe_moved());  // told once
  }
}

// As the service uses them: armed anew when a report asks for it, before
// the full comparison, so folders that appear on the way to a missing file
// are watched in turn.
TEST(CentralWatchEvents, FollowMissingFoldersAsTheyAppear) {
  Tree tree;
  central::WatchEvents events;
  auto check = [&] {
    const bool moved = events.maybe_moved();
    if (moved && events.needs_arming()) events.arm(tree.watched);
    return moved;
  };
  events.arm(tree.watched);
  EXPECT_FALSE(check());
  fs::create_directories(tree.home / "missing");
  EXPECT_TRUE(check());
  fs::create_directories(tree.home / "missing/deeper");
  EXPECT_TRUE(check());
  write(tree.home / "missing/deeper/other.md", "x");
  EXPECT_FALSE(check());
  write(tree.home / "missing/deeper/file.md", "x");
  EXPECT_TRUE(check());
  EXPECT_FALSE(check());
  // A write in place changes no folder on the way: the watches stay.
  append(tree.home / "missing/deeper/file.md", "y");
  EXPECT_TRUE(events.maybe_moved());
  EXPECT_FALSE(events.needs_arming());
}

TEST(CentralWatchEvents, StatesWhatLinksReachAndLooksAgainEveryFifteenCalls) {
  Tree tree;
  central::WatchEvents events;
  EXPECT_TRUE(events.maybe_moved());  // nothing armed: no knowing
  events.arm(tree.watched);
  // The link and the file reached through it have no events of their own.
  EXPECT_LE(2u, events.stated());
  EXPECT_EQ(tree.watched.size(), events.stated() + events.watched_by_events());
  for (int call = 1; call < 15; ++call) EXPECT_FALSE(events.maybe_moved()) << call;
  EXPECT_TRUE(events.maybe_moved());
  EXPECT_FALSE(events.maybe_moved());

  // A relative or unclean path is stated too.
  events.arm({"relative/CLAUDE.md", tree.home / "proj/../proj/CLAUDE.md"});
  EXPECT_EQ(2u, events.stated());
  events.disarm();
  EXPECT_FALSE(events.armed());
  EXPECT_TRUE(events.maybe_moved());
}

}  // namespace
