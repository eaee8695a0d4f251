// Reviewing, installing, loading and removing extensions in the daemon,
// against a stand-in plug-in host whose compile mode writes plugin.cwasm and
// answers as the real one does (or fails as told by a file beside it).
#include "cli/daemon/extensions/extensions.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/store/page.h"
#include "core/digest.h"
#include "core/market/installed.h"
#include "core/vault/store.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The script looks for "mode" in its own folder; without that file the mode is empty and it
// compiles normally. It sets PATH itself so that its tools are found whatever environment it is
// started with. The "strange" mode exits 0, so that failure can only come from reading the answer,
// not from the exit code.
constexpr const char kHost[] = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
mode=$(cat "$(dirname "$0")/mode" 2>/dev/null)
case "$mode" in
  fail) printf '  it broke\n' >&2; exit 1 ;;
  silent) exit 1 ;;
  strange) printf '{"cwasm_sha256":"ab","engine":"e"}x'; exit 0 ;;
esac
[ "$1" = compile ] || exit 2
printf 'compiled' > "$2/plugin.cwasm"
printf '{"cwasm_sha256":"%s","engine":"stand-in 1"}\n' "$(sha256sum "$2/plugin.cwasm" | cut -d' ' -f1)"
)sh";

// Both arguments are pasted into the TOML as they are, so `network` must already be a quoted,
// comma-separated list such as "a", "b". The secret stays the same in each manifest, which lets a
// test change the network permission alone.
std::string manifest(const std::string& version, const std::string& network) {
  return "id = \"hello\"\nname = \"Hello\"\nversion = \"" + version +
         "\"\npublisher = \"voro-tests\"\napi = \"0.1\"\n\n"
         "[permissions]\nnetwork = [" + network + "]\n"
         "secrets = [{ name = \"TOKEN\", label = \"Token\", hosts = [\"api.example.com\"] }]\n\n"
         "[[tools]]\nname = \"greet\"\ndescription = \"Says hello\"\n";
}

class Extensions : public ::testing::Test {
 protected:
  void SetUp() override {
    // `program` already names this path when the fixture is built; the file has to exist and be
    // executable before a test compiles anything.
    const fs::path host = home.write("bin/voro-plugin-host", kHost);
    ::chmod(host.c_str(), 0755);
    write_folder("0.1.0", "\"api.example.com\"");
  }
  // The gateway table and the plug-in list belong to the process, not to the fixture, so what one
  // test installs would show up in the next. Entries are stopped first, while the table still
  // holds them, and only then is it cleared under its mutex.
  void TearDown() override {
    for (const gateway::EntryHandle& e : gateway::all_entries()) gateway::stop(*e);
    std::lock_guard<std::mutex> lock(gateway::table().extensions_mu);
    gateway::table().extensions.clear();
    plugins::replace_all({});
  }
  // Writes over the same two files, so a second call turns the folder into an update or restores a
  // deleted plugin.wasm. The wasm bytes never change here, and other files in the folder, such as
  // an icon, stay.
  void write_folder(const std::string& version, const std::string& network) {
    home.write("src/hello/voro-plugin.toml", manifest(version, network));
    home.write("src/hello/plugin.wasm", "wasm-bytes");
  }
  void host_mode(const std::string& mode) { home.write("bin/mode", mode); }
  fs::path folder() const { return home.path() / "src" / "hello"; }
  Result<plugin::Review> review() { return plugins::review_extension(*state, folder(), false); }
  // The id and digest of `r` are what name the pending review, so passing an old Review tests what
  // happens once it has been used up.
  Status install(const plugin::Review& r, std::vector<std::pair<std::string, std::string>> settings) {
    return plugins::install_extension(*state, r.id, r.digest, settings);
  }
  // Counts the entries under .staging. With the error code a missing folder ends the loop at once
  // and counts as 0, so 0 means either an empty folder or none.
  std::size_t staged() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(plugins::dir() / ".staging", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  // The order of these members matters: `program` takes its path from `home`, so `home` must be
  // built before it and destroyed after it.
  test_support::TempHome home;
  plugins::ScopedHostProgram program{home.path() / "bin" / "voro-plugin-host"};
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
};

TEST_F(Extensions, CompileAnswersTheRecordOrOneSentence) {
  const fs::path dir = home.path() / "stage";
  fs::create_directories(dir);
  Result<plugin::Compiled> built = plugins::compile_extension(dir);
  ASSERT_TRUE(built) << built.error().text();
  // The script writes "compiled" with no newline, so the digest of the bare word matches that of
  // the file.
  EXPECT_EQ(built->cwasm_sha256, digest::sha256_hex("compiled"));
  EXPECT_EQ(built->engine, "stand-in 1");
  // The host's error output becomes the message with its blanks trimmed: "  it broke\n" starts
  // with "it broke". When the host fails without a word, a general sentence stands in.
  struct Case {
    const char* mode;
    const char* starts;
  } cases[] = {{"fail", "it broke"},
               {"silent", "The extension did not build."},
               {"strange", "voro-plugin-host answered something strange: "}};
  for (const Case& c : cases) {
    host_mode(c.mode);
    Result<plugin::Compiled> failed = plugins::compile_extension(dir);
    ASSERT_FALSE(failed) << c.mode;
    EXPECT_TRUE(failed.error().text().starts_with(c.starts)) << c.mode << ": " << failed.error().text();
  }
  host_mode("strange");
  const std::string strange = plugins::compile_extension(dir).error().text();
  // The JSON object takes up columns 1 to 34, so the stray "x" after it is at column 35.
  EXPECT_NE(strange.find("line 1 column 35"), std::string::npos) << strange;  // the reader names where
}

TEST_F(Extensions, ReviewsStagesAndInstallsWithTheSecret) {
  Result<plugin::Review> first = review();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->name, "Hello");
  EXPECT_EQ(first->version, "0.1.0");
  EXPECT_FALSE(first->from);
  ASSERT_EQ(first->inputs.size(), 1u);
  EXPECT_EQ(first->inputs[0].key, "TOKEN");
  EXPECT_TRUE(first->inputs[0].required);
  EXPECT_TRUE(first->digest.starts_with("sha256:"));
  // The unchanged folder again: the same digest, still one pending review.
  Result<plugin::Review> again = review();
  ASSERT_TRUE(again);
  // The staging folder is found by digest, so reviewing the same content again reuses one folder
  // and one pending entry instead of piling them up.
  EXPECT_EQ(again->digest, first->digest);
  EXPECT_EQ(plugins::pending_reviews(), 1u);
  EXPECT_EQ(staged(), 1u);
  EXPECT_TRUE(fs::exists(plugins::staging_dir(first->digest) / "plugin.cwasm"));

  // A required secret of blanks is missing; the review is used up either way.
  EXPECT_EQ(install(*again, {{"TOKEN", "  "}, {"OTHER", "x"}}).error().text(), "Token is missing.");
  // The refused install has already removed the staged folder. That is why the next call, with a
  // proper token but the same id and digest, is told to add the folder again.
  EXPECT_EQ(staged(), 0u);
  EXPECT_EQ(install(*again, {{"TOKEN", "t"}}).error().text(), "That review is no longer valid: add the folder again.");

  Result<plugin::Review> third = review();
  ASSERT_TRUE(third);
  // Blanks around the value are trimmed before it is stored, and OTHER, which the manifest does
  // not declare, is ignored: the vault ends up with TOKEN = "tok-1" alone.
  ASSERT_TRUE(install(*third, {{"TOKEN", " tok-1 "}, {"OTHER", "x"}}));
  EXPECT_EQ(staged(), 0u);
  Result<vault::Map> keys = vault::load(vault::secrets_dir(), "plugin.hello");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (vault::Map{{"TOKEN", "tok-1"}}));
  for (const char* name : {"voro-plugin.toml", "plugin.wasm", "plugin.cwasm"}) {
    EXPECT_TRUE(fs::exists(plugins::dir() / "hello" / name)) << name;
  }
  // Json is the ordered kind, so items() gives the keys as they stand in the file and the checks
  // below pin their order too.
  const Json file = Json::parse(home.read("plugins/plugins.json"));
  ASSERT_EQ(file.size(), 1u);
  std::vector<std::string> keys_in_order;
  for (const auto& [key, value] : file[0].items()) keys_in_order.push_back(key);
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"id", "version", "digest", "granted", "enabled", "projects", "dev",
                                                     "source", "wasm_sha256", "cwasm_sha256", "engine", "pending"}));
  std::vector<std::string> granted;
  for (const auto& [key, value] : file[0]["granted"].items()) granted.push_back(key);
  // The grant is written with all five kinds, although the manifest asks only for network and
  // secrets.
  EXPECT_EQ(granted, (std::vector<std::string>{"network", "secrets", "fleet", "notify", "events"}));
  EXPECT_EQ(file[0]["source"], folder().string());
  // With nothing waiting, the key is written as null rather than left out.
  EXPECT_EQ(file[0]["pending"], nullptr);
  EXPECT_EQ(file[0]["wasm_sha256"], digest::sha256_hex("wasm-bytes"));

  const std::vector<plugin::PluginView> views = plugins::views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, "hello");
  EXPECT_TRUE(views[0].enabled);
  EXPECT_TRUE(gateway::extension_by_id("hello"));
  // The Store page lists it among the installed items.
  const market::Page page = market::build_page(std::nullopt, std::nullopt, std::nullopt);
  auto row = std::find_if(page.installed.begin(), page.installed.end(),
                          [](const market::Installed& i) { return i.id == "plugin/hello"; });
  ASSERT_NE(row, page.installed.end());
  EXPECT_EQ(row->kind, market::Kind::Plugin);
  EXPECT_EQ(row->target, "Hello");
  EXPECT_EQ(row->version, "0.1.0");
}

TEST_F(Extensions, AnUpdateAskingMoreShowsOnlyThatAndMarksItPending) {
  Result<plugin::Review> first = review();
  ASSERT_TRUE(first);
  ASSERT_TRUE(install(*first, {{"TOKEN", "tok-1"}}));
  // Off and limited to one folder, both unlike a fresh install, so that the update further down
  // can be seen to carry them over.
  ASSERT_TRUE(plugins::enable_extension(*state, "hello", false, {"/work/a"}));
  EXPECT_EQ(plugins::enable_extension(*state, "nope", true, {}).error().text(), "That extension is not installed.");
  // The gateway's record follows the switch and the folders.
  const gateway::EntryHandle entry = gateway::extension_by_id("hello");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(gateway::record_of(*entry).enabled);
  EXPECT_EQ(gateway::record_of(*entry).projects, std::vector<fs::path>{"/work/a"});

  write_folder("0.2.0", "\"api.example.com\", \"data.example.com\"");
  Result<plugin::Review> update = review();
  ASSERT_TRUE(update) << update.error().text();
  EXPECT_EQ(update->from, "0.1.0");
  ASSERT_EQ(update->permissions.size(), 1u);
  const auto* network = update->permissions[0].get_if<market::Permission::Network>();
  ASSERT_TRUE(network);
  // The review shows the difference from what was granted: api.example.com was accepted with
  // 0.1.0, so only the added host is listed.
  EXPECT_EQ(network->hosts, std::vector<std::string>{"data.example.com"});
  EXPECT_TRUE(update->inputs.empty());  // TOKEN was granted and is stored
  // The review alone sets the mark, before any install, and it is in the saved file as well as in
  // memory.
  EXPECT_EQ(plugins::views()[0].pending, "0.2.0");
  EXPECT_EQ(Json::parse(home.read("plugins/plugins.json"))[0]["pending"], "0.2.0");

  // The update keeps the switch and the folders, and clears the mark.
  ASSERT_TRUE(install(*update, {}));
  const plugin::PluginView view = plugins::views()[0];
  EXPECT_EQ(view.version, "0.2.0");
  EXPECT_FALSE(view.enabled);
  EXPECT_EQ(view.projects, std::vector<fs::path>{"/work/a"});
  EXPECT_FALSE(view.pending);
}

TEST_F(Extensions, RefusedFoldersLeaveNothingStaged) {
  fs::remove(folder() / "plugin.wasm");
  // The message names the resolved path, which can differ from folder() when the temporary
  // directory is reached through a link.
  EXPECT_EQ(review().error().text(),
            "Could not find plugin.wasm in " + fs::canonical(folder()).string() + ": build the extension first.");
  write_folder("0.1.0", "\"api.example.com\"");
  proto::McpServer taken;
  taken.id = "hello";
  taken.name = "hello";
  taken.command = "true";
  // Even a server that is switched off holds its id, and an extension may not share it.
  taken.enabled = false;
  ASSERT_TRUE(gateway::add_server(state, taken));
  EXPECT_EQ(review().error().text(), "An MCP server with the id «hello» already exists; change the extension id.");
  // The id must be free again, or the next review would stop at the clash and never reach the
  // failing compile.
  gateway::remove_server("hello");
  host_mode("fail");
  EXPECT_EQ(review().error().text(), "it broke");
  EXPECT_EQ(staged(), 0u);
  EXPECT_EQ(plugins::pending_reviews(), 0u);
}

TEST_F(Extensions, LoadKeepsWhatStillHasAManifestAndTheGrantHolds) {
  Result<plugin::Review> first = review();
  ASSERT_TRUE(first);
  ASSERT_TRUE(install(*first, {{"TOKEN", "tok-1"}}));
  // A second record whose folder lost its manifest, and a leftover review.
  Json file = Json::parse(home.read("plugins/plugins.json"));
  // A copy of a valid record under another id: its folder is created below without a manifest, so
  // the missing manifest is the one reason for load to drop it.
  Json lost = file[0];
  lost["id"] = "lost";
  file.push_back(lost);
  home.write("plugins/plugins.json", file.dump(2));
  fs::create_directories(plugins::dir() / "lost");
  home.write("plugins/.staging/0123456789abcdef/plugin.wasm", "x");
  // The installed manifest edited to reach this computer.
  home.write("plugins/hello/voro-plugin.toml", manifest("0.1.0", "\"api.example.com\", \"127.0.0.1\""));

  // Empties the list in memory, so that what views() shows afterwards can only have come from the
  // edited file.
  plugins::replace_all({});
  plugins::load(state);
  EXPECT_FALSE(fs::exists(plugins::dir() / ".staging"));
  const std::vector<plugin::PluginView> views = plugins::views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, "hello");

  test_support::HttpServer server;
  std::optional<plugins::InstalledPlugin> entry = plugins::find("hello");
  ASSERT_TRUE(entry);
  Result<Json> refused = gateway::host_http(*entry, Json{{"url", server.url("/")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "127.0.0.1 is not among the addresses this extension may reach.");
  EXPECT_TRUE(server.requests().empty());
}

// Only a regular file of at most 512 KiB comes along as the icon: a link
// could copy any file of the user's into the extension's folder.
TEST_F(Extensions, TheIconIsStagedOnlyAsASmallRegularFile) {
  const std::string secret = home.write("private.txt", "not an icon").string();
  // The target exists and is tiny, so being a link is all that keeps it out. The review itself
  // still succeeds, just without an icon.
  fs::create_symlink(secret, folder() / "icon.png");
  Result<plugin::Review> linked = review();
  ASSERT_TRUE(linked);
  EXPECT_FALSE(fs::exists(plugins::staging_dir(linked->digest) / "icon.png"));
  // The link has to go first: a plain write to this path would follow it and land in private.txt.
  fs::remove(folder() / "icon.png");
  // 512 KiB is 524,288 bytes, so this file is one byte too large and the next one is exactly at
  // the limit.
  home.write("src/hello/icon.png", std::string(524'289, 'x'));
  Result<plugin::Review> large = review();
  ASSERT_TRUE(large);
  EXPECT_FALSE(fs::exists(plugins::staging_dir(large->digest) / "icon.png"));
  home.write("src/hello/icon.png", std::string(524'288, 'x'));
  Result<plugin::Review> fits = review();
  ASSERT_TRUE(fits);
  ASSERT_TRUE(install(*fits, {{"TOKEN", "tok-1"}}));
  EXPECT_EQ(fs::file_size(plugins::dir() / "hello" / "icon.png"), 524'288u);
}

TEST(PluginsFile, ReadsOnlyWholeArraysOfValidRecords) {
  // Leaves out projects, dev, source and pending, which may be missing and then read as empty,
  // false or unset.
  const std::string record =
      R"({"id":"a","version":"1","digest":"d","granted":{"network":[],"secrets":[],"fleet":false,"notify":false,"events":[]},)"
      R"("enabled":true,"wasm_sha256":"w","cwasm_sha256":"c","engine":"e"})";
  const Result<std::vector<plugins::Record>> read = plugins::read_records("[" + record + "]\n");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_TRUE((*read)[0].projects.empty());
  EXPECT_FALSE((*read)[0].dev);
  EXPECT_FALSE((*read)[0].source);
  EXPECT_FALSE((*read)[0].pending);
  std::string without_engine = record;
  // 13 is the length of the piece cut out, its leading comma included, so the record stays valid
  // JSON and lacks nothing but the engine.
  without_engine.replace(without_engine.find(R"(,"engine":"e")"), 13, "");
  // In turn: an object instead of an array, an array never closed, text after the array, one
  // incomplete record beside a good one, and no input. A single bad record refuses the whole list
  // rather than being skipped.
  for (const std::string& bad : {std::string("{}"), std::string("[") + record, "[" + record + "] x",
                                 "[" + without_engine + "," + record + "]", std::string("")}) {
    EXPECT_FALSE(plugins::read_records(bad)) << bad;
  }
  EXPECT_TRUE(plugins::read_records("[]")->empty());
}

// A damaged list is set aside, never overwritten by the next save.
TEST_F(Extensions, ADamagedListIsSetAside) {
  home.write("plugins/plugins.json", "[{\"id\": \"x\"");
  plugins::load(state);
  EXPECT_TRUE(plugins::views().empty());
  EXPECT_FALSE(fs::exists(plugins::dir() / "plugins.json"));
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(plugins::dir())) {
    // Adds 1 for each name with this prefix; the rest of the name is left open.
    aside += e.path().filename().string().starts_with("plugins.json.bad-");
  }
  EXPECT_EQ(aside, 1u);
}

TEST_F(Extensions, RemovalByKind) {
  Result<plugin::Review> first = review();
  ASSERT_TRUE(first);
  ASSERT_TRUE(install(*first, {{"TOKEN", "tok-1"}}));
  ASSERT_TRUE(plugins::remove_store_item(*state, "plugin/hello"));
  EXPECT_FALSE(fs::exists(plugins::dir() / "hello"));
  // The stored secrets go along with the extension, so a later install would have to ask for the
  // token again.
  EXPECT_FALSE(fs::exists(vault::secrets_dir() / "plugin.hello"));
  EXPECT_TRUE(plugins::views().empty());
  EXPECT_FALSE(gateway::extension_by_id("hello"));
  // Removing the last extension leaves an empty array in the file, which reads back as a valid
  // list.
  EXPECT_EQ(Json::parse(home.read("plugins/plugins.json")), Json::array());

  // The part before the slash picks the way of removal, and an id without a slash falls under the
  // unknown kinds. The first row relies on the removal above having taken "hello" away.
  const std::pair<const char*, const char*> failing[] = {
      {"plugin/hello", "That extension is not installed."},
      {"mcp/x", "That item is not installed."},
      {"recipe/x", "That item cannot be removed from here."},
      {"x", "That item cannot be removed from here."},
      {"other/x", "That item cannot be removed from here."},
      {"skill/x", "That skill is not installed."},
  };
  for (const auto& [item, text] : failing) {
    Status removed = plugins::remove_store_item(*state, item);
    ASSERT_FALSE(removed) << item;
    EXPECT_EQ(removed.error().text(), text) << item;
  }
  // A manual item succeeds even though nothing of that name was recorded.
  EXPECT_TRUE(plugins::remove_store_item(*state, "manual/x"));

  // A recorded skill without a running Central stays recorded.
  ASSERT_TRUE(market::save_installed({market::SkillRecord{"skill/s", "d", {home.path() / "s.md"}, std::nullopt}}));
  Status no_central = plugins::remove_store_item(*state, "skill/s");
  ASSERT_FALSE(no_central);
  EXPECT_EQ(no_central.error().text(), "The Central is not running.");
  // The record is dropped only once the removal went through, so after this failure the skill is
  // still listed and can be removed later.
  EXPECT_EQ(market::load_installed().size(), 1u);
}

}  // namespace
