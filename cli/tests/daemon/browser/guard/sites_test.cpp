// A project's allowed sites: sites.json read strictly, kept per project
// until the settings write it again, and fed into the verdicts.
#include "cli/daemon/browser/guard/sites.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/admit.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Each row overwrites the same sites.json and reads it back. An empty list and no value are
// different answers: a file that names a project but no sites is valid, while one with a bad part
// is refused whole.
TEST(browser_rules_sites, ReadsOnlyAWholeSitesFile) {
  const test_support::TempDir folder("voro-sites");
  struct Case {
    const char* text;
    std::optional<std::vector<std::string>> sites;
  };
  // The first three rows are accepted: "sites" may be missing, and an unknown key or trailing
  // white space does no harm. The rest yield nothing. A second "sites" key refuses the file
  // instead of letting the last one win, which would have admitted evil.test.
  const std::vector<Case> cases = {
      {R"({"project": "/p", "sites": ["a.test", "b.test"]})", std::vector<std::string>{"a.test", "b.test"}},
      {R"({"project": "/p"})", std::vector<std::string>{}},
      {R"({"project": "/p", "sites": ["a.test"], "later": {"x": 1}} )" "\n", std::vector<std::string>{"a.test"}},
      {R"({"sites": ["a.test"]})", std::nullopt},
      {R"({"project": "/p", "sites": ["a.test"], "sites": ["evil.test"]})", std::nullopt},
      {R"({"project": "/p", "sites": [1]})", std::nullopt},
      {R"({"project": "/p", "sites": "a.test"})", std::nullopt},
      {R"({"project": "/p", "sites": []} x)", std::nullopt},
      {R"(["a.test"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path path = folder.write("sites.json", c.text);
    const std::optional<guard::SitesFile> file = guard::read_sites_file(path);
    // Presence is compared first and stops the test on a mismatch, because the dereference of
    // c.sites below needs a value there.
    ASSERT_EQ(file.has_value(), c.sites.has_value()) << c.text;
    if (file) {
      EXPECT_EQ(file->project, "/p");
      EXPECT_EQ(file->sites, *c.sites) << c.text;
    }
  }
  // A file that does not exist gives the same answer as a malformed one.
  EXPECT_FALSE(guard::read_sites_file(folder.path() / "missing.json"));
}

TEST(browser_rules_sites, KeptUntilTheSettingsWriteThem) {
  const test_support::TempHome home;
  const fs::path project = home.path() / "shop";
  const fs::path file = paths::project_browser_dir(project) / "sites.json";
  fs::create_directories(file.parent_path());
  {
    // The inner block closes the stream, so the text is on disk before the list is read.
    std::ofstream out(file);
    out << R"({"project": ")" << project.string() << R"(", "sites": ["shop.test"]})";
  }
  // This first read is what loads the list; without it the later edit would be the first text seen
  // and evil.test would be returned.
  EXPECT_EQ(guard::sites(project), std::vector<std::string>{"shop.test"});
  // A hand edit waits for the next start.
  {
    std::ofstream out(file);
    out << R"({"project": ")" << project.string() << R"(", "sites": ["evil.test"]})";
  }
  EXPECT_EQ(guard::sites(project), std::vector<std::string>{"shop.test"});

  // The input is unsorted and repeats b.test; both the kept list and the file end up sorted, with
  // one entry each.
  ASSERT_TRUE(guard::write_sites(project, {"b.test", "a.test", "b.test"}));
  EXPECT_EQ(guard::sites(project), (std::vector<std::string>{"a.test", "b.test"}));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The comparison is byte for byte, so indentation, key order and the final newline are all fixed
  // by it.
  EXPECT_EQ(text, "{\n  \"project\": \"" + project.string() + "\",\n  \"sites\": [\n    \"a.test\",\n    \"b.test\"\n  ]\n}\n");
  // The mask keeps just the nine read, write and execute bits, which must come to 0700: nothing
  // for group or others.
  EXPECT_EQ((fs::status(file.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);

  // A project without a readable file has no sites, and stays so.
  EXPECT_TRUE(guard::sites(home.path() / "other").empty());
}

// A list cut short reads as no sites, but is never written over: the next
// site allowed starts a new file beside the damaged one.
TEST(browser_rules_sites, ADamagedListIsSetAsideNotReplaced) {
  const test_support::TempHome home;
  const fs::path project = home.path() / "shop";
  const fs::path file = paths::project_browser_dir(project) / "sites.json";
  // The text breaks off inside the second string. The complete shop.test before it is not salvaged
  // either.
  const std::string damaged = R"({"project": ")" + project.string() + R"(", "sites": ["shop.test", "bank.te)";
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, before the list is read.
  std::ofstream(file) << damaged;
  EXPECT_TRUE(guard::sites(project).empty());
  ASSERT_TRUE(guard::write_sites(project, {"new.test"}));
  std::vector<fs::path> aside;
  for (const fs::directory_entry& e : fs::directory_iterator(file.parent_path())) {
    // The test does not fix what follows "bad-", so it looks for the prefix and collects every
    // match.
    if (e.path().filename().string().starts_with("sites.json.bad-")) aside.push_back(e.path());
  }
  // Stops here unless exactly one file was set aside, since aside[0] is read next.
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0]);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
  EXPECT_EQ(guard::sites(project), std::vector<std::string>{"new.test"});
}

// Verdicts go by host, so the listed shop.test also covers its /cart page.
TEST(browser_rules_sites, ListedSitesOpenWithoutAsking) {
  const test_support::TempHome home;
  browser::AgentEntry agent;
  agent.project = home.path() / "shop";
  ASSERT_TRUE(guard::write_sites(agent.project, {"accounts.google.com", "apple.com", "shop.test"}));
  using Kind = guard::OpenVerdict::Kind;
  EXPECT_EQ(guard::check_open(agent, "https://shop.test/cart", {}).kind, Kind::Allowed);
  EXPECT_EQ(guard::check_open(agent, "https://apple.com/", {}).kind, Kind::Allowed);
  // Listing a sign-in page does not unlock it; a look-alike is another host.
  EXPECT_EQ(guard::check_open(agent, "https://accounts.google.com/signin", {}).kind, Kind::Blocked);
  // The host is written in non-ASCII UTF-8 bytes. It is compared and reported in its "xn--" form,
  // so it does not match the listed apple.com and the user is asked.
  const guard::OpenVerdict lookalike =
      guard::check_open(agent, "https://\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com/", {});
  EXPECT_EQ(lookalike.kind, Kind::Ask);
  EXPECT_EQ(lookalike.host, "xn--80ak6aa92e.com");
  EXPECT_EQ(lookalike.request.rule, "Browser(xn--80ak6aa92e.com)");
  // Text before the "@" is user information, not the host, so the listed shop.test lends nothing
  // to evil.test.
  EXPECT_EQ(guard::check_open(agent, "http://shop.test@evil.test/", {}).host, "evil.test");
}

}  // namespace
