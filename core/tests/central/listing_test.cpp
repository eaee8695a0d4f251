#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/central/listing.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::Semver;

TEST(central_listing, ListDirSortsAndHidesDotNames) {
  test_support::TempDir dir;
  dir.write("b", "");
  dir.write("a/x", "");
  dir.write(".x", "");
  fs::create_symlink("nowhere", dir.path() / "c");
  const fs::path p = dir.path();
  EXPECT_EQ((std::vector<fs::path>{p / "a", p / "b", p / "c"}), central::list_dir(p, false));
  EXPECT_EQ((std::vector<fs::path>{p / ".x", p / "a", p / "b", p / "c"}), central::list_dir(p, true));
  EXPECT_TRUE(central::list_dir(p / "missing", true).empty());
  EXPECT_TRUE(central::list_dir(p / "b", true).empty());
}

TEST(central_listing, McpSummary) {
  struct Case {
    const char* entry;
    const char* summary;
  };
  const Case cases[] = {
      {R"({"command": "npx", "args": ["-y", "srv"], "url": "https://a.example/mcp"})", "https://a.example/mcp"},
      {R"({"url": 5, "serverUrl": "https://b.example", "command": "run"})", "run"},
      {R"({"serverUrl": "https://b.example", "httpUrl": "https://c.example"})", "https://b.example"},
      {R"({"httpUrl": "https://c.example"})", "https://c.example"},
      {R"({"args": ["a", 1, "b", null]})", " a b"},
      {R"({"command": "node", "args": "not a list"})", "node"},
      {R"({"command": 3})", ""},
      {R"(["command", "x"])", ""},
      {R"("text")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(c.summary, central::mcp_summary(nlohmann::ordered_json::parse(c.entry)));
  }
}

TEST(central_listing, ParseVersion) {
  struct Case {
    const char* text;
    std::optional<Semver> version;
  };
  const Case cases[] = {
      {"version 2.1.3-beta", Semver{2, 1, 3}},
      {"1.2", Semver{1, 2, 0}},
      {"release 10", std::nullopt},
      {".5 and 3.4.x", Semver{3, 4, 0}},
      {"1.2.99999999999", Semver{1, 2, 0}},
      {"99999999999.1.0", std::nullopt},
      {"4294967295.0.4294967295", Semver{4294967295u, 0, 4294967295u}},
      {"1.", std::nullopt},
      {"1..2", std::nullopt},
      {"2.1.277 (Claude Code)", Semver{2, 1, 277}},
      {"1.2.3.4", Semver{1, 2, 3}},
      {"v10 then 0.9", Semver{0, 9, 0}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.version, central::parse_version(c.text));
  }
}

TEST(central_listing, ToolVersionAtLeast) {
  using central::Tool;
  const std::map<Tool, std::string> versions{{Tool::Claude, "2.1.277 (Claude Code)"}, {Tool::Codex, "codex"}};
  EXPECT_TRUE(central::tool_version_at_least(versions, Tool::Claude, "2.1.277"));
  EXPECT_TRUE(central::tool_version_at_least(versions, Tool::Claude, "2.0.999"));
  EXPECT_FALSE(central::tool_version_at_least(versions, Tool::Claude, "2.1.278"));
  EXPECT_FALSE(central::tool_version_at_least(versions, Tool::Claude, "3.0"));
  EXPECT_FALSE(central::tool_version_at_least(versions, Tool::Claude, "latest"));
  EXPECT_FALSE(central::tool_version_at_least(versions, Tool::Codex, "0.1"));
  EXPECT_FALSE(central::tool_version_at_least(versions, Tool::Amp, "0.1"));
}

TEST(central_listing, MarkdownNames) {
  for (const char* name : {"a.md", "notes.v2.md", "x.y.md", "v1.2.md", "a.md.md"}) {
    EXPECT_TRUE(central::is_markdown_name(name)) << name;
  }
  for (const char* name : {".md", "README.MD", "x.MD", "a.mdx", "a.markdown", "a", "..", "", "notes.txt", "md",
                           "a/b.md"}) {
    EXPECT_FALSE(central::is_markdown_name(name)) << name;
  }
}

TEST(central_listing, MarkdownImports) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> refs;
  };
  const Case cases[] = {
      {"words that are no reference", "@a @b.md @b.md, (@c.md) @notes/a@b @.", {"b.md"}},
      {"closing marks come off", "See @AGENTS.md. and @docs/x.md); and `@y.md`", {"AGENTS.md", "docs/x.md"}},
      {"fenced blocks are skipped", "```\n@in.md\n```\n  ```sh\n@also.md\n  ```\n@out.md\n", {"out.md"}},
      {"first appearance wins", "@./AGENTS.md\r\n@~/x.md\t@/abs/y.md\n@./AGENTS.md", {"./AGENTS.md", "~/x.md", "/abs/y.md"}},
      {"unicode white space splits", "a\u00a0@x.md\u2003@y.md", {"x.md", "y.md"}},
      {"an unclosed fence hides the rest", "```\n@x.md\n", {}},
      {"mail addresses and handles", "mail me@example.com or @someone", {}},
      {"a second @ or nothing after the mark", "@x@y.md @.", {}},
      {"closing marks after a folder path", "@~/x/y.md, @/abs/z.md; and (@rel/w)", {"~/x/y.md", "/abs/z.md"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refs, central::markdown_imports(c.text));
  }
}

}  // namespace
