// Approval of project scripts: the key covers exact bytes and one repository,
// the bytes that were approved are the ones that run, and an approved
// `.voro/setup` runs before the agent while an unapproved one never does.
#include "cli/daemon/launch/approval.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/launch/launch.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using vorod::check::approve;
using vorod::check::Approval;

// Removing the file first puts the text into a new file, so a mode set on the old one is gone. A
// caller that needs a mode sets it after this call, as script_in does.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

const proto::SessionId kSession = proto::SessionId::parse("0b7d6f2a-1c3e-4a5b-8d9f-112233445566").value();

// The script gets mode 0700. The execute bit matters: wrap_with_setup passes over a setup script
// that lacks it, without a note.
fs::path script_in(const fs::path& folder, std::string_view name, std::string_view body) {
  const fs::path script = folder / ".voro" / name;
  write_text(script, body);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Replaces the whole settings.json, so keys trusted by an earlier call no longer count. The tests
// that call it hold a TempHome, which keeps the file out of the real home.
void trust(const std::vector<std::string>& keys) {
  write_text(paths::settings_path(), nlohmann::json{{"trusted_scripts", keys}}.dump());
}

// An unapproved script is still a good result here, with `approved` false and its key filled in;
// an error from approve fails the test. The empty Approval returned then lets the caller's own
// checks go on.
Approval approved(const fs::path& script) {
  Result<Approval> a = approve(script, kSession);
  EXPECT_TRUE(a) << a.error().text();
  return a ? *a : Approval{};
}

TEST(ScriptApproval, OneKeyCoversExactBytesOfOneRepository) {
  test_support::TempHome home;
  test_support::GitRepo repo;
  test_support::GitRepo other;
  const std::string body = "#!/bin/sh\necho ok\n";
  const fs::path main_script = script_in(repo.path(), "check", body);
  const fs::path worktree_script = script_in(repo.add_worktree("voro/a"), "check", body);
  const fs::path other_script = script_in(other.path(), "check", body);

  EXPECT_FALSE(approved(main_script).approved) << "no settings.json: nothing is approved";
  const std::string key = approved(main_script).key;
  ASSERT_EQ(key, ::check::trust_key(repo.path(), body));

  std::string upper = key;
  // Changes letter case in the last 64 characters and nothing else, so a compare that ignored case
  // would approve the script. With a shorter key the start would wrap to a huge index, the loop
  // would do nothing and the check below would fail.
  for (std::size_t i = upper.size() - 64; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  trust({upper});
  EXPECT_FALSE(approved(main_script).approved) << "keys compare byte for byte";

  trust({key});
  EXPECT_TRUE(approved(main_script).approved);
  EXPECT_TRUE(approved(worktree_script).approved) << "a linked worktree shares its repository's approval";
  EXPECT_FALSE(approved(other_script).approved) << "the repository is part of the key";

  script_in(repo.path(), "check", "#!/bin/sh\necho ok!\n");
  Approval changed = approved(main_script);
  EXPECT_FALSE(changed.approved) << "one byte changed";
  EXPECT_NE(changed.key, key);
}

TEST(ScriptApproval, TheApprovedBytesRunFromAPrivateReadOnlyCopy) {
  test_support::TempHome home;
  test_support::GitRepo repo;
  const std::string body = "#!/bin/sh\necho approved\n";
  const fs::path script = script_in(repo.path(), "check", body);
  trust({::check::trust_key(repo.path(), body)});

  Approval a = approved(script);
  ASSERT_TRUE(a.approved);
  EXPECT_EQ(a.copy, paths::session_dir(kSession.text()) / "scripts" / "check");
  struct stat st {};
  ASSERT_EQ(::stat(a.copy.c_str(), &st), 0);
  // 07777 drops the file type from st_mode and keeps the permission bits with setuid, setgid and
  // sticky, so 0500 means read and execute for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  ASSERT_EQ(::stat(a.copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The project's file changes after the test: the copy keeps what was approved.
  script_in(repo.path(), "check", "#!/bin/sh\necho planted\n");
  Result<runner::Finished> ran = runner::run({a.copy.string(), {}, repo.path()});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "approved\n");

  // A second approval of other approved bytes replaces the read-only copy.
  trust({::check::trust_key(repo.path(), "#!/bin/sh\necho planted\n")});
  // The script already holds the `planted` bytes, and trust() has put their key in place of the
  // old one. The copy keeps its path, so a path taken from an earlier approval now leads to the
  // new bytes.
  EXPECT_EQ(approved(script).copy, a.copy);
  EXPECT_EQ(read_text(a.copy), "#!/bin/sh\necho planted\n");
}

TEST(ScriptApproval, RefusalTextNamesWhereToApprove) {
  EXPECT_EQ(vorod::check::approval_text(".voro/setup"),
            ".voro/setup did not run: it is new or changed and needs approval. Review and approve it in New agent "
            "(⌘N) with Own worktree on; it applies from the next agent.");
  for (std::string_view name : {".voro/check", "other"}) {
    EXPECT_EQ(vorod::check::approval_text(name),
              std::string(name) +
                  " did not run: it is new or changed and needs approval. Review and approve it in the agent's "
                  "details (⌘I).");
  }
}

// The agent stand-in prints its arguments, one a line.
launch::Launch agent_launch() {
  launch::Launch l;
  l.program = "/usr/bin/printf";
  // printf itself turns the backslash and n of its format into a line break, so the C++ string
  // needs two backslashes. The apostrophe and spaces in the second argument show whether
  // wrap_with_setup quotes arguments for the shell: a lost quote would split the text or break the
  // command.
  l.args = {"agent %s\\n", "it's one word"};
  l.command = "printf";
  return l;
}

// A non-zero exit still gives a result, which the failing setup below needs; the check fails when
// the run itself gave none.
runner::Finished run_launch(const launch::Launch& l, const fs::path& cwd) {
  Result<runner::Finished> ran = runner::run({l.program, l.args, cwd});
  EXPECT_TRUE(ran);
  return ran ? *ran : runner::Finished{};
}

TEST(SetupScript, ApprovedRunsBeforeTheAgentInTheWorktree) {
  test_support::TempHome home;
  test_support::ScopedEnv shell("SHELL", "/bin/sh");
  test_support::GitRepo repo;
  const fs::path worktree = repo.add_worktree("voro/fix");
  const std::string body = "#!/bin/sh\ntouch made-by-setup\necho setup ran in \"$(basename \"$PWD\")\"\n";
  script_in(worktree, "setup", body);
  trust({::check::trust_key(repo.path(), body)});

  launch::Launch l = agent_launch();
  // nullopt means there is no note to show. `l` has been changed in place: its program is now the
  // shell and its command names the setup first.
  EXPECT_EQ(vorod::check::wrap_with_setup(l, worktree, kSession), std::nullopt);
  EXPECT_EQ(l.program, "/bin/sh");
  EXPECT_EQ(l.command, ".voro/setup && printf");
  runner::Finished done = run_launch(l, worktree);
  EXPECT_EQ(done.out, "setup ran in " + worktree.filename().string() + "\nagent it's one word\n");
  EXPECT_TRUE(fs::exists(worktree / "made-by-setup"));

  // A failing setup keeps the agent from starting.
  const std::string failing = "#!/bin/sh\nexit 3\n";
  script_in(worktree, "setup", failing);
  trust({::check::trust_key(repo.path(), failing)});
  launch::Launch again = agent_launch();
  EXPECT_EQ(vorod::check::wrap_with_setup(again, worktree, kSession), std::nullopt);
  // Setup's exit code 3 becomes that of the whole launch, and the empty output shows that printf
  // was not reached.
  runner::Finished failed = run_launch(again, worktree);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.code, 3);
}

TEST(SetupScript, UnapprovedOrNotExecutableNeverRuns) {
  test_support::TempHome home;
  test_support::GitRepo repo;
  const fs::path worktree = repo.add_worktree("voro/fix");
  const fs::path script = script_in(worktree, "setup", "#!/bin/sh\ntouch made-by-setup\n");

  launch::Launch l = agent_launch();
  // The refusal comes back as a note and `l` stays as it was, so the agent starts without setup.
  EXPECT_EQ(vorod::check::wrap_with_setup(l, worktree, kSession), vorod::check::approval_text(".voro/setup"));
  EXPECT_EQ(l.program, agent_launch().program);
  EXPECT_EQ(l.args, agent_launch().args);
  EXPECT_EQ(run_launch(l, worktree).out, "agent it's one word\n");
  EXPECT_FALSE(fs::exists(worktree / "made-by-setup"));

  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  launch::Launch plain = agent_launch();
  // nullopt goes with an unchanged launch here, so a caller cannot take it to mean that setup was
  // put in front.
  EXPECT_EQ(vorod::check::wrap_with_setup(plain, worktree, kSession), std::nullopt) << "no execute bit: no note";
  EXPECT_EQ(plain.args, agent_launch().args);
}

}  // namespace
