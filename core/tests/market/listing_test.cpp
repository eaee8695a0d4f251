// Registry servers and catalogue items as Store listings, search order,
// project detection and version order.
#include "core/market/entries.h"
#include "core/market/listing.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using market::Permission;

// Pins the language for this thread, because link labels and default names are compared as English
// text.
class MarketListing : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  void TearDown() override { i18n::clear_thread_override(); }
};

market::RegistryServer named(std::string name) {
  market::RegistryServer s;
  s.name = std::move(name);
  return s;
}

TEST_F(MarketListing, DisplayNames) {
  // The last part of the name loses its server and mcp affixes, then dashes and underscores become
  // spaces and words get capitals: my_tool-server gives "My Tool". Stripping never leaves nothing,
  // so "server" stays "Server". A bare mcp says nothing and borrows from the domain instead:
  // com.neon gives "Neon", and com.cloudflare.mcp skips its own mcp label. With no such domain, as
  // in local/mcp, the name stays "Mcp".
  const std::pair<const char*, const char*> cases[] = {
      {"io.github.github/github-mcp-server", "Github"}, {"io.github.vercel/next-devtools-mcp", "Next Devtools"},
      {"a.b/mcp-server", "Server"},                    {"a.b/server", "Server"},
      {"a.b/my_tool-server", "My Tool"},               {"a.b/mcp-server-github", "Github"},
      {"com.neon/mcp", "Neon"},                        {"com.cloudflare.mcp/mcp", "Cloudflare"},
      {"local/mcp", "Mcp"},                            {"plain", "Plain"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(want, market::display_name(named(name))) << name;
  market::RegistryServer titled = named("a/b");
  // A title given by the registry wins over anything derived from the name.
  titled.title = "The B";
  EXPECT_EQ("The B", market::display_name(titled));
}

TEST_F(MarketListing, PublishersHostsAndOrigins) {
  // Domain names are written reversed and turned round here, so com.example becomes example.com.
  // The io.github prefix means an account only when a further label follows; io.github alone is
  // treated as the plain domain github.io.
  EXPECT_EQ(market::Publisher(market::Publisher::GitHub{"someone"}), market::publisher_of("io.github.someone/x"));
  EXPECT_EQ(market::Publisher(market::Publisher::Domain{"example.com"}), market::publisher_of("com.example/x"));
  EXPECT_EQ(market::Publisher(market::Publisher::Domain{"github.io"}), market::publisher_of("io.github/x"));
  // Only the scheme, path, query and fragment are cut off. User and port stay in the result, and a
  // text without a scheme works too.
  EXPECT_EQ("user@h.example:8443", market::host_of("https://user@h.example:8443/p?q#f"));
  EXPECT_EQ("h.example", market::host_of("h.example?x"));

  // For docker the image is what the user must see. KEY also lacks a dash, but it is the value of
  // -e, so taking the first plain argument would show the wrong thing.
  market::Launch docker{"docker", {"run", "-i", "--rm", "-e", "KEY", "image:tag"}, {}, {}, std::nullopt};
  EXPECT_EQ(Permission(Permission::RunsLocal{"docker", "image:tag"}), market::consent_origin(docker));
  market::Launch npx{"npx", {"-y", "@scope/pkg@1.0"}, {}, {}, std::nullopt};
  EXPECT_EQ(Permission(Permission::RunsLocal{"npx", "@scope/pkg@1.0"}), market::consent_origin(npx));
  // The search stops at the first argument that is not a flag, even an empty one. The result is ""
  // and "late" is never reached.
  market::Launch stops{"npx", {"-y", "", "late"}, {}, {}, std::nullopt};
  EXPECT_EQ(Permission(Permission::RunsLocal{"npx", ""}), market::consent_origin(stops));
  market::Launch remote{"", {}, {}, {}, "https://mcp.example/v1"};
  EXPECT_EQ(Permission(Permission::RunsRemote{"mcp.example"}), market::consent_origin(remote));
  EXPECT_EQ("npx -y @scope/pkg@1.0", market::command_text(npx));
  EXPECT_EQ("https://mcp.example/v1", market::command_text(remote));
}

TEST_F(MarketListing, ListsAServerWithItsCatalogueItem) {
  market::RegistryServer s = named("io.example/tool");
  s.description = "Registry text";
  s.version = "1.2";
  s.repository = "https://git.example/tool";
  s.website = "https://tool.example";
  s.remotes = {market::RegistryRemote{"https://tool.example/mcp",
                                      {market::LaunchInput{"Authorization", "Bearer {}", false, true}}}};
  // A null item means that the catalogue does not know this server, so name, text and permissions
  // come from the registry alone.
  const market::Listing plain = market::listing_from_server(s, nullptr);
  EXPECT_EQ("mcp/io.example/tool", plain.id);
  EXPECT_EQ("Tool", plain.name);
  EXPECT_EQ("Registry text", plain.blurb);
  EXPECT_FALSE(plain.curated);
  EXPECT_FALSE(plain.tools);
  EXPECT_EQ("https://tool.example/mcp", plain.command);
  // Authorization passes the secret-name test, but the registry says it is not secret.
  EXPECT_EQ((std::vector<Permission>{Permission::RunsRemote{"tool.example"}}), plain.permissions);
  ASSERT_EQ(2u, plain.links.size());
  EXPECT_EQ("Repository", plain.links[0].first);
  EXPECT_EQ("Website", plain.links[1].first);

  market::Curated item;
  item.id = "mcp/io.example/tool";
  item.name = "Curated Tool";
  item.blurb = "Curated text";
  item.oauth = market::CuratedOAuth{};
  // This key differs from the header's only in case, and the two are merged into one input:
  // spelling and required flag come from the registry, label and hint from here. API_KEY has no
  // counterpart and is added after it, giving two inputs rather than three.
  item.inputs = {market::CuratedInput{"authorization", "Access key", std::nullopt, "Paste it"},
                 market::CuratedInput{"API_KEY", "API key", true}};
  item.tools = std::vector<market::ToolInfo>{{"a", std::nullopt}};
  const market::Listing both = market::listing_from_server(s, &item);
  EXPECT_EQ("Curated Tool", both.name);
  ASSERT_EQ(2u, both.inputs.size());
  EXPECT_EQ((market::Input{"Authorization", "Access key", true, "Paste it"}), both.inputs[0]);
  EXPECT_EQ((market::Input{"API_KEY", "API key", true, std::nullopt}), both.inputs[1]);
  // No Tools line without a token estimate; a catalogue-only API_KEY is secret by its name.
  EXPECT_EQ((std::vector<Permission>{Permission::RunsRemote{"tool.example"}, Permission::Login{"Curated Tool"},
                                     Permission::Secret{"API key", true, {}}}),
            both.permissions);
  // With an estimate present, the single tool and its 900 tokens make a Tools line, which comes
  // last.
  item.tokens = 900;
  EXPECT_EQ(Permission(Permission::Tools{1, 900}), market::listing_from_server(s, &item).permissions.back());
  s.repository.reset();
  s.website.reset();
  EXPECT_TRUE(market::listing_from_server(s, nullptr).links.empty());
}

TEST_F(MarketListing, RanksSearchResults) {
  std::vector<market::RegistryServer> servers = {named("io.other/postgres"), named("b.example/thing"),
                                                 named("com.post/x"), named("a.example/thing"),
                                                 named("b.example/thing")};
  // Changed before ranking, on the a.example/thing entry, which starts between the two
  // b.example/thing ones and must end ahead of both.
  servers[3].repository = "https://git.example";
  // Sorts the vector in place. "Post" matches without regard to case, and the two names containing
  // it lead the result. Both copies of b.example/thing remain, so ranking reorders but does not
  // remove duplicates.
  market::rank_servers("Post", servers);
  std::vector<std::string> got;
  for (const auto& s : servers) got.push_back(s.name);
  EXPECT_EQ((std::vector<std::string>{"com.post/x", "io.other/postgres", "a.example/thing", "b.example/thing",
                                      "b.example/thing"}),
            got);
  // Folding lowers the case, strips accents and drops spaces and punctuation, so a search typed
  // without accents still matches.
  EXPECT_EQ("cafeacao", market::fold_text("Café Ação!"));
}

TEST_F(MarketListing, GlobsAndVersions) {
  EXPECT_TRUE(market::glob_match("*.xcodeproj", "App.xcodeproj"));
  // A pattern must cover the whole name, so text left over after the last fixed part is a
  // mismatch. A star may also match nothing, as both do in a*b*c against abc.
  EXPECT_FALSE(market::glob_match("*.xcodeproj", "App.xcodeproj.bak"));
  EXPECT_TRUE(market::glob_match("a*b*c", "abc"));
  EXPECT_FALSE(market::glob_match("ab*bc", "abc"));  // the two ends may not overlap
  EXPECT_TRUE(market::glob_match("exact", "exact"));
  EXPECT_FALSE(market::glob_match("exact", "exactly"));

  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts are compared as numbers from left to right, after a leading v is dropped. So v1.10 beats
  // 1.9, and 2026.9.1 beats 2026.8.31 at the second part, before 1 and 31 are looked at. A missing
  // part does not make 1.2 newer than 1.2.0. The row of twenty nines exceeds 64 bits and must not
  // be reported as newer.
  const Case cases[] = {{"v1.10", "1.9", true},       {"1.2.3-beta", "1.2.3", true}, {"1.2", "1.2.0", false},
                        {"2.0", "2.0", false},        {"1.9", "v1.10", false},       {"vv2", "1.99", true},
                        {"1.x", "1.0", false},        {"99999999999999999999", "1", false},
                        {"2026.9.1", "2026.8.31", true}};
  for (const Case& c : cases) EXPECT_EQ(c.newer, market::version_newer(c.a, c.b)) << c.a << " " << c.b;
}

TEST_F(MarketListing, DetectsProjects) {
  test_support::TempDir dir{"voro-detect"};
  const fs::path p = dir.path();
  fs::create_directories(p / "App.xcodeproj");
  // A plain file under a name that is usually a folder, so that the dir: rule has to check the
  // type and not just that the path exists.
  std::ofstream(p / ".github") << "not a folder";
  std::ofstream(p / "package.json") << R"({"dependencies": {"@sentry/node": "1"}})";
  // 262145 bytes is one more than 256 KiB. A file of this size is not matched even by "*", which
  // asks nothing of the content.
  std::ofstream(p / "big.json") << std::string(262145, ' ');
  // The text sought is in the file, but the 0xff byte makes it invalid UTF-8, and the file then
  // counts as no match.
  std::ofstream(p / "bad.txt") << "sentry-sdk \xff";
  EXPECT_TRUE(market::detect_matches(p, {"package.json:*"}));
  EXPECT_TRUE(market::detect_matches(p, {"package.json:@sentry/"}));
  EXPECT_FALSE(market::detect_matches(p, {"package.json:@supabase/"}));
  EXPECT_FALSE(market::detect_matches(p, {"big.json:*"}));
  EXPECT_FALSE(market::detect_matches(p, {"bad.txt:sentry-sdk"}));
  EXPECT_TRUE(market::detect_matches(p, {"file:*.xcodeproj"}));
  EXPECT_FALSE(market::detect_matches(p, {"dir:.github"}));
  // A rule without a colon and a rule for a missing file simply do not match; neither raises an
  // error.
  EXPECT_FALSE(market::detect_matches(p, {"no colon", "missing.json:*"}));
  // One matching rule is enough. The first fails, as .github is a file here, and the second finds
  // the folder.
  EXPECT_TRUE(market::detect_matches(p, {"dir:.github", "dir:App.xcodeproj"}));
}

// Catalogue items as entries of the page.
TEST_F(MarketListing, CatalogueItemsAsEntries) {
  market::Curated recipe;
  recipe.id = "recipe/r";
  recipe.kind = market::Kind::Recipe;
  recipe.prompt = "Do it";
  const market::Listing r = market::curated_listing(recipe);
  EXPECT_EQ((std::vector<Permission>{Permission::TextOnly{}}), r.permissions);
  EXPECT_TRUE(r.links.empty());
  // What command holds depends on the kind: the prompt for a recipe, the file's address for a
  // skill, and nothing for the bare plugin item below.
  EXPECT_EQ("Do it", r.command);
  EXPECT_TRUE(r.curated);
  // An item that names no publisher is credited to Voro itself.
  EXPECT_EQ(market::Publisher(market::Publisher::Voro{}), r.publisher);

  market::Curated skill;
  skill.id = "skill/s";
  skill.kind = market::Kind::Skill;
  skill.publisher = "io.github.someone";
  skill.repository = "https://git.example/s";
  skill.url = "https://git.example/s/SKILL.md";
  const market::Listing s = market::curated_listing(skill);
  ASSERT_EQ(2u, s.links.size());
  EXPECT_EQ("File", s.links[1].first);
  EXPECT_EQ(*skill.url, s.command);
  EXPECT_EQ(market::Publisher(market::Publisher::GitHub{"someone"}), s.publisher);

  market::Curated plugin;
  plugin.kind = market::Kind::Plugin;
  // This item has no kind-specific data, so it yields an empty permission list, unlike the recipe,
  // which always shows that it is text only.
  EXPECT_TRUE(market::curated_listing(plugin).permissions.empty());
  EXPECT_EQ("", market::curated_listing(plugin).command);

  market::Curated both;
  // The doubled prefix tells the two derivations apart: registry_name removes one "mcp/" and
  // returns mcp/x, while curated_server ends up with the bare name x.
  both.id = "mcp/mcp/x";
  both.kind = market::Kind::Mcp;
  both.remote = "https://x.example/mcp";
  both.package = market::CuratedPackage{"npm", "x", std::nullopt, {}, {{"A", "1"}}};
  both.version = "2";
  both.inputs = {market::CuratedInput{"SERVICE_KEY", "Key"},
                 market::CuratedInput{"OTHER_KEY", "Other", std::nullopt, std::nullopt, std::nullopt, false}};
  const auto server = market::curated_server(both);
  ASSERT_TRUE(server);
  EXPECT_EQ("x", server->name);
  EXPECT_EQ("2", server->packages[0].version);
  // Only the two inputs are counted. The package's fixed pair A=1 is not among them, as there is
  // nothing to ask the user for. The same two inputs also become headers of the remote.
  EXPECT_EQ(2u, server->packages[0].env.size());
  EXPECT_EQ(2u, server->remotes[0].headers.size());
  // SERVICE_KEY says nothing about secrecy and is judged secret by its name. OTHER_KEY ends the
  // same way, but its explicit false wins over the name.
  EXPECT_TRUE(server->packages[0].env[0].secret);
  EXPECT_FALSE(server->packages[0].env[1].secret);
  EXPECT_EQ("mcp/x", market::registry_name("mcp/mcp/x", {}).value_or("-"));
  EXPECT_FALSE(market::registry_name("skill/x", {}));
  market::Curated remote_only = both;
  remote_only.package.reset();
  EXPECT_TRUE(market::curated_server(remote_only)->packages.empty());
  EXPECT_FALSE(market::curated_server(recipe));
  EXPECT_EQ("mcp/mcp/x", market::curated_listing(both).id);
}

TEST_F(MarketListing, InstalledServersAndTheirLatest) {
  const std::vector<market::Curated> catalogue = market::curated();
  // The value 3 is a number, not a string, so io.x/n must be treated as having no known latest
  // version rather than cause a type error.
  const nlohmann::json latest = {{"io.github.upstash/context7", "4.2.0"}, {"io.example/e", "1.0"}, {"io.x/n", 3}};
  auto view = [](std::optional<std::string> listing, std::optional<std::string> version) {
    proto::McpServerView v;
    v.server.id = "srv";
    v.server.listing = std::move(listing);
    v.server.version = std::move(version);
    return v;
  };
  // A latest version is reported only when it is newer than the installed one: 4.2.0 against 4.1.1
  // is, and 1.0 against 1.0 is not. With no installed version there is nothing to compare, so none
  // is reported either.
  EXPECT_EQ("4.2.0", market::installed_server(view("mcp/io.github.upstash/context7", "4.1.1"), catalogue, latest)
                         .latest.value_or("-"));
  EXPECT_FALSE(market::installed_server(view("mcp/io.example/e", "1.0"), catalogue, latest).latest);
  EXPECT_FALSE(market::installed_server(view("mcp/io.x/n", "1"), catalogue, latest).latest);
  EXPECT_FALSE(market::installed_server(view("mcp/io.example/e", std::nullopt), catalogue, latest).latest);
  const market::Installed manual = market::installed_server(view(std::nullopt, "0.1"), catalogue, latest);
  // A server added by hand has no listing, so its id is built from its own server id, under a
  // prefix that keeps it apart from listed ones.
  EXPECT_EQ("manual/srv", manual.id);
  EXPECT_FALSE(manual.latest);
  proto::McpServerView login = view("mcp/a/b", std::nullopt);
  login.state = proto::McpState::NeedsLogin{};
  EXPECT_TRUE(market::installed_server(login, catalogue, latest).needs_login);

  // The middle server keeps an empty listing and the last one names a skill. Neither has a
  // registry name, so both are skipped and one name is left.
  std::vector<proto::McpServer> servers(3);
  servers[0].listing = "mcp/io.github.upstash/context7";
  servers[2].listing = "skill/x";
  EXPECT_EQ((std::vector<std::string>{"io.github.upstash/context7"}), market::registry_names(servers, catalogue));
}

}  // namespace
