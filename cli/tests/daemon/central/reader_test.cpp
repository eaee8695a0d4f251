// The Claude Code reader and the item builders on small trees in a
// temporary folder: names, imports, slugs, sizes, links and the projects
// taken from files anyone can write.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/central/claude.h"
#include "cli/daemon/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::reader::FileItemSpec;
using central::reader::Scan;

struct Tree {
  test_support::TempDir dir{"voro-reader"};
  central::Roots roots;
  Tree() {
    roots.home = dir.path() / "home";
    roots.voro_home = dir.path() / "voro";
    roots.claude_managed = dir.path() / "managed";
    fs::create_directories(roots.home);
  }
  const central::Item* find(const central::Catalogue& c, const std::string& id) {
    for (const auto& i : c.items) {
      if (i.id.text == id) return &i;
    }
    return nullptr;
  }
};

FileItemSpec plain(const fs::path& path, const std::string& key) {
  FileItemSpec s;
  s.edit = central::Edit::File{central::Reload::Live{}};
  s.path = path;
  s.key = key;
  s.format = central::Format::Markdown{false};
  return s;
}

TEST(CentralReader, ProjectSlugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana/my app.v2", "-home-ana-my-app-v2"},
      {"/tmp/caf\u00e9", "-tmp-caf-"},          // one dash for a two-byte character
      {"/x/\u20ac\U0001F600y", "-x---y"},        // three and four bytes
      {"", ""},
      {"AZaz09", "AZaz09"},
  };
  for (const auto& [path, slug] : cases) EXPECT_EQ(slug, central::claude::project_slug(path)) << path;
}

TEST(CentralReader, MarkdownNames) {
  const std::pair<std::string, bool> cases[] = {
      {"a.md", true},    {"notes.v2.md", true}, {"x.y.md", true},   {"v1.2.md", true},  {"a.md.md", true},
      {".md", false},    {"README.MD", false},  {"a.mdx", false},   {"a.markdown", false}, {"a", false},
      {"..", false},     {"x.MD", false},
  };
  for (const auto& [name, md] : cases) EXPECT_EQ(md, central::reader::is_markdown_name(name)) << name;
}

TEST(CentralReader, MarkdownImports) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"See @AGENTS.md.", {"AGENTS.md"}},
      {"@~/x/y.md, @/abs/z.md; and (@rel/w)", {"~/x/y.md", "/abs/z.md"}},
      {"mail me@example.com or @someone", {}},
      {"@a.md @a.md\n@b/c", {"a.md", "b/c"}},
      {"```\n@in/fence.md\n```\n@out.md`", {"out.md"}},
      {"@x@y.md @.", {}},
      {"\t@tab.md\r\n", {"tab.md"}},
  };
  for (const auto& [text, refs] : cases) EXPECT_EQ(refs, central::markdown_imports(text)) << text;
}

TEST(CentralReader, LinesAndTokens) {
  const std::tuple<std::string, std::uint32_t, std::uint32_t> cases[] = {
      {"", 0, 0}, {"a\nb", 2, 1}, {"a\nb\n", 2, 1}, {"12345", 1, 2}, {"\n", 1, 1}, {"1234", 1, 1},
  };
  for (const auto& [text, lines, tokens] : cases) {
    EXPECT_EQ(lines, central::reader::line_count(text)) << text;
    EXPECT_EQ(tokens, central::reader::token_count(text)) << text;
  }
}

TEST(CentralReader, ReadsTwoMebibytesButNotOneByteMore) {
  Tree t;
  const fs::path exact = t.dir.write("exact.md", std::string(central::reader::kLargestText, 'a'));
  const fs::path over = t.dir.write("over.md", std::string(central::reader::kLargestText + 1, 'a'));
  Scan scan{t.roots, {}, {}};
  ASSERT_TRUE(central::reader::file_item(scan, plain(exact, "exact")));
  ASSERT_TRUE(central::reader::file_item(scan, plain(over, "over")));
  const central::Item& a = scan.out.items[0];
  const central::Item& b = scan.out.items[1];
  EXPECT_TRUE(a.format.is<central::Format::Markdown>());
  EXPECT_TRUE(b.format.is<central::Format::Opaque>());
  ASSERT_TRUE(b.edit.is<central::Edit::ReadOnly>());
  EXPECT_TRUE(b.edit.get_if<central::Edit::ReadOnly>()->why.is<central::Why::UnknownFormat>());
  EXPECT_EQ(central::reader::kLargestText + 1, b.stats.bytes);
  EXPECT_EQ(0u, b.stats.lines);
  EXPECT_EQ(0xcbf29ce484222325ULL, b.fingerprint);
  EXPECT_EQ(1u, scan.out.file_texts.count(exact));
  EXPECT_EQ(0u, scan.out.file_texts.count(over));
}

TEST(CentralReader, LinksAndTheFirstReaderWins) {
  Tree t;
  const fs::path real = t.dir.write("real/notes.md", "# Notes\n");
  const fs::path link = t.dir.path() / "link.md";
  fs::create_symlink("real/notes.md", link);
  fs::create_directory_symlink("real", t.dir.path() / "folder");
  Scan scan{t.roots, {}, {}};
  ASSERT_TRUE(central::reader::file_item(scan, plain(link, "link")));
  EXPECT_FALSE(central::reader::file_item(scan, plain(link, "link")));  // the same id again
  ASSERT_TRUE(central::reader::file_item(scan, plain(t.dir.path() / "folder/notes.md", "inside")));
  ASSERT_EQ(2u, scan.out.items.size());
  EXPECT_EQ(3u, scan.out.watched.size());
  const central::Item& l = scan.out.items[0];
  EXPECT_EQ(fs::canonical(real), l.at.real);
  ASSERT_EQ(1u, l.links.size());
  EXPECT_EQ(fs::path("real/notes.md"), l.links[0].get_if<central::LinkRef::SymlinkTo>()->target);
  const central::Item& inside = scan.out.items[1];
  EXPECT_EQ(fs::canonical(real), inside.at.real);
  EXPECT_TRUE(inside.links.empty());  // inside a linked folder, not a link itself
  EXPECT_EQ("Notes", inside.title);
}

TEST(CentralReader, KnownProjectsOnlyFromAbsoluteExistingFolders) {
  Tree t;
  fs::create_directories(t.dir.path() / "a");
  fs::create_directories(t.dir.path() / "b");
  const std::string a = (t.dir.path() / "a").string();
  const std::string b = (t.dir.path() / "b").string();
  fs::create_directories(t.roots.voro_home);
  std::ofstream(t.roots.voro_home / "settings.json")
      << "{\"recent_projects\": [\"" << b << "\", 5, \"relative/x\", \"" << a << "/../b\", \""
      << t.roots.home.string() << "\", \"" << t.dir.path().string() << "/gone\"]}";
  std::ofstream(t.roots.home / ".claude.json") << "{\"projects\": {\"" << a << "/\": {}, \"" << b << "\": {}}}";
  EXPECT_EQ((std::vector<fs::path>{b, a}), central::known_projects(t.roots));
}

TEST(CentralReader, ClaudeFoldersWalkEachRealFolderOnce) {
  Tree t;
  const fs::path commands = t.roots.home / ".claude/commands";
  t.dir.write("home/.claude/commands/deploy.md", "Ship it.\n");
  t.dir.write("home/.claude/commands/ops/deploy.md", "Ship ops.\n");
  t.dir.write("home/.claude/commands/.hidden/x.md", "no\n");
  t.dir.write("home/.claude/commands/notes.txt", "no\n");
  fs::create_directory_symlink(commands, commands / "ops/loop");
  t.dir.write("home/.claude/hooks/check", "#!/bin/sh\n");
  t.dir.write("home/.claude/hooks/sub/inner", "#!/bin/sh\n");
  Scan scan{t.roots, {}, {}};
  central::claude::scan(scan, {});
  std::vector<std::string> ids;
  for (const auto& i : scan.out.items) ids.push_back(i.id.text + " " + i.title);
  EXPECT_EQ((std::vector<std::string>{"claude/hook/user/script:check check", "claude/command/user/deploy.md /deploy",
                                      "claude/command/user/ops/deploy.md /deploy"}),
            ids);
}

}  // namespace
