// Installed versions of agent CLIs: the version word read from `--version`
// output, and real stand-in CLIs asked all at once.
#include "cli/daemon/shipyard/versions.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(ShipyardVersions, TheVersionWord) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  // A word counts when it starts with a digit after any leading "v" and contains a dot. So the
  // lone "2" is passed over in favour of 1.0.3, while "x1.2" and "7" both fail.
  const Case cases[] = {
      {"codex-cli 0.46.0\n", "0.46.0"},
      {"v1.2", "1.2"},
      {"vv2.0.1-beta (build 7)", "2.0.1-beta"},
      {"claude 2 (Claude Code) 1.0.3", "1.0.3"},
      {"version x1.2 and 7", std::nullopt},
      {"no version here", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.version, shipyard::version_in(c.text));
  }
}

TEST(ShipyardVersions, EachCliIsAskedWhateverItsExitStatus) {
  test_support::TempDir bin("voro-clis");
  auto cli = [&](const std::string& name, const std::string& body) {
    const fs::path p = bin.write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  // Amp exits with 3 and still gives its version. Muse answers without one and the last program
  // does not exist; both yield an empty entry, so the results stay in step with the list.
  const std::vector<fs::path> programs{
      cli("codex", "[ \"$1\" = --version ] && echo 'codex-cli 0.46.0'"),
      cli("amp", "echo v1.2; exit 3"),
      cli("muse", "echo 'usage: muse [options]'"),
      bin.path() / "missing",
  };
  const runner::Env env{{"PATH", "/usr/bin:/bin"}};
  EXPECT_EQ((std::vector<std::optional<std::string>>{"0.46.0", "1.2", std::nullopt, std::nullopt}),
            shipyard::installed_versions(env, programs));
}

TEST(ShipyardVersions, TheCliRunsWithExactlyTheGivenEnvironment) {
  test_support::TempDir bin("voro-clis");
  // The script prints both variables joined together. UNSET_HERE is set in the test's own
  // environment, so if that were inherited the output would be "9.9-leaked".
  const fs::path p = bin.write("grok", "#!/bin/sh\necho \"$VORO_PROBE_MARK${UNSET_HERE}\"\n");
  fs::permissions(p, fs::perms::owner_all);
  ::setenv("UNSET_HERE", "-leaked", 1);
  std::optional<shipyard::Output> out = shipyard::run_output({{"VORO_PROBE_MARK", "9.9"}}, p, {});
  ::unsetenv("UNSET_HERE");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ("9.9\n", out->text);
}

}  // namespace
