// The Keychain migration: the items planned for a home, a dry run and a real
// run over a fake Keychain access (answers, short answers, writes read back,
// items kept for another home, deletes), and `voro secret migrate` in a
// fresh home.
#include "cli/secret_migrate.h"

#include <filesystem>
#include <variant>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "core/vault/store.h"
#include "cli/tests/daemon/central/writer_files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace km = keychain_migration;
namespace ro = legacy_keychain::read_outcome;
namespace del = legacy_keychain::delete_outcome;
using writer_test::put;

// Answers from a list; remembers what was asked.
class FakeKeychain : public legacy_keychain::LegacyKeychain {
 public:
  // Handed back as they are, whatever was asked, so a test can also give fewer answers than there
  // are items.
  std::vector<legacy_keychain::ReadOutcome> answers;
  // While this is empty, remove() answers Deleted for each item it is given.
  std::optional<std::vector<legacy_keychain::DeleteOutcome>> delete_answers;
  std::vector<std::string> asked;    // accounts read
  std::vector<bool> with_values;     // per read call
  std::vector<std::string> deleted;  // accounts deleted

  // Accounts pile up over calls in one flat list, while with_values gains one entry per call. A
  // test can therefore check both what was asked and that it was asked in a single read.
  Result<std::vector<legacy_keychain::ReadOutcome>> read(const std::vector<legacy_keychain::KeychainItem>& items,
                                                         bool values) override {
    for (const auto& i : items) asked.push_back(i.account);
    with_values.push_back(values);
    return answers;
  }
  // The accounts are recorded even when delete_answers replaces the reply, so a test can check
  // what was asked for apart from how it was answered.
  Result<std::vector<legacy_keychain::DeleteOutcome>> remove(
      const std::vector<legacy_keychain::KeychainItem>& items) override {
    std::vector<legacy_keychain::DeleteOutcome> out;
    for (const auto& i : items) {
      deleted.push_back(i.account);
      out.push_back(del::Deleted{});
    }
    return delete_answers ? *delete_answers : out;
  }
};

std::vector<std::string> shown(const std::vector<km::MigrationTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.display());
  return out;
}

// In the order in which plan() lists them; the tests below rely on it when they index items and
// line up answers.
const std::vector<std::string> kProviders = {"openai", "openrouter", "openrouter-coding"};

TEST(KeychainMigration, PlansProvidersCloudAndProjectSecrets) {
  test_support::TempDir dir{"voro-migrate"};
  const fs::path home = dir.path() / "home";
  put(home / "cloud.json", "{\"sid\": \"abc123\"}");
  put(home / "vault.json", "{\"/src/shop\": [\"DB_URL\", \"TOKEN\"], \"/src/app\": [\"KEY\"]}");
  // Three providers come first, then the cloud item, then one item per project secret: 3 + 1 + 3 =
  // 7. The projects follow their path text, so /src/app comes before /src/shop although vault.json
  // names shop first.
  std::vector<km::KeychainItem> items = km::plan(home, std::nullopt, "com.voro.app.cloud");
  ASSERT_EQ(7u, items.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ("com.voro.app", items[i].service);
    EXPECT_EQ(kProviders[i], items[i].account);
    EXPECT_FALSE(items[i].keep);
  }
  EXPECT_EQ("com.voro.app.cloud", items[3].service);
  EXPECT_EQ("abc123", items[3].account);
  EXPECT_EQ("cloud.abc123", items[3].target.display());
  EXPECT_EQ("KEY de app", items[4].target.display());  // project folders by path text
  EXPECT_EQ("com.voro.app.vault." + vault::project_key("/src/app"), items[4].service);
  EXPECT_EQ("DB_URL de shop", items[5].target.display());
  EXPECT_EQ("TOKEN de shop", items[6].target.display());

  put(home / "cloud.json", "{\"sid\": \"Not Valid!\"}");  // not a vault name: no cloud item
  // Without the cloud item, 3 providers and 3 project secrets are left.
  EXPECT_EQ(6u, km::plan(home, std::nullopt, "c").size());

  // Another home that is not migrated and lacks openrouter keeps that item.
  const fs::path dev = dir.path() / "dev";
  // dev holds openai and openrouter-coding but not openrouter, so of the three providers only
  // items[1] must survive in the Keychain for it.
  put(dev / "secrets/openai", "k");
  put(dev / "secrets/openrouter-coding", "k");
  items = km::plan(home, dev, "c");
  EXPECT_FALSE(items[0].keep);
  EXPECT_TRUE(items[1].keep);
  EXPECT_FALSE(items[2].keep);
  put(dev / "keychain-migration.json", "{}");  // migrated: it counts no more
  EXPECT_FALSE(km::plan(home, dev, "c")[1].keep);
  // The file's presence is enough here: its content is just an empty object.
  EXPECT_TRUE(km::is_done(dev));
  EXPECT_FALSE(km::is_done(home));
}

TEST(KeychainMigration, ADryRunSortsTheAnswersAndChangesNothing) {
  test_support::TempDir dir{"voro-migrate"};
  const fs::path secrets = dir.path() / "secrets";
  std::vector<km::KeychainItem> items = km::plan(dir.path(), std::nullopt, "c");
  // A fourth item, so that each kind of answer below has one to land on.
  items.push_back({"s", "p", km::MigrationTarget::in_project("/src/shop", "TOKEN"), false});
  FakeKeychain keychain;
  // Answers pair with items by position. Present counts as moved in a dry run and Missing as not
  // in the Keychain. NeedsUi and Failed both leave the item where it is, but only Failed also adds
  // a line to the failures.
  keychain.answers = {ro::Present{}, ro::Missing{}, ro::NeedsUi{}, ro::Failed{"locked"}};
  Result<km::MigrationReport> report = km::run(secrets, items, keychain, true);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(std::vector<std::string>{"openai"}, shown(report->moved));
  EXPECT_EQ(std::vector<std::string>{"openrouter"}, shown(report->not_in_keychain));
  EXPECT_EQ((std::vector<std::string>{"openrouter-coding", "TOKEN de shop"}), shown(report->stays));
  EXPECT_EQ(std::vector<std::string>{"TOKEN de shop: locked"}, report->failures);
  // One entry means one read call, and false means that it asked for no values.
  EXPECT_EQ(std::vector<bool>{false}, keychain.with_values);  // probed only
  EXPECT_TRUE(keychain.deleted.empty());
  EXPECT_FALSE(fs::exists(secrets / "openai"));
  // An empty group prints as "none", and the Failure line comes between the groups and the closing
  // sentence.
  EXPECT_EQ("Would bring from the Keychain: openai\n"
            "Already here: none\n"
            "Not in the Keychain: openrouter\n"
            "Would stay in the Keychain (would ask for a password): openrouter-coding, TOKEN de shop\n"
            "Failure: TOKEN de shop: locked\n"
            "No value left the Keychain and nothing changed.",
            secret_migrate::report(*report));

  // What the vault holds is not asked for.
  put(secrets / "openai", "sk-1");
  put(secrets / "openrouter", "sk-2");
  put(secrets / "openrouter-coding", "sk-3");
  // It has no answers at all. The run still succeeds because nothing is left to ask, so no count
  // can fall short.
  FakeKeychain quiet;
  report = km::run(secrets, km::plan(dir.path(), std::nullopt, "c"), quiet, true);
  ASSERT_TRUE(report);
  EXPECT_EQ(kProviders, shown(report->already_here));
  EXPECT_TRUE(quiet.asked.empty());

  // Fewer answers than items ends the run.
  fs::remove_all(secrets);
  FakeKeychain short_list;
  // The plan for this folder has 3 items and only 2 answers come back. Since answers are matched
  // by position, a short list cannot be assigned, and the run returns an error instead of a
  // report.
  short_list.answers = {ro::Missing{}, ro::Missing{}};
  report = km::run(secrets, km::plan(dir.path(), std::nullopt, "c"), short_list, true);
  ASSERT_FALSE(report);
  EXPECT_EQ("o Keychain respondeu 2 de 3 itens", report.error().text());
}

TEST(KeychainMigration, ARealRunWritesReadsBackAndDeletesAllButKeptItems) {
  test_support::TempDir dir{"voro-migrate"};
  const fs::path secrets = dir.path() / "secrets";
  std::vector<km::KeychainItem> items = km::plan(dir.path(), std::nullopt, "c");
  items[1].keep = true;  // another home still needs openrouter
  items.push_back({"s", "TOKEN", km::MigrationTarget::in_project("/src/shop", "TOKEN"), false});
  items.push_back({"s", "OLD", km::MigrationTarget::in_project("/src/shop", "OLD"), false});
  // All secrets of one project share a single entry that holds a map. With OLD stored beforehand,
  // bringing TOKEN over has to add to that map and not replace it.
  const std::string store = "vault." + vault::project_key("/src/shop");
  ASSERT_TRUE(vault::store(secrets, store, {{"OLD", "kept"}}));
  FakeKeychain keychain;
  // OLD is already in the vault and is not asked for, so four answers serve five items: openai,
  // openrouter, openrouter-coding and TOKEN, in that order.
  keychain.answers = {ro::Found{"sk-open"}, ro::Found{"sk-router"}, ro::Missing{}, ro::Found{"tok"}};
  Result<km::MigrationReport> report = km::run(secrets, items, keychain, false);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(std::vector<bool>{true}, keychain.with_values);
  EXPECT_EQ((std::vector<std::string>{"openai", "openrouter", "openrouter-coding", "TOKEN"}), keychain.asked);
  EXPECT_EQ((std::vector<std::string>{"OLD de shop"}), shown(report->already_here));
  // openrouter counts as moved although it is marked keep: the mark holds back only the delete,
  // not the copy.
  EXPECT_EQ((std::vector<std::string>{"openai", "openrouter", "TOKEN de shop"}), shown(report->moved));
  EXPECT_EQ("sk-open", vault::read_named_file(secrets, "openai")->value_or(""));
  EXPECT_EQ("sk-router", vault::read_named_file(secrets, "openrouter")->value_or(""));
  Result<vault::Map> map = vault::load(secrets, store);
  ASSERT_TRUE(map);
  // OLD keeps its earlier value beside the new TOKEN.
  EXPECT_EQ((vault::Map{{"OLD", "kept"}, {"TOKEN", "tok"}}), *map);
  // Already there first, then what was moved; openrouter stays for the other home.
  EXPECT_EQ((std::vector<std::string>{"OLD", "openai", "TOKEN"}), keychain.deleted);
  // OLD, openai and TOKEN. openrouter is kept, and openrouter-coding was never in the Keychain to
  // delete.
  EXPECT_EQ(3u, report->deleted);

  FakeKeychain stubborn;
  // Everything is here now but openrouter-coding; the deletes' answers are counted.
  stubborn.answers = {ro::Missing{}};
  stubborn.delete_answers =
      std::vector<legacy_keychain::DeleteOutcome>{del::Deleted{}, del::Missing{}, del::Failed{"x"}};
  report = km::run(secrets, items, stubborn, false);
  ASSERT_TRUE(report) << report.error().text();
  // All three were already in the vault this time, so they go in the order of the items, with
  // TOKEN before OLD. In the first run OLD led because it was the only one already there.
  EXPECT_EQ((std::vector<std::string>{"openai", "TOKEN", "OLD"}), stubborn.deleted);
  // Of the three answers, Deleted counts as deleted and Failed as left; Missing adds to neither.
  EXPECT_EQ(1u, report->deleted);
  EXPECT_EQ(1u, report->left);
}

TEST(KeychainMigration, TheCommandReportsAFreshHomeWithoutTheDaemon) {
  test_support::TempDir dir{"voro-migrate-cmd"};
  const fs::path home = dir.path() / "voro";
  // VORO_HOME and HOME both point into the temporary folder, and the voro folder itself does not
  // exist yet, so the command meets a home with nothing in it.
  runner::Env env = {{"VORO_HOME", home.string()}, {"HOME", dir.path().string()}, {"PATH", "/usr/bin:/bin"}};
  runner::Command command{VORO_BINARY, {"secret", "migrate", "--dry-run"}, std::nullopt, env,
                          std::chrono::seconds(60)};
  Result<runner::Finished> done = runner::run(command);
  ASSERT_TRUE(done);
  EXPECT_EQ(0, done->code.value_or(-1)) << done->err;
  // The same text as the report in the dry run above, with a line end added by the command.
  EXPECT_EQ("Would bring from the Keychain: none\n"
            "Already here: none\n"
            "Not in the Keychain: openai, openrouter, openrouter-coding\n"
            "Would stay in the Keychain (would ask for a password): none\n"
            "No value left the Keychain and nothing changed.\n",
            done->out);
  // No socket in the home means that the command did its work without starting a daemon there.
  EXPECT_FALSE(fs::exists(home / "daemon.sock"));

  put(home / "secrets/openai", "sk-1");
  // Owner-only access, 0700 for the folder and 0600 for the file, set by hand because the test
  // writes the key itself.
  fs::permissions(home / "secrets", fs::perms::owner_all);
  fs::permissions(home / "secrets/openai", fs::perms::owner_read | fs::perms::owner_write);
  done = runner::run(command);
  ASSERT_TRUE(done);
  // openai has moved from the "Not in the Keychain" line to this one, which shows that the command
  // reads the vault of the home it was given.
  EXPECT_NE(std::string::npos, done->out.find("Already here: openai\n")) << done->out;
  EXPECT_NE(std::string::npos, done->out.find("Not in the Keychain: openrouter, openrouter-coding\n")) << done->out;
}

}  // namespace
