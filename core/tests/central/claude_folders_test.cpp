/*
 * Checks how Claude's folders on disk become the items of a Scan: Markdown folders of commands and
 * subagents, and the memory notes kept for each project. The scan tests build a small tree in a
 * temporary folder, run a scan routine on it and look at the items, with their ids and order, and
 * at the folders to watch. Memory folders are named by project_slug, which maps different paths to
 * one name, so memory_project needs the list of known projects to find the way back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/central/claude_folders.h"
#include "core/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

const Reader kClaude{Tool::Claude, ReadHow::Native};
const Reader kCursor{Tool::Cursor, ReadHow::ThirdParty};

std::vector<std::string> ids(const Scan& scan) {
  std::vector<std::string> out;
  for (const Item& item : scan.items) out.push_back(item.id.text);
  return out;
}

// The pointer leads into scan.items, so it holds only while that list lives unchanged. Null means
// that no item has the id, and the tests assert on it before use.
const Item* find(const Scan& scan, std::string_view id) {
  for (const Item& item : scan.items) {
    if (item.id.text == id) return &item;
  }
  return nullptr;
}

bool watched(const Scan& scan, const fs::path& path) {
  return std::find(scan.watched.begin(), scan.watched.end(), path) != scan.watched.end();
}

TEST(central_claude_folders, ProjectSlug) {
  struct Case {
    const char* path;
    const char* slug;
  };
  // Each character other than an ASCII letter or digit becomes one dash, and runs of dashes are
  // not shortened: in /x/ followed by an emoji and y, the slash and the four-byte emoji give two
  // dashes, -x--y.
  const Case cases[] = {
      {"/home/ana/my app.v2", "-home-ana-my-app-v2"},
      {"/home/ana/caf\u00e9", "-home-ana-caf-"},
      {"/x/\xf0\x9f\x98\x80y", "-x--y"},
      {"/x/\u20ac\U0001F600y", "-x---y"},  // three and four bytes: one dash each
      {"AZaz09", "AZaz09"},
      {"/A_b/9", "-A-b-9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.slug, claude::project_slug(c.path));
  }
}

TEST(central_claude_folders, CommandsAreTitledAndKeyedByTheirPlace) {
  test_support::TempDir dir;
  const fs::path top = dir.path() / "commands";
  dir.write("commands/deploy.md", "Deploy it.\n");
  // Only the last .md is cut off, so this one is titled /a.md. Of the files below, README has no
  // ending, x.MD differs in case and .md has no name before it, so none of them is an item.
  dir.write("commands/a.md.md", "");
  dir.write("commands/ops/deploy.md", "Deploy ops.\n");
  dir.write("commands/ops/deep/er/x.md", "");
  dir.write("commands/.hidden/y.md", "");
  dir.write("commands/README", "");
  dir.write("commands/x.MD", "");
  dir.write("commands/.md", "");
  // A folder with a Markdown name gives no item but is watched like other folders; the link with a
  // missing target gives no item either.
  fs::create_directories(top / "z.md");
  fs::create_symlink("missing.md", top / "dangling.md");
  Scan scan;
  claude::markdown_folder(scan, top, Kind::Command, Scope::User{}, false, Reload::NextMessage{}, {kClaude});
  // The top folder's files first, then the sub-folders' trees, the last first.
  EXPECT_EQ((std::vector<std::string>{"claude/command/user/a.md.md", "claude/command/user/deploy.md",
                                      "claude/command/user/ops/deploy.md", "claude/command/user/ops/deep/er/x.md"}),
            ids(scan));
  EXPECT_EQ("/a.md", scan.items[0].title);
  EXPECT_EQ("/deploy", scan.items[1].title);
  // The title comes from the file name alone, so two commands are called /deploy; the ops/ in the
  // id keeps them apart.
  EXPECT_EQ("/deploy", scan.items[2].title);
  EXPECT_EQ("Deploy ops.", scan.items[2].summary);
  EXPECT_TRUE(scan.items[2].format.is<Format::Markdown>());
  EXPECT_TRUE(watched(scan, top / "ops" / "deep" / "er"));
  EXPECT_TRUE(watched(scan, top / "z.md"));
  // A hidden folder is neither read nor watched.
  EXPECT_FALSE(watched(scan, top / ".hidden"));
}

TEST(central_claude_folders, AgentsHaveTwoReadersAndLinkCyclesEnd) {
  test_support::TempDir dir;
  const fs::path top = dir.path() / "agents";
  dir.write("agents/sub/reviewer.md", "---\nname: Reviewer\n---\nReviews.\n");
  // Followed without a check, this link would lead through agents/sub/up/sub/up without end. The
  // reviewer has to be listed once, under the path that has no link in it.
  fs::create_directory_symlink("..", top / "sub" / "up");     // back to agents/
  fs::create_directory_symlink("../sub", top / "sub" / "again");  // itself
  Scan scan;
  claude::markdown_folder(scan, top, Kind::Subagent, Scope::Project{"/p"}, true, Reload::Live{}, {kClaude, kCursor});
  ASSERT_EQ((std::vector<std::string>{"claude/subagent/project:/p/sub/reviewer.md"}), ids(scan));
  EXPECT_EQ("Reviewer", scan.items[0].title);
  // One file gives one item with both readers, in the order they were passed, and not one item for
  // each reader.
  EXPECT_EQ((std::vector<Reader>{kClaude, kCursor}), scan.items[0].readers);
  EXPECT_EQ(Format(Format::Markdown{true}), scan.items[0].format);
  // A top folder that is missing or a file gives nothing and is not watched.
  Scan none;
  claude::markdown_folder(none, dir.path() / "missing", Kind::Rule, Scope::User{}, true, Reload::NextSession{},
                          {kClaude});
  claude::markdown_folder(none, top / "sub" / "reviewer.md", Kind::Rule, Scope::User{}, true, Reload::NextSession{},
                          {kClaude});
  // Both calls fill the same Scan, so these two checks cover the missing folder and the plain file
  // together.
  EXPECT_TRUE(none.items.empty());
  EXPECT_TRUE(none.watched.empty());
}

TEST(central_claude_folders, MemoryFolderProjects) {
  test_support::TempDir dir;
  const fs::path app = dir.path() / "my app";
  const fs::path other = dir.path() / "my.app";  // the same slug, later in the list
  fs::create_directories(app);
  fs::create_directories(other);
  const std::vector<fs::path> projects{app, other};
  // Both paths have the same slug, so it cannot tell them apart and the first project in the list
  // is taken.
  EXPECT_EQ(app, claude::memory_project(claude::project_slug(other), projects));
  // Without a known project, the dashes read as slashes name a folder only
  // when that is a clean absolute path of an existing folder.
  struct Case {
    const char* name;
    const char* project;
  };
  // -tmp reads as /tmp, an existing folder. The second name reads as /tmp/gone/for/good/voro,
  // which does not exist, so the name itself is kept. /tmp/../etc is not a clean path and tmp is
  // not absolute, so both stay as written too, while -tmp- reads as /tmp/ and loses its last
  // slash.
  const Case cases[] = {
      {"-tmp", "/tmp"},
      {"-tmp-gone-for-good-voro", "-tmp-gone-for-good-voro"},
      {"-tmp-..-etc", "-tmp-..-etc"},
      {"tmp", "tmp"},
      {"-tmp-", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::path(c.project), claude::memory_project(c.name, {}));
  }
}

TEST(central_claude_folders, MemoryNotesAndTheirIndex) {
  test_support::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  const fs::path memory = home / ".claude" / "projects" / claude::project_slug(app) / "memory";
  dir.write(fs::path("home/.claude/projects") / claude::project_slug(app) / "memory/MEMORY.md",
            "# Memory\n\n- [Deploying](deploy.md) \u2014 how releases go out\n- [Gone](gone.md) \u2014 x\n"
            "- [Site](https://x.example) \u2014 not an entry\n* [Two](two.md): second\n- [Three](three.md)\n"
            "- [Four](four.md)\n");
  // dir.write takes paths below the temporary folder, so the absolute memory path is made relative
  // first.
  dir.write(memory.lexically_relative(dir.path()) / "deploy.md",
            "---\nname: Own name\ndescription: Own text\n---\nBody.\n");
  dir.write(memory.lexically_relative(dir.path()) / "notes.md", "---\nname: Notes\n---\nSome notes.\n");
  dir.write(memory.lexically_relative(dir.path()) / "notes.txt", "");
  fs::create_directories(memory / "folder.md");
  dir.write("home/.claude/projects/-tmp-gone/memory/a.md", "# A\n");
  // This project has no memory folder, so it gives no item, and the folder it lacks is not
  // watched.
  dir.write("home/.claude/projects/nomem/x.md", "");
  Scan scan;
  claude::memory_folders(scan, home, {app});

  const std::string scope = "claude/memory/project:" + app.string() + "/";
  // The notes of a project come before its MEMORY.md, although the index sorts first by name.
  // Neither notes.txt nor the folder called folder.md is a note.
  EXPECT_EQ((std::vector<std::string>{"claude/memory/project:-tmp-gone/a.md", scope + "deploy.md", scope + "notes.md",
                                      scope + "MEMORY.md"}),
            ids(scan));
  const Item* deploy = find(scan, scope + "deploy.md");
  ASSERT_TRUE(deploy);
  // The title and text in the index win over the note's own frontmatter, Own name and Own text.
  // notes.md is not listed there, so below it shows its own name and its first line of prose.
  EXPECT_EQ("Deploying", deploy->title);
  EXPECT_EQ("how releases go out", deploy->summary);
  const Item* notes = find(scan, scope + "notes.md");
  ASSERT_TRUE(notes);
  EXPECT_EQ("Notes", notes->title);
  EXPECT_EQ("Some notes.", notes->summary);
  const Item* index = find(scan, scope + "MEMORY.md");
  ASSERT_TRUE(index);
  EXPECT_EQ("Memory index (MEMORY.md)", index->title);
  // Deploying, Gone, Two, Three and Four make five. The web link does not count, but an entry does
  // even when its note is not on disk, as with all of these except deploy.md.
  EXPECT_EQ("5 memories listed \u00b7 Claude reads it at the start of the session", index->summary);
  ASSERT_TRUE(index->stats.budget);
  EXPECT_EQ(200u, index->stats.budget->limit);
  EXPECT_EQ(Unit::Lines, index->stats.budget->unit);
  EXPECT_EQ("Claude only reads the first 200 lines", index->stats.budget->rule);
  // The links follow the files and not the list: notes.md is linked although the index does not
  // name it, and gone.md is left out because there is no such file.
  EXPECT_EQ((std::vector<LinkRef>{LinkRef::IndexOf{ItemId{scope + "deploy.md"}},
                                  LinkRef::IndexOf{ItemId{scope + "notes.md"}}}),
            index->links);
  EXPECT_EQ(Format(Format::Markdown{false}), index->format);
  EXPECT_TRUE(watched(scan, home / ".claude" / "projects"));
  EXPECT_TRUE(watched(scan, memory));
  EXPECT_FALSE(watched(scan, home / ".claude" / "projects" / "nomem" / "memory"));
}

TEST(central_claude_folders, NoProjectsFolderIsStillWatched) {
  test_support::TempDir dir;
  Scan scan;
  claude::memory_folders(scan, dir.path(), {});
  EXPECT_TRUE(scan.items.empty());
  // The projects folder is watched before it exists, so its later creation can be noticed.
  // markdown_folder differs here: it does not watch a top folder that is missing.
  EXPECT_EQ((std::vector<fs::path>{dir.path() / ".claude" / "projects"}), scan.watched);
}

}  // namespace
