// automations.json: its exact form, what the reader sets aside, and the
// writer that never puts an older snapshot over a newer one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/automation/saved.h"
#include "core/proto/codec.h"
#include "tests/support/temp_home.h"

namespace {

using automation::Saved;
using test_support::TempDir;

Saved sample() {
  Saved s;
  s.projects = {"/p/shop"};
  // One pause carries a number and the other none, so both the value and the null form go through
  // the file.
  s.paused = {{"/p/shop", "ping", 3}, {"/p/shop", "nudge", std::nullopt}};
  s.resumed = {{"/p/shop", "ping", 42}};
  automation::Event e;
  e.at = 7;
  e.when = automation::Trigger::Emit;
  e.project = "/p/shop";
  e.detail = "ping";
  automation::Firing f = automation::Firing::make("ping", e, automation::Outcome::Failed{"x"}, 9);
  // sample() is called once for writing and again for comparing, so the id is set to a constant to
  // keep the two results equal.
  f.id = "0123456789";
  f.waiting = {automation::Action::CleanWorktrees{}};
  s.firings = {f};
  s.prs = {{"/p/shop", "https://example.test/pr/1", std::nullopt, 1, 2}};
  s.events = {e};
  s.started = {{"/p/shop", 5}};
  return s;
}

TEST(AutomationsFile, WritesEveryKeyInOrderAndReadsItBack) {
  TempDir dir;
  automation::SavedFile file(dir.path() / "automations.json");
  // The second argument orders the snapshots: a write with a lower number than an earlier one does
  // not land, as the last test shows.
  ASSERT_TRUE(file.write(sample(), 1));
  const std::string text = dir.read("automations.json");
  // Null fields are written out, the started entry is a pair, version last.
  EXPECT_NE(std::string::npos, text.find("\"itself\": null"));
  EXPECT_NE(std::string::npos, text.find("\"by\": null"));
  const auto keys = {"\"projects\"", "\"paused\"", "\"resumed\"", "\"firings\"",
                     "\"prs\"",      "\"events\"", "\"started\"", "\"version\": 1"};
  // Each search starts where the previous key was found, so a key written out of order is not
  // found and fails the assertion.
  std::size_t at = 0;
  for (const char* key : keys) {
    std::size_t next = text.find(key, at);
    ASSERT_NE(std::string::npos, next) << key;
    at = next;
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.path().c_str(), &st));
  // The mask keeps the permission bits alone: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  auto [loaded, error] = automation::load_saved(file.path());
  EXPECT_FALSE(error);
  EXPECT_FALSE(loaded.fresh);
  EXPECT_TRUE(sample() == loaded.saved);
}

TEST(AutomationsFile, MissingKeysReadAsEmptyLists) {
  TempDir dir;
  // The version is present here, so the missing lists are what is tested and not the path for
  // files without a version.
  dir.write("automations.json", "{\"projects\": [\"/p\"], \"version\": 1}");
  auto [loaded, error] = automation::load_saved(dir.path() / "automations.json");
  EXPECT_FALSE(error);
  EXPECT_EQ(std::vector<std::filesystem::path>{"/p"}, loaded.saved.projects);
  EXPECT_TRUE(loaded.saved.prs.empty());
}

TEST(AutomationsFile, RefusedFilesAreSetAsideUntouched) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"garbage", "{not json"},
      {"a key twice", "{\"projects\": [\"/a\"], \"projects\": [\"/b\"], \"version\": 1}"},
      {"a bad record", "{\"paused\": [{\"rule\": 3}], \"version\": 1}"},
  };
  for (const auto& c : cases) {
    // A new directory for each case means that a .bad- file found in it can only come from that
    // case.
    TempDir dir;
    dir.write("automations.json", c.text);
    auto [loaded, error] = automation::load_saved(dir.path() / "automations.json");
    ASSERT_TRUE(error) << c.what;
    // The message has to name the file set aside, so the user can find it. One bad record is
    // enough to refuse the whole file.
    EXPECT_NE(std::string::npos, error->find(".bad-")) << c.what << ": " << *error;
    EXPECT_TRUE(loaded.fresh) << c.what;
    EXPECT_EQ(Saved{}, loaded.saved) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "automations.json")) << c.what;
    // The end of the new name is not known here, so the directory is searched by prefix and the
    // content compared with the original text.
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().native().starts_with("automations.json.bad-")) {
        kept = dir.read(entry.path().filename()) == c.text;
      }
    }
    EXPECT_TRUE(kept) << c.what;
  }
}

TEST(AutomationsFile, AVersionZeroFileIsBackedUpAndRead) {
  TempDir dir;
  // Without a version key the file counts as version 0. It is read all the same, but its text is
  // first kept under .v0.bak, and `fresh` is set as it is for a refused file.
  dir.write("automations.json", "{\"projects\": [\"/p\"]}");
  auto [loaded, error] = automation::load_saved(dir.path() / "automations.json");
  EXPECT_FALSE(error);
  EXPECT_TRUE(loaded.fresh);
  EXPECT_EQ(std::vector<std::filesystem::path>{"/p"}, loaded.saved.projects);
  EXPECT_EQ("{\"projects\": [\"/p\"]}", dir.read("automations.json.v0.bak"));
}

TEST(AutomationsFile, AnOlderSnapshotNeverLandsOverANewerOne) {
  TempDir dir;
  automation::SavedFile file(dir.path() / "automations.json");
  Saved newer;
  newer.projects = {"/new"};
  Saved older;
  older.projects = {"/old"};
  ASSERT_TRUE(file.write(newer, 2));
  // The late write reports success although its content is dropped: being overtaken by snapshot 2
  // is not a failure for the caller.
  ASSERT_TRUE(file.write(older, 1));
  auto [loaded, error] = automation::load_saved(file.path());
  EXPECT_EQ(newer, loaded.saved);
}

}  // namespace
