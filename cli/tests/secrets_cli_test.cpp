// `voro secrets` and `voro secret print` end to end: the built program on a
// fresh home, its daemon started by the first command.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/vault/store.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;

// lstat looks at the path itself, so a symbolic link would show its own mode and not its target's.
// The mask drops the file type: 0100600 becomes 0600. If lstat fails, the test is marked failed
// and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SecretsCommand : public ::testing::Test {
 protected:
  // The project folder must exist before a test begins, because shown() and the tests call
  // fs::canonical on it, which throws for a missing path.
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(project);
  }
  // Runs before the members are destroyed, so the temporary home is still there when the daemon is
  // told to stop. The result is ignored: a test may have failed before a daemon was up.
  void TearDown() override {
    voro_run::run({"stop", "--force"});
    holder::end_orphans();
  }

  // Puts the command word in front and the project at the end: {"rm", "STRIPE_KEY"} runs as
  // secrets rm STRIPE_KEY --project <home>/P. Naming the project keeps the tests independent of
  // the folder they run in.
  voro_run::Ran secrets(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) {
    args.insert(args.begin(), "secrets");
    args.push_back("--project");
    args.push_back(project.string());
    return voro_run::run_with_input(args, input);
  }

  // The path as the program prints it: links resolved first, then shortened by tildify. Skipping
  // the first step would break the comparison where the temporary folder is reached through a
  // link.
  std::string shown() const { return paths::tildify(fs::canonical(project)); }

  // Must stay above project, whose initializer calls home.path(): members are built in the order
  // of their declaration.
  test_support::TempHome home;
  fs::path project = home.path() / "P";
};

TEST_F(SecretsCommand, SetListRemoveOnAFreshHome) {
  // A quote, a backslash, a trailing space kept; only the line end goes.
  const std::string value = "sk_\"live\\ 0123456789 ";
  voro_run::Ran set = secrets({"set", "STRIPE_KEY"}, value + "\r\n");
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "STRIPE_KEY stored in " + shown() + "\n");

  // The entry's name comes from the canonical path, so the key must be made from the same form
  // here or the file would not be found.
  const fs::path entry = home.path() / "secrets" / ("vault." + vault::project_key(fs::canonical(project)));
  EXPECT_EQ(mode_of(home.path() / "secrets"), 0700u);
  EXPECT_EQ(mode_of(entry), 0600u);
  auto stored = vault::load(home.path() / "secrets", entry.filename().native());
  ASSERT_TRUE(stored.ok());
  // The daemon trims what it stores.
  EXPECT_EQ(stored->at("STRIPE_KEY"), "sk_\"live\\ 0123456789");
  // The list file may carry the names of secrets but no part of a value.
  const std::string list_file = home.read("vault.json");
  EXPECT_NE(list_file.find("STRIPE_KEY"), std::string::npos);
  EXPECT_EQ(list_file.find("0123456789"), std::string::npos);

  // Without an action the command lists, the same as ls and list below.
  voro_run::Ran listed = secrets({});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "STRIPE_KEY\n");
  EXPECT_EQ(secrets({"ls"}).out, "STRIPE_KEY\n");

  voro_run::Ran removed = secrets({"rm", "STRIPE_KEY"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "STRIPE_KEY removed from " + shown() + "\n");
  // STRIPE_KEY was the project's only secret, so the whole entry file goes with it and no empty
  // map stays behind.
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(secrets({"list"}).out, shown() + " has no secrets\n");
}

TEST_F(SecretsCommand, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string err;
  };
  // "LS" is refused because actions are matched by case. A lone set complains about the name even
  // though a value is waiting on its input. The input "\n\r\n" is nothing but line ends, which
  // counts as no value at all.
  const Case cases[] = {
      {{"LS"}, std::nullopt, "voro: unknown action: LS (use set, rm or ls)\n"},
      {{"set"}, "x", "voro: missing the name (like DATABASE_URL)\n"},
      {{"rm"}, std::nullopt, "voro: missing the name\n"},
      {{"set", "EMPTY"}, "\n\r\n",
       "voro: the value comes from standard input: printf %s \"$VALUE\" | voro secrets set EMPTY\n"},
      {{"set", "1BAD"}, "some-value",
       "voro: 1BAD is not a valid name: use letters, numbers and _, not starting with a number (like "
       "STRIPE_KEY)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    voro_run::Ran ran = secrets(c.args, c.input);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.err);
  }
  // Checked after all the cases, so a secret stored by any one of them would show up here.
  EXPECT_FALSE(fs::exists(home.path() / "secrets"));
  ::setenv("VORO_MACHINE", "vps", 1);
  // Calls voro_run directly because secrets() would add the --project whose absence is being
  // tested. The variable is removed right after the run so that later commands do not inherit it.
  voro_run::Ran remote = voro_run::run({"secrets"});
  ::unsetenv("VORO_MACHINE");
  EXPECT_EQ(remote.code, 1);
  EXPECT_EQ(remote.err, "voro: on another machine, give the project with --project\n");
  voro_run::Ran bad_dir = voro_run::run({"secrets", "--project", (home.path() / "nowhere").string()});
  EXPECT_EQ(bad_dir.code, 1);
  // Only the start is compared; the reason given after the last colon is left open.
  EXPECT_TRUE(bad_dir.err.starts_with("voro: invalid directory: " + (home.path() / "nowhere").string() + ": "))
      << bad_dir.err;
}

// The key has a tab, quotes, a non-ASCII letter and two line ends at its close. Exact equality
// would fail if printing escaped a character, trimmed the end or added a line end of its own.
TEST(SecretPrint, PrintsTheStoredBytesExactlyAndNothingElse) {
  test_support::TempHome home;
  const std::string key = "sk-or-v1-\t\"k\u00e9y\"\n\n";
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "openrouter-coding", key).ok());
  voro_run::Ran printed = voro_run::run({"secret", "print", "openrouter-coding"});
  EXPECT_EQ(printed.code, 0) << printed.err;
  EXPECT_EQ(printed.out, key);

  // The name is matched by case, and the refusal comes although the key is stored at this point.
  // That is why the file is removed only afterwards, for the missing-key message.
  voro_run::Ran other = voro_run::run({"secret", "print", "OpenRouter-Coding"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "voro: only the openrouter-coding key can be printed\n");

  ASSERT_TRUE(vault::remove_file(vault::secrets_dir(), "openrouter-coding").ok());
  voro_run::Ran missing = voro_run::run({"secret", "print", "openrouter-coding"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "voro: your OpenRouter coding key is missing: paste it in Settings \u203a Code with OpenRouter\n");
}

}  // namespace
