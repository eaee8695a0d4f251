/*
 * Checks how the path helpers turn environment variables, the user id and what is on disk into
 * paths, and how the helpers that write to disk treat links, modes and taken names. Tests set the
 * variables they depend on with ScopedEnv before the call, since the helpers look at the
 * environment when called. Work that would change this process for good, such as taking another
 * user id or a file size limit, runs in a forked child that reports back through its exit status.
 * The hash literals are shared between tests: 5f97aaf8 belongs to one home folder and 5c9f374d to
 * one project path, so a change in hashing breaks several tests together.
 */
#include "core/paths.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// Expected prefixes are built from the real user id, so the tests pass under whichever account
// runs them.
std::string uid_text() { return std::to_string(getuid()); }

// A home folder path of exactly `bytes` bytes.
std::string home_of_length(std::size_t bytes) { return "/" + std::string(bytes - 1, 'h'); }

// The short prefix as user 1000 computes it, in a child so this process keeps
// its ids; none when this process may not become that user.
std::optional<std::string> short_prefix_as_uid_1000() {
  // A process that already is user 1000 can ask directly. Of the others only root may switch to
  // that id, so an ordinary user gets none here and no child is started.
  if (getuid() == 1000) return paths::short_tmp_prefix();
  if (getuid() != 0) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // For root, setuid replaces the real, effective and saved ids together, so there is no way
    // back. That is why it happens in the child, where getuid() inside short_tmp_prefix() then
    // answers 1000.
    if (setuid(1000) != 0) _exit(1);
    std::string prefix = paths::short_tmp_prefix();
    // _exit skips exit handlers and the flush of stdio buffers, so the child neither runs the test
    // program's cleanup nor prints inherited output a second time. A short write counts as
    // failure, so the parent does not take a cut prefix for a whole one.
    _exit(write(fds[1], prefix.data(), prefix.size()) == static_cast<ssize_t>(prefix.size()) ? 0 : 1);
  }
  // The parent must drop its own write end before it reads. While that end is open the pipe has a
  // writer, so read would wait for more instead of returning 0 once the child is done.
  close(fds[1]);
  std::string out;
  char buf[256];
  // Ends on 0, when the child has closed its end, and on -1, when reading fails. The bytes are
  // appended by count because read adds no terminating zero.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Collects the child so it does not stay behind as a zombie. The text read above is used only if
  // the status shows a normal exit with 0.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Uses lstat, so a link is judged by itself and not by its target. The mask keeps the setuid,
// setgid and sticky bits besides the nine permission bits, so a comparison with 0700 is exact. A
// path that cannot be read gives 0, which fails such a comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode is set after writing because a new file gets its mode through the umask and without
// execute bits. The stream is a temporary that closes at the end of its statement, so the content
// is on file before chmod runs.
void make_file(const fs::path& p, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  chmod(p.c_str(), mode);
}

TEST(PathsHome, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> voro_home, home;
    const char* state;
  };
  // VORO_HOME, when set, wins over HOME and is used as it stands. When it is unset, the home is
  // .voro below HOME, and with HOME unset too it is /tmp/.voro.
  const Case cases[] = {
      {"/srv/v", "/home/user", "/srv/v/state.json"},
      {"", "/home/user", "state.json"},
      {std::nullopt, "/home/user", "/home/user/.voro/state.json"},
      {std::nullopt, std::nullopt, "/tmp/.voro/state.json"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv voro("VORO_HOME", c.voro_home);
    SCOPED_TRACE(c.state);
    EXPECT_EQ(c.state, paths::state_path().native());
  }
}

TEST(PathsHome, DefaultHomeIgnoresTrailingSlashAndNamesTheDevHome) {
  ScopedEnv home("HOME", "/home/user");
  {
    // The doubled and the trailing slash must not matter: this spelling still counts as
    // $HOME/.voro, and the dev home derived from it comes out without the extra slashes.
    ScopedEnv voro("VORO_HOME", "/home/user//.voro/");
    EXPECT_TRUE(paths::is_default_home());
    EXPECT_EQ("/home/user/.voro-dev", paths::dev_home().value().native());
  }
  ScopedEnv voro("VORO_HOME", "/home/user/.voro-other");
  // A name that merely begins with .voro is another home, and a home that is not the default has
  // no dev home.
  EXPECT_FALSE(paths::is_default_home());
  EXPECT_FALSE(paths::dev_home());
}

TEST(PathsShortPrefix, HashesTheHomeFolderBytes) {
  ScopedEnv voro("VORO_HOME", "/home/user/.voro");
  // The prefix is made of the user id and eight hex digits of the hash of VORO_HOME. Both the user
  // and the home folder therefore tell two prefixes apart.
  EXPECT_EQ("/tmp/voro-" + uid_text() + "-5f97aaf8", paths::short_tmp_prefix());
  // For other users the helper has no way to become user 1000, so the check is left out for them.
  // Where it does run, a failed child shows up as "(failed)" in the mismatch.
  if (getuid() == 0 || getuid() == 1000) {
    EXPECT_EQ("/tmp/voro-1000-5f97aaf8", short_prefix_as_uid_1000().value_or("(failed)"));
  }
  ScopedEnv empty("VORO_HOME", "");
  EXPECT_EQ("/tmp/voro-" + uid_text() + "-84222325", paths::short_tmp_prefix());
}

TEST(PathsSocket, SwitchesToTheShortPrefixAtTheLengthLimits) {
  struct Case {
    std::size_t home_bytes;
    // Whether each path leaves the home folder. "/vorod.sock" adds 11 bytes, so a home of 88 gives
    // 99 and stays, while 89 gives 100 and moves. "/pty/xxxxxxxx.sock" adds 18, so 85 gives 103
    // and stays, while 86 gives 104 and moves. Between 86 and 88 bytes only the pty folder has
    // moved.
    bool short_socket, short_pty;
  };
  // <home>/vorod.sock must stay below 100 bytes, <home>/pty/xxxxxxxx.sock below 104.
  const Case cases[] = {{85, false, false}, {86, false, true}, {88, false, true}, {89, true, true}};
  // A set VORO_SOCKET would be returned whatever its length and hide the switch, so it has to be
  // absent here.
  ScopedEnv no_socket("VORO_SOCKET", std::nullopt);
  for (const Case& c : cases) {
    std::string home = home_of_length(c.home_bytes);
    ScopedEnv voro("VORO_HOME", home);
    SCOPED_TRACE(c.home_bytes);
    // Must come after VORO_HOME is set for this row, because the prefix contains a hash of the
    // home folder and so differs from row to row.
    std::string prefix = paths::short_tmp_prefix();
    EXPECT_EQ(c.short_socket ? prefix + ".sock" : home + "/vorod.sock", paths::socket_path().native());
    EXPECT_EQ(c.short_pty ? prefix + "-pty" : home + "/pty", paths::pty_dir().native());
    // A Unix socket address stores its path in a small fixed array, so the limits have to hold in
    // both forms, the long one and the short one.
    EXPECT_LT(paths::socket_path().native().size(), 100u);
    EXPECT_LT(paths::pty_socket("0123ABCD-0000-0000-0000-000000000000").native().size(), 104u);
  }
}

TEST(PathsSocket, TakesVoroSocketAsGivenUnlessEmpty) {
  ScopedEnv voro("VORO_HOME", "/srv/v");
  // 200 bytes, twice the limit at which a derived socket path moves. A path the user names is not
  // shortened.
  std::string long_socket = "/" + std::string(199, 's');
  {
    ScopedEnv socket("VORO_SOCKET", long_socket);
    EXPECT_EQ(long_socket, paths::socket_path().native());
  }
  ScopedEnv socket("VORO_SOCKET", "");
  EXPECT_EQ("/srv/v/vorod.sock", paths::socket_path().native());
}

TEST(PathsSocket, HolderSocketUsesTheFirstEightDigitsLowerCased) {
  ScopedEnv voro("VORO_HOME", "/srv/v");
  // The id has 32 hex digits, but only 0123ABCD reaches the file name. The fixed eight digits are
  // what let the length limit on the pty folder be worked out from the home folder alone.
  EXPECT_EQ("/srv/v/pty/0123abcd.sock", paths::pty_socket("0123ABCD-4567-89ab-cdef-0123456789ab").native());
}

TEST(PathsSocket, RemoteMachineSocketMovesAtOneHundredBytes) {
  // <home>/machines/m1.sock is the home folder plus 17 bytes.
  ScopedEnv voro("VORO_HOME", home_of_length(82));
  // 82 + 17 = 99 bytes, the longest that stays in the home folder. One byte more gives 100, and
  // the socket moves to the short prefix with the machine name kept.
  EXPECT_EQ(home_of_length(82) + "/machines/m1.sock", paths::remote_machine("m1").native());
  ScopedEnv deeper("VORO_HOME", home_of_length(83));
  EXPECT_EQ(paths::short_tmp_prefix() + "-m-m1.sock", paths::remote_machine("m1").native());
}

TEST(PathsSocket, BrowserSocketMovesAtOneHundredAndFourBytes) {
  // <home>/browser/my-project-5c9f374d/devtools.sock is the home folder plus 42 bytes.
  const std::string project = "/home/user/My Project";
  // 61 + 42 = 103 bytes still fits below 104. With a home of 62 bytes the sum is 104 and the
  // socket moves.
  ScopedEnv voro("VORO_HOME", home_of_length(61));
  EXPECT_EQ(home_of_length(61) + "/browser/my-project-5c9f374d/devtools.sock", paths::browser_socket(project).native());
  ScopedEnv deeper("VORO_HOME", home_of_length(62));
  // The short form drops the "my-project" slug and keeps only the hash, so its length does not
  // grow with the project's name.
  EXPECT_EQ(paths::short_tmp_prefix() + "-browser/5c9f374d.sock", paths::browser_socket(project).native());
}

TEST(PathsProjectKey, SlugsTheNameAndHashesThePath) {
  EXPECT_EQ("my-project-5c9f374d", paths::project_key("/home/user/My Project"));
  // The same eight digits as in the short prefix: the low 32 bits of path_hash. The mask is needed
  // because the returned value may have higher bits set.
  EXPECT_EQ(0x5f97aaf8u, paths::path_hash("/home/user/.voro") & 0xffffffffu);
  EXPECT_EQ("agent-84222325", paths::project_key(""));
  // The root has no last component to make a slug from, so the fixed word "agent" takes its place.
  EXPECT_TRUE(paths::project_key("/").starts_with("agent-"));
  // The slug ignores the trailing slash but the hash covers the bytes as given. Two spellings of
  // one folder therefore get two keys, and callers have to settle on one spelling to find the same
  // files again.
  std::string slashed = paths::project_key("/home/user/My Project/");
  EXPECT_TRUE(slashed.starts_with("my-project-"));
  EXPECT_NE("my-project-5c9f374d", slashed);
  ScopedEnv voro("VORO_HOME", "/srv/v");
  EXPECT_EQ("/srv/v/orchestrators/my-project-5c9f374d.json", paths::orchestrator_path("/home/user/My Project").native());
  EXPECT_EQ("/srv/v/boards/my-project-5c9f374d.jsonl", paths::board_dir("/home/user/My Project").native());
}

// GoogleTest builds a new fixture object for each test, so every test below starts with a
// temporary folder of its own.
class PathsPrivateDir : public ::testing::Test {
 protected:
  TempDir tmp{"voro-private"};
};

TEST_F(PathsPrivateDir, CreatesAndTightensToOwnerOnly) {
  // The parent "a" does not exist yet either, so this also shows that missing parents are made.
  fs::path fresh = tmp.path() / "a" / "pty";
  ASSERT_TRUE(paths::ensure_private_dir(fresh));
  EXPECT_EQ(0700u, mode_of(fresh));
  fs::path loose = tmp.path() / "loose";
  fs::create_directory(loose);
  // Set by chmod and not left to create_directory, whose result depends on the umask. An existing
  // folder of one's own is tightened, not refused.
  chmod(loose.c_str(), 0755);
  ASSERT_TRUE(paths::ensure_private_dir(loose));
  EXPECT_EQ(0700u, mode_of(loose));
}

TEST_F(PathsPrivateDir, RefusesLinksFilesAndOtherUsersFolders) {
  fs::path real = tmp.path() / "real";
  fs::create_directory(real);
  // The link leads to a folder that would pass by itself and is refused all the same. ensure_home
  // differs: it accepts a link and tightens the target.
  fs::create_directory_symlink(real, tmp.path() / "link");
  tmp.write("file", "x");
  for (const char* name : {"link", "file"}) {
    Status s = paths::ensure_private_dir(tmp.path() / name);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ((tmp.path() / name).native() + " is not a folder", s.error().text());
  }
  // An ordinary user cannot give a folder away, so /usr serves as someone else's. For root it
  // would not be foreign, so root makes one and hands it to another id.
  fs::path foreign = "/usr";
  if (getuid() == 0) {
    foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    chmod(foreign.c_str(), 0755);
    ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
  }
  Status s = paths::ensure_private_dir(foreign);
  ASSERT_FALSE(s);
  EXPECT_EQ(foreign.native() + " belongs to another user", s.error().text());
  if (getuid() == 0) {
    // Root could have changed this mode, so finding 0755 shows that the owner is checked before
    // the mode is touched.
    EXPECT_EQ(0755u, mode_of(foreign));
  }
}

TEST_F(PathsPrivateDir, TheHomeIsMadeOwnerOnly) {
  struct Case {
    const char* name;
    fs::path home;
    fs::path tightened;  // the folder whose mode must end as 0700
  };
  // These two are set up with wider modes than 0700 so that the tightening is visible. The link
  // row names the target as the folder to check, because mode_of would report the link itself.
  fs::path loose = tmp.path() / "loose", target = tmp.path() / "target";
  fs::create_directory(loose);
  chmod(loose.c_str(), 0755);
  fs::create_directory(target);
  chmod(target.c_str(), 0775);
  fs::create_directory_symlink(target, tmp.path() / "link");
  const Case cases[] = {
      {"missing, with missing parents", tmp.path() / "a" / "b" / "home", tmp.path() / "a" / "b" / "home"},
      {"present and open to others", loose, loose},
      {"a link to a folder", tmp.path() / "link", target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("VORO_HOME", c.home.string());
    ASSERT_TRUE(paths::ensure_home());
    EXPECT_EQ(0700u, mode_of(c.tightened));
  }
  // The user's own home folder keeps its mode.
  ScopedEnv user_home("HOME", loose.string()), same("VORO_HOME", loose.string() + "/");
  // The loop above left this folder at 0700, so it is opened again first. HOME and VORO_HOME now
  // name the same folder, apart from a trailing slash, and ensure_home must succeed without
  // changing its mode.
  chmod(loose.c_str(), 0755);
  ASSERT_TRUE(paths::ensure_home());
  EXPECT_EQ(0755u, mode_of(loose));
  ScopedEnv relative("VORO_HOME", "");
  EXPECT_TRUE(paths::ensure_home());
}

TEST_F(PathsPrivateDir, AppendedFilesAreOwnerOnly) {
  fs::path fresh = tmp.path() / "fresh.jsonl";
  fs::path old = tmp.write("old.jsonl", "one\n");
  chmod(old.c_str(), 0644);
  for (const fs::path& file : {fresh, old}) {
    SCOPED_TRACE(file.filename().string());
    // The mode has to end as 0600 in both cases: for the file made by this call, and for the old
    // one that was readable by others at 0644.
    int fd = paths::open_private_append(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, ::write(fd, "two\n", 4));
    ::close(fd);
    EXPECT_EQ(0600u, mode_of(file));
  }
  EXPECT_EQ("one\ntwo\n", tmp.read("old.jsonl"));
  // Only the file is created, not its folder. A missing parent gives -1.
  EXPECT_EQ(-1, paths::open_private_append(tmp.path() / "missing" / "x"));
}

// A disk that takes only part of a line (a file size limit stands in for
// it, in a child of its own): the line is gone whole, and the next one that
// fits starts a line of its own.
TEST_F(PathsPrivateDir, AnAppendTheDiskTakesOnlyPartOfLeavesTheFileAsItWas) {
  const fs::path file = tmp.write("lines.jsonl", "[1,\"Working\"]\n");
  pid_t child = ::fork();
  // Ignoring SIGXFSZ comes before the limit because its default action ends the process. Ignored,
  // a write past the limit fails with EFBIG, which can be tested. Both settings die with the
  // child.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The file holds 14 bytes, so a limit of 24 leaves room for 10. The next line needs 17 and can
    // be written only in part. "[3]\n" needs 4 and fits, 14 + 4 = 18, but only if those 10 bytes
    // were taken back.
    rlimit limit{24, 24};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int fd = paths::open_private_append(file);
    // errno is read after append_whole has returned, so whatever it does to remove the partial
    // line must leave EFBIG in place.
    const bool cut = !paths::append_whole(fd, "[2,\"NeedsInput\"]\n") && errno == EFBIG;
    const bool fits = paths::append_whole(fd, "[3]\n");
    ::_exit(cut && fits ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("[1,\"Working\"]\n[3]\n", tmp.read("lines.jsonl"));
}

TEST(PathsFindExecutable, WalksTheSearchListInOrder) {
  TempDir tmp;
  fs::path first = tmp.path() / "first", cwd = tmp.path() / "cwd", last = tmp.path() / "last";
  fs::create_directories(first / "git");  // a folder is never usable
  make_file(cwd / "git", 0644);           // nor a file without execute bits
  make_file(last / "git", 0755);
  // Back where the run was before the folder goes, for the tests after this one.
  struct BackTo {
    // Taken when the object is built, so it has to be declared before the folder changes. Being
    // declared after tmp, it is destroyed first, and the process has left the temporary folder by
    // the time tmp goes.
    fs::path was = fs::current_path();
    ~BackTo() {
      // The overload with an error code does not throw on a failed change. An exception leaving a
      // destructor would end the test program.
      std::error_code ec;
      fs::current_path(was, ec);
    }
  } back;
  fs::current_path(cwd);
  // The empty entry between the two colons stands for the current folder, here cwd, so the order
  // is first, cwd, last.
  std::string list = first.native() + "::" + last.native();
  EXPECT_EQ(last / "git", paths::find_executable("git", list));
  chmod((cwd / "git").c_str(), 0700);
  // With an execute bit, the file in cwd comes before the one in last. A match through the empty
  // entry is returned as the bare name, without a folder in front.
  EXPECT_EQ(fs::path("git"), paths::find_executable("git", list));
  EXPECT_FALSE(paths::find_executable("nothing", list));
  // A name with "/" ignores the list.
  make_file(cwd / "tool", 0755);
  // The list holds only "last", which has no tool, so the match must come from the current folder.
  EXPECT_EQ(fs::path("./tool"), paths::find_executable("./tool", last.native()));
  EXPECT_FALSE(paths::find_executable("./git-missing", list));
  EXPECT_EQ(fs::path("tool"), paths::find_executable("tool", ""));
}

TEST(PathsProjectRoot, FindsTheNearestGitEntry) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "repo" / ".git");
  fs::create_directories(tmp.path() / "repo" / "wt" / "src" / "deep");
  // In a linked worktree .git is a file, not a folder. Either kind marks a root.
  tmp.write("repo/wt/.git", "gitdir: ../.git/worktrees/wt\n");
  fs::create_directories(tmp.path() / "plain" / "x");
  // "a/b" does not exist below repo. The search goes up through the parents of the given path and
  // does not need its start to be there.
  EXPECT_EQ(tmp.path() / "repo", paths::project_root(tmp.path() / "repo" / "a" / "b"));
  // Both wt and repo have a .git entry above this folder. The nearer one wins.
  EXPECT_EQ(tmp.path() / "repo" / "wt", paths::project_root(tmp.path() / "repo" / "wt" / "src" / "deep"));
  // Nothing found (a temp folder has no repository above it): the folder itself.
  EXPECT_EQ(tmp.path() / "plain" / "x", paths::project_root(tmp.path() / "plain" / "x"));
}

TEST(PathsCheckScript, NeedsAnExecutableRegularFile) {
  TempDir tmp;
  EXPECT_FALSE(paths::check_script(tmp.path()));
  make_file(tmp.path() / ".voro" / "check", 0644);
  EXPECT_FALSE(paths::check_script(tmp.path()));
  // 0701 gives execute to the owner and to others but not to the group, and is enough. At 0644 no
  // one may execute, and the script is passed over.
  chmod((tmp.path() / ".voro" / "check").c_str(), 0701);
  EXPECT_EQ(tmp.path() / ".voro" / "check", paths::check_script(tmp.path()));
}

TEST(PathsStableBin, LinksOnceAndNeverToItself) {
  test_support::TempHome home;
  fs::path program = home.write("build/voro", "binary");
  ASSERT_TRUE(paths::link_stable_bin(program));
  EXPECT_EQ(program, fs::read_symlink(paths::stable_bin()));
  struct stat before, after;
  lstat(paths::stable_bin().c_str(), &before);
  ASSERT_TRUE(paths::link_stable_bin(program));
  lstat(paths::stable_bin().c_str(), &after);
  // An equal inode number shows that the second call left the right link alone. Making it anew
  // would normally give another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Only the link is left in bin/: no temporary link behind.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(home.path() / "bin"), fs::directory_iterator()));

  // The extra "." makes this text differ from the link's own path though it names the same place,
  // so comparing the raw strings would miss it.
  Status self = paths::link_stable_bin(home.path() / "bin" / "." / "voro");
  ASSERT_FALSE(self);
  EXPECT_EQ("the link would point to itself", self.error().text());
}

TEST(PathsTrash, NumbersTakenNamesInANonDefaultHome) {
  test_support::TempHome home;
  fs::path notes = home.write("notes", "mine");
  home.write("trash/notes", "old");
  home.write("trash/notes 1", "older");
  ASSERT_TRUE(paths::move_to_trash(notes));
  EXPECT_FALSE(fs::exists(notes));
  // "notes" and "notes 1" are taken, so the first free number is 2. The older items are not
  // overwritten.
  EXPECT_EQ("mine", home.read("trash/notes 2"));

  // The home folder itself is refused like a path outside it: an item has to lie strictly inside.
  for (const fs::path& outside : {fs::path("/etc/hosts"), home.path()}) {
    Status s = paths::move_to_trash(outside);
    ASSERT_FALSE(s);
    EXPECT_EQ("only files inside " + home.path().string() + " go to its trash", s.error().text());
  }
}

// With the default home, items go to the user's Trash as Linux desktops lay
// it out, each with an info file that says where it came from.
TEST(PathsTrash, TheDefaultHomeUsesTheUsersTrash) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().native());
  ScopedEnv voro("VORO_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  fs::path file = tmp.write("src/my notes", "x");
  fs::path second = tmp.write("other/my notes", "y");
  ASSERT_TRUE(paths::move_to_trash(file));
  fs::path trash = tmp.path() / ".local/share/Trash";
  // The trash folder is created on first use, and with access for the owner alone.
  EXPECT_EQ(fs::perms::owner_all, fs::status(trash).permissions() & fs::perms::all);
  // An info file without a matching item. A name is free only if neither the files nor the info
  // folder uses it, so the second "my notes" has to skip number 1.
  tmp.write(".local/share/Trash/info/my notes 1.trashinfo", "taken");
  ASSERT_TRUE(paths::move_to_trash(second));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ("x", tmp.read(".local/share/Trash/files/my notes"));
  // "my notes 1" has an info file already, so its name is not reused.
  EXPECT_EQ("y", tmp.read(".local/share/Trash/files/my notes 2"));
  std::string info = tmp.read(".local/share/Trash/info/my notes.trashinfo");
  // The space is written as %20, as in a URL. The text is compared only up to DeletionDate=
  // because the time differs from run to run.
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + tmp.path().string() + "/src/my%20notes\nDeletionDate="))
      << info;

  // XDG_DATA_HOME moves it; a relative value is ignored.
  TempDir data_home;
  ScopedEnv data_set("XDG_DATA_HOME", data_home.path().native());
  ASSERT_TRUE(paths::move_to_trash(tmp.write("third", "z")));
  EXPECT_EQ("z", data_home.read("Trash/files/third"));
}

TEST(PathsTrash, AFailedMoveLeavesNoInfoFile) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().native());
  ScopedEnv voro("VORO_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(paths::move_to_trash(tmp.path() / "missing"));
  // A leftover info file would also block the name for later items, as "my notes 1" does in the
  // test above.
  EXPECT_FALSE(fs::exists(tmp.path() / ".local/share/Trash/info/missing.trashinfo"));
}

TEST(PathsTildify, ShortensTheUsersHomeByComponents) {
  ScopedEnv home("HOME", "/home/user");
  ScopedEnv voro("VORO_HOME", "/elsewhere");
  EXPECT_EQ("~", paths::tildify("/home/user"));
  EXPECT_EQ("~/src/x", paths::tildify("/home/user/src/x"));
  // "/home/user" is a prefix of this text but not a parent folder of it, so nothing is shortened.
  EXPECT_EQ("/home/user2", paths::tildify("/home/user2"));
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF BD,
  // so the result is valid text for display.
  EXPECT_EQ("/tmp/a\xEF\xBF\xBD", paths::tildify("/tmp/a\xFF"));
}

TEST(PathsOwnProgram, RecognisesStableLinksAndBundles) {
  TempDir tmp;
  // Writes a bundle holding nothing but an Info.plist with the given identifier, so the result for
  // it hangs on the identifier and not on the bundle's name.
  auto bundle_with_id = [&](const char* name, const char* id) {
    tmp.write(std::string(name) + "/Contents/Info.plist",
              std::string("<plist><dict>\n<key>CFBundleIdentifier</key>\n  <string>") + id + "</string></dict></plist>");
    return tmp.path() / name;
  };
  // "com.voro.app.beta" continues after a dot and is accepted. "com.voro.application" shares the
  // same first letters but is a different identifier and is not.
  fs::path beta = bundle_with_id("Beta.app", "com.voro.app.beta");
  fs::path other = bundle_with_id("Other.app", "com.voro.application");
  struct Case {
    fs::path path;
    bool own;
  };
  const Case cases[] = {
      {"/Applications/Voro.app/Contents/MacOS/voro", true},
      {"/Applications/Voro Dev.app/Contents/Helpers/voro", true},
      {"/home/u/.voro/bin/voro", true},
      {"/home/u/.voro-dev/bin/voro", true},
      {"/opt/voro", false},
      {"/Applications/Voro/Contents/MacOS/voro", false},
      {beta / "Contents/Resources/bin/voro", true},
      {other / "Contents/MacOS/voro", false},
      {tmp.path() / "Missing.app/Contents/MacOS/voro", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.own, paths::is_own_program(c.path)) << c.path;
}

TEST(PathsTransient, MatchesTranslocatedAppsOnly) {
  EXPECT_TRUE(paths::is_transient("/private/var/folders/x/AppTranslocation/ABC/d/Voro.app/Contents/MacOS/voro"));
  TempDir tmp;
  EXPECT_FALSE(paths::is_transient(tmp.path()));
  // The length is passed because a plain C string would end at the zero byte. With it the path has
  // 8 bytes, two of them from the zero on.
  EXPECT_FALSE(paths::is_transient(std::string("/tmp/a\0b", 8)));
}

TEST(PathsProcess, ReadsTheExecutableOfAProcess) {
  // The kernel's own link for this process gives the expected value, so the test does not need to
  // know where the binary was built.
  EXPECT_EQ(fs::read_symlink("/proc/self/exe"), paths::process_path(getpid()));
  EXPECT_FALSE(paths::process_path(-5));
}

}  // namespace
