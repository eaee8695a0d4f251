#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/central/ops.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

TEST(central_ops, CopyTreeCopiesFilesAndLinksAsLinks) {
  test_support::TempDir dir;
  dir.write("src/skill/SKILL.md", "# Skill\n");
  dir.write("src/run.sh", "#!/bin/sh\n");
  fs::permissions(dir.path() / "src/run.sh", fs::perms(0750));
  fs::create_directories(dir.path() / "src/empty");
  fs::create_symlink("../x", dir.path() / "src/skill/link");
  const fs::path dst = dir.path() / "dst";
  ASSERT_TRUE(copy_tree(dir.path() / "src", dst));
  EXPECT_EQ("# Skill\n", dir.read("dst/skill/SKILL.md"));
  EXPECT_EQ(fs::perms(0750), fs::status(dst / "run.sh").permissions() & fs::perms::mask);
  EXPECT_FALSE(fs::exists(dst / "empty"));
  ASSERT_TRUE(fs::is_symlink(dst / "skill" / "link"));
  EXPECT_EQ(fs::path("../x"), fs::read_symlink(dst / "skill" / "link"));

  // A missing source copies nothing and succeeds.
  ASSERT_TRUE(copy_tree(dir.path() / "missing", dir.path() / "nothing"));
  EXPECT_FALSE(fs::exists(dir.path() / "nothing"));
}

TEST(central_ops, CopyTreeNeverWritesThroughALink) {
  test_support::TempDir dir;
  dir.write("outside/SKILL.md", "the user's own\n");
  dir.write("src/SKILL.md", "new copy\n");
  const fs::path history = dir.path() / "history" / "files";
  fs::create_directories(history);
  // An earlier version left the skill folder as a link, and the file itself
  // as a link too.
  fs::create_directory_symlink(dir.path() / "outside", history / "skill");
  ASSERT_TRUE(copy_tree(dir.path() / "src" / "SKILL.md", history / "skill" / "SKILL.md", history));
  EXPECT_EQ("the user's own\n", dir.read("outside/SKILL.md"));
  EXPECT_FALSE(fs::is_symlink(history / "skill"));
  EXPECT_EQ("new copy\n", dir.read("history/files/skill/SKILL.md"));

  fs::create_symlink(dir.path() / "outside" / "SKILL.md", history / "file.md");
  ASSERT_TRUE(copy_tree(dir.path() / "src" / "SKILL.md", history / "file.md"));
  EXPECT_EQ("the user's own\n", dir.read("outside/SKILL.md"));
  EXPECT_FALSE(fs::is_symlink(history / "file.md"));
  EXPECT_EQ("new copy\n", dir.read("history/files/file.md"));
}

TEST(central_ops, CopyTreeReportsTheFirstError) {
  test_support::TempDir dir;
  dir.write("src/a", "a");
  dir.write("src/b", "b");
  dir.write("dst", "a file where the folder should be");
  Status copied = copy_tree(dir.path() / "src", dir.path() / "dst");
  ASSERT_FALSE(copied);
  EXPECT_NE(std::string::npos, copied.error().text().find("could not create the folder")) << copied.error().text();
  EXPECT_EQ("a file where the folder should be", dir.read("dst"));
}

TEST(central_ops, ChangedSinceSaved) {
  test_support::TempDir dir;
  const fs::path history = dir.path() / "history";
  const fs::path file = dir.path() / "home" / "CLAUDE.md";
  const fs::path saved = saved_copy_path(history, file);
  EXPECT_EQ(history / "files" / file.relative_path(), saved);
  EXPECT_EQ(history / "files" / "rel" / "x", saved_copy_path(history, "rel/x"));
  EXPECT_EQ(history / "files" / "etc" / "x", saved_copy_path(history, "//etc/x"));

  struct Case {
    const char* name;
    std::optional<std::string> now;
    std::optional<std::string> kept;
    bool changed;
  };
  const Case cases[] = {
      {"both missing", std::nullopt, std::nullopt, false},
      {"no saved copy", "a", std::nullopt, true},
      {"file gone", std::nullopt, "a", true},
      {"same bytes", "abc", "abc", false},
      {"one byte differs", "abc", "abd", true},
      {"both empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(saved);
    if (c.now) dir.write(file.lexically_relative(dir.path()), *c.now);
    if (c.kept) dir.write(saved.lexically_relative(dir.path()), *c.kept);
    EXPECT_EQ(c.changed, changed_since_saved(history, file));
  }

  // A link is saved as a link: unchanged while it points to the same place.
  fs::remove(file);
  fs::remove(saved);
  dir.write("home/AGENTS.md", "shared\n");
  fs::create_symlink("AGENTS.md", file);
  EXPECT_TRUE(changed_since_saved(history, file));
  ASSERT_TRUE(copy_tree(file, saved));
  EXPECT_FALSE(changed_since_saved(history, file));
  fs::remove(saved);
  dir.write(saved.lexically_relative(dir.path()), "shared\n");  // the bytes it points to
  EXPECT_TRUE(changed_since_saved(history, file));
}

TEST(central_ops, ParseVersionLine) {
  struct Case {
    const char* line;
    std::optional<Version> version;
  };
  const Case cases[] = {
      {"abc123\t1700000000\tBefore Edit CLAUDE.md", Version{"abc123", 1700000000000ULL, "Before Edit CLAUDE.md"}},
      {"abc123\t1700000000", Version{"abc123", 1700000000000ULL, ""}},
      {"abc\t+5\tx\ty", Version{"abc", 5000, "x\ty"}},
      {"abc\t0\t", Version{"abc", 0, ""}},
      {"abc\tnoon\tx", std::nullopt},
      {"abc 1700000000 x", std::nullopt},
      {"abc\t+\tx", std::nullopt},
      {"abc\t-5\tx", std::nullopt},
      {"abc\t\tx", std::nullopt},
      {"abc\t 5\tx", std::nullopt},
      {"abc\t18446744073709551616", std::nullopt},
      {"abc\t18446744073709552\tx", std::nullopt},  // past 64-bit milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.version, parse_version_line(c.line));
  }
}

TEST(central_ops, SkillChangesForTheStore) {
  const Change shared = create_skill_change(Tool::Agents, "review", fs::path("/p/app"), "---\nname: review\n---\n");
  const Change claude = create_skill_change(Tool::Claude, "review", fs::path("/p/app"), "---\nname: review\n---\n");
  EXPECT_EQ("novo", shared.id.text);
  EXPECT_FALSE(shared.base);
  const auto* create = shared.op.get_if<Op::Create>();
  ASSERT_TRUE(create);
  EXPECT_EQ((Op::Create{Tool::Agents, Kind::Skill, fs::path("/p/app"), "review", "---\nname: review\n---\n"}), *create);
  ASSERT_TRUE(claude.op.get_if<Op::Create>());
  EXPECT_EQ(Tool::Claude, claude.op.get_if<Op::Create>()->tool);
  EXPECT_FALSE(create_skill_change(Tool::Claude, "x", std::nullopt, "").op.get_if<Op::Create>()->project);
}

}  // namespace
