/*
 * Runs the uninstall inside throwaway folders and checks the three ways it can go: without the yes
 * flag it only prints a plan, with it the steps run and are reported one by one, and inside an
 * agent's session it starts a detached copy of itself. The fixture points HOME at a temporary
 * folder and clears the variables that would change the outcome; a test that needs one sets it
 * before the call. Where a test installs a fake runner, that answers for outside programs, while
 * worktrees come from real git repositories.
 */
#include "cli/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cli/tests/upkeep/upkeep_support.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::TempHome;
using upkeep_test::exited;
using upkeep_test::FakeRunner;
using upkeep_test::write;

struct Output {
  Status status;
  std::string out;
  std::string err;
};

// A default-made Status is a success, so tests that pass no stop action of their own get past that
// step without a daemon.
Status stopped() { return {}; }

Output uninstall_with(const uninstall::Options& options) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Status status = uninstall::run(options);
  std::string out = testing::internal::GetCapturedStdout();
  return {std::move(status), out, testing::internal::GetCapturedStderr()};
}

void git(const fs::path& dir, const std::string& args) {
  // The identity is given on the command line because the temporary HOME has no git settings to
  // commit with. Paths sit in single quotes, so they must not contain one.
  std::string cmd = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@example.com " + args +
                    " >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
}

// A repository with one commit.
fs::path make_repository(const TempDir& dir) {
  fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  git(repo, "init -q -b main");
  write(repo / "README", "hi\n");
  git(repo, "add README");
  git(repo, "commit -q -m first");
  // Resolved because tests compare it with paths read back from git's records, which would differ
  // if the temporary folder lay behind a symbolic link.
  return fs::canonical(repo);
}

// A repository in `dir` and the folder of one project's agent worktrees
// under `home` (canonical, as the plan shows it).
struct Project {
  fs::path repo;
  fs::path root;
  // The branch takes the folder's last name, so root/clean gets voro/clean; two folders of the
  // same name in one repository would clash.
  void add_worktree(const fs::path& folder) const {
    git(repo, "worktree add -q -b voro/" + folder.filename().string() + " '" + folder.string() + "'");
  }
};

Project make_project(const TempDir& dir, const fs::path& home) {
  Project project{make_repository(dir), fs::canonical(home) / "worktrees" / "proj"};
  fs::create_directories(project.root);
  return project;
}

// Each test gets its own user home; VORO_HOME is left unset unless a test
// sets it, so the data folder is ~/.voro.
class UninstallTest : public ::testing::Test {
 protected:
  fs::path data() const { return user_home_.path() / ".voro"; }
  Output uninstall(bool yes, bool keep_data, uninstall::StopAll stop = stopped) {
    return uninstall_with({program_, yes, keep_data, std::move(stop)});
  }

  // Declared ahead of home_env_, whose initialiser reads its path: members are built in this order
  // and destroyed in reverse.
  TempDir user_home_{"voro-user"};
  ScopedEnv home_env_{"HOME", user_home_.path().string()};
  ScopedEnv voro_home_env_{"VORO_HOME", std::nullopt};
  // Left set, as when the tests are started from an agent's terminal, it would send the run to the
  // background copy.
  ScopedEnv session_env_{"VORO_SESSION_ID", std::nullopt};
  ScopedEnv socket_env_{"VORO_SOCKET", std::nullopt};
  ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
  // Lies outside an app bundle, so the plan has no app to quit or move; tests about the app
  // replace it with a path inside Voro.app.
  fs::path program_ = "/usr/local/bin/voro";
};

TEST_F(UninstallTest, WithACustomHomeThePlanOnlyNamesThatFolder) {
  TempHome home;
  fs::create_directories(home.path() / "secrets");
  // Live agents are counted by their .sock names, for which plain files will do: two here, and
  // notes.txt is not counted.
  write(paths::pty_dir() / "0b8d2c3e.sock", "");
  write(paths::pty_dir() / "1a2b3c4d.sock", "");
  write(paths::pty_dir() / "notes.txt", "");
  std::string folder = home.path().string();
  Output got = uninstall(false, false);
  ASSERT_TRUE(got.status);
  EXPECT_EQ("Quit the daemon and 2 live agents\n"
            "Permanently delete the keys and secrets stored by Voro (" + folder + "/secrets)\n"
            "Move to the Trash: " + folder + " (agents, settings, recordings and worktrees)\n"
            "VORO_HOME points to another folder: the app, the login item and the shortcuts stay.\n",
            got.out);
  EXPECT_EQ("\nNothing was done. To run it: voro uninstall --yes\n", got.err);
  EXPECT_TRUE(fs::is_directory(home.path() / "secrets"));
}

TEST_F(UninstallTest, ThePlanNamesTheAppTheLoginItemAndTheShortcut) {
  program_ = "/Applications/Voro.app/Contents/Helpers/voro";
  fs::create_directories(data() / "secrets");
  write(paths::pty_dir() / "0b8d2c3e.sock", "");
  write(user_home_.path() / "Library/LaunchAgents/com.voro.app.helper.plist", "<plist/>");
  fs::create_directories(user_home_.path() / ".local/bin");
  // The link's target does not exist; the shortcut is recognised by the path it points to, inside
  // the data folder.
  fs::create_symlink(data() / "bin/voro", user_home_.path() / ".local/bin/voro");
  Output got = uninstall(false, false);
  ASSERT_TRUE(got.status);
  EXPECT_EQ("Quit the app, the menu bar helper, the daemon and 1 live agent\n"
            "Remove Voro from Login Items (com.voro.app.helper)\n"
            "Delete the old login item ~/Library/LaunchAgents/com.voro.app.helper.plist\n"
            "Permanently delete the keys and secrets stored by Voro (~/.voro/secrets)\n"
            "Remove the shortcut ~/.local/bin/voro\n"
            "Move to the Trash: ~/.voro (agents, settings, recordings and worktrees)\n"
            "Move to the Trash: /Applications/Voro.app\n",
            got.out);
}

TEST_F(UninstallTest, KeepDataKeepsTheFolderAndLeavesOtherShortcuts) {
  fs::create_directories(data() / "secrets");
  fs::create_directories(user_home_.path() / ".local/bin");
  // Points outside the data folder, so it is not taken for Voro's shortcut and the plan leaves it
  // out.
  fs::create_symlink("/usr/bin/env", user_home_.path() / ".local/bin/voro");
  Output got = uninstall(false, true);
  ASSERT_TRUE(got.status);
  EXPECT_EQ("Quit the daemon\n"
            "Remove Voro from Login Items (com.voro.app.helper)\n"
            "Keep ~/.voro with the keys and secrets (--keep-data)\n",
            got.out);
  EXPECT_EQ("\nNothing was done. To run it: voro uninstall --yes --keep-data\n", got.err);
}

TEST_F(UninstallTest, ThePlanListsTheAgentsWorktreesByRepository) {
  TempHome home;
  TempDir dir;
  Project project = make_project(dir, home.path());
  auto [repo, root] = project;
  // Three worktrees of one repository, but outside is not under the home's worktrees folder, so
  // the plan counts two.
  for (const fs::path& folder : {root / "clean", root / "dirty", dir.path() / "outside"}) project.add_worktree(folder);
  write(root / "dirty" / "new.txt", "x\n");
  fs::create_directories(root / "plain");  // not a repository: skipped

  std::string folder = home.path().string();
  Output got = uninstall(false, false);
  ASSERT_TRUE(got.status);
  EXPECT_EQ("Quit the daemon\n"
            "Unregister 2 worktree(s) from 1 repository(ies); the folders go to the Trash along with " + folder + ":\n"
            "  " + (root / "clean").string() + " in " + repo.string() + "\n"
            "  " + (root / "dirty").string() + " in " + repo.string() + " (with uncommitted changes)\n"
            "Move to the Trash: " + folder + " (agents, settings, recordings and worktrees)\n"
            "The voro/* branches stay in the repositories.\n"
            "VORO_HOME points to another folder: the app, the login item and the shortcuts stay.\n",
            got.out);
}

TEST_F(UninstallTest, UnregistersWorktreesOnlyOnceTheirFoldersAreGone) {
  TempDir dir;
  Project project = make_project(dir, dir.path());
  auto [repo, root] = project;
  project.add_worktree(root / "a");
  std::vector<uninstall::Repository> found = uninstall::find_worktrees(root.parent_path());
  ASSERT_EQ(1u, found.size());
  ASSERT_EQ(1u, found[0].worktrees.size());
  ASSERT_TRUE(found[0].worktrees[0].admin);
  fs::path admin = *found[0].worktrees[0].admin;
  EXPECT_EQ(repo / ".git" / "worktrees" / "a", admin);

  // The folder is still in place, so the call refuses and leaves the record. Once the folder is
  // moved away below, the same found data succeeds without a new scan.
  Status still = uninstall::unregister_worktrees(found[0]);
  ASSERT_FALSE(still);
  EXPECT_EQ(paths::tildify(root / "a") + " is still there", still.error().text());
  EXPECT_TRUE(fs::exists(admin));

  fs::rename(root / "a", dir.path() / "moved");
  ASSERT_TRUE(uninstall::unregister_worktrees(found[0]));
  EXPECT_FALSE(fs::exists(admin));
  EXPECT_FALSE(fs::exists(admin.parent_path())) << "the emptied worktrees folder goes too";
}

TEST_F(UninstallTest, AWorktreeWhoseRecordDoesNotNameItBackIsLeftAlone) {
  TempDir dir;
  Project project = make_project(dir, dir.path());
  auto [repo, root] = project;
  project.add_worktree(root / "a");
  project.add_worktree(root / "b");
  // a's .git names b's record, which names b back, not a.
  write(root / "a" / ".git", "gitdir: " + (repo / ".git" / "worktrees" / "b").string() + "\n");
  // A record counts only when the folder and the record name each other, so a ends up with none
  // while b keeps its own.
  std::vector<uninstall::Repository> found = uninstall::find_worktrees(root.parent_path());
  ASSERT_EQ(1u, found.size());
  ASSERT_EQ(2u, found[0].worktrees.size());
  EXPECT_EQ(std::nullopt, found[0].worktrees[0].admin);
  EXPECT_EQ(repo / ".git" / "worktrees" / "b", found[0].worktrees[1].admin);
  // With the folders gone, the still-there refusal cannot be the reason for the failure.
  fs::remove_all(root);
  Status status = uninstall::unregister_worktrees(found[0]);
  ASSERT_FALSE(status);
  EXPECT_EQ("could not find the record of " + paths::tildify(root / "a") + " in the repository", status.error().text());
  EXPECT_TRUE(fs::exists(repo / ".git" / "worktrees" / "a"));
  // b has a matching record and no folder, yet its record stays as well: the failure over a ends
  // the call for the whole repository.
  EXPECT_TRUE(fs::exists(repo / ".git" / "worktrees" / "b"));
}

TEST_F(UninstallTest, NothingIsRemovedWhenTheDaemonCannotBeStopped) {
  TempHome home;
  fs::create_directories(home.path() / "secrets");
  // Stopping comes first and its failure ends the run, so even with the yes flag no step is
  // reported and the secrets stay.
  Output got = uninstall(true, false, [] { return Status(Error("the daemon is busy")); });
  ASSERT_FALSE(got.status);
  EXPECT_EQ("could not stop the daemon and the agents; nothing else was done: the daemon is busy",
            got.status.error().text());
  EXPECT_EQ("", got.out);
  EXPECT_TRUE(fs::is_directory(home.path() / "secrets"));
}

TEST_F(UninstallTest, WithACustomHomeItDeletesTheSecretsAndReportsTheTrash) {
  TempHome home;
  fs::create_directories(home.path() / "secrets");
  write(home.path() / "secrets" / "key", "k");
  std::string folder = home.path().string();
  Output got = uninstall(true, false);
  ASSERT_FALSE(got.status);
  // Only failed steps are counted. The secrets were already deleted when the move failed, and that
  // is not undone; the home folder itself cannot go into a trash that takes only files inside it.
  EXPECT_EQ("1 step(s) failed: move " + folder + " to the Trash", got.status.error().text());
  EXPECT_EQ("ok: delete " + folder + "/secrets\n"
            "failed: move " + folder + " to the Trash: only files inside " + folder + " go to its trash\n",
            got.out);
  EXPECT_FALSE(fs::exists(home.path() / "secrets"));
  EXPECT_TRUE(fs::is_directory(home.path()));
}

TEST_F(UninstallTest, QuitsTheAppAndRemovesTheLoginItemAndTheShortcut) {
  TempDir apps;
  fs::path bundle = apps.path() / "Voro.app";
  program_ = bundle / "Contents/Helpers/voro";
  fs::create_directories(bundle / "Contents/Helpers");
  upkeep_test::ScriptProcess app(apps.path(), "app", "sleep 30\n");
  fs::path login_item = user_home_.path() / "Library/LaunchAgents/com.voro.app.helper.plist";
  write(login_item, "<plist/>");
  fs::create_directories(data() / "secrets");
  fs::create_directories(user_home_.path() / ".local/bin");
  fs::create_symlink(data() / "bin/voro", user_home_.path() / ".local/bin/voro");
  // Three processes: an unrelated one, this test itself under the bundle's path, and the script
  // playing the app. The uninstall has to leave out its own pid, or it would end the test.
  std::string ps = "  1 /sbin/init\n" + std::to_string(::getpid()) + " " + bundle.string() + "/Contents/MacOS/Voro\n" +
                   std::to_string(app.pid()) + " " + bundle.string() + "/Contents/MacOS/Voro --hidden\n";
  FakeRunner runner([&](const runner::Command& c) { return exited(0, c.program == "/bin/ps" ? ps : ""); });

  // Reaped as soon as it ends, as the app's processes would be by their parent.
  bool app_ended = false;
  std::thread reaper([&] { app_ended = app.ended_within(std::chrono::seconds(5)); });
  Output got = uninstall(true, false);
  // Joined before the first ASSERT, which may return: destroying a thread that is still joinable
  // terminates the program. The join also makes app_ended ready to read.
  reaper.join();
  ASSERT_TRUE(got.status) << got.out << got.status.error().text();
  EXPECT_EQ("ok: quit the app and the helper\n"
            "ok: remove from Login Items\n"
            "ok: delete ~/.voro/secrets\n"
            "ok: remove ~/.local/bin/voro\n"
            "ok: move ~/.voro to the Trash\n"
            "ok: move " + bundle.string() + " to the Trash\n"
            "Voro was uninstalled.\n",
            got.out);
  // Both went to the user's Trash, each with where it came from.
  fs::path trash = user_home_.path() / ".local/share/Trash";
  EXPECT_TRUE(fs::is_directory(trash / "files/.voro"));
  EXPECT_TRUE(fs::is_directory(trash / "files/Voro.app"));
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(app_ended);
  // The login item is switched off by running the app's own program, so that call has to come
  // before the bundle moves to the Trash; launchctl then drops the job from the user's session.
  EXPECT_EQ((std::vector<std::string>{"/bin/ps -axo pid=,args=", (bundle / "Contents/MacOS/Voro").string() +
                                          " --login-item off",
                                      "/bin/launchctl bootout gui/" + std::to_string(::getuid()) +
                                          "/com.voro.app.helper"}),
            runner.lines());
  EXPECT_FALSE(fs::exists(login_item));
  // symlink_status looks at the link itself. Plain exists would follow it to a target that is not
  // there and report false even if the link had stayed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(user_home_.path() / ".local/bin/voro")));
}

TEST_F(UninstallTest, AnAppThatKeepsItsLoginItemFailsThatStep) {
  program_ = "/Applications/Voro.app/Contents/Helpers/voro";
  fs::path login_item = user_home_.path() / "Library/LaunchAgents/com.voro.app.helper.plist";
  write(login_item, "<plist/>");
  struct Case {
    Result<runner::Finished> app;
    const char* error;
  };
  runner::Finished killed;
  killed.signal = 9;
  const Case cases[] = {
      {exited(3), "the app could not remove the login item (exit status: 3)"},
      {killed, "the app could not remove the login item (signal: 9 (SIGKILL))"},
      {Error("No such file or directory"), "could not run the app: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeRunner runner([&](const runner::Command& cmd) { return cmd.program == "/bin/ps" ? exited(0) : c.app; });
    Output got = uninstall(true, true);
    EXPECT_NE(std::string::npos, got.out.find("failed: remove from Login Items: " + std::string(c.error) + "\n"))
        << got.out;
    // The file stays when the app fails, which is also why one file serves all three cases.
    EXPECT_TRUE(fs::exists(login_item));
  }
}

TEST_F(UninstallTest, InsideAnAgentItHandsTheWorkToABackgroundCopy) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv session("VORO_SESSION_ID", "0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e");
  FakeRunner runner;
  // Fails if it is called, so the success below shows that stopping the daemon is left to the
  // copy.
  Output got = uninstall(true, true, [] { return Status(Error("must not stop here")); });
  ASSERT_TRUE(got.status) << got.status.error().text();
  ASSERT_EQ(1u, runner.calls.size());
  const runner::Command& sh = runner.calls[0];
  // Four arguments for the shell, the last of them the log's path, then four that make up the
  // copy's command line with the same flags.
  ASSERT_EQ(8u, sh.args.size());
  fs::path log = sh.args[3];
  EXPECT_EQ("/bin/sh", sh.program);
  EXPECT_EQ((std::vector<std::string>{program_.string(), "uninstall", "--yes", "--keep-data"}),
            std::vector<std::string>(sh.args.begin() + 4, sh.args.end()));
  // Its own session keeps the copy running when the agent's terminal closes.
  EXPECT_TRUE(sh.new_session);
  ASSERT_TRUE(sh.env);
  // With the variable still set, the copy would take itself for an agent's process and hand over
  // again.
  for (const auto& [name, value] : *sh.env) EXPECT_NE("VORO_SESSION_ID", name);
  EXPECT_EQ(tmp.path(), log.parent_path().parent_path());
  EXPECT_TRUE(log.parent_path().filename().native().starts_with("voro-uninstall-"));
  EXPECT_EQ("voro-uninstall.log", log.filename());
  // lstat does not follow links, so the log must itself be a regular file, readable and writable
  // by its owner only.
  struct stat st{};
  ASSERT_EQ(0, ::lstat(log.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("This terminal belongs to Voro and closes along with the agents; the uninstall keeps running in the "
            "background.\nWhat it did is logged in " + log.string() + "\n",
            got.out);
}

TEST_F(UninstallTest, TheBackgroundCopyRunsOnWithItsOutputInTheLog) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv session("VORO_SESSION_ID", "0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e");
  // No fake runner here: a real shell starts this script, which prints its arguments and the
  // session variable, or none when that is unset.
  program_ = tmp.write("bin/voro", "#!/bin/sh\necho \"$* ${VORO_SESSION_ID:-none}\"\n");
  fs::permissions(program_, fs::perms(0755));
  Output got = uninstall(true, false);
  ASSERT_TRUE(got.status) << got.status.error().text();
  std::string marker = "What it did is logged in ";
  fs::path log = got.out.substr(got.out.find(marker) + marker.size());
  log = log.string().substr(0, log.string().size() - 1);
  std::string logged;
  // The call returns without waiting for the copy, so the log is polled: 500 rounds of 10 ms,
  // about 5 seconds at most.
  for (int i = 0; i < 500 && logged.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logged = upkeep_test::read(log);
  }
  EXPECT_EQ("uninstall --yes none\n", logged);
}

}  // namespace
