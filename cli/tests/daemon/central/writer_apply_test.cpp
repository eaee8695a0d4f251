// Applying plans on real files and a real history: atomic writes, moves that
// never replace, and a rollback that leaves every touched path as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/daemon/central/history.h"
#include "cli/daemon/central/writer.h"
#include "cli/tests/daemon/central/writer_files.h"
#include "core/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

using writer_test::put;
using writer_test::slurp;

// Clears the seams whatever a test did with them.
struct FaultGuard {
  ~FaultGuard() { writer::faults() = {}; }
};

Status fail_with(int err) { return errno_error("injected", err); }

struct Site {
  test_support::TempDir dir{"voro-apply"};
  fs::path history;
  FaultGuard guard;
  Site() {
    Result<fs::path> opened = central_history::open(dir.path() / "central");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (opened) history = *opened;
  }
  fs::path at(std::string_view rel) const { return dir.path() / "files" / rel; }
  writer::ApplyInput input() const { return {dir.path(), dir.path() / "central", history}; }
  Result<std::string> apply(std::vector<writer::FileEdit> edits, std::string label = "Save Rules") {
    writer::PendingPlan plan;
    plan.checks = writer::checks_of(edits);
    plan.edits = std::move(edits);
    plan.label = std::move(label);
    return writer::apply(input(), plan);
  }
  std::string log() { return central_history::git(history, {"log", "--format=%s"}).value_or("?"); }
};

writer::FileEdit write_edit(const fs::path& p, std::string text) {
  return {writer::Write{std::move(text)}, p, std::nullopt, Format::Opaque{}, Tool::Claude, Kind::Instructions};
}
writer::FileEdit plain(writer::EditAction action, const fs::path& p) {
  return {std::move(action), p, std::nullopt, Format::Opaque{}, Tool::Claude, Kind::Skill};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriterApply, WriteFileKeepsModeAndLinksAndLeavesNothingWhenTheRenameFails) {
  Site s;
  FaultGuard guard;
  const fs::path file = s.at("CLAUDE.md");
  put(file, "old\n");
  ::chmod(file.c_str(), 0640);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(writer::write_file(file, "new\n"));
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);

  writer::faults().before_rename = [](const fs::path&) { return fail_with(EIO); };
  EXPECT_FALSE(writer::write_file(file, "lost\n"));
  EXPECT_EQ("new\n", slurp(file));
  EXPECT_EQ(std::vector<std::string>{"CLAUDE.md"}, names_in(file.parent_path()));
  writer::faults() = {};

  // A linked instruction file stays a link; its target gets the text.
  const fs::path shared = s.at("shared/AGENTS.md");
  put(shared, "a\n");
  const fs::path link = s.at("app/CLAUDE.md");
  fs::create_directories(link.parent_path());
  fs::create_symlink(shared, link);
  ASSERT_TRUE(writer::write_file(link, "b\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ("b\n", slurp(shared));

  // A new file in a new folder gets 0644.
  const fs::path fresh = s.at("new/deep/rule.md");
  ASSERT_TRUE(writer::write_file(fresh, "r\n"));
  struct stat st {};
  ::stat(fresh.c_str(), &st);
  EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST(WriterApply, MovePathNeverReplacesAndCrossesDevicesThroughCp) {
  Site s;
  put(s.at("a/x.md"), "x");
  put(s.at("b/y.md"), "y");
  EXPECT_FALSE(writer::move_path(s.at("a"), s.at("b")));
  EXPECT_EQ("y", slurp(s.at("b/y.md")));
  writer::faults().rename = [](const fs::path&, const fs::path&) { return fail_with(EXDEV); };
  ASSERT_TRUE(writer::move_path(s.at("a"), s.at("trash/a")));
  EXPECT_FALSE(fs::exists(s.at("a")));
  EXPECT_EQ("x", slurp(s.at("trash/a/x.md")));
}

TEST(WriterApply, ASuccessfulApplyRecordsBeforeAndAfterAndCanBeUndone) {
  Site s;
  const fs::path file = s.at("CLAUDE.md");
  put(file, "# Rules\n");
  Result<std::string> version = s.apply({write_edit(file, "# Rules\nMore.\n"), write_edit(s.at("new.md"), "n\n")});
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ("# Rules\nMore.\n", slurp(file));
  EXPECT_EQ("Save Rules\nBefore Save Rules", s.log());

  Result<writer::PendingPlan> undo = writer::plan_undo(s.history, *version);
  ASSERT_TRUE(undo) << undo.error().text();
  EXPECT_EQ("Undo: Save Rules", undo->label);
  ASSERT_TRUE(writer::apply(s.input(), *undo));
  EXPECT_EQ("# Rules\n", slurp(file));
  EXPECT_FALSE(fs::exists(s.at("new.md")));  // created by the operation: to the trash

  EXPECT_EQ("That version no longer exists.", writer::plan_undo(s.history, "--output=x").error().message());
  EXPECT_FALSE(fs::exists("x"));
  const std::string after =
      central_history::git(s.history, {"log", "-n", "1", "--skip", "2", "--format=%H"}).value_or("");
  EXPECT_EQ("Only Central operations are undone this way.", writer::plan_undo(s.history, after).error().message());
}

TEST(WriterApply, AFileChangedSincePlanningStopsEverything) {
  Site s;
  const fs::path file = s.at("CLAUDE.md");
  put(file, "a\n");
  writer::PendingPlan plan;
  plan.edits = {write_edit(file, "b\n")};
  plan.checks = writer::checks_of(plan.edits);
  put(file, "c\n");
  Result<std::string> r = writer::apply(s.input(), plan);
  ASSERT_FALSE(r);
  EXPECT_EQ("CLAUDE.md changed while you were confirming. Nothing was written: open it again.", r.error().message());
  EXPECT_EQ("c\n", slurp(file));
  EXPECT_EQ("", central_history::git(s.history, {"rev-list", "--all"}).value_or("?"));  // no version
}

// Each fault: every touched path ends as it was, the version before stays
// and no version after is recorded.
TEST(WriterApply, EveryFaultIsRolledBack) {
  struct Case {
    const char* name;
    std::function<std::vector<writer::FileEdit>(Site&)> setup;
    std::function<void()> inject;
  };
  const Case cases[] = {
      {"second write fails",
       [](Site& s) {
         put(s.at("a.md"), "a\n");
         return std::vector{write_edit(s.at("a.md"), "A\n"), write_edit(s.at("b.md"), "B\n")};
       },
       [] {
         writer::faults().before_rename = [](const fs::path& p) {
           return p.filename() == "b.md" ? fail_with(ENOSPC) : Status{};
         };
       }},
      {"read-back differs",
       [](Site& s) {
         put(s.at("a.md"), "a\n");
         return std::vector{write_edit(s.at("a.md"), "A\n")};
       },
       [] { writer::faults().after_edits = [](const fs::path& p) { put(p, "someone else\n"); }; }},
      {"link fails after trash",
       [](Site& s) {
         put(s.at("skills/lint/SKILL.md"), "copy\n");
         put(s.at("shared/lint/SKILL.md"), "copy\n");
         return std::vector{plain(writer::Trash{}, s.at("skills/lint")),
                            plain(writer::Link{s.at("shared/lint")}, s.at("skills/lint"))};
       },
       [] { writer::faults().before_link = [](const fs::path&) { return fail_with(EACCES); }; }},
      {"cross-device trash, then a failing write",
       [](Site& s) {
         put(s.at("rules/old.md"), "old\n");
         return std::vector{plain(writer::Trash{}, s.at("rules/old.md")), write_edit(s.at("rules/new.md"), "n\n")};
       },
       [] {
         writer::faults().rename = [](const fs::path&, const fs::path&) { return fail_with(EXDEV); };
         writer::faults().before_rename = [](const fs::path&) { return fail_with(EIO); };
       }},
      {"untrash undone",
       [](Site& s) {
         put(s.at("trashed/old/p.md"), "p\n");
         return std::vector{plain(writer::Untrash{s.at("trashed/old/p.md")}, s.at("p.md")),
                            write_edit(s.at("q.md"), "Q\n")};
       },
       [] { writer::faults().before_rename = [](const fs::path&) { return fail_with(EIO); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site s;
    std::vector<writer::FileEdit> edits = c.setup(s);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(s.at(""))) {
      if (!e.is_directory())
        before[e.path().string()] =
            e.is_symlink() ? "link" : (::access(e.path().c_str(), R_OK) == 0 ? slurp(e.path()) : "?");
    }
    c.inject();
    Result<std::string> r = s.apply(edits);
    writer::faults() = {};
    ASSERT_FALSE(r);
    EXPECT_NE(std::string::npos, r.error().message().find("What was there before was restored.")) << r.error().text();
    std::map<std::string, std::string> now;
    for (const auto& e : fs::recursive_directory_iterator(s.at(""))) {
      if (!e.is_directory())
        now[e.path().string()] =
            e.is_symlink() ? "link" : (::access(e.path().c_str(), R_OK) == 0 ? slurp(e.path()) : "?");
    }
    EXPECT_EQ(before, now);
    EXPECT_EQ("Before Save Rules", s.log());
  }
}

// A file that cannot be read cannot be kept in the history, so nothing is
// written over it.
TEST(WriterApply, AnUnreadableOldFileStopsTheApplyBeforeAnyWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Site s;
  put(s.at("locked.md"), "secret\n");
  ::chmod(s.at("locked.md").c_str(), 0);
  Result<std::string> r = s.apply({write_edit(s.at("b.md"), "B\n"), write_edit(s.at("locked.md"), "L\n")});
  ::chmod(s.at("locked.md").c_str(), 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ("Could not save the history; nothing was written", r.error().message());
  EXPECT_EQ("secret\n", slurp(s.at("locked.md")));
  EXPECT_FALSE(fs::exists(s.at("b.md")));
}

TEST(WriterApply, TwoOperationsInOneMinuteGetTheirOwnTrashFolders) {
  Site s;
  put(s.at("a.md"), "a");
  put(s.at("b.md"), "b");
  ASSERT_TRUE(s.apply({plain(writer::Trash{}, s.at("a.md"))}));
  ASSERT_TRUE(s.apply({plain(writer::Trash{}, s.at("b.md"))}));
  EXPECT_EQ(2u, names_in(s.dir.path() / "central/lixeira").size());
  EXPECT_FALSE(fs::exists(s.at("a.md")));
}

}  // namespace
