#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

const std::string kMask = "\u2039segredo\u203a";
const std::string kKey = "sk-ant-api03-" + std::string("Xq7Lm2Pz9Rt4Vb8Nc1Kd6Hf3Jg5Ws0Ya");

FileItemSpec markdown_spec(const fs::path& path, std::string key, bool frontmatter = false) {
  FileItemSpec spec;
  spec.owner = Owner::You{};
  spec.scope = Scope::User{};
  spec.edit = Edit::File{Reload::NextSession{}};
  spec.path = path;
  spec.key = std::move(key);
  spec.readers = {Reader{Tool::Claude, ReadHow::Native}};
  spec.state = State::On{};
  spec.format = Format::Markdown{frontmatter};
  spec.tool = Tool::Claude;
  spec.kind = Kind::Instructions;
  return spec;
}

const Item& only_item(const Scan& scan) {
  EXPECT_EQ(1u, scan.items.size());
  return scan.items.front();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times{seconds, seconds};
  ASSERT_EQ(0, ::utime(path.c_str(), &times));
}

TEST(central_items, FileItemMasksSecretsAndFingerprintsTheRawBytes) {
  test_support::TempDir dir;
  const std::string text = "# Rules\n\nSee @AGENTS.md. Key " + kKey + " here.\n";
  const fs::path path = dir.write("CLAUDE.md", text);
  Scan scan;
  std::optional<ItemId> id = file_item(scan, markdown_spec(path, "CLAUDE.md"));
  ASSERT_TRUE(id);
  EXPECT_EQ("claude/instructions/user/CLAUDE.md", id->text);
  const Item& item = only_item(scan);
  EXPECT_EQ("Rules", item.title);
  EXPECT_EQ(std::string::npos, item.summary.find("Xq7Lm2Pz9"));
  EXPECT_NE(std::string::npos, item.summary.find(kMask));
  ASSERT_EQ(1u, item.secrets.size());
  EXPECT_EQ(fingerprint(text), item.fingerprint);
  EXPECT_EQ(0xcbf29ce484222325ULL, fingerprint(""));
  EXPECT_EQ(0x85944171f73967e8ULL, fingerprint("foobar"));  // published FNV-1a 64 vector
  const std::string& stored = scan.item_texts.at(id->text);
  EXPECT_EQ(std::string::npos, stored.find("Xq7Lm2Pz9"));
  EXPECT_NE(std::string::npos, stored.find("See @AGENTS.md."));
  EXPECT_EQ(text, scan.file_texts.at(path.native()));
  EXPECT_EQ(text.size(), item.stats.bytes);
  EXPECT_EQ(3u, item.stats.lines);
  EXPECT_EQ(path, item.at.file);
  EXPECT_TRUE(item.links.empty());
  EXPECT_TRUE(item.modified_ms);
  EXPECT_TRUE(item.edit.is<Edit::File>());

  // Only the secret changes: the shown texts stay, the fingerprint moves.
  Scan again;
  dir.write("CLAUDE.md", "# Rules\n\nSee @AGENTS.md. Key " + kKey.substr(0, kKey.size() - 1) + "Z here.\n");
  ASSERT_TRUE(file_item(again, markdown_spec(path, "CLAUDE.md")));
  EXPECT_EQ(item.summary, only_item(again).summary);
  EXPECT_NE(item.fingerprint, only_item(again).fingerprint);
}

TEST(central_items, FirstClaimKeepsTheIdAndBothCallsWatch) {
  test_support::TempDir dir;
  const fs::path path = dir.write("a.md", "# A\n");
  Scan scan;
  EXPECT_TRUE(file_item(scan, markdown_spec(path, "a.md")));
  EXPECT_FALSE(file_item(scan, markdown_spec(path, "a.md")));
  EXPECT_EQ(1u, scan.items.size());
  EXPECT_EQ((std::vector<fs::path>{path, path}), scan.watched);
  // A missing file or a folder makes nothing and is not watched.
  EXPECT_FALSE(file_item(scan, markdown_spec(dir.path() / "gone.md", "gone.md")));
  EXPECT_FALSE(file_item(scan, markdown_spec(dir.path(), "dir")));
  EXPECT_EQ(2u, scan.watched.size());
}

TEST(central_items, TwoMebibytesIsReadOneByteMoreIsOpaque) {
  test_support::TempDir dir;
  const fs::path exact = dir.write("exact.md", std::string(kMaxTextBytes, 'a'));
  const fs::path over = dir.write("over.md", std::string(kMaxTextBytes + 1, 'a'));
  Scan scan;
  ASSERT_TRUE(file_item(scan, markdown_spec(exact, "exact.md")));
  ASSERT_TRUE(file_item(scan, markdown_spec(over, "over.md")));
  const Item& read = scan.items[0];
  EXPECT_TRUE(read.format.is<Format::Markdown>());
  EXPECT_EQ(kMaxTextBytes / 4, read.stats.approx_tokens);
  const Item& opaque = scan.items[1];
  EXPECT_TRUE(opaque.format.is<Format::Opaque>());
  const auto* ro = opaque.edit.get_if<Edit::ReadOnly>();
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->why.is<Why::UnknownFormat>());
  EXPECT_EQ(kMaxTextBytes + 1, opaque.stats.bytes);
  EXPECT_EQ(0u, opaque.stats.lines);
  EXPECT_EQ(0u, opaque.stats.approx_tokens);
  EXPECT_EQ(fingerprint(""), opaque.fingerprint);
  EXPECT_EQ("over.md", opaque.title);
  EXPECT_EQ(1u, scan.file_texts.size());
}

TEST(central_items, InvalidUtf8IsOpaqueAndNotCached) {
  test_support::TempDir dir;
  const fs::path path = dir.write("bin.md", "# A\n\xff\xfe\n");
  Scan scan;
  ASSERT_TRUE(file_item(scan, markdown_spec(path, "bin.md")));
  EXPECT_TRUE(only_item(scan).format.is<Format::Opaque>());
  EXPECT_TRUE(scan.file_texts.empty());
}

TEST(central_items, ReadTextReadsAFileOncePerScan) {
  test_support::TempDir dir;
  const fs::path path = dir.write("a.md", "first\n");
  Scan scan;
  EXPECT_EQ("first\n", read_text(scan, path));
  dir.write("a.md", "second\n");
  EXPECT_EQ("first\n", read_text(scan, path));
  Scan next;
  EXPECT_EQ("second\n", read_text(next, path));
  EXPECT_FALSE(read_text(next, dir.path()));
  EXPECT_FALSE(read_text(next, dir.path() / "missing"));
}

TEST(central_items, SymlinkToHoldsTheStoredTargetOnlyForALinkedFile) {
  test_support::TempDir dir;
  dir.write("real/AGENTS.md", "# Shared\n");
  fs::create_directory_symlink("real", dir.path() / "linked");
  fs::create_symlink("real/../real/AGENTS.md", dir.path() / "CLAUDE.md");
  Scan scan;
  ASSERT_TRUE(file_item(scan, markdown_spec(dir.path() / "CLAUDE.md", "CLAUDE.md")));
  ASSERT_TRUE(file_item(scan, markdown_spec(dir.path() / "linked" / "AGENTS.md", "AGENTS.md")));
  const fs::path real = fs::canonical(dir.path() / "real" / "AGENTS.md");
  const Item& link = scan.items[0];
  EXPECT_EQ(real, link.at.real);
  ASSERT_EQ(1u, link.links.size());
  const auto* to = link.links[0].get_if<LinkRef::SymlinkTo>();
  ASSERT_TRUE(to);
  EXPECT_EQ(fs::path("real/../real/AGENTS.md"), to->target);
  const Item& inside = scan.items[1];
  EXPECT_EQ(real, inside.at.real);
  EXPECT_TRUE(inside.links.empty());
}

TEST(central_items, TitleAndSummaryFallBackInOrder) {
  struct Case {
    const char* name;
    const char* text;
    Format format;
    const char* title;
    const char* summary;
  };
  const Case cases[] = {
      {"frontmatter name and description", "---\nname: Reviewer\ndescription: Reads diffs\n---\n# Heading\n\nProse.\n",
       Format::Markdown{true}, "Reviewer", "Reads diffs"},
      {"blank name falls to the heading", "---\nname: \"  \"\n---\n# Heading\n\nProse here.\n", Format::Markdown{true},
       "Heading", "Prose here."},
      {"no heading falls to the file name", "---\nname: \"\"\n---\nJust prose.\n", Format::Markdown{true}, "f.md",
       "Just prose."},
      {"broken frontmatter is absent", "---\nname: [unclosed\n---\n# Heading\n", Format::Markdown{true}, "Heading", ""},
      {"json never takes a heading", "{\"a\": \"# Heading\"}\n", Format::Json{}, "f.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path path = dir.write("f.md", c.text);
    FileItemSpec spec = markdown_spec(path, "f.md");
    spec.format = c.format;
    Scan scan;
    ASSERT_TRUE(file_item(scan, std::move(spec)));
    EXPECT_EQ(c.title, only_item(scan).title);
    EXPECT_EQ(c.summary, only_item(scan).summary);
  }
}

TEST(central_items, GivenTextsWinAndSummariesAreCut) {
  test_support::TempDir dir;
  const fs::path path = dir.write("f.md", "# Heading\n");
  FileItemSpec spec = markdown_spec(path, "f.md");
  spec.title = "token " + kKey;
  spec.summary = std::string(200, 'x');
  Scan scan;
  ASSERT_TRUE(file_item(scan, std::move(spec)));
  EXPECT_EQ("token " + kMask, only_item(scan).title);
  EXPECT_EQ(std::string(139, 'x') + "\u2026", only_item(scan).summary);
}

TEST(central_items, ValueItemKeepsItsPlaceAndNeverWatches) {
  test_support::TempDir dir;
  const fs::path file = dir.write("settings.json", "{}\n");
  ValueItemSpec spec;
  spec.ptr = Ptr::Json{{"env", "API_TOKEN"}};
  spec.scope = Scope::User{};
  spec.edit = Edit::ReadOnly{Why::EditIn{ItemId{"claude/config/user/settings.json"}}};
  spec.file = file;
  spec.key = "env";
  spec.title = "env";
  spec.text = "{\n  \"API_TOKEN\": \"" + kKey + "\"\n}\n";
  spec.summary = "1 variable";
  spec.format = Format::Json{};
  spec.kind = Kind::ConfigFile;
  Scan scan;
  std::optional<ItemId> id = value_item(scan, spec);
  ASSERT_TRUE(id);
  EXPECT_FALSE(value_item(scan, spec));
  const Item& item = only_item(scan);
  EXPECT_TRUE(scan.watched.empty());
  EXPECT_TRUE(scan.file_texts.empty());
  EXPECT_EQ(spec.ptr, item.at.ptr);
  EXPECT_EQ(spec.text.size(), item.stats.bytes);
  EXPECT_EQ(3u, item.stats.lines);
  EXPECT_EQ(fingerprint(spec.text), item.fingerprint);
  ASSERT_EQ(1u, item.secrets.size());
  EXPECT_EQ(std::string::npos, scan.item_texts.at(id->text).find("Xq7Lm2Pz9"));
  EXPECT_TRUE(item.modified_ms);
  EXPECT_TRUE(item.links.empty());
}

TEST(central_items, LinesAndTokens) {
  struct Case {
    const char* text;
    std::uint32_t lines;
    std::uint32_t tokens;
  };
  const Case cases[] = {
      {"", 0, 0}, {"a", 1, 1}, {"hello", 1, 2}, {"a\nb", 2, 1}, {"a\nb\n", 2, 1}, {"\n", 1, 1}, {"a\r\nb\r\n", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.lines, line_count(c.text));
    EXPECT_EQ(c.tokens, approx_tokens(c.text));
  }
}

TEST(central_items, FileNameText) {
  EXPECT_EQ("CLAUDE.md", file_name_text("/home/u/CLAUDE.md"));
  EXPECT_EQ("x", file_name_text("x"));
  EXPECT_EQ("", file_name_text("/"));
  EXPECT_EQ("", file_name_text("/a/.."));
  EXPECT_EQ("", file_name_text("/a/b/"));
  EXPECT_EQ("a\ufffd.md", file_name_text("/d/a\xff.md"));
}

TEST(central_items, ReadJsonKeepsFileOrder) {
  test_support::TempDir dir;
  const fs::path good = dir.write("a.json", R"({"z": 1, "a": {"y": 2, "b": 3}})");
  const fs::path bad = dir.write("b.json", R"({"z": 1,)");
  std::optional<nlohmann::ordered_json> value = read_json(good);
  ASSERT_TRUE(value);
  EXPECT_EQ(R"({"z":1,"a":{"y":2,"b":3}})", value->dump());
  EXPECT_FALSE(read_json(bad));
  EXPECT_FALSE(read_json(dir.path() / "missing.json"));
  EXPECT_FALSE(read_json(dir.path()));
}

TEST(central_items, StatFingerprintMovesWithTimeAndSizeOnly) {
  test_support::TempDir dir;
  const fs::path a = dir.write("a", "12345");
  const fs::path gone = dir.path() / "gone";
  set_mtime(a, 1'700'000'000);
  const std::vector<fs::path> list{a, dir.path(), gone};
  const std::uint64_t first = stat_fingerprint(list);
  EXPECT_EQ(first, stat_fingerprint(list));

  struct Case {
    const char* name;
    void (*change)(const fs::path& a, const fs::path& gone);
    bool moves;
  };
  const Case cases[] = {
      {"same size and time rewritten",
       [](const fs::path& a, const fs::path&) {
         write_file(a, "54321");
         set_mtime(a, 1'700'000'000);
       },
       false},
      {"time only", [](const fs::path& a, const fs::path&) { set_mtime(a, 1'700'000'001); }, true},
      {"size only",
       [](const fs::path& a, const fs::path&) {
         write_file(a, "123456");
         set_mtime(a, 1'700'000'000);
       },
       true},
      {"a missing path appears", [](const fs::path&, const fs::path& gone) { write_file(gone, ""); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(a, "12345");
    set_mtime(a, 1'700'000'000);
    fs::remove(gone);
    set_mtime(dir.path(), 1'700'000'000);
    const std::uint64_t before = stat_fingerprint(list);
    c.change(a, gone);
    set_mtime(dir.path(), 1'700'000'000);
    EXPECT_EQ(c.moves, before != stat_fingerprint(list));
  }
  // The order of the list counts, and a missing path still counts.
  EXPECT_NE(stat_fingerprint({a, gone}), stat_fingerprint({gone, a}));
  EXPECT_NE(stat_fingerprint({gone}), stat_fingerprint({}));
}

}  // namespace
