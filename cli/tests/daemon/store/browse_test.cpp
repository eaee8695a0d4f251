// The Store page against a stand-in registry on 127.0.0.1: the first page at
// once from the saved files, a second one when the registry's answer, the
// latest versions or the icons changed, and the saved answer when the
// registry fails.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/client.h"
#include "core/digest.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/registry_stub.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using test_support::RegistryStub;

// A search answer with one server whose icon the stub serves as `icon`.
std::string search_answer(const RegistryStub& stub, const std::string& icon, const std::string& version = "2026.8.31") {
  return R"({"servers": [{"server": {"name": "io.example/everything", "description": "Every MCP feature",
      "version": ")" + version + R"(", "icons": [{"src": ")" + stub.icon_url(icon) + R"("}],
      "packages": [{"registryType": "npm", "identifier": "@modelcontextprotocol/server-everything",
                    "transport": {"type": "stdio"}, "packageArguments": [{"type": "positional", "value": "stdio"}]}]},
      "_meta": {"io.modelcontextprotocol.registry/official": {"status": "active", "isLatest": true,
                "updatedAt": "2026-08-31T10:00:00Z"}}},
      {"server": {"name": "io.github.upstash/context7", "version": "9", "remotes": [
        {"type": "streamable-http", "url": "https://mcp.context7.com/mcp"}]}}]})";
}

class StoreBrowse : public ::testing::Test {
 protected:
  // Only the user browses and installs: the test has a terminal of its own.
  void SetUp() override { test_support::become_terminal_user(); }

  test_support::TempHome home;
  RegistryStub stub;

  static std::optional<market::Page> next_page(client::Connection& c, std::chrono::milliseconds wait) {
    return test_support::next_store_page(c, wait);
  }

  static client::Connection browse(std::optional<std::string> query, bool refresh = false) {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
    EXPECT_TRUE(c) << c.error().text();
    EXPECT_TRUE(c->send(proto::ClientMsg::BrowseStore{std::move(query), std::nullopt, refresh}));
    return std::move(*c);
  }
};

TEST_F(StoreBrowse, FirstPageAtOnceThenTheRegistrysAnswer) {
  stub.set_search(search_answer(stub, "every.png"));
  stub.set_icon("every.png", "image/png", RegistryStub::tiny_png());
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5),
                                  {{"VORO_REGISTRY_URL", stub.base()}});

  client::Connection c = browse("every");
  const auto first = next_page(c, std::chrono::seconds(20));
  ASSERT_TRUE(first) << daemon.launcher().log();
  EXPECT_EQ("every", first->query.value_or("-"));
  EXPECT_EQ(33u, first->curated.size());
  EXPECT_TRUE(first->results.empty());
  EXPECT_FALSE(first->fetched_at);

  const auto second = next_page(c, std::chrono::seconds(30));
  ASSERT_TRUE(second) << daemon.launcher().log();
  // The catalogue's own Context7 is listed once, in the catalogue.
  ASSERT_EQ(1u, second->results.size());
  const market::Listing& found = second->results[0];
  EXPECT_EQ("mcp/io.example/everything", found.id);
  EXPECT_EQ("npx -y @modelcontextprotocol/server-everything@2026.8.31 stdio", found.command);
  EXPECT_TRUE(second->fetched_at);
  ASSERT_TRUE(found.icon);
  EXPECT_EQ(home.path() / "cache/market-icons" / (digest::sha256_hex(stub.icon_url("every.png")) + ".png"), *found.icon);
  EXPECT_TRUE(fs::is_regular_file(*found.icon));
  EXPECT_EQ(1u, stub.count("/v0.1/servers?search=every&version=latest&limit=30"));

  // A fresh saved answer: the first page already holds the results, and the
  // same words in another case and spacing ask the registry nothing.
  client::Connection again = browse("  EVERY ");
  const auto cached = next_page(again, std::chrono::seconds(20));
  ASSERT_TRUE(cached);
  EXPECT_EQ(1u, cached->results.size());
  EXPECT_EQ(second->fetched_at, cached->fetched_at);

  // Too short to search: echoed, nothing looked up.
  client::Connection short_query = browse("ev");
  const auto short_page = next_page(short_query, std::chrono::seconds(20));
  ASSERT_TRUE(short_page);
  EXPECT_EQ("ev", short_page->query.value_or("-"));
  EXPECT_TRUE(short_page->results.empty());
  EXPECT_FALSE(short_page->fetched_at);

  // A forced refresh searches again; with the registry down the saved
  // results stay and the page says why.
  stub.set_mode(RegistryStub::Mode::ServerError);
  client::Connection failing = browse("every", true);
  ASSERT_TRUE(next_page(failing, std::chrono::seconds(20)));
  const auto notice = next_page(failing, std::chrono::seconds(30));
  ASSERT_TRUE(notice) << daemon.launcher().log();
  EXPECT_EQ("The official registry did not answer. Showing what was already saved.", notice->error.value_or("-"));
  EXPECT_EQ(1u, notice->results.size());
  EXPECT_EQ(second->fetched_at, notice->fetched_at);
  EXPECT_EQ(2u, stub.count("/v0.1/servers?search="));
  EXPECT_NE(std::string::npos, daemon.launcher().log().find("store: search for every: the registry answered 500"));
}

// Ten browses at once for the same words, written two ways, ask the registry once.
TEST_F(StoreBrowse, SearchesOfTheSameWordsCollapse) {
  stub.set_search(search_answer(stub, "every.png"));
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5),
                                  {{"VORO_REGISTRY_URL", stub.base()}});
  std::vector<client::Connection> connections;
  for (int i = 0; i < 10; ++i) connections.push_back(browse(i % 2 ? "Every" : " every "));
  for (client::Connection& c : connections) ASSERT_TRUE(next_page(c, std::chrono::seconds(20)));
  bool answered = false;
  // Whichever browse searched sends the results; the others may send nothing.
  for (int round = 0; !answered && round < 150; ++round) {
    for (client::Connection& c : connections) {
      if (auto page = next_page(c, std::chrono::milliseconds(200)); page && !page->results.empty()) answered = true;
    }
  }
  ASSERT_TRUE(answered) << daemon.launcher().log();
  EXPECT_EQ(1u, stub.count("/v0.1/servers?search="));
}

TEST_F(StoreBrowse, IconsAreCheckedBeforeTheyAreKept) {
  // Icons that are a JPEG, a PNG at the limit, an SVG (drawn into a PNG),
  // one byte too many and not an image.
  const std::size_t limit = 524'288;
  stub.set_icon("ok.jpg", "image/jpeg", RegistryStub::tiny_jpeg());
  stub.set_icon("edge.png", "image/png", RegistryStub::png_of_size(limit));
  stub.set_icon("big.png", "image/png", RegistryStub::png_of_size(limit + 1));
  stub.set_icon("text.png", "image/png", "not a picture");
  stub.set_icon("logo.svg", "image/svg+xml",
                R"(<?xml version="1.0" encoding="UTF-8"?><SVG xmlns="http://www.w3.org/2000/svg" width="16" )"
                R"(height="16"><rect width="16" height="16" fill="#2a6"/></SVG>)");
  std::string servers;
  for (const char* name : {"ok.jpg", "edge.png", "big.png", "text.png", "logo.svg"}) {
    if (!servers.empty()) servers += ",";
    servers += R"({"name": "io.example/)" + std::string(name) + R"(", "icons": [{"src": ")" + stub.icon_url(name) +
               R"("}], "remotes": [{"type": "streamable-http", "url": "https://x.example/mcp"}]})";
  }
  stub.set_search(R"({"servers": [)" + servers + "]}");
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5),
                                  {{"VORO_REGISTRY_URL", stub.base()}});
  client::Connection c = browse("example");
  ASSERT_TRUE(next_page(c, std::chrono::seconds(20)));
  const auto page = next_page(c, std::chrono::seconds(30));
  ASSERT_TRUE(page) << daemon.launcher().log();
  ASSERT_EQ(5u, page->results.size());
  const fs::path icons = home.path() / "cache/market-icons";
  auto key = [&](const char* name) { return digest::sha256_hex(stub.icon_url(name)); };
  EXPECT_TRUE(fs::is_regular_file(icons / (key("ok.jpg") + ".jpg")));
  EXPECT_TRUE(fs::is_regular_file(icons / (key("edge.png") + ".png")));
  EXPECT_TRUE(fs::is_regular_file(icons / (key("logo.svg") + ".png"))) << daemon.launcher().log();
  for (const char* refused : {"big.png", "text.png"}) {
    EXPECT_FALSE(fs::exists(icons / (key(refused) + ".png"))) << refused;
    EXPECT_TRUE(fs::exists(icons / (key(refused) + ".failed"))) << refused;
  }
  for (const market::Listing& listing : page->results) {
    const bool kept = listing.id == "mcp/io.example/ok.jpg" || listing.id == "mcp/io.example/edge.png" ||
                      listing.id == "mcp/io.example/logo.svg";
    EXPECT_EQ(kept, listing.icon.has_value()) << listing.id;
  }
}

}  // namespace
