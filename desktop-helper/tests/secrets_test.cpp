/*
 * Checks where the home folder is placed, how secret files are stored, and when old keychain
 * values may be handed out. The home checks are plain path logic on made-up folders. The storage
 * checks write into temporary folders and then look at the modes, links and names on disk, since a
 * secret must be written once, stay private and never pass through a link. The last test covers
 * the two guards on old values, one for the folder and one for the service and account.
 */
#include "desktop-helper/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "desktop-helper/legacy.h"
#include "tests/support/temp_home.h"

namespace {

using std::filesystem::path;

// lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky, so a stray special bit would also fail a
// comparison.
mode_t mode_of(const path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(HelperHome, StandardFoldersAndWhetherTheyAreReal) {
  const path h = "/home/ana";
  EXPECT_EQ(voro_home::resolve({}, std::string("com.voro.app.ai"), h), h / ".voro");
  // An empty VORO_HOME counts as unset, and the bundle name then picks the folder.
  EXPECT_EQ(voro_home::resolve({{"VORO_HOME", ""}}, std::string("com.voro.app.dev.ai"), h), h / ".voro-dev");
  EXPECT_EQ(voro_home::resolve({{"VORO_HOME", "/tmp/teste"}}, std::nullopt, h), path("/tmp/teste"));
  struct Case {
    path home;
    std::optional<std::string> bundle;
    std::optional<path> account;
    bool real;
  };
  // Paths are compared after tidying, so a trailing slash or "x/.." still matches. A folder of the
  // right name under another parent is not real, and without a known account folder nothing is.
  const Case cases[] = {
      {h / ".voro", std::string("com.voro.app.ai"), h, true},
      {h / ".voro-dev", std::string("com.voro.app.dev.ai"), h, true},
      {"/tmp/teste", std::nullopt, h, false},
      {"/home/ana/.voro/", std::nullopt, h, true},
      {"/home/ana/x/../.voro", std::nullopt, h, true},
      {"/tmp/outra/.voro", std::nullopt, h, false},
      {h / ".voro", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(voro_home::is_real(c.home, c.bundle, c.account), c.real) << c.home;
}

TEST(HelperSecretFiles, ValuesOnlyAppearAndNeverChange) {
  test_support::TempDir dir;
  SecretFiles files(dir.path() / "secrets");
  EXPECT_EQ(files.read("openai"), std::nullopt);
  EXPECT_TRUE(files.put_new("openai", "sk-first\n"));
  EXPECT_FALSE(files.put_new("openai", "sk-second"));
  // The first value survives the second write, and its trailing newline is dropped on reading.
  EXPECT_EQ(files.read("openai"), "sk-first");
  EXPECT_FALSE(files.put_new("../fora", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fora"));
  EXPECT_EQ(mode_of(files.dir()), 0700u);
  EXPECT_EQ(mode_of(files.dir() / "openai"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(files.dir())) names.push_back(entry.path().filename());
  // Nothing but the secret remains in the folder, so no temporary file is left by either write.
  EXPECT_EQ(names, std::vector<std::string>{"openai"});
  for (const char* name : {"", ".", "..", "a/b", ".oculto", "-x", "OpenAI", "é"}) EXPECT_FALSE(SecretFiles::valid(name));
  EXPECT_FALSE(SecretFiles::valid(std::string(161, 'a')));
  for (const char* name : {"openai", "openrouter-coding", "cloud.0199a1b2-c3d4", "vault.loja-00ff"}) {
    EXPECT_TRUE(SecretFiles::valid(name));
  }
}

TEST(HelperSecretFiles, LinksBlanksAndBadFoldersReadAsNothing) {
  test_support::TempDir dir;
  SecretFiles files(dir.path() / "secrets");
  ASSERT_TRUE(files.put_new("openai", "x"));
  const path outside = dir.write("outside", "sk-planted");
  ASSERT_EQ(::symlink(outside.c_str(), (files.dir() / "openrouter").c_str()), 0);
  EXPECT_EQ(files.read("openrouter"), std::nullopt);
  // The mode is set to 0600, as the store itself uses, so the blank content is what makes the read
  // give nothing.
  dir.write("secrets/blank", " \n\t");
  ::chmod((files.dir() / "blank").c_str(), 0600);
  EXPECT_EQ(files.read("blank"), std::nullopt);
  // A folder with loose permissions is repaired on the next write.
  ::chmod(files.dir().c_str(), 0755);
  EXPECT_TRUE(files.put_new("openrouter-coding", "k"));
  EXPECT_EQ(mode_of(files.dir()), 0700u);
  // A link where the folder should be makes every write fail.
  std::filesystem::create_directories(dir.path() / "real");
  ASSERT_EQ(::symlink((dir.path() / "real").c_str(), (dir.path() / "linked").c_str()), 0);
  EXPECT_FALSE(SecretFiles(dir.path() / "linked").put_new("openai", "x"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "real"));
}

TEST(HelperLegacy, GuardsOnTheFolderAndTheMarker) {
  test_support::TempDir dir;
  EXPECT_TRUE(legacy::values_allowed(dir.path(), true));
  EXPECT_FALSE(legacy::values_allowed(dir.path(), false));
  // Once the marker file exists the values stay locked, even with the other condition still true.
  dir.write("keychain-migration.json", "{}");
  EXPECT_FALSE(legacy::values_allowed(dir.path(), true));
  for (auto [service, account] : std::vector<std::pair<const char*, const char*>>{
           {"com.voro.app", "openrouter-coding"}, {"com.voro.app.vault.loja-00ff", "STRIPE_KEY"},
           {"com.voro.app.cloud", "0199"}, {"com.voro.app.dev.cloud", "0199"}}) {
    EXPECT_TRUE(legacy::allowed(service, account)) << service;
  }
  // Under the plain service just known accounts pass; a foreign prefix or an empty account is
  // refused.
  EXPECT_FALSE(legacy::allowed("com.voro.app", "outra"));
  EXPECT_FALSE(legacy::allowed("com.apple.cloud", "x"));
  EXPECT_FALSE(legacy::allowed("com.voro.app.vault.x", ""));
}

}  // namespace
