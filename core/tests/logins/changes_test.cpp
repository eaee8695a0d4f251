// Saved logins as the daemon keeps them: loaded at start with a line for
// each that does not open, their secret values masked until deleted, the
// user's renames, default and deletes, and a sealing key entry left empty.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/logins/masks.h"
#include "core/logins/seal.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/audit/record.h"
#include "core/vault/index.h"
#include "tests/support/audit_chain.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using logins::Json;

constexpr const char* kSession = "Zq81-kPw2-Lm7x-Rt";

// A login with one cookie. The httpOnly flag makes its value count as secret even when it reads
// like plain words, so any value of enough length passed here should end up masked.
logins::Stowed jar_with(const std::string& value) {
  logins::Stowed stowed;
  stowed.jar.cookies.push_back(Json{{"name", "sid"}, {"value", value}, {"domain", "work.test"}, {"httpOnly", true}});
  return stowed;
}

// Writes a project's list with these logins (name, id).
void write_list(const fs::path& project, const std::vector<std::pair<std::string, std::string>>& entries) {
  logins::Meta meta;
  meta.project = project;
  // The pairs come as name then id, but the list entry takes the id first; swapping them would
  // still compile, as both are strings.
  for (const auto& [name, id] : entries) meta.logins.push_back({id, name, {"work.test"}, 1, false});
  ASSERT_TRUE(logins::write_file(project, meta));
}

// Reads in binary mode so that sealed bytes arrive unchanged. A file that cannot be opened gives
// an empty string.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(browser_rules_logins, MaskValuesOfAJar) {
  logins::Stowed s;
  // A cookie value counts as secret if it looks random, if the cookie's name suggests a
  // credential, or if it is httpOnly. Length matters too: "abcdef" with 6 characters is taken and
  // "abcde" with 5 is not. A cookie whose name and value are numbers is passed over.
  s.jar.cookies = {
      Json{{"name", "theme"}, {"value", "dark-mode-please"}},                   // plain words: kept
      Json{{"name", "opaque"}, {"value", "aB3dE6gH9jK2mN5p"}},                  // looks random
      Json{{"name", "Auth_Token"}, {"value", "abcdef"}},                        // named so, 6 characters
      Json{{"name", "sessionid"}, {"value", "abcde"}},                          // too short
      Json{{"name", "x"}, {"value", "plainlongvaluetext"}, {"httpOnly", true}}, // httpOnly
      Json{{"name", 3}, {"value", 4}},
  };
  // A storage item counts whole when it looks like a JWT; otherwise it is read as JSON and
  // searched for token members at any depth. Text that does not parse gives nothing, and neither
  // does the token "abc", which is too short.
  s.jar.storage["https://app.test"] = {
      {"jwt", "eyJhbGciOiJIUzI1NiJ9.e30.x"},
      {"auth", R"({"user":{"access_token":"tok-access-1"},"list":[{"refresh_token":"tok-refresh-2"}]})"},
      {"broken", "{access_token: nope"},
      {"short", R"({"access_token":"abc"})"},
  };
  // The result is sorted by byte, not in jar order: "aB3d…" comes before "abcdef" because capital
  // letters sort first.
  const std::vector<std::string> expected = {"aB3dE6gH9jK2mN5p", "abcdef", "eyJhbGciOiJIUzI1NiJ9.e30.x",
                                             "plainlongvaluetext", "tok-access-1", "tok-refresh-2"};
  EXPECT_EQ(logins::mask_values(s), expected);
}

TEST(browser_rules_logins, StartUpOpensEachLoginAndTellsWhichDoNot) {
  // Declared before the guard below, so the temporary home is destroyed after the masks have been
  // withdrawn.
  const test_support::TempHome home;
  const fs::path shop = home.path() / "shop", other = home.path() / "other";
  // The masking is the process's: what this test's logins put there goes
  // with the test, also when it stops early.
  struct Withdraw {
    std::vector<std::string> labels;
    ~Withdraw() {
      for (const std::string& label : labels) logins::set_mask_values(label, {});
    }
  } withdraw{{logins::mask_label(paths::project_key(shop), "22222222222222222222222222222222"),
              logins::mask_label(paths::project_key(shop), "11111111111111111111111111111111"),
              logins::mask_label(paths::project_key(other), "11111111111111111111111111111111")}};
  ASSERT_TRUE(logins::save_jar(shop, "22222222222222222222222222222222", jar_with(kSession)));
  // The same id is used in both projects, so the copy below has the file name that Work expects
  // and differs only in the project it was sealed for.
  ASSERT_TRUE(logins::save_jar(other, "11111111111111111111111111111111", jar_with("elsewhere-value-1")));
  // Work's file is the other project's, copied: its place is not this one.
  fs::copy_file(logins::jar_path(other, "11111111111111111111111111111111"),
                logins::jar_path(shop, "11111111111111111111111111111111"));
  // Only shop gets a list. Work points to the copied file and Team to its own, so loading should
  // complain once.
  write_list(shop, {{"Work", "11111111111111111111111111111111"}, {"Team", "22222222222222222222222222222222"}});
  std::vector<std::string> lines;
  logins::load_all([&](const std::string& line) { lines.push_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the login Work of " + shop.string() +
                          " did not open: could not open: wrong key or a file from elsewhere");
  // Both stay listed; Team's value is masked.
  EXPECT_EQ(logins::project_logins(shop), (std::vector<std::string>{"Work", "Team"}));
  // The value is looked for inside a longer text, which shows that masking works on a part of a
  // text and not only on an exact match.
  EXPECT_EQ(vault::mask_known_secrets(std::string("cookie ") + kSession).find(kSession), std::string::npos);

  // One flipped byte does not open either.
  const fs::path team = logins::jar_path(shop, "22222222222222222222222222222222");
  std::string sealed = bytes_of(team);
  // Flips the lowest bit of the middle byte and keeps the length, so the file is damaged without
  // being cut short.
  sealed[sealed.size() / 2] ^= 1;
  // The unnamed stream closes at the end of this statement, so the changed bytes are on disk
  // before load_all reads them.
  std::ofstream(team, std::ios::binary | std::ios::trunc) << sealed;
  // The callback appends, so the lines of the first load have to go. The second load reports Work
  // again and then Team, in list order.
  lines.clear();
  logins::load_all([&](const std::string& line) { lines.push_back(line); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "the login Team of " + shop.string() +
                          " did not open: could not open: wrong key or a file from elsewhere");
}

TEST(browser_rules_logins, ChangesRenameChooseAndDelete) {
  const test_support::TempHome home;
  const fs::path shop = home.path() / "shop";
  ASSERT_TRUE(logins::save_jar(shop, "11111111111111111111111111111111", jar_with(kSession)));
  // Team is listed but never gets a sealed file, which the delete near the end relies on.
  write_list(shop, {{"Work", "11111111111111111111111111111111"}, {"Team", "22222222222222222222222222222222"}});
  using C = proto::BrowserChange;
  // Turns success and refusal into one string so that each step is a single comparison. The steps
  // share one saved list and build on each other, so their order matters.
  auto change = [&](C c) -> std::string {
    Result<std::string> r = logins::change(shop, c);
    return r ? *r : "error: " + r.error().text();
  };
  // Names are looked up without regard to case or outer blanks. The new name differs from the old
  // one only in case, and a login does not count as its own duplicate.
  EXPECT_EQ(change(C::RenameLogin{" WORK ", "  work  "}), "renamed the login Work to work");
  // Taken names are also compared without case, so "team" collides with Team.
  EXPECT_EQ(change(C::RenameLogin{"work", "team"}), "error: There is already a login “team”");
  // One letter over the limit of 40.
  EXPECT_EQ(change(C::RenameLogin{"work", std::string(41, 'w')}), "error: A name of 1 to 40 letters");
  // Runs of blanks inside a new name shrink to one before it is stored.
  EXPECT_EQ(change(C::RenameLogin{"work", "My   Work"}), "renamed the login work to My Work");
  EXPECT_EQ(change(C::RenameLogin{"nobody", "x"}), "error: There is no saved login “nobody”");
  // The answer is the stored spelling, not the one asked for.
  EXPECT_EQ(logins::find(shop, "  my work "), "My Work");

  EXPECT_EQ(change(C::DefaultLogin{"team"}), "new agents sign in as Team");
  // A refused default leaves the earlier choice in place, as the next check shows.
  EXPECT_EQ(change(C::DefaultLogin{"nobody"}), "error: There is no saved login “nobody”");
  EXPECT_EQ(logins::default_login(shop), "Team");
  EXPECT_EQ(change(C::DefaultLogin{std::nullopt}), "new agents sign in without a login");
  EXPECT_EQ(logins::default_login(shop), std::nullopt);
  // The change type also covers browser settings that are not about logins; those are refused
  // here.
  EXPECT_EQ(change(C::AllowSite{"x.test"}), "error: not a login change");

  // After a rename the value is still masked; after the delete it is not.
  EXPECT_EQ(vault::mask_known_secrets(kSession).find(kSession), std::string::npos);
  EXPECT_EQ(change(C::DeleteLogin{"my work"}), "deleted the login My Work");
  // The text comes back unchanged once the login is gone, so deleting withdraws the mask as well
  // as the sealed file.
  EXPECT_EQ(vault::mask_known_secrets(kSession), kSession);
  EXPECT_FALSE(fs::exists(logins::jar_path(shop, "11111111111111111111111111111111")));
  // Team has no sealed file at all: deleting it still works.
  EXPECT_EQ(change(C::DeleteLogin{"Team"}), "deleted the login Team");
  // Reads the list back from its file: it still exists and parses after the last login is deleted,
  // with no entries left.
  const std::optional<logins::Meta> written = logins::read_file(logins::logins_path(shop));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->logins.empty());

  // Each change that took is in the black box, by the local user; no refusal is.
  std::vector<std::string> recorded;
  // Six changes succeeded and five were refused, so exactly six events are expected, in the order
  // they were made and with the same words that change returned.
  for (const audit::Event& e : test_support::audit_events(home.path() / "audit")) {
    EXPECT_EQ(e.kind, audit::Kind::Browser);
    EXPECT_EQ(e.project, shop);
    EXPECT_EQ(e.by, audit::local_user());
    EXPECT_FALSE(e.session);
    recorded.push_back(e.what);
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"renamed the login Work to work", "renamed the login work to My Work",
                                                "new agents sign in as Team", "new agents sign in without a login",
                                                "deleted the login My Work", "deleted the login Team"}));
  EXPECT_EQ(test_support::verify_audit_chain(home.path() / "audit"), "");
}

TEST(browser_rules_logins, AnEmptyKeyEntryIsSetAsideForANewKey) {
  const test_support::TempHome home;
  fs::create_directories(home.path() / "secrets");
  // Limits the folder to its owner before anything is sealed, as it holds the key.
  fs::permissions(home.path() / "secrets", fs::perms::owner_all);
  home.write("secrets/browser-logins", "");
  // Sealing needs the key, finds the entry empty and must still succeed by making a new one under
  // the same name.
  Result<std::string> sealed = logins::seal("a", "b");
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(home.read("secrets/browser-logins").size(), 44u);
  int aside = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(home.path() / "secrets")) {
    // The bool adds 0 or 1, so this counts the entries set aside; exactly one shows that the empty
    // entry was renamed and not overwritten.
    aside += e.path().filename().string().starts_with("browser-logins.bad-");
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
