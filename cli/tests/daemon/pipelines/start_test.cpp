// Starting a pipeline run: the refusals, which leave no run behind, the
// approval a file pipeline needs when a rule or a pipeline starts it, and the
// project a folder inside a linked worktree resolves to.
#include "cli/daemon/pipelines/start.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace pipelines {
namespace {

namespace fs = std::filesystem;

// The same constant is written to the repository and passed to approve(), since an approval holds
// for exactly this text.
constexpr std::string_view kMine = "name = \"Mine\"\n\n[[step]]\ndo = \"implement\"\n\n[[step]]\ndo = \"open_pr\"\n";

// A repository with one readable and one broken pipeline file, neither of them approved until a
// case calls approve(). The run store is shared by the whole process, so it is emptied on both
// sides of a case.
struct StartRig {
  test_support::TempHome home;
  test_support::GitRepo repo;
  std::shared_ptr<vorod::DaemonState> daemon = std::make_shared<vorod::DaemonState>();
  StartRig() {
    forget_all();
    restore(daemon);
    repo.write(".voro/pipelines/mine.toml", kMine);
    // The array is never closed, so the file exists under its slug but does not parse.
    repo.write(".voro/pipelines/broken.toml", "name = [\n");
  }
  ~StartRig() { forget_all(); }
  // The key is made from the repository's path and the text together. The settings file is written
  // anew, so a second approval replaces the first, and the temporary stream closes it before
  // start() can read it.
  void approve(std::string_view text) {
    const std::string key = check::trust_key(repo.path(), text);
    std::ofstream(paths::settings_path()) << "{\"trusted_scripts\": [\"" << key << "\"]}";
  }
};

// The rule belongs to /tmp/shop, not to the rig's repository; the approval is still keyed by the
// repository's path.
proto::Provenance by_rule() {
  proto::Provenance origin;
  origin.by = proto::ProvenanceKind::Rule{"/tmp/shop", "ship"};
  return origin;
}

TEST(PipelineStart, RefusalsLeaveNoRun) {
  StartRig rig;
  const std::string changed = "Pipeline «Mine» is new or changed: approve it in the app before an automation runs it.";
  struct Case {
    const char* what;
    std::string folder;  // "" for the repository
    std::string slug;
    std::string task;
    bool origin;
    bool approved;
    std::optional<proto::SessionId> from;
    std::string error;  // "" when the run starts
  } cases[] = {
      {"a blank task", "", "mine", " \n ", false, false, std::nullopt, "Tell the pipeline its task."},
      {"a missing folder", "/nowhere/at/all", "mine", "x", false, false, std::nullopt,
       "The folder /nowhere/at/all does not exist."},
      {"an unknown slug", "", "nope", "x", false, false, std::nullopt, "Pipeline «nope» not found in "},
      {"a broken file", "", "broken", "x", false, false, std::nullopt, "Pipeline «broken» has an error: "},
      {"an agent that is gone", "", "mine", "x", false, false, proto::SessionId::random(),
       "The agent no longer exists."},
      {"a rule starting an unapproved file", "", "mine", "x", true, false, std::nullopt, changed},
      {"a rule starting an approved file", "", "mine", "x", true, true, std::nullopt, ""},
      {"the user starting an unapproved file", "", "mine", "x", false, false, std::nullopt, ""},
      {"a rule starting a built-in", "", "do-jeito-seguro", "x", true, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One rig serves the whole table, so an approval from an earlier case must go: the user's
    // start of an unapproved file comes right after the approved one. Removing a file that does
    // not exist is no error.
    fs::remove(paths::settings_path());
    if (c.approved) rig.approve(kMine);
    // Taken per case because started runs stay in the list. In the present order every refusal
    // begins at 0, but one placed after the starting cases would not.
    const std::size_t before = list_runs().size();
    const fs::path folder = c.folder.empty() ? rig.repo.path() : fs::path(c.folder);
    std::optional<proto::Provenance> origin;
    if (c.origin) origin = by_rule();
    Result<std::string> run = start(*rig.daemon, folder, c.slug, c.task, c.from, origin, std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(run);
      // rfind() from position 0 is a prefix test: it gives 0 only if the text begins with c.error.
      // Some refusals go on with a path or the parser's own message, which the table leaves out.
      EXPECT_EQ(0u, run.error().text().rfind(c.error, 0)) << run.error().text();
      EXPECT_EQ(before, list_runs().size());
      continue;
    }
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(10u, run->size());
    std::optional<pipeline::Run> made = get_run(*run);
    ASSERT_TRUE(made);
    EXPECT_EQ(c.slug, made->slug);
    EXPECT_EQ(pipeline::RunState::Running, made->state);
    // The driver uses one index, `at`, for both lists, so they must be equally long from the
    // start.
    EXPECT_EQ(made->steps.size(), made->stages.size());
    EXPECT_EQ(c.origin, made->origin.has_value());
  }
  // One byte changed after the approval.
  rig.approve(kMine);
  // The extra newline changes nothing in the parsed pipeline, yet the key covers the text byte for
  // byte, so the rule is refused again.
  rig.repo.write(".voro/pipelines/mine.toml", std::string(kMine) + "\n");
  Result<std::string> run = start(*rig.daemon, rig.repo.path(), "mine", "x", std::nullopt, by_rule(), std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_EQ(changed, run.error().text());
}

// The refusal of a missing folder reads in the user's language.
TEST(PipelineStart, AMissingFolderIsToldInTheUsersLanguage) {
  StartRig rig;
  // The message is both made and read inside in_lang(), while the language is in force. A run that
  // started by mistake gives "started", which fails the comparison readably.
  const auto refusal = [&](i18n::Lang lang) {
    return test_support::in_lang(lang, [&] {
      Result<std::string> run = start(*rig.daemon, "/nowhere/at/all", "mine", "x", std::nullopt, std::nullopt,
                                      std::nullopt);
      return run ? std::string("started") : run.error().text();
    });
  };
  EXPECT_EQ(refusal(i18n::Lang::Es), "La carpeta /nowhere/at/all no existe.");
  EXPECT_EQ(refusal(i18n::Lang::PtBr), "A pasta /nowhere/at/all não existe.");
}

TEST(PipelineStart, AFolderInALinkedWorktreeRunsOnTheMainRepository) {
  StartRig rig;
  const fs::path linked = rig.repo.add_worktree("side");
  // Starting one level below the worktree's root means the folder has to be resolved twice: up to
  // the worktree, then over to the main repository.
  fs::create_directories(linked / "src");
  Result<std::string> run =
      start(*rig.daemon, linked / "src", "do-jeito-seguro", "  add a line  ", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(run) << run.error().text();
  std::optional<pipeline::Run> made = get_run(*run);
  ASSERT_TRUE(made);
  // The project is kept as a resolved path, so the expected side must have its symbolic links
  // resolved too, as a temporary folder may lie behind one.
  EXPECT_EQ(fs::canonical(rig.repo.path()), made->project);
  // The blanks around the task are trimmed, which is also why a task of blanks alone counts as
  // none.
  EXPECT_EQ("add a line", made->task);
  EXPECT_EQ(0u, made->at);
}

}  // namespace
}  // namespace pipelines
