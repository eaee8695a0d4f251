// A project's saved logins on disk: saving, the list file and sealed jars,
// the jar an agent's browser gets, and the refresh from a browser's cookies.
#include "core/logins/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logins/seal.h"
#include "core/paths.h"
#include "tests/support/audit_chain.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using logins::Json;

// The sourcePort is there for the agent's jar: it has to vanish from the app's cookies and stay on
// those of other sites.
Json cookie(const std::string& name, const std::string& domain, const std::string& value = "v") {
  return Json{{"name", name}, {"value", value}, {"domain", domain}, {"path", "/"}, {"sourcePort", 5173}};
}

// The home belongs to the fixture, which is built anew for each test, so lists, keys and audit
// records do not carry over from one test to the next.
class SavedLogins : public ::testing::Test {
 protected:
  fs::path project(const char* name) {
    fs::path p = home_.path() / name;
    fs::create_directories(p);
    return p;
  }
  // Reads the list from the disk at each call and compares names exactly, so finding an entry also
  // proves how its name was spelled when written. A missing login marks the test as failed but
  // does not stop it; the caller goes on with an empty entry.
  logins::Entry entry(const fs::path& p, const std::string& name) {
    std::optional<logins::Meta> meta = logins::read_file(logins::logins_path(p));
    EXPECT_TRUE(meta);
    for (const logins::Entry& e : meta ? meta->logins : std::vector<logins::Entry>{}) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << "no login " << name;
    return {};
  }
  // Goes through stow, so the store gets its input in the form it keeps, local hosts already
  // replaced.
  static logins::Stowed capture(std::vector<Json> cookies) {
    logins::Jar jar;
    jar.cookies = std::move(cookies);
    return logins::stow(jar);
  }

  test_support::TempHome home_;
};

TEST_F(SavedLogins, ASaveListsTheLoginAndSealsItsJarToItsPlace) {
  const fs::path p = project("P");
  Result<logins::Stored> shop = logins::store_login(p, "  my   shop ", capture({cookie("sid", "shop.example")}),
                                                    {"shop.example"});
  ASSERT_TRUE(shop) << shop.error().text();
  EXPECT_EQ(shop->name, "my shop");
  EXPECT_TRUE(shop->is_new);
  const logins::Entry first = entry(p, "my shop");
  // The id is 32 lowercase hexadecimal digits. It names the jar's file, so it stays free of
  // anything from the name the user typed.
  EXPECT_EQ(first.id.size(), 32u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(first.default_) << "a project's first login is its default";
  EXPECT_EQ(first.sites, std::vector<std::string>{"shop.example"});

  struct stat st{};
  ASSERT_EQ(::stat(paths::project_browser_dir(p).c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. Both directories must be closed
  // to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logins::jar_path(p, first.id).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(logins::jar_path(p, first.id), std::ios::binary);
  const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The raw bytes are searched, not the decoded jar: even the cookie's name must not be readable
  // on the disk.
  EXPECT_EQ(sealed.find("sid"), std::string::npos);
  EXPECT_EQ(logins::load(p, first.id).value().jar.cookies.size(), 1u);

  // The file opens only as this login of this project.
  const fs::path q = project("Q");
  // Nothing was saved in Q, so the directory for its jars has to be made here before the copy.
  fs::create_directories(logins::jar_path(q, first.id).parent_path());
  // P and Q lie in the same home and share one key. The failure to open therefore comes from the
  // associated data, which ties the jar to its project.
  fs::copy_file(logins::jar_path(p, first.id), logins::jar_path(q, first.id));
  EXPECT_EQ(logins::load(q, first.id).error().text(), "could not open: wrong key or a file from elsewhere");
  // Same project and same key, but another id: the login's id is tied in as well.
  fs::copy_file(logins::jar_path(p, first.id), logins::jar_path(p, "ffff"));
  EXPECT_EQ(logins::load(p, "ffff").error().text(), "could not open: wrong key or a file from elsewhere");

  // The same name in another spelling is the same login: one entry, one id,
  // the cookie of the same identity replaced, the other kept.
  Result<logins::Stored> again = logins::store_login(
      p, "MY SHOP", capture({cookie("sid", ".shop.example", "new"), cookie("cart", "shop.example")}), {"shop.example"});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(again->is_new);
  // The entry is found under the new spelling: saving again renames the login while its id and its
  // place as default stay.
  const logins::Entry second = entry(p, "MY SHOP");
  EXPECT_EQ(second.id, first.id);
  EXPECT_TRUE(second.default_);
  const logins::Stowed merged = logins::load(p, first.id).value();
  // The stored "sid" gives way to the fresh one, as the dot before the domain does not count, and
  // "cart" is added. The fresh ones go to the end, so with the old "sid" gone the new one is at
  // index 0.
  ASSERT_EQ(merged.jar.cookies.size(), 2u);
  EXPECT_EQ(merged.jar.cookies[0]["value"], "new");

  ASSERT_TRUE(logins::store_login(p, "work", capture({cookie("w", "work.example")}), {"work.example"}));
  EXPECT_FALSE(entry(p, "work").default_) << "a later login is not the default";
  // Both lookups give the name as it is stored, not as it was asked for.
  EXPECT_EQ(logins::default_login(p), "MY SHOP");
  EXPECT_EQ(logins::find(p, " my shop "), "MY SHOP");
  EXPECT_EQ(logins::find(p, "nothing"), std::nullopt);
  ASSERT_EQ(logins::views(p).size(), 2u);
  // Views come in the order in which the logins were first saved; renaming the first one did not
  // move it.
  EXPECT_EQ(logins::views(p)[1].name, "work");

  // Each save is in the black box with the login's sites.
  std::vector<std::string> recorded;
  for (const audit::Event& e : test_support::audit_events(home_.path() / "audit")) {
    EXPECT_EQ(e.project, p);
    recorded.push_back(e.what);
  }
  // Each line has the name after its blanks were put in order, in the spelling of that save, so
  // the renamed login appears under both.
  EXPECT_EQ(recorded, (std::vector<std::string>{"saved the login my shop (shop.example)",
                                                "saved the login MY SHOP (shop.example)",
                                                "saved the login work (work.example)"}));
}

// Finding the name, adding the entry and merging the jar have to be one step for concurrent
// savers. Otherwise two threads could both find "Work" missing and add it twice, or one jar could
// overwrite another.
TEST_F(SavedLogins, SavesOfOneNewNameAtOnceMakeOneLogin) {
  const fs::path p = project("race");
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Each thread brings a cookie of its own name, so no capture replaces another's.
    savers.emplace_back([&, i] {
      EXPECT_TRUE(logins::store_login(p, "Work", capture({cookie("c" + std::to_string(i), "shop.example")}),
                                      {"shop.example"}));
    });
  }
  // All savers have to be done before the list is read, and the threads hold references to locals
  // of this test.
  for (std::thread& t : savers) t.join();
  std::optional<logins::Meta> meta = logins::read_file(logins::logins_path(p));
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->logins.size(), 1u);
  // Every capture went into the one login.
  Result<logins::Stowed> jar = logins::load(p, meta->logins[0].id);
  ASSERT_TRUE(jar) << jar.error().text();
  // Four cookies from four captures: a lost update would leave fewer.
  EXPECT_EQ(jar->jar.cookies.size(), 4u);
}

TEST_F(SavedLogins, ASaveWithoutANameOrAnythingToKeepFails) {
  const fs::path p = project("P");
  const logins::Stowed some = capture({cookie("sid", "shop.example")});
  // The limit counts characters, not bytes. "ñandú " is 6 characters, and 34 more make the 40
  // allowed, though they take 42 bytes; 41 is refused. Blanks alone are the same as no name.
  struct Case {
    std::string name;
    logins::Stowed stowed;
    const char* error;  // none: saved
  } cases[] = {
      {"   ", some, "Give the login a name"},
      {std::string(40, 'x'), some, nullptr},
      {"ñandú " + std::string(34, 'a'), some, nullptr},  // 40 characters, more bytes
      {std::string(41, 'x'), some, "A shorter name, up to 40 letters"},
      {"empty", {}, "Nothing to save: this page kept no login"},
  };
  for (const Case& c : cases) {
    Result<logins::Stored> stored = logins::store_login(p, c.name, c.stowed, {"shop.example"});
    if (!c.error) {
      EXPECT_TRUE(stored) << c.name << ": " << stored.error().text();
      continue;
    }
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error().text(), c.error);
  }
  // Storage without a single cookie is enough to save; only a capture with neither is refused.
  logins::Stowed storage_only;
  storage_only.jar.storage["https://shop.example"] = {{"k", "v"}};
  EXPECT_TRUE(logins::store_login(p, "storage", storage_only, {"shop.example"}));
}

TEST_F(SavedLogins, AnAgentGetsTheAppsCookiesAndStorageOnItsOwnAppHost) {
  const fs::path p = project("P");
  logins::Jar jar;
  jar.cookies = {cookie("app", "localhost"), cookie("site", "shop.example")};
  jar.storage["http://localhost:5173"] = {{"token", "t"}};
  ASSERT_TRUE(logins::store_login(p, "dev", logins::stow(jar), {"localhost", "shop.example"}));
  logins::Jar other;
  other.cookies = {cookie("site", "shop.example")};
  // The placeholder is used directly while no origin is kept for it, so these items have nowhere
  // to go unless the caller names an app origin.
  other.storage["voro-app"] = {{"x", "y"}};
  logins::Stowed bare;
  bare.jar = other;  // no app host or origin kept
  ASSERT_TRUE(logins::store_login(p, "bare", bare, {"shop.example"}));

  // With an origin given, the app's data goes both to that address and to the one it was captured
  // on, so "dev" yields two domains and two origins for its app. Without one, just the captured
  // address remains. For "bare" neither is known, and its app storage is left out.
  struct Case {
    const char* login;
    std::optional<std::string> app_origin;
    std::vector<std::string> cookie_domains;
    std::vector<std::string> origins;
  } cases[] = {
      {"dev", "http://127.0.0.1:3000", {"127.0.0.1", "localhost", "shop.example"},
       {"http://127.0.0.1:3000", "http://localhost:5173"}},
      {"dev", std::nullopt, {"localhost", "shop.example"}, {"http://localhost:5173"}},
      {"bare", std::nullopt, {"shop.example"}, {}},
  };
  for (const Case& c : cases) {
    Result<logins::Jar> got = logins::jar_for_agent(p, c.login, c.app_origin);
    ASSERT_TRUE(got) << c.login << ": " << got.error().text();
    std::vector<std::string> domains;
    for (const Json& k : got->cookies) {
      domains.push_back(k["domain"].get<std::string>());
      // The helper recorded port 5173, while the first case runs the app on 3000, so the app's
      // cookies come out without a port.
      if (k["name"] == "app") {
        EXPECT_FALSE(k.contains("sourcePort"));
      } else {
        EXPECT_EQ(k, cookie("site", "shop.example")) << "other sites' cookies come back as they were";
      }
    }
    EXPECT_EQ(domains, c.cookie_domains) << c.login;
    std::vector<std::string> origins;
    for (const auto& [origin, items] : got->storage) {
      origins.push_back(origin);
      EXPECT_EQ(items.size(), 1u);
    }
    EXPECT_EQ(origins, c.origins) << c.login;
  }
  EXPECT_EQ(logins::jar_for_agent(p, "  DEV ", std::nullopt).value().cookies.size(), 2u);
  // The error repeats the name as the caller gave it.
  EXPECT_EQ(logins::jar_for_agent(p, "gone", std::nullopt).error().text(),
            "there is no saved login “gone” in this project");
}

// The time is passed in, so the 30-second limit is tested without waiting. It is in milliseconds:
// 30'000 is the limit.
TEST_F(SavedLogins, ARefreshFoldsInTheLoginsOwnCookiesAtMostEvery30Seconds) {
  const fs::path p = project("P");
  ASSERT_TRUE(logins::store_login(p, "shop", capture({cookie("sid", "shop.example", "1")}), {"shop.example"}));
  const logins::Entry saved = entry(p, "shop");
  const std::uint64_t t0 = 1'000'000'000;

  // Equal cookies change nothing: not even the time.
  logins::refresh_from_browser_at(p, "shop", {cookie("sid", "shop.example", "1")}, t0);
  // Although nothing was written, this call starts the 30 seconds; the next one is turned away
  // because of it.
  EXPECT_EQ(entry(p, "shop").updated_at, saved.updated_at);

  // Within 30 s of the last refresh, nothing happens.
  logins::refresh_from_browser_at(p, "shop", {cookie("sid", "shop.example", "2")}, t0 + 10'000);
  EXPECT_EQ(logins::load(p, saved.id).value().jar.cookies[0]["value"], "1");

  // Then the login's cookies come in, and no other site's.
  logins::refresh_from_browser_at(
      p, "SHOP", {cookie("sid", "www.shop.example", "3"), cookie("track", "ads.example"), cookie("a", "localhost")},
      t0 + 30'000);
  // Exactly 30 seconds after the first call is late enough. The call in between was ignored and
  // did not start the wait over.
  const logins::Stowed after = logins::load(p, saved.id).value();
  ASSERT_EQ(after.jar.cookies.size(), 2u);
  EXPECT_EQ(after.jar.cookies[1]["value"], "3");
  EXPECT_EQ(after.jar.cookies[1]["domain"], "www.shop.example");
  // The saved time comes from the real clock, not from t0, which is far in the past. Both writes
  // may fall in the same millisecond, hence "not earlier" and not "later".
  EXPECT_GE(entry(p, "shop").updated_at, saved.updated_at);
  EXPECT_EQ(entry(p, "shop").sites, saved.sites);

  // An unknown login is passed over.
  logins::refresh_from_browser_at(p, "other", {cookie("sid", "shop.example")}, t0 + 90'000);
}

TEST_F(SavedLogins, ADamagedListReadsAsNoLogins) {
  const fs::path p = project("P");
  fs::create_directories(paths::project_browser_dir(p));
  // A key given twice is an error to the strict reader, although many JSON parsers would take the
  // last one.
  std::ofstream(logins::logins_path(p)) << R"({"project":"/p","project":"/q"})";
  EXPECT_EQ(logins::read_file(logins::logins_path(p)), std::nullopt);
  EXPECT_TRUE(logins::views(p).empty());
  EXPECT_EQ(logins::default_login(p), std::nullopt);
  // A missing file gives the same answer as one that does not read, so a caller of read_file
  // cannot tell the two apart.
  EXPECT_EQ(logins::read_file(home_.path() / "none.json"), std::nullopt);
}

}  // namespace

namespace {

// A list that does not read is set aside before anything is saved: a new
// login starts a list of its own and the user's old one stays on the disk.
TEST_F(SavedLogins, ADamagedListIsSetAsideNotWrittenOver) {
  const fs::path p = project("Damaged");
  const fs::path file = logins::logins_path(p);
  fs::create_directories(file.parent_path());
  // The text breaks off in the middle of a string, as a half-written file would.
  const std::string damaged = R"({"project": "/x", "logins": [{"id": "ab", "name": "sh)";
  std::ofstream(file) << damaged;
  EXPECT_TRUE(logins::project_logins(p).empty());
  ASSERT_TRUE(logins::store_login(p, "new", capture({cookie("sid", "shop.example")}), {"shop.example"}));
  // The new list holds the new login alone; nothing is salvaged from the damaged text.
  EXPECT_EQ(logins::project_logins(p), std::vector<std::string>{"new"});
  std::vector<fs::path> aside;
  // The end of the set-aside name is not fixed here, so the directory is searched by prefix.
  // Exactly one such file may appear for one save.
  for (const fs::directory_entry& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().starts_with("logins.json.bad-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0]);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
}

}  // namespace
