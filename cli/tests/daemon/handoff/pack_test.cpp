// Packing a session in a real git project: what the package holds, what it
// leaves behind, and a project left exactly as it was.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "cli/daemon/handoff/handoff.h"
#include "cli/daemon/session/session.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Members are constructed in this order, so HOME already names the temporary user folder when the
// daemon state and the repository are made. Each test registers a session in the state, calls pack
// with its id and, where packing succeeds, compares the project before and after.
struct PackRig : testing::Test {
  test_support::TempHome home;
  test_support::TempDir user{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user.path().string()};
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  test_support::GitRepo repo;

  // The session goes straight into the state that pack later searches by the returned id. The
  // folder is not checked here, so a test can also register one that does not exist.
  proto::SessionId add_session(const fs::path& folder, proto::AgentKind kind) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = folder;
    info.project = folder;
    info.name = "api";
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    return info.id;
  }

  // Everything of the project that packing must not change.
  std::string project_state() const {
    // The joined output covers the current commit, the work tree, the index entries, the refs and
    // whether HEAD is on a branch. A carry-over ref left behind would show in for-each-ref.
    return repo.git({"rev-parse", "HEAD"}) + repo.git({"status", "--porcelain"}) + repo.git({"ls-files", "-s"}) +
           repo.git({"for-each-ref"}) + repo.git({"rev-parse", "--symbolic-full-name", "HEAD"});
  }
};

TEST_F(PackRig, DetachedSubfolderCodexSessionLeavesTheProjectAlone) {
  repo.write("app/web/page.html", "<p>old</p>\n");
  repo.commit("Add the page");
  repo.git({"checkout", "-q", "--detach"});
  repo.write("app/web/page.html", "<p>new</p>\n");
  repo.write("app/web/todo.txt", "untracked\n");
  repo.write("app/.env", "TOKEN=1\n");
  repo.write("app/id_rsa", "key\n");
  const proto::SessionId id = add_session(repo.path() / "app" / "web", proto::AgentKind::Codex);
  // Taken after the files and the session are in place, so only pack runs between the two
  // snapshots.
  const std::string before = project_state();

  Result<::handoff::Package> packed = vorod::handoff::pack(state, id);
  ASSERT_TRUE(packed) << packed.error().text();
  EXPECT_EQ(project_state(), before);
  EXPECT_EQ(packed->rel, fs::path("app/web"));
  EXPECT_FALSE(packed->branch);
  // The test writes no Codex conversation, so there is neither an id nor a transcript to carry.
  EXPECT_FALSE(packed->agent_session);
  EXPECT_FALSE(packed->transcript);
  EXPECT_EQ(packed->name, "api");
  // The temporary path may run through a symbolic link, so both expectations use the resolved
  // path.
  EXPECT_EQ(packed->repo_name, fs::canonical(repo.path()).filename().string());
  EXPECT_EQ(packed->old_root, fs::canonical(repo.path()));

  // The commit of the work: the edit and the untracked file, no secrets.
  EXPECT_EQ(repo.git({"show", packed->wip + ":app/web/page.html"}), "<p>new</p>\n");
  EXPECT_EQ(repo.git({"show", packed->wip + ":app/web/todo.txt"}), "untracked\n");
  // The exact list proves that app/.env and app/id_rsa are absent; README was not written by this
  // test.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", packed->wip}), "README\napp/web/page.html\napp/web/todo.txt\n");
  EXPECT_EQ(repo.git({"rev-parse", packed->wip + "^"}), repo.git({"rev-parse", "HEAD"}));
  EXPECT_NE(packed->briefing.find("- app/.env\n- app/id_rsa\n"), std::string::npos) << packed->briefing;
  EXPECT_NE(packed->briefing.find("an agent (Codex)"), std::string::npos);

  // The bundle holds the carry-over ref alone (no branch on a detached HEAD).
  const fs::path bundle = user.path() / "b.bundle";
  // The unnamed stream closes at the end of the statement, so the bundle is complete on disk
  // before git reads it.
  std::ofstream(bundle, std::ios::binary)
      .write(reinterpret_cast<const char*>(packed->bundle.data()), static_cast<std::streamsize>(packed->bundle.size()));
  EXPECT_EQ(repo.git({"bundle", "list-heads", bundle.string()}),
            packed->wip + " refs/voro/handoff/" + packed->wip.substr(0, 12) + "\n");
}

TEST_F(PackRig, RefusesWhatCannotBeCarried) {
  Result<::handoff::Package> unknown = vorod::handoff::pack(state, proto::SessionId::random());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "that session does not exist here");

  test_support::TempDir plain("voro-plain");
  Result<::handoff::Package> no_git = vorod::handoff::pack(state, add_session(plain.path(), proto::AgentKind::Claude));
  ASSERT_FALSE(no_git);
  // rfind from position 0 tests for a prefix; what git itself says after it is left unchecked.
  EXPECT_EQ(no_git.error().text().rfind("the folder is not a git repository: only git carries work from one machine "
                                        "to another: git rev-parse: ", 0),
            0u)
      << no_git.error().text();

  // The parent is no repository either, so this message shows that a missing folder is reported
  // before git's complaint.
  Result<::handoff::Package> gone = vorod::handoff::pack(state, add_session(plain.path() / "gone", proto::AgentKind::Claude));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "the folder " + (plain.path() / "gone").string() + " no longer exists");
}

}  // namespace
