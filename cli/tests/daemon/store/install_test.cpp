// Installing Store items: a registry tool server run through npx from its
// cache (the network cut off), what the catalogue refuses, and the progress
// that only the asker sees.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/client.h"
#include "core/digest.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/registry_stub.h"
#include "tests/support/sign_in_stub.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using test_support::RegistryStub;

// One server as the registry answers it. The install turns the npm identifier, the version and the
// positional argument into the command line that the first test reads back. The version text
// stands here just once, which lets that test swap it with a plain find and replace.
const char* kEverything = R"({"server": {"name": "io.example/everything", "description": "Every MCP feature",
    "version": "2026.8.31", "packages": [{"registryType": "npm",
    "identifier": "@modelcontextprotocol/server-everything", "transport": {"type": "stdio"},
    "packageArguments": [{"type": "positional", "value": "stdio"}]}]},
    "_meta": {"io.modelcontextprotocol.registry/official": {"status": "active", "isLatest": true}}})";

// Tests fill the stub first and then start a daemon as a local variable, with the environment from
// env(). The daemon is therefore destroyed before home and stub, which belong to the fixture and
// outlive the test body. Requests go over the same kind of connection the app uses, one new
// connection for each call of install().
class StoreInstall : public ::testing::Test {
 protected:
  // Only the user browses and installs: the test has a terminal of its own.
  void SetUp() override { test_support::become_terminal_user(); }

  test_support::TempHome home;
  RegistryStub stub;

  // Returned by value, so a test can append variables of its own, such as another catalogue,
  // without touching other tests. npm takes npm_config_* variables as settings: one points at the
  // cache beside the binary, the other forbids downloads. A package missing from that cache
  // therefore ends in a failed install, not in a fetch.
  std::vector<std::pair<std::string, std::string>> env() const {
    // Filled by scripts/setup; offline, npx finds the package there or fails.
    const std::string cache = (std::filesystem::path(VORO_BINARY).parent_path() / "npx-cache").string();
    return {{"VORO_REGISTRY_URL", stub.base()}, {"npm_config_cache", cache}, {"npm_config_offline", "true"}};
  }

  // The install's progress, up to its Done or Failed.
  static std::vector<market::Progress> install(proto::ClientMsg::InstallStoreItem request) {
    // Whatever has been gathered is returned on each way out, including a timeout or a lost
    // connection. A caller can't assume that the last step is Done or Failed, or that there is a
    // step at all.
    std::vector<market::Progress> steps;
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
    EXPECT_TRUE(c);
    if (!c) return steps;
    // Copied now because the request is moved into the message on the next line, and the id is
    // still needed to check each progress message.
    const std::string id = request.id;
    EXPECT_TRUE(c->send(proto::ClientMsg{std::move(request)}));
    // One deadline covers the whole install. The loop hands poll only the time that is left, so a
    // stream of messages can't stretch the wait beyond 150 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{c->fd(), POLLIN, 0};
      // The time left is tested first because poll takes a negative timeout as waiting forever. A
      // result of 0 is a timeout and -1 an error; both end the wait.
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return steps;
      auto got = c->read();
      if (!got || !*got) return steps;
      // Messages of other kinds are skipped and the loop waits again.
      if (auto* p = (*got)->get_if<proto::ServerMsg::MarketProgress>()) {
        EXPECT_EQ(id, p->id);
        steps.push_back(p->state);
        if (p->state.is<market::Progress::Done>() || p->state.is<market::Progress::Failed>()) return steps;
      }
    }
  }

  // Gives "-" for a step in another state, so a wrong order shows up as a readable mismatch
  // instead of a null dereference.
  static std::string working(const market::Progress& p) {
    const auto* w = p.get_if<market::Progress::Working>();
    return w ? w->step : "-";
  }
  // Looks at the last step alone. An empty list is caught before back(), which is undefined there,
  // and gives "-" just as an install that didn't fail does. That makes it usable straight on the
  // result of install().
  static std::string failed(const std::vector<market::Progress>& steps) {
    const auto* f = steps.empty() ? nullptr : steps.back().get_if<market::Progress::Failed>();
    return f ? f->reason : "-";
  }
};

TEST_F(StoreInstall, ARegistryServerRunsThroughNpx) {
  // The slash of the name is written as %2F, which keeps the whole name in one segment of the
  // address. Only "latest" is served, so the install below, which names no version, has to ask for
  // that.
  stub.set_server("io.example%2Feverything", "latest", kEverything);
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5), env());
  const auto steps = install({"mcp/io.example/everything", std::nullopt, {}, {}});
  ASSERT_EQ(3u, steps.size()) << daemon.launcher().log();
  EXPECT_EQ("Installing…", working(steps[0]));
  EXPECT_EQ("Starting the server…", working(steps[1]));
  EXPECT_TRUE(steps[2].is<market::Progress::Done>()) << failed(steps) << daemon.launcher().log();

  const nlohmann::json servers = nlohmann::json::parse(home.read("mcp/servers.json"));
  const nlohmann::json& server = servers["servers"][0];
  EXPECT_EQ(true, server["review"]);
  EXPECT_EQ("npx", server["command"]);
  // The version is pinned in the saved arguments: identifier, "@" and 2026.8.31 are joined,
  // followed by the positional "stdio". The -y lets npx run the package without a question nobody
  // could answer.
  EXPECT_EQ((nlohmann::json{"-y", "@modelcontextprotocol/server-everything@2026.8.31", "stdio"}), server["args"]);
  EXPECT_EQ("mcp/io.example/everything", server["listing"]);
  EXPECT_EQ("2026.8.31", server["version"]);

  // The registry offers a newer version: a forced browse shows it on the installed item.
  std::string newer = kEverything;
  // The 9 is the length of the old text, "2026.8.31", not of the new one, which has 8 characters.
  newer.replace(newer.find("2026.8.31"), 9, "2026.9.1");
  stub.set_server("io.example%2Feverything", "latest", newer);
  Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send(proto::ClientMsg::BrowseStore{std::nullopt, std::nullopt, true}));
  // This first page comes at once from what is saved and is thrown away. The newer version can
  // only be expected on the second page, after the registry has answered.
  ASSERT_TRUE(test_support::next_store_page(*c, std::chrono::seconds(20)));
  const auto page = test_support::next_store_page(*c, std::chrono::seconds(30));
  ASSERT_TRUE(page) << daemon.launcher().log();
  ASSERT_EQ(1u, page->installed.size());
  EXPECT_EQ("mcp/io.example/everything", page->installed[0].id);
  EXPECT_EQ("2026.9.1", page->installed[0].latest.value_or("-"));
  EXPECT_TRUE(page->installed[0].review);

  // Removed again: the list is empty.
  Result<client::Connection> r = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->send(proto::ClientMsg::RemoveStoreItem{"mcp/io.example/everything"}));
  std::optional<market::Progress> removed;
  // The first progress message ends the loop whatever its state, so the Done expected below must
  // be the first thing a removal reports. Each wait has its own 30 seconds, unlike the single
  // deadline of install().
  while (!removed) {
    pollfd ready{r->fd(), POLLIN, 0};
    ASSERT_GT(::poll(&ready, 1, 30'000), 0);
    auto got = r->read();
    ASSERT_TRUE(got && *got);
    if (auto* p = (*got)->get_if<proto::ServerMsg::MarketProgress>()) removed = p->state;
  }
  EXPECT_TRUE(removed->is<market::Progress::Done>()) << daemon.launcher().log();
  EXPECT_TRUE(nlohmann::json::parse(home.read("mcp/servers.json"))["servers"].empty());
}

TEST_F(StoreInstall, WhatTheStoreRefuses) {
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5), env());
  struct Case {
    proto::ClientMsg::InstallStoreItem request;
    const char* reason;
  };
  // Each request fails for a different reason. The token made of three spaces shows that a blank
  // value counts as missing. The last one asks for version 1.0.0 of a server the stub was never
  // given, so the registry's 404 becomes the reason.
  const Case cases[] = {
      {{"recipe/icone", std::nullopt, {}, {}}, "Recipes come in through the app, in New agent."},
      {{"nothing", std::nullopt, {}, {}}, "That item does not exist in the Store."},
      {{"skill/frontend-design", std::nullopt, {}, {}}, "That skill does not say where it comes from."},
      {{"mcp/io.github.github/github-mcp-server", std::nullopt, {{"Authorization", {"   "}}}, {}},
       "Token do GitHub is missing."},
      {{"mcp/io.github.upstash/context7", "1.0.0", {}, {}}, "the registry answered 404"},
  };
  for (const Case& c : cases) {
    const auto steps = install(c.request);
    // Exactly two steps: the refusal follows "Installing…" directly, and "Starting the server…" is
    // never reached.
    ASSERT_EQ(2u, steps.size()) << c.request.id << daemon.launcher().log();
    EXPECT_EQ("Installing…", working(steps[0]));
    EXPECT_EQ(c.reason, failed(steps)) << c.request.id;
  }
  // A missing file and an empty list are both fine. The file is parsed only if it exists, as &&
  // stops at the first false.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "mcp/servers.json") &&
               nlohmann::json::parse(home.read("mcp/servers.json"))["servers"].size() > 0);
}

// Skills offered by a catalogue of this computer's addresses: the file must
// be the one whose digest the catalogue pins.
TEST_F(StoreInstall, SkillsAreWrittenOnlyWhenTheirDigestMatches) {
  const std::string skill = "---\nname: hello\ndescription: Says hello\n---\nSay hello.\n";
  stub.set_file("/files/hello/SKILL.md", "text/markdown", skill);
  // Same length as the real skill, with just the final newline turned into '!', so a comparison of
  // sizes could not tell them apart.
  std::string off = skill;
  off.back() = '!';
  stub.set_file("/files/off/SKILL.md", "text/markdown", off);
  // The digest is that of the real skill whatever the target. "off" is therefore served with the
  // wrong content, and "gone" points at an address for which the stub has no file.
  auto item = [&](const std::string& name, const std::string& target) {
    return R"({"id": "skill/)" + name + R"(", "kind": "skill", "name": "N", "blurb": "B", "url": ")" +
           stub.url_of(target) + R"(", "sha256": ")" + digest::sha256_hex(skill) + R"("})";
  };
  const auto catalogue = home.write("store-catalogue.json",
                                    R"({"version": 1, "items": [)" + item("hello", "/files/hello/SKILL.md") + "," +
                                        item("off", "/files/off/SKILL.md") + "," + item("gone", "/files/gone") + "]}");
  auto environment = env();
  environment.emplace_back("VORO_STORE_CATALOGUE", catalogue.string());
  // Moves the user's home into the temporary folder, so the skill is written there and not into
  // the home of whoever runs the tests. The check on the file paths below relies on it.
  environment.emplace_back("HOME", (home.path() / "user").string());
  std::filesystem::create_directories(home.path() / "user");
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5), environment);

  // The failing installs go first: once "hello" is installed, installed.json exists and could no
  // longer prove that a failure leaves no record.
  auto steps = install({"skill/off", std::nullopt, {}, {}});
  EXPECT_EQ("The skill file is not the one the Store checked; nothing was installed.", failed(steps));
  EXPECT_EQ("The skill file did not arrive (404).", failed(install({"skill/gone", std::nullopt, {}, {}})));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "market/installed.json"));

  steps = install({"skill/hello", std::nullopt, {}, {}});
  ASSERT_FALSE(steps.empty());
  ASSERT_TRUE(steps.back().is<market::Progress::Done>()) << failed(steps) << daemon.launcher().log();
  const nlohmann::json records = nlohmann::json::parse(home.read("market/installed.json"));
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("skill/hello", records[0]["id"]);
  EXPECT_EQ(digest::sha256_hex(skill), records[0]["sha256"]);
  EXPECT_TRUE(records[0]["project"].is_null());
  // One install writes two files, and both must hold the served text byte for byte.
  ASSERT_EQ(2u, records[0]["files"].size()) << records.dump();
  for (const auto& file : records[0]["files"]) {
    EXPECT_TRUE(file.get<std::string>().starts_with((home.path() / "user").string())) << file;
    std::ifstream in(file.get<std::string>(), std::ios::binary);
    EXPECT_EQ(skill, std::string(std::istreambuf_iterator<char>(in), {})) << file;
  }
  // Again: still one record.
  steps = install({"skill/hello", std::nullopt, {}, {}});
  ASSERT_TRUE(steps.back().is<market::Progress::Done>()) << failed(steps);
  EXPECT_EQ(1u, nlohmann::json::parse(home.read("market/installed.json")).size());
}

// A catalogue item's preset client id signs in without registering a client.
TEST_F(StoreInstall, APresetClientIdSkipsTheRegistration) {
  test_support::SignInStub sign_in;
  test_support::ScopedEnv no_browser("VORO_NO_BROWSER", "");
  // Both items share one remote and differ only in the oauth object, so a difference in the client
  // id comes from there.
  auto item = [&](const std::string& name, const std::string& oauth) {
    return R"({"id": "mcp/local/)" + name + R"(", "kind": "mcp", "name": ")" + name + R"(", "blurb": "B",
               "remote": ")" + sign_in.url("/mcp") + R"(", "oauth": )" + oauth + "}";
  };
  const auto catalogue = home.write("store-catalogue.json", R"({"version": 1, "items": [)" +
                                                                item("preset", R"({"client_id": "preset"})") + "," +
                                                                item("open", "{}") + "]}");
  auto environment = env();
  environment.emplace_back("VORO_STORE_CATALOGUE", catalogue.string());
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5), environment);

  // The sign-in address the asker is sent (the install then waits for the browser).
  auto browser_address = [&](const std::string& id) -> std::string {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
    if (!c || !c->send(proto::ClientMsg::InstallStoreItem{id, std::nullopt, {}, {}})) return "-";
    for (;;) {
      pollfd ready{c->fd(), POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) return "-";
      auto got = c->read();
      if (!got || !*got) return "-";
      const auto* p = (*got)->get_if<proto::ServerMsg::MarketProgress>();
      if (!p) continue;
      if (const auto* b = p->state.get_if<market::Progress::Browser>()) return b->url;
      if (const auto* f = p->state.get_if<market::Progress::Failed>()) return "failed: " + f->reason;
    }
  };
  const auto preset = test_support::query_of(browser_address("mcp/local/preset"));
  EXPECT_EQ("preset", preset.count("client_id") ? preset.at("client_id") : "-") << daemon.launcher().log();
  // Checked before the second item is installed, because that one registers a client and raises
  // the same counter to 1.
  EXPECT_EQ(0u, sign_in.registrations());
  const auto registered = test_support::query_of(browser_address("mcp/local/open"));
  EXPECT_EQ("client-7", registered.count("client_id") ? registered.at("client_id") : "-");
  EXPECT_EQ(1u, sign_in.registrations());
}

}  // namespace
