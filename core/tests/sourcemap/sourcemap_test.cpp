// Source maps: the reference at a script's end, decoding of plain and index
// maps, lookups and cleaned source paths.
#include "core/sourcemap/sourcemap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sourcemap::Mapping;

// A marker counts when it lies in the last 4096 bytes and has a non-blank address; no value means
// the script names no map.
TEST(sourcemap_url, TheLastMarkerInTheLastBytes) {
  struct Case {
    std::string script;
    std::optional<std::string> want;
  };
  // The 4096 bytes after this marker fill the whole window, so the marker itself is out of reach.
  const std::string far = "//# sourceMappingURL=old.map\n" + std::string(4096, 'x');
  // Among several markers the last one with "#" wins, and it also beats a later one with "@",
  // which serves as a fallback. In the last case 2 + 4095 bytes follow the newline, so the
  // window's edge falls on the second byte of the two-byte character.
  const std::vector<Case> cases = {
      {"code();\n//# sourceMappingURL=app.js.map\r\n", "app.js.map"},
      {"code();\n//# sourceMappingURL=   \n", std::nullopt},
      {"code();\n//# sourceMappingURL=", std::nullopt},
      {"//# sourceMappingURL=a.map\n//@ sourceMappingURL=b.map\n", "a.map"},
      {"//@ sourceMappingURL=b.map", "b.map"},
      {"//# sourceMappingURL=a.map\n//# sourceMappingURL=c.map\nmore", "c.map"},
      {"//# sourceMappingURL=  spaced.map  \nrest", "spaced.map"},
      {far, std::nullopt},
      {"no map here", std::nullopt},
      // The cut falls inside a two-byte character: the window starts after it.
      {"//# sourceMappingURL=x.map\n" + std::string("\xc3\xa9") + std::string(4095, 'y'), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = sourcemap::mapping_url(c.script);
    EXPECT_EQ(c.want, got ? std::optional<std::string>(std::string(*got)) : std::nullopt) << c.script.substr(0, 60);
  }
  // The script is longer than the window, but its marker is near the end and is still found.
  const std::string near = std::string(5000, 'z') + "\n//# sourceMappingURL=near.map";
  EXPECT_EQ("near.map", sourcemap::mapping_url(near).value_or(""));
}

TEST(sourcemap_parse, LinesSegmentsAndSources) {
  // Each semicolon ends a generated line, so "AAAA" falls on the third. Its four zeros are the
  // generated column, source index, original line and original column.
  auto map = sourcemap::parse(R"({"version":3,"sources":["a.js"],"mappings":";;AAAA"})");
  ASSERT_TRUE(map) << map.error().text();
  ASSERT_EQ(3u, map->lines.size());
  EXPECT_TRUE(map->lines[0].empty());
  EXPECT_TRUE(map->lines[1].empty());
  EXPECT_EQ((std::vector<Mapping>{{0, 0, 0, 0}}), map->lines[2]);

  // One value only moves the column of the line's next segment.
  auto moved = sourcemap::parse(R"({"sources":["a.js","b.js"],"mappings":"K,ACEG,"})");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ((std::vector<Mapping>{{5, 1, 2, 3}}), moved->lines[0]);

  // Five values, then a sixth without a separator starts a new segment.
  auto names = sourcemap::parse(R"({"sources":["a.js"],"mappings":"AAAAAC"})");
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ((std::vector<Mapping>{{0, 0, 0, 0}}), names->lines[0]);

  // Sorted by column, equal columns in their order; negative positions dropped.
  auto sorted = sourcemap::parse(R"({"sources":["a.js"],"mappings":"IAAA,AACA,FAEA,AAJA"})");
  ASSERT_TRUE(sorted) << sorted.error().text();
  EXPECT_EQ((std::vector<Mapping>{{2, 0, 3, 0}, {4, 0, 0, 0}, {4, 0, 1, 0}}), sorted->lines[0]);
}

TEST(sourcemap_parse, RootsAndSourceEntries) {
  auto map = sourcemap::parse(
      R"({"sourceRoot":"src//","sources":["a.js","/abs.js","https://x/y.js","",7],"mappings":""})");
  ASSERT_TRUE(map);
  // The root's slashes shrink to one, while absolute paths and URLs ignore the root. The empty and
  // the non-string entry keep their places, because mappings refer to sources by index.
  EXPECT_EQ((std::vector<std::string>{"src/a.js", "/abs.js", "https://x/y.js", "src/", "src/"}), map->sources);
  auto lone = sourcemap::parse(R"({"sourceRoot":"/","sources":["a.js"]})");
  EXPECT_EQ("/a.js", lone->sources.at(0));
  // Fields of the wrong type count as absent and do not fail the parse.
  auto none = sourcemap::parse(R"({"sourceRoot":5,"sources":"x","mappings":7})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->sources.empty());
  EXPECT_TRUE(none->lines.empty());
}

TEST(sourcemap_parse, IndexMapSectionsShiftLinesColumnsAndSources) {
  const char* text = R"({"sections":[
    {"offset":{"line":0,"column":0},"map":{"sources":["one.js","two.js"],"mappings":"AAAA"}},
    {"url":"elsewhere.map","offset":{"line":3,"column":0}},
    {"offset":{"line":10,"column":5},"map":{"sources":["three.js"],"mappings":"GAAA;GACA"}},
    {"offset":{"line":-1,"column":1.5},"map":{"sources":[],"mappings":""}}
  ]})";
  auto map = sourcemap::parse(text);
  ASSERT_TRUE(map) << map.error().text();
  // The section that has just a URL adds no sources, so "three.js" becomes index 2.
  EXPECT_EQ((std::vector<std::string>{"one.js", "two.js", "three.js"}), map->sources);
  ASSERT_EQ(12u, map->lines.size());
  EXPECT_EQ((std::vector<Mapping>{{8, 2, 0, 0}}), map->lines[10]);
  EXPECT_EQ((std::vector<Mapping>{{3, 2, 1, 0}}), map->lines[11]);
}

TEST(sourcemap_parse, Errors) {
  // An empty error means that the text must parse. Each g carries five zero bits and a
  // continuation flag: after twelve the B lands at bit 60, after thirteen at bit 65, beyond a
  // 64-bit value. In the last case the JSON escape decodes to two UTF-8 bytes, and the message
  // shows the first one as a character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"mappings":"AAAA,"})", ""},
      {R"({"mappings":"gggggggggggggB"})", "number too large in the mapping"},
      {R"({"mappings":"ggggggggggggB"})", ""},
      {R"({"mappings":"AA*A"})", "invalid character in the mapping: *"},
      {R"({"mappings":"Ag,A"})", "invalid character in the mapping: ,"},
      {R"({"mappings":"AAg"})", "mapeamento cortado"},
      {R"({"mappings":"A\u00e9"})", "invalid character in the mapping: \u00c3"},
  };
  for (const auto& [text, error] : cases) {
    auto map = sourcemap::parse(text);
    if (error.empty()) {
      EXPECT_TRUE(map) << text << ": " << map.error().text();
    } else {
      ASSERT_FALSE(map) << text;
      EXPECT_EQ(error, map.error().text()) << text;
    }
  }
  auto broken = sourcemap::parse("{oops");
  ASSERT_FALSE(broken);
  // Just the prefix is compared, which leaves the detail after it free to change.
  EXPECT_TRUE(broken.error().text().starts_with("unreadable source map: ")) << broken.error().text();
  // An offset no script has is refused rather than allocated.
  auto far = sourcemap::parse(R"({"sections":[{"offset":{"line":4000000000,"column":0},"map":{"mappings":"AAAA"}}]})");
  EXPECT_FALSE(far);
}

TEST(sourcemap_lookup, TheLastMappingAtOrBeforeTheColumn) {
  auto map = sourcemap::parse(R"({"sources":["a.js"],"mappings":"EAAA,AACA,IAEA,GgBAA;;EhBAA"})");
  ASSERT_TRUE(map) << map.error().text();
  // Line 0: column 2 -> lines 0 then 1 (same column), column 6 -> line 3, column 9 -> source 16 (out of range).
  EXPECT_FALSE(map->lookup(0, 1));
  // Two mappings share column 2, and the later one answers.
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{0, 1}), map->lookup(0, 2));
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{0, 1}), map->lookup(0, 5));
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{0, 3}), map->lookup(0, 6));
  // A mapping to an unknown source gives no result; the lookup does not fall back to the one at
  // column 6.
  EXPECT_FALSE(map->lookup(0, 9));
  EXPECT_FALSE(map->lookup(1, 0));
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{0, 3}), map->lookup(2, 4000000000u));
  EXPECT_FALSE(map->lookup(3, 0));
}

TEST(sourcemap_clean, ProjectRelativePaths) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"webpack:///./src/App.tsx?abc", "src/App.tsx"},
      {"webpack:///src/a.js", "src/a.js"},
      {"webpack://app/./lib/b.js", "lib/b.js"},
      {"[project]/app/page.tsx", "app/page.tsx"},
      {"turbopack://[project]/app/x.ts", "app/x.ts"},
      {"file:///home/u/a.js", "/home/u/a.js"},
      {"/@fs/home/u/a.ts", "/home/u/a.ts"},
      {"././lib/x.js#L3", "lib/x.js"},
      {"  src/y.js  ", "src/y.js"},
      {"", ""},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(want, sourcemap::clean_source(source)) << source;
}

}  // namespace
