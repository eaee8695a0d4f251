/*
 * Checks the vault's storage on disk: one file for each entry in the secrets folder, and beside it
 * vault.json, which lists the names of the secrets by project. Each test that touches files first
 * makes a TempHome, then asks the vault for its paths, and compares the results with the bytes and
 * modes found there. Reads can take a Notes list that collects what was mended or set aside. The
 * tests also hold the store to keeping secret values out of its errors and notes.
 */
#include "core/vault/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::TempHome;

namespace {

// lstat reports on a link itself, not on its target. The mask 07777 keeps the setuid, setgid and
// sticky bits as well, so a comparison with 0600 also fails on one of those.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Counts any name with a leading dot as a leftover. No valid entry can be mistaken for one, since
// ".hidden" is refused as an entry name.
bool any_temporary(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().native().starts_with(".")) return true;
  }
  return false;
}

TEST(VaultNames, EntryAndVariableRules) {
  struct Case {
    std::string name;
    bool entry;
  } entries[] = {
      {"openrouter-coding", true},  {"vault.my-app-00ff00ff00ff00ff", true}, {"mcp.github.oauth", true},
      {"0key", true},               {"OpenAI", false},                        {".hidden", false},
      {"a/b", false},               {"", false},                              {std::string(161, 'a'), false},
      {std::string(160, 'a'), true}, {"caf\xc3\xa9", false},
  };
  // The longest entry name is 160 bytes, tested on both sides of the limit. Capitals, slashes, a
  // leading dot and bytes beyond ASCII are refused.
  for (const Case& c : entries) EXPECT_EQ(vault::is_valid_name(c.name), c.entry) << c.name;
  struct Var {
    std::string name;
    bool ok;
  } vars[] = {{"STRIPE_KEY", true}, {"_x", true},  {"a1", true},  {"1KEY", false},
              {"KEY-1", false},     {"", false},   {std::string(101, 'A'), false}, {std::string(100, 'A'), true}};
  // Variable names end at 100 characters, may hold capitals, and may not start with a digit.
  for (const Var& v : vars) EXPECT_EQ(vault::is_variable_name(v.name), v.ok) << v.name;
}

TEST(VaultNames, ProjectKeyIsSlugAndSixteenHexDigits) {
  std::string key = vault::project_key("/home/u/My Project");
  ASSERT_EQ(key.size(), std::string("my-project-").size() + 16) << key;
  EXPECT_TRUE(key.starts_with("my-project-")) << key;
  // "my-project-" is 11 characters long, so the search for anything but a hex digit starts at 11
  // and covers the last 16.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 11), std::string::npos) << key;
  // The root has no last component to make a slug from, so "agent" stands in.
  EXPECT_TRUE(vault::project_key("/").starts_with("agent-"));
  EXPECT_TRUE(vault::is_valid_name("vault." + key));
  // Both paths end in x and share a slug; only the digits keep the two projects from sharing one
  // entry.
  EXPECT_NE(vault::project_key("/a/x"), vault::project_key("/b/x"));
}

TEST(VaultStore, WriteReadLoadStoreRemove) {
  TempHome home;
  fs::path dir = vault::secrets_dir();
  ASSERT_TRUE(vault::write_file(dir, "openai", "  sk-123 \n").ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "openai"), 0600u);
  auto text = vault::read_named_file(dir, "openai");
  ASSERT_TRUE(text.ok()) << text.error().text();
  // The first star opens the Result, the second the optional inside it, which holds nothing when
  // the file is empty.
  EXPECT_EQ(**text, "  sk-123 \n");  // exactly as stored
  EXPECT_TRUE(vault::secret_file_exists(dir, "openai"));

  vault::Map map{{"Z", "last"}, {"A", "quote\" back\\ caf\xc3\xa9"}};
  ASSERT_TRUE(vault::store(dir, "vault.p-0000000000000001", map).ok());
  // The map is written on one line with sorted keys. The quote and the backslash are escaped,
  // while the accented letter stays as plain UTF-8.
  EXPECT_EQ(home.read("secrets/vault.p-0000000000000001"),
            "{\"A\":\"quote\\\" back\\\\ caf\xc3\xa9\",\"Z\":\"last\"}");
  auto loaded = vault::load(dir, "vault.p-0000000000000001");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, map);

  // An empty map removes the entry; removing an absent one is fine.
  ASSERT_TRUE(vault::store(dir, "vault.p-0000000000000001", {}).ok());
  EXPECT_FALSE(fs::exists(dir / "vault.p-0000000000000001"));
  EXPECT_TRUE(vault::remove_file(dir, "vault.p-0000000000000001").ok());
  auto absent = vault::load(dir, "vault.p-0000000000000001");
  ASSERT_TRUE(absent.ok());
  // An absent entry loads as an empty map, not as an error, so storing an empty map and loading it
  // again agree.
  EXPECT_TRUE(absent->empty());
  EXPECT_FALSE(any_temporary(dir));
}

TEST(VaultStore, BadNamesAndDamagedEntries) {
  TempHome home;
  fs::path dir = vault::secrets_dir();
  // Each call must check the name before using it as a path: "../x" would lead out of the folder,
  // and the empty name would mean the folder itself.
  for (const char* bad : {"UPPER", "../x", ""}) {
    auto read = vault::read_named_file(dir, bad);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code(), vault::kInvalidInput);
    EXPECT_EQ(read.error().text(), std::string("invalid secret name: ") + bad);
    EXPECT_FALSE(vault::write_file(dir, bad, "x").ok());
    EXPECT_FALSE(vault::remove_file(dir, bad).ok());
    EXPECT_FALSE(vault::secret_file_exists(dir, bad));
  }
  // A damaged map names the entry and where it broke, never its bytes, and
  // stays as it was.
  ASSERT_TRUE(vault::write_file(dir, "vault.k", "{\"A\":\"sk-secret-value\"").ok());
  auto damaged = vault::load(dir, "vault.k");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().code(), vault::kInvalidData);
  EXPECT_TRUE(damaged.error().text().starts_with("vault.k is not a readable vault: at line 1, column ")) << damaged.error().text();
  EXPECT_NE(damaged.error().text().find("line 1"), std::string::npos) << damaged.error().text();
  EXPECT_EQ(damaged.error().text().find("sk-secret"), std::string::npos);
  EXPECT_EQ(home.read("secrets/vault.k"), "{\"A\":\"sk-secret-value\"");
  ASSERT_TRUE(vault::write_file(dir, "vault.n", "{\"A\":1}").ok());
  // This is valid JSON, but its value is a number and a vault maps names to texts, so load fails
  // instead of converting it.
  EXPECT_FALSE(vault::load(dir, "vault.n").ok());
  // An empty file reads as nothing and does not count.
  ASSERT_TRUE(vault::write_file(dir, "empty", "").ok());
  auto empty = vault::read_named_file(dir, "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  EXPECT_FALSE(vault::secret_file_exists(dir, "empty"));
  // Read where the caller logs, the empty file is told of and set aside once.
  vault::Notes notes;
  // Passing notes changes what the read does: without them, as above, the empty file stays where
  // it is.
  auto told = vault::read_named_file(dir, "empty", &notes);
  ASSERT_TRUE(told.ok());
  EXPECT_FALSE(told->has_value());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("is damaged (empty); set aside as empty.bad-"), std::string::npos) << notes[0];
  EXPECT_FALSE(fs::exists(dir / "empty"));
  notes.clear();
  // The file has been moved away, so this read finds nothing and has nothing to tell.
  ASSERT_TRUE(vault::read_named_file(dir, "empty", &notes).ok());
  EXPECT_TRUE(notes.empty());
}

TEST(VaultStore, RefusesLinksAndOtherKindsAndTightensModes) {
  TempHome home;
  fs::path dir = vault::secrets_dir();
  ASSERT_TRUE(vault::write_file(dir, "openai", "real").ok());
  // The link points to a good entry in the same folder, so only its being a link can be the reason
  // for the refusal.
  fs::create_symlink(dir / "openai", dir / "openrouter");
  auto linked = vault::read_named_file(dir, "openrouter");
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().text().find((dir / "openrouter").string()), std::string::npos) << linked.error().text();
  EXPECT_FALSE(vault::secret_file_exists(dir, "openrouter"));
  EXPECT_FALSE(vault::load(dir, "openrouter").ok());

  fs::create_directory(dir / "folder");
  auto folder = vault::read_named_file(dir, "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().text().find("is not a regular file"), std::string::npos);

  // A store folder that is a link is refused as a whole.
  fs::path elsewhere = home.path() / "elsewhere";
  fs::rename(dir, elsewhere);
  fs::create_directory_symlink(elsewhere, dir);
  auto through = vault::read_named_file(dir, "openai");
  ASSERT_FALSE(through.ok());
  EXPECT_NE(through.error().text().find("is a symbolic link"), std::string::npos) << through.error().text();
  // This removes the link alone, not the folder behind it. It must come first, because a folder
  // cannot be renamed onto a link.
  fs::remove(dir);
  fs::rename(elsewhere, dir);

  // Looser modes are tightened on the handle and noted, without the value.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "openai").c_str(), 0644), 0);
  vault::Notes notes;
  auto read = vault::read_named_file(dir, "openai", &notes);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(**read, "real");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "openai"), 0600u);
  // One note is for the folder and one for the file, in that order.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("openai"), std::string::npos);
  for (const std::string& n : notes) EXPECT_EQ(n.find("real"), std::string::npos);
}

TEST(VaultStore, CreateOnceKeepsTheFirstValue) {
  TempHome home;
  fs::path dir = vault::secrets_dir();
  auto first = vault::write_named_file(dir, "browser-logins", "one");
  ASSERT_TRUE(first.ok());
  // The flag inside the Result tells whether this call created the entry. Finding one already
  // there is no error: the second call succeeds with false and its value is dropped.
  EXPECT_TRUE(*first);
  auto second = vault::write_named_file(dir, "browser-logins", "two");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(home.read("secrets/browser-logins"), "one");
  EXPECT_FALSE(any_temporary(dir));
}

TEST(VaultList, WritesSortedNamesAndKeepsTheLastAsBackup) {
  TempHome home;
  fs::path file = vault::list_path();
  vault::VaultList list;
  // Names go in unsorted and with a duplicate. They are written sorted and once each, and a
  // project without names is left out.
  list.projects["/w/b"] = {"Z", "A", "A"};
  list.projects["/w/a"] = {"K"};
  list.projects["/w/empty"] = {};
  ASSERT_TRUE(vault::write_list(file, list).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(home.read("vault.json"),
            "{\n  \"projects\": {\n    \"/w/a\": [\n      \"K\"\n    ],\n    \"/w/b\": [\n      \"A\",\n"
            "      \"Z\"\n    ]\n  }\n}");
  // The backup is a copy of the list being replaced, so a first write has none to make.
  EXPECT_FALSE(fs::exists(home.path() / "vault.json.bak"));
  std::string first = home.read("vault.json");

  list.projects.erase("/w/a");
  ASSERT_TRUE(vault::write_list(file, list).ok());
  // The backup still holds /w/a, which the new list has lost: it is one write behind.
  EXPECT_EQ(home.read("vault.json.bak"), first);
  EXPECT_EQ(mode_of(home.path() / "vault.json.bak"), 0600u);
  vault::VaultList back = vault::read_list(file);
  EXPECT_EQ(back.names_of("/w/b"), (std::vector<std::string>{"A", "Z"}));
  EXPECT_TRUE(back.names_of("/w/a").empty());

  vault::VaultList bad;
  // The byte FF never occurs in UTF-8, and JSON text has to be UTF-8, so such a path is refused
  // rather than altered.
  bad.projects[fs::path("/w/\xff")] = {"A"};
  auto refused = vault::write_list(file, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
}

TEST(VaultList, StartUpSetsAsideADamagedListAndFallsBackToTheBackup) {
  TempHome home;
  fs::path file = vault::list_path();
  fs::path dir = vault::secrets_dir();
  vault::Notes notes;
  // With neither list nor backup this is a plain first start: an empty list and no note.
  EXPECT_TRUE(vault::load_list(file, dir, notes).projects.empty());
  EXPECT_TRUE(notes.empty());

  // Unreadable: set aside with its line and column, never overwritten.
  home.write("vault.json", "{\n  \"projects\": {\n    \"/w/a\": [\"K\"\n}");
  vault::VaultList list = vault::load_list(file, dir, notes);
  EXPECT_TRUE(list.projects.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("line 4"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("column"), std::string::npos) << notes[0];
  EXPECT_FALSE(fs::exists(file));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(home.path())) {
    if (e.path().filename().native().starts_with("vault.json.bad-")) {
      ++aside;
      // The file set aside must keep the damaged text byte for byte, so nothing the user had is
      // lost.
      EXPECT_EQ(home.read(e.path().filename()), "{\n  \"projects\": {\n    \"/w/a\": [\"K\"\n}");
    }
  }
  EXPECT_EQ(aside, 1);

  // Missing while project entries exist: the backup's names come back.
  vault::VaultList saved;
  saved.projects["/w/a"] = {"K"};
  ASSERT_TRUE(vault::write_list(file, saved).ok());
  // The second write is what makes the backup, since the first found no list to copy.
  ASSERT_TRUE(vault::write_list(file, saved).ok());
  fs::remove(file);
  notes.clear();
  EXPECT_TRUE(vault::load_list(file, dir, notes).projects.empty());  // no entries yet
  // An entry named after the project's key shows that secrets exist without a list, and that makes
  // load_list turn to the backup.
  ASSERT_TRUE(vault::store(dir, "vault." + vault::project_key("/w/a"), {{"K", "v"}}).ok());
  list = vault::load_list(file, dir, notes);
  EXPECT_EQ(list.names_of("/w/a"), (std::vector<std::string>{"K"}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("vault.json.bak"), std::string::npos);
}

TEST(VaultNames, MentionsOnlyWholeIdentifiers) {
  struct Case {
    const char* text;
    const char* name;
    bool mentioned;
  };
  // A letter, digit or underscore on either side makes the name part of a longer one. The search
  // goes on after such a hit, so "STRIPE_KEY9 STRIPE_KEY" still counts through its second word. An
  // empty name is never mentioned.
  const Case cases[] = {
      {"echo $STRIPE_KEY now", "STRIPE_KEY", true},  {"STRIPE_KEY", "STRIPE_KEY", true},
      {"$STRIPE_KEY_2 x", "STRIPE_KEY", false},      {"$STRIPE_KEYS", "STRIPE_KEY", false},
      {"XSTRIPE_KEY", "STRIPE_KEY", false},          {"a STRIPE_KEY_ b STRIPE_KEY.", "STRIPE_KEY", true},
      {"anything", "", false},                       {"STRIPE_KEY9 STRIPE_KEY", "STRIPE_KEY", true},
  };
  for (const Case& c : cases) EXPECT_EQ(vault::mentions(c.text, c.name), c.mentioned) << c.text;
}

TEST(VaultStore, ProviderKeyFromAnEntryOrANonBlankVariable) {
  TempHome home;
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("OPENROUTER_API_KEY");
  // Both variables are cleared first, so keys set on the machine cannot decide the result.
  EXPECT_FALSE(vault::has_provider_key("openai"));
  ::setenv("OPENAI_API_KEY", " \t ", 1);
  // Spaces and tabs alone do not count as a key.
  EXPECT_FALSE(vault::has_provider_key("openai"));
  ::setenv("OPENROUTER_API_KEY", " sk-or ", 1);
  EXPECT_TRUE(vault::has_provider_key("openrouter"));
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "openai", "sk-1").ok());
  // The variable is still blank here, so the stored entry alone is enough.
  EXPECT_TRUE(vault::has_provider_key("openai"));
  EXPECT_FALSE(vault::has_provider_key("anthropic"));
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "anthropic", "k").ok());
  EXPECT_TRUE(vault::has_provider_key("anthropic"));
}

}  // namespace
