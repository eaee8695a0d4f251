// The Store's built-in catalogue and its strict reader.
#include "core/market/catalogue.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using market::Curated;
using market::Kind;

TEST(MarketCatalogue, HoldsTheThirtyThreeItemsInOrder) {
  const std::vector<Curated> items = market::curated();
  const std::vector<std::string> want = {
      "mcp/io.github.upstash/context7", "mcp/io.github.microsoft/playwright-mcp",
      "mcp/io.github.github/github-mcp-server", "mcp/com.figma/desktop", "mcp/io.github.getsentry/sentry-mcp",
      "mcp/com.supabase/mcp", "mcp/com.stripe/mcp", "mcp/app.linear/linear", "mcp/com.notion/mcp",
      "mcp/com.vercel/vercel-mcp", "mcp/io.github.vercel/next-devtools-mcp", "mcp/com.cloudflare.mcp/mcp",
      "mcp/com.neon/mcp", "mcp/io.prisma/mcp", "mcp/com.posthog/mcp", "mcp/com.xcodebuildmcp/XcodeBuildMCP",
      "mcp/io.github.ChromeDevTools/chrome-devtools-mcp", "mcp/com.atlassian/atlassian-mcp-server",
      "mcp/ai.exa/exa", "mcp/io.github.upstash/mcp-server", "mcp/io.github.firebase/firebase-mcp",
      "skill/frontend-design", "skill/doc-coauthoring", "skill/test-driven-development",
      "skill/receiving-code-review", "skill/finishing-a-development-branch", "skill/dispatching-parallel-agents",
      "recipe/icone", "recipe/imagem-de-compartilhamento", "recipe/revisao-de-seguranca",
      "recipe/testes-que-faltam", "recipe/atualizar-dependencias", "recipe/explicar-o-projeto"};
  std::vector<std::string> got;
  for (const Curated& item : items) got.push_back(item.id);
  // An assert rather than an expect: the fixed indexes used below, up to items[19], mean something
  // only if this exact order holds.
  ASSERT_EQ(want, got);

  for (const Curated& item : items) {
    // A tool server with a registry name carries it as its id.
    if (item.registry) EXPECT_EQ("mcp/" + *item.registry, item.id);
    // Every remote is https, except Figma's desktop app on this computer.
    if (item.remote && item.id != "mcp/com.figma/desktop") EXPECT_TRUE(item.remote->starts_with("https://")) << item.id;
    // Skills say nothing of their file until a trusted address and digest are supplied.
    if (item.kind == Kind::Skill) EXPECT_FALSE(item.url || item.sha256) << item.id;
  }
  // Indexes are positions in the want list, counted from 0. Inserting an item before one of them
  // shifts every later check, so the numbers here must move together with the list.
  const Curated& xcode = items[15];
  ASSERT_TRUE(xcode.package);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"XCODEBUILDMCP_SENTRY_DISABLED", "true"}}),
            xcode.package->env);
  ASSERT_TRUE(xcode.tools);
  EXPECT_EQ(24u, xcode.tools->size());
  EXPECT_EQ(30u, items[16].tools->size());
  EXPECT_FALSE((*items[10].tools)[0].hints);  // Next.js DevTools: hints null
  // Sign-in and a preset client id are separate facts: item 4 has an oauth object without a
  // client_id, while item 0 has no oauth at all.
  EXPECT_TRUE(items[4].oauth);
  EXPECT_FALSE(items[4].oauth->client_id);
  EXPECT_FALSE(items[0].oauth);
  ASSERT_EQ(2u, items[19].inputs.size());
  // The flag is an optional bool, so an explicit false is compared here, which is not the same as
  // a flag left unset.
  EXPECT_EQ(std::optional<bool>(false), items[19].inputs[0].secret);
  EXPECT_EQ(Kind::Recipe, items.back().kind);
  EXPECT_TRUE(items.back().prompt);
}

// One item wrapped in a catalogue text, so each case changes one thing.
std::string with_item(const std::string& item) { return R"({"version": 1, "items": [)" + item + "]}"; }
// Holds the required fields without braces, so that a case can append more fields before closing
// the object itself.
const std::string kItem = R"("id": "mcp/x", "kind": "mcp", "name": "X", "blurb": "b")";

// A fault in one item costs the whole catalogue. Several cases append good_second, a sound item,
// and still expect 0 rather than 1.
TEST(MarketCatalogue, AnyFaultEmptiesTheWholeText) {
  const std::string good_second = R"(, {"id": "recipe/r", "kind": "recipe", "name": "R", "blurb": "b"})";
  struct Case {
    std::string text;
    std::size_t want;
  };
  // Tokens must fit 32 unsigned bits: 4294967295 is read and 4294967296 is refused, as are -1 and
  // 1.5. Unknown fields are ignored. Null is accepted for category, tools and oauth but not for
  // detect, inputs or a package's args. A repeated key is a fault in the typed objects tried here,
  // yet harmless inside oauth, which is free-form. Text after the closing brace also empties the
  // result.
  const Case cases[] = {
      {with_item("{" + kItem + "}" + good_second), 2},
      {with_item("{" + kItem + R"(, "tokens": 4294967295, "unknown": [1, {}])" + "}"), 1},
      {with_item("{" + kItem + R"(, "tokens": 4294967296})" + good_second), 0},
      {with_item("{" + kItem + R"(, "tokens": -1})"), 0},
      {with_item("{" + kItem + R"(, "tokens": 1.5})"), 0},
      {with_item(R"({"id": "mcp/x", "kind": "server", "name": "X", "blurb": "b"})" + good_second), 0},
      {with_item(R"({"id": "mcp/x", "kind": "mcp", "name": "X"})" + good_second), 0},
      {with_item("{" + kItem + R"(, "name": "Y"})"), 0},
      {with_item("{" + kItem + R"(, "detect": null})"), 0},
      {with_item("{" + kItem + R"(, "inputs": null})"), 0},
      {with_item("{" + kItem + R"(, "category": null, "tools": null, "oauth": null})"), 1},
      {with_item("{" + kItem + R"(, "category": 3})"), 0},
      {with_item("{" + kItem + R"(, "tools": [{"name": "t", "hints": {"read_only": true}}]})"), 0},
      {with_item("{" + kItem + R"(, "tools": [{"name": "t", "name": "u"}]})"), 0},
      {with_item("{" + kItem + R"(, "inputs": [{"key": "K"}]})"), 0},
      {with_item("{" + kItem + R"(, "package": {"registry_type": "npm"}})"), 0},
      {with_item("{" + kItem + R"(, "package": {"registry_type": "npm", "identifier": "p", "args": null}})"), 0},
      {with_item("{" + kItem + R"(, "package": {"registry_type": "npm", "identifier": "p", "env": []}})"), 0},
      {with_item("{" + kItem + R"(, "oauth": {"a": 1, "a": 2}})"), 1},
      {with_item("{" + kItem + "}") + " x", 0},
      {with_item("{" + kItem + "},"), 0},
      {R"({"items": []})", 0},
      {R"({"version": 1, "version": 1, "items": [)" + std::string("{") + kItem + "}]}", 0},
      {"", 0},
  };
  // Only the number of items is compared, since a refused text and an empty catalogue both come
  // back as an empty vector. The text is printed to tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.want, market::read_catalogue(c.text).size()) << c.text;
}

TEST(MarketCatalogue, ReadsFreeFormSignInAndSortedFixedEnv) {
  // Two places here allow repeated keys and let the last one win. In oauth, "first" gives way to
  // "preset". In env, B is given as 1 and then 3, and the result is A=2, B=3, sorted by key rather
  // than in written order.
  const auto items = market::read_catalogue(with_item("{" + kItem + R"(,
      "oauth": {"client_id": "first", "client_id": "preset", "extra": [null]},
      "package": {"registry_type": "npm", "identifier": "p", "env": {"B": "1", "A": "2", "B": "3"}},
      "tools": [{"name": "t", "hints": null}, {"name": "u", "hints": {"read_only": true, "destructive": false, "open_world": true}}],
      "prefer": "Package")" + "}"));
  ASSERT_EQ(1u, items.size());
  ASSERT_TRUE(items[0].oauth);
  EXPECT_EQ("preset", items[0].oauth->client_id.value_or("-"));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "2"}, {"B", "3"}}), items[0].package->env);
  // Null hints read as no hints at all, while a hints object here carries all three flags. The
  // case table above shows that an object with only read_only is refused.
  EXPECT_FALSE((*items[0].tools)[0].hints);
  EXPECT_TRUE((*items[0].tools)[1].hints->open_world);
  EXPECT_TRUE(items[0].detect.empty());
  EXPECT_EQ(nullptr, market::find_curated(items, "mcp/y"));
  // The result points into the vector passed in, not to a copy, so it is good only while that
  // vector lives and is not resized. An unknown id gives nullptr.
  EXPECT_EQ(&items[0], market::find_curated(items, "mcp/x"));
}

// A catalogue file replaces the built-in one only when it names nothing but
// this computer.
TEST(MarketCatalogue, OnlyALocalCatalogueReplacesTheBuiltInOne) {
  test_support::TempDir dir{"voro-catalogue"};
  auto item = [](const std::string& url) {
    return with_item("{" + kItem + R"(, "remote": ")" + url + R"("})");
  };
  // An expected 1 means that the file was used, and 33 that the built-in catalogue stayed. The
  // host has to be a loopback address as a whole: 127.0.0.1.example merely begins like one and is
  // turned down. Unreadable text falls back as well, rather than leaving the Store empty.
  const std::pair<std::string, std::size_t> cases[] = {
      {item("http://127.0.0.1:4000/mcp"), 1},
      {item("https://[::1]/mcp"), 1},
      {item("https://mcp.example/mcp"), 33},
      {item("http://127.0.0.1.example/mcp"), 33},
      {"not json", 33},
  };
  for (const auto& [text, want] : cases) {
    const auto file = dir.path() / "catalogue.json";
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // curated() reads it. Opening it again on the next round truncates the previous case.
    std::ofstream(file) << text;
    // Scoped to one round of the loop, so the variable does not outlast the test and change what
    // curated() returns elsewhere.
    test_support::ScopedEnv env("VORO_STORE_CATALOGUE", file.string());
    EXPECT_EQ(want, market::curated().size()) << text;
  }
}

}  // namespace
