/*
 * Checks how a set of variables is taken from the user's login shell and completed. parse_capture
 * picks them out of the shell's output, complete_path and set_locale fill in PATH and LANG, and
 * capture_login_env does the whole, falling back to the daemon's own variables when the shell
 * fails. The parts are tested alone first, then together with a small script in place of the
 * shell. SHELL, HOME and the test mode are process-wide, so a test sets them through ScopedEnv
 * before the call that reads them.
 */
#include "cli/daemon/launch/env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::TempHome;

namespace {

std::string marker(std::string_view after) {
  // The length is given because the text begins with a NUL: 18 visible characters and two NULs
  // make 20. Without it the string would end at its first byte and be empty.
  return std::string("\0__VORO_ENV_START__\0", 20) + std::string(after);
}

TEST(EnvParse, ReadsTheVariablesAfterTheMarker) {
  // Entries end with NUL, so a value may hold line breaks, as MULTI does. `FAKE` lies before the
  // marker, `BAD\nNAME` has a line break in its name, `=empty` has no name and `noequals` no
  // equals sign, so these four are dropped; the second A replaces the first.
  std::string out = "Welcome back!\nFAKE=before\n" + marker("A=1\0MULTI=x\ny=z\0BAD\nNAME=v\0=empty\0noequals\0A=2\0"s);
  auto vars = env::parse_capture(out);
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (env::LoginEnv{{"A", "2"}, {"MULTI", "x\ny=z"}}));
}

TEST(EnvParse, NothingWithoutTheMarkerOrWithoutVariables) {
  EXPECT_FALSE(env::parse_capture("A=1"));
  EXPECT_FALSE(env::parse_capture(marker("")));
  EXPECT_FALSE(env::parse_capture(marker("junk\0"s)));
}

TEST(EnvElapsed, WritesTheLargestWholeUnit) {
  EXPECT_EQ(env::elapsed_text(1500ms), "1.5s");
  EXPECT_EQ(env::elapsed_text(2s), "2s");
  // 12043 µs is 12.043 ms: the unit is the largest that leaves at least 1 before the point, and
  // zeros at the end of the fraction go.
  EXPECT_EQ(env::elapsed_text(12'043us), "12.043ms");
  EXPECT_EQ(env::elapsed_text(800us), "800µs");
  EXPECT_EQ(env::elapsed_text(1'234'567'891ns), "1.234567891s");
  EXPECT_EQ(env::elapsed_text(15ns), "15ns");
  EXPECT_EQ(env::elapsed_text(0ns), "0ns");
}

TEST(EnvPath, AppendsWhatExistsAndPutsTheCliFolderFirst) {
  TempHome home;
  ScopedEnv no_test_mode("VORO_IT_PATH_ONLY", std::nullopt);
  fs::create_directories(home.path() / "user" / ".local/bin");
  std::string clis = (paths::clis_dir() / "bin").string();
  env::LoginEnv vars{{"HOME", (home.path() / "user").string()},
                     {"PATH", clis + "::/usr/local/bin:/opt/x:/opt/x"}};
  env::complete_path(vars);
  // The CLI folder goes in front although PATH already began with it, the empty entry between the
  // two colons is dropped, and the double `/opt/x` stays.
  std::string expect = clis + ":" + clis + ":/usr/local/bin:/opt/x:/opt/x:" + (home.path() / "user/.local/bin").string();
  for (const char* sys : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    if (fs::is_directory(sys)) expect += std::string(":") + sys;
  }
  EXPECT_EQ(vars["PATH"], expect);
}

TEST(EnvPath, TestModeKeepsToTheBasePath) {
  TempHome home;
  ScopedEnv test_mode("VORO_IT_PATH_ONLY", "1");
  EXPECT_TRUE(env::it_path_only());
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw);
  env::LoginEnv vars{{"HOME", pw->pw_dir}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
  env::complete_path(vars);
  EXPECT_EQ(vars["PATH"], (paths::clis_dir() / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin");
  {
    // The mode needs VORO_HOME as well, which TempHome has set until here; VORO_IT_PATH_ONLY alone
    // does not turn it on.
    ScopedEnv default_home("VORO_HOME", std::nullopt);
    EXPECT_FALSE(env::it_path_only());
  }
}

// Answers for /usr/bin/defaults and counts every other program.
struct FakeLocale : runner::Runner {
  std::string answer;
  bool runs = true;
  int others = 0;
  Result<runner::Finished> run(const runner::Command& c) override {
    if (c.program != "/usr/bin/defaults") {
      ++others;
      return Error("not here");
    }
    if (!runs) return Error("No such file or directory");
    runner::Finished f;
    f.code = 0;
    f.out = answer;
    return f;
  }
};

TEST(EnvLocale, TakesTheSystemLocaleWhenItIsPlain) {
  struct Case {
    const char* answer;
    bool runs;
    const char* lang;
  };
  // `pt_BR@rg=brzzzz` is cut at the `@`, and spaces and line breaks around a name are dropped.
  // `en-US`, `x` and a failed run end at the default en_US.UTF-8.
  const Case cases[] = {
      {"pt_BR@rg=brzzzz\n", true, "pt_BR.UTF-8"},
      {"  es_ES  ", true, "es_ES.UTF-8"},
      {"en-US", true, "en_US.UTF-8"},
      {"x", true, "en_US.UTF-8"},
      {"", false, "en_US.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeLocale fake;
    fake.answer = c.answer;
    fake.runs = c.runs;
    runner::ScopedRunner use(fake);
    env::LoginEnv vars;
    env::set_locale(vars);
    EXPECT_EQ(vars["LANG"], c.lang);
  }
  env::LoginEnv has_all{{"LC_ALL", "C"}};
  env::set_locale(has_all);
  EXPECT_EQ(has_all.count("LANG"), 0u);
}

TEST(EnvShell, FallsBackToBash) {
  {
    ScopedEnv shell("SHELL", "");
    EXPECT_EQ(env::login_shell(), "/bin/bash");
  }
  {
    ScopedEnv shell("SHELL", std::nullopt);
    EXPECT_EQ(env::login_shell(), "/bin/bash");
  }
  ScopedEnv shell("SHELL", "/bin/zsh");
  EXPECT_EQ(env::login_shell(), "/bin/zsh");
}

class EnvCapture : public ::testing::Test {
 protected:
  // A stand-in login shell: records its arguments, then runs `body`.
  fs::path fake_shell(const std::string& body) {
    // The first three arguments are the flags. The fourth, the command to run, is not recorded and
    // is left to `body`, which may run it or print a capture of its own.
    fs::path p = dir.write("shell", "#!/bin/sh\necho \"$1 $2 $3\" > " + (dir.path() / "args").string() + "\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
  TempHome home;
  TempDir dir;
  ScopedEnv no_test_mode{"VORO_IT_PATH_ONLY", std::nullopt};
};

TEST_F(EnvCapture, CleansAndCompletesWhatTheShellPrinted) {
  fs::path shell = fake_shell(
      "echo 'Last login: yesterday'\n"
      "printf '\\0__VORO_ENV_START__\\0FOO=bar\\0MULTI=a\\nb=c\\0TERM=dumb\\0PWD=/x\\0VORO_SESSION_ID=s\\0'\n");
  ScopedEnv use("SHELL", shell.string());
  ScopedEnv home_var("HOME", dir.path().string());
  testing::internal::CaptureStderr();
  env::LoginEnv vars = env::capture_login_env();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir.read("args"), "-l -i -c\n");
  EXPECT_EQ(vars["FOO"], "bar");
  EXPECT_EQ(vars["MULTI"], "a\nb=c");
  EXPECT_EQ(vars["HOME"], dir.path().string());  // restored from the daemon's own
  EXPECT_EQ(vars["SHELL"], shell.string());
  EXPECT_EQ(vars.count("TERM") + vars.count("PWD") + vars.count("VORO_SESSION_ID"), 0u);
  EXPECT_EQ(vars["PATH"].rfind((paths::clis_dir() / "bin").string() + ":", 0), 0u);
  EXPECT_EQ(vars["LANG"], "en_US.UTF-8");
  // size() is right here because the keys read with [] above exist; a missing one would have been
  // inserted by the read and put the number off.
  EXPECT_EQ(err.rfind("[env] captured " + std::to_string(vars.size()) + " vars in ", 0), 0u) << err;
}

TEST_F(EnvCapture, TheShellSeesOnlyTheBasePathTermAndIdentity) {
  // Runs the command that capture_login_env passed, so what comes back is the environment the
  // shell really got, not prepared text.
  fs::path shell = fake_shell("exec /bin/sh -c \"$4\"\n");
  ScopedEnv use("SHELL", shell.string());
  ScopedEnv secret("VORO_TEST_SECRET_VALUE", "hidden");
  ScopedEnv home_var("HOME", dir.path().string());
  testing::internal::CaptureStderr();
  env::LoginEnv vars = env::capture_login_env();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vars.count("VORO_TEST_SECRET_VALUE"), 0u);
  EXPECT_EQ(vars["HOME"], dir.path().string());
  EXPECT_NE(vars["PATH"].find(":/usr/bin:/bin:/usr/sbin:/sbin"), std::string::npos);
}

TEST_F(EnvCapture, AShellThatHangsIsKilledAndTheDaemonsOwnVariablesServe) {
  // exec puts sleep in the place of the shell, so killing that one process ends the wait and
  // leaves no child behind.
  fs::path shell = fake_shell("exec sleep 60\n");
  ScopedEnv use("SHELL", shell.string());
  ScopedEnv mark("VORO_TEST_MARK", "1");
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  env::LoginEnv vars = env::capture_login_env();
  std::string err = testing::internal::GetCapturedStderr();
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that a slow shell gets nearly 8 seconds, the upper that the 60 seconds
  // of sleep were cut short.
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 12s);
  EXPECT_EQ(err.rfind("[env] login shell capture failed, using daemon environment\n", 0), 0u) << err;
  EXPECT_EQ(vars["VORO_TEST_MARK"], "1");
}

TEST_F(EnvCapture, TestModeRunsNoShellForAListedOne) {
  ScopedEnv test_mode("VORO_IT_PATH_ONLY", "1");
  ScopedEnv use("SHELL", "/bin/sh");
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw);
  ScopedEnv home_var("HOME", pw->pw_dir);
  FakeLocale fake;
  fake.runs = false;
  runner::ScopedRunner no_programs(fake);
  testing::internal::CaptureStderr();
  env::LoginEnv vars = env::capture_login_env();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake.others, 0);
  EXPECT_EQ(vars["PATH"], (paths::clis_dir() / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(vars["SHELL"], "/bin/sh");
}

}  // namespace
