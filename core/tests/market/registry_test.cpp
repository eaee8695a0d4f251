// Registry server entries and how a Store tool server is launched.
#include "core/market/launch.h"
#include "core/market/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace {

using nlohmann::json;

const char* kNpm = R"({"registryType": "npm", "identifier": "pkg"})";
const char* kRemote = R"({"type": "streamable-http", "url": "https://x.example/mcp"})";

// An entry with metadata `meta` (or none when empty) around a server.
json entry(const std::string& server, const std::string& meta = "") {
  // The text stays open until the return: with metadata the appended brace closes only _meta, and
  // the final one closes the entry.
  std::string text = R"({"server": )" + server;
  if (!meta.empty()) text += R"(, "_meta": {"io.modelcontextprotocol.registry/official": )" + meta + "}";
  return json::parse(text + "}");
}
std::string server(const std::string& extra = "") {
  return std::string(R"({"name": "io.example/s", "version": "1.0.0", "packages": [)") + kNpm + "]" + extra + "}";
}

TEST(MarketRegistry, KeepsOnlyActiveLatestRunnableEntries) {
  struct Case {
    json entry;
    bool read;
  };
  // Metadata rules an entry out only when it has the expected type: status 7 and isLatest "no" are
  // ignored, while "Active" is a string other than "active" and drops the entry. An entry also
  // needs a name with visible text and at least one usable way to run. An sse transport, a URL
  // with a {tenant} placeholder and a plain http URL are not usable, and the entries that show
  // this hold nothing else.
  const Case cases[] = {
      {entry(server()), true},
      {json::parse(server()), true},  // a bare server object
      {entry(server(), R"({"status": "active", "isLatest": true})"), true},
      {entry(server(), R"({"status": "deprecated"})"), false},
      {entry(server(), R"({"status": "Active"})"), false},
      {entry(server(), R"({"status": "active", "isLatest": false})"), false},
      {entry(server(), R"({"status": 7, "isLatest": true})"), true},
      {entry(server(), R"({"isLatest": "no"})"), true},
      {entry(R"({"name": "   ", "packages": [)" + std::string(kNpm) + "]}"), false},
      {entry(R"({"name": 3, "packages": [)" + std::string(kNpm) + "]}"), false},
      {entry(R"({"name": "io.example/s"})"), false},
      {entry(R"({"name": "a/b", "packages": [{"registryType": "npm", "identifier": "p", "transport": {"type": "sse"}}],
                 "remotes": [{"type": "sse", "url": "https://x.example/sse"}]})"), false},
      {entry(R"({"name": "a/b", "remotes": [{"type": "streamable-http", "url": "https://x.example/{tenant}/mcp"},
                                             {"type": "streamable-http", "url": "http://x.example/mcp"}]})"), false},
      {entry(R"({"name": "a/b", "remotes": [)" + std::string(kRemote) + "]}"), true},
      {json::parse("[]"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read, market::registry_server(c.entry).has_value()) << c.entry.dump();
}

TEST(MarketRegistry, ReadsTheFieldsOfAnEntry) {
  // Text fields are trimmed, and one left blank, such as the title, reads as absent. The icon is
  // the first usable one: the http, numeric and ftp sources are passed over for the padded https
  // one. The cargo package drops out, so index 1 below is the pypi one.
  const auto s = market::registry_server(entry(
      R"({"name": "  io.example/s  ", "title": " ", "description": " Does things. ", "version": " 2.0 ",
          "websiteUrl": "http://x.example", "repository": {"url": " https://git.example/s "},
          "icons": [{"src": "http://x.example/a.png"}, {"src": 5}, {"src": "ftp://127.0.0.1/a.png"},
                    {"src": " https://x.example/b.png "}],
          "packages": [{"registryType": "npm", "identifier": "a"}, {"registryType": "cargo", "identifier": "c"},
                       {"registryType": "pypi", "identifier": "b", "version": "3"}],
          "remotes": [{"type": "streamable-http", "url": "https://x.example/mcp",
                       "headers": [{"name": "Authorization", "value": "Bearer {token}", "isRequired": true}]}]})",
      R"({"updatedAt": "2025-06-05T14:03:07.123Z"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ("io.example/s", s->name);
  EXPECT_FALSE(s->title);
  EXPECT_EQ("Does things.", s->description);
  EXPECT_EQ("2.0", s->version);
  EXPECT_FALSE(s->website);
  // The "-" stands in for a missing value, so an absent field fails the comparison instead of
  // being dereferenced.
  EXPECT_EQ("https://git.example/s", s->repository.value_or("-"));
  EXPECT_EQ("https://x.example/b.png", s->icon.value_or("-"));
  ASSERT_EQ(2u, s->packages.size());
  EXPECT_EQ("2.0", s->packages[0].version);  // the server's version stands in
  EXPECT_EQ("3", s->packages[1].version);
  ASSERT_EQ(1u, s->remotes.size());
  ASSERT_EQ(1u, s->remotes[0].headers.size());
  // The name inside the braces is dropped: {token} becomes {}, the mark that header_value fills.
  EXPECT_EQ("Bearer {}", s->remotes[0].headers[0].template_.value_or("-"));
  EXPECT_TRUE(s->remotes[0].headers[0].required);
  // Milliseconds since 1970 in UTC: 1749081600 seconds up to the start of that day, plus 50587 for
  // 14:03:07, then the 123 of the fraction.
  EXPECT_EQ(1749132187123u, s->updated_at.value_or(0));

  const auto bare = market::registry_server(entry(R"({"name": "a/b", "packages": [)" + std::string(kNpm) + "]}",
                                                  R"({"updatedAt": "yesterday"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ("", bare->packages[0].version);  // neither gives a version
  EXPECT_FALSE(bare->updated_at);
}

TEST(MarketRegistry, ReadsArgumentsAndInputs) {
  struct Arg {
    const char* entry;
    std::optional<std::string> want;
  };
  // Only a positional argument gives text, and a missing type does not count as positional. The
  // trimmed value is used if anything remains; otherwise the default is tried, and a blank one
  // gives nothing.
  const Arg args[] = {
      {R"({"type": "positional", "value": " a "})", "a"},
      {R"({"type": "positional", "value": " ", "default": "d"})", "d"},
      {R"({"type": "positional", "value": 3, "default": " "})", std::nullopt},
      {R"({"type": "named", "value": "--x"})", std::nullopt},
      {R"({"value": "x"})", std::nullopt},
  };
  for (const Arg& a : args) EXPECT_EQ(a.want, market::registry_argument(json::parse(a.entry))) << a.entry;

  // The value holds a placeholder, so it comes back as a template and not as a default. Nothing in
  // the JSON marks the input secret or required: secret is true here all the same, and required
  // stays false.
  const auto input = market::registry_input(json::parse(
      R"({"name": " TOKEN_X ", "value": "pre-{v}-post", "description": ")" + std::string(300, 'd') + R"("})"));
  ASSERT_TRUE(input);
  EXPECT_EQ("TOKEN_X", input->name);
  EXPECT_EQ("pre-{}-post", input->template_.value_or("-"));
  EXPECT_FALSE(input->default_);
  EXPECT_TRUE(input->secret);
  EXPECT_FALSE(input->required);
  EXPECT_EQ(200u, utf8::count(*input->description));
  EXPECT_FALSE(market::registry_input(json::parse(R"({"name": "A", "description": "  "})"))->description);
  EXPECT_FALSE(market::registry_input(json::parse(R"({"name": " "})")));
}

market::RegistryPackage package(std::string type, std::string id, std::string version) {
  market::RegistryPackage p;
  p.registry_type = std::move(type);
  p.identifier = std::move(id);
  p.version = std::move(version);
  return p;
}

TEST(MarketLaunch, SpellsOutEachRunner) {
  struct Case {
    market::RegistryPackage package;
    std::string command;
    std::vector<std::string> args;
  };
  market::RegistryPackage oci = package("oci", "org/image", "1.2");
  // Each env name becomes its own -e pair with no value in the arguments. The package's arguments
  // follow the image, because docker passes what comes after the image to the container.
  oci.env = {market::LaunchInput{"A"}, market::LaunchInput{"B"}};
  oci.args = {"--flag"};
  // The version is joined by @ for npm, == for pypi and : for oci, and an empty one leaves out the
  // joiner too. For an image only a colon after the last slash is a tag: the 5000 in
  // reg.example:5000/image is a port, so :3 is added, while org/image:tag keeps its tag and
  // ignores version 3.
  const Case cases[] = {
      {package("npm", "@upstash/context7-mcp", "4.1.1"), "npx", {"-y", "@upstash/context7-mcp@4.1.1"}},
      {package("npm", "@upstash/context7-mcp", ""), "npx", {"-y", "@upstash/context7-mcp"}},
      {package("pypi", "tool", "2"), "uvx", {"tool==2"}},
      {package("pypi", "tool", ""), "uvx", {"tool"}},
      {oci, "docker", {"run", "-i", "--rm", "-e", "A", "-e", "B", "org/image:1.2", "--flag"}},
      {package("oci", "reg.example:5000/image", "3"), "docker", {"run", "-i", "--rm", "reg.example:5000/image:3"}},
      {package("oci", "org/image:tag", "3"), "docker", {"run", "-i", "--rm", "org/image:tag"}},
      {package("oci", "org/image", ""), "docker", {"run", "-i", "--rm", "org/image"}},
  };
  for (const Case& c : cases) {
    market::RegistryServer s;
    s.packages = {c.package};
    const auto l = market::launch(s, false);
    ASSERT_TRUE(l) << c.package.identifier;
    EXPECT_EQ(c.command, l->command);
    EXPECT_EQ(c.args, l->args);
    EXPECT_FALSE(l->url);
  }
}

TEST(MarketLaunch, ChoosesTheFormThatIsPreferred) {
  market::RegistryServer s;
  s.packages = {package("cargo", "c", "1"), package("pypi", "p", "1"), package("npm", "n", "1")};
  s.packages[1].fixed_env = {{"K", "V"}};
  EXPECT_EQ("uvx", market::launch(s, false)->command);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"K", "V"}}), market::launch(s, false)->env);
  // With a remote present the second argument decides: false gives the remote, with its header
  // among the inputs and no command, and true gives the package. It is only a preference: with the
  // packages gone, true still gives the remote, and with nothing left there is no launch at all.
  s.remotes = {market::RegistryRemote{"https://x.example/mcp", {market::LaunchInput{"Authorization"}}}};
  const auto remote = market::launch(s, false);
  EXPECT_EQ("https://x.example/mcp", remote->url.value_or("-"));
  EXPECT_TRUE(remote->command.empty());
  EXPECT_EQ(1u, remote->inputs.size());
  EXPECT_EQ("uvx", market::launch(s, true)->command);
  s.packages.clear();
  EXPECT_TRUE(market::launch(s, true)->url);
  s.remotes.clear();
  EXPECT_FALSE(market::launch(s, false));
}

TEST(MarketLaunch, HeaderValues) {
  const std::optional<std::string> bearer = "Bearer {}";
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string> template_;
    const char* want;
  };
  // A typed scheme is not doubled: Bearer is stripped from the value before the template is
  // filled, even when it stands there twice, so Bearer Bearer T in Token {} {} gives Token T T.
  // Without a template, Authorization gets Bearer in front whatever its letter case, unless the
  // value brings a scheme of its own, as Basic abc does; X-Key gets just the trimmed value.
  const Case cases[] = {
      {"Authorization", "T", bearer, "Bearer T"},
      {"Authorization", "Bearer T", bearer, "Bearer T"},
      {"Authorization", "  T  ", bearer, "Bearer T"},
      {"X-Key", "Bearer T", "Token {}", "Token T"},
      {"X-Key", "Bearer Bearer T", "Token {} {}", "Token T T"},
      {"aUtHoRiZaTiOn", "T", std::nullopt, "Bearer T"},
      {"authorization", "Basic abc", std::nullopt, "Basic abc"},
      {"X-Key", " T ", std::nullopt, "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, market::header_value(c.key, c.value, c.template_)) << c.value;
}

}  // namespace
