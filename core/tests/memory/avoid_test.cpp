// The avoid-snippet check of a turn's added lines: code, comments, strings,
// page text and package manifests; and the word and file matchers.
#include <gtest/gtest.h>

#include "core/memory/avoid.h"

namespace {

using Strings = std::vector<std::string>;

// A diff that adds `lines` to `path` from line 1, in one hunk.
std::string added(const std::string& path, const Strings& lines) {
  std::string diff = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
  for (const std::string& line : lines) diff += "+" + line + "\n";
  return diff;
}

// The lines of the hits, "file:line" each.
Strings places(const std::vector<memory::AvoidHit>& hits) {
  Strings out;
  for (const memory::AvoidHit& h : hits) out.push_back(h.file + ":" + std::to_string(h.line));
  return out;
}

TEST(MemoryAvoid, OneAddedLineAgainstOneEntry) {
  struct Case {
    const char* path;
    const char* line;
    const char* entry;
    bool hit;
  };
  const Case cases[] = {
      {"src/a.ts", "const d = moment();", "moment()", true},
      {"src/a.ts", "// moment() is gone", "moment()", false},
      {"src/a.ts", "const s = \"moment() is gone\";", "moment()", false},
      {"src/a.ts", "const s = 'call moment()';", "moment()", false},
      {"src/a.ts", "import moment from 'moment'", "moment", true},
      {"src/a.ts", "const m = require('moment');", "moment", true},
      {"src/a.ts", "const momentous = 1;", "moment", false},
      {"src/a.ts", "const x = my_moment;", "moment", false},
      {"src/a.ts", "/* moment() */ const x = 1;", "moment()", false},
      {"src/a.c", "int x = 1; /* moment() */", "moment()", true},  // closed on its line: kept
      {"src/a.ts", "const re = /moment()/;", "moment()", false},
      {"src/a.ts", "const u = 'http://x.io'; moment();", "moment()", true},
      {"src/a.ts", "fetch(\"https://x.io\"); moment();", "moment()", true},
      {"src/a.ts", "#moment()", "moment()", false},
      {"src/a.js", "x = 1; # moment()", "moment()", true},
      {"src/a.py", "x = 1  # uses moment()", "moment()", false},
      {"src/a.py", "x = moment()", "moment()", true},
      {"src/a.py", "'''moment()'''", "moment()", false},
      {"src/a.rs", "let c = 'moment();", "moment()", true},  // no single-quoted strings in Rust
      {"src/a.sql", "select 1 -- moment()", "moment()", false},
      {"src/a.c", "#include \"moment.h\"", "moment", false},
      {"src/a.c", "#define X moment()", "moment()", true},
      {"src/a.rs", "#[derive(moment)]", "moment", true},
      {"src/a.c", " * moment() here", "moment()", false},
      {"src/a.ts", "const  d =   moment( );", "moment( )", true},  // white space joined on both sides
      {"page.html", "<p>we used moment() before</p>", "moment()", false},
      {"page.html", "<div onClick={() => moment()}>", "moment()", true},
      {"page.html", "<p>{moment()}</p>", "moment()", true},
      {"page.html", "moment();", "moment()", true},
      {"src/app.test.ts", "moment();", "moment()", false},
      {"docs/intro.md", "moment();", "moment()", false},
      {"README.md", "moment();", "moment()", false},
      {"package.json", "  \"lodash\": \"^4.0.0\",", "lodash", true},
      {"package.json", "  \"lodash-es\": \"^4.0.0\",", "lodash", false},
      {"package.json", "  \"lodash\" : \"^4\"", "lodash", true},
      {"requirements-dev.txt", "Requests>=2.0", "requests", true},
      {"requirements-dev.txt", "requests_toolbelt", "requests", false},
      {"requirements.txt", "requests", "requests", true},
      {"go.mod", "require pkg/errors v0.9.1", "errors", true},
      {"go.mod", "\tgithub.com/pkg/errors v0.9.1", "errors", true},
      {"go.mod", "github.com/pkg/myerrors v0.9.1", "errors", false},
      {"Gemfile", "gem 'rails', '~> 7'", "rails", true},
      {"Gemfile", "gem \"railsish\"", "rails", false},
      {"docs/Cargo.toml", "serde = \"1\"", "serde", true},
      {"Cargo.toml", "serde = \"1\"", "two words", false},
  };
  for (const Case& c : cases) {
    const auto files = memory::parse_diff(added(c.path, {c.line}));
    const auto hits = memory::avoid_hits(files, {c.entry});
    EXPECT_EQ(c.hit ? 1u : 0u, hits.size()) << c.path << ": " << c.line << " / " << c.entry;
  }
}

TEST(MemoryAvoid, AHitQuotesTheTrimmedLineAndNamesTheFirstEntryOnce) {
  const auto files = memory::parse_diff(added("src/a.ts", {"x", "   import moment from 'moment'   "}));
  const auto hits = memory::avoid_hits(files, {"  moment ", "moment"});
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ((memory::AvoidHit{"src/a.ts", "import moment from 'moment'", "moment", 2}), hits[0]);
}

TEST(MemoryAvoid, AnOpenBlockCommentHidesItsHunkOnly) {
  const std::string diff =
      "diff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n"
      "@@ -0,0 +1,4 @@\n"
      "+const a = 1; /* start\n"
      "+moment();\n"
      "+end */ moment();\n"
      "+/* one */ /* two\n"
      "@@ -10,0 +20,2 @@\n"
      "+moment();\n"
      "+<!-- moment(); -->\n";
  const auto hits = memory::avoid_hits(memory::parse_diff(diff), {"moment()"});
  EXPECT_EQ((Strings{"src/a.ts:3", "src/a.ts:20"}), places(hits));
}

TEST(MemoryAvoid, AMarkerInsideAStringOpensNoComment) {
  const auto files = memory::parse_diff(added("src/a.ts", {"const glob = \"src/*\";", "moment();"}));
  EXPECT_EQ((Strings{"src/a.ts:2"}), places(memory::avoid_hits(files, {"moment()"})));
}

TEST(MemoryAvoid, WordMatcher) {
  struct Case {
    const char* text;
    const char* needle;
    std::vector<std::size_t> at;
  };
  const Case cases[] = {
      {"moment momentous moment", "moment", {0, 17}},
      {"a.moment()", "moment()", {2}},
      {"_moment()", "moment()", {}},
      {"x(moment)", "(moment)", {1}},
      {"==>", "=>", {1}},
      {"café cafés", "café", {0}},
      {"año", "a", {}},
      {"", "x", {}},
      {"x", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> got;
    for (const memory::Found& f : memory::word_matcher(c.text, c.needle)) got.push_back(f.at);
    EXPECT_EQ(c.at, got) << c.text << " / " << c.needle;
  }
}

TEST(MemoryAvoid, FileMatches) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"./src/app.ts", "src/app.ts", true}, {"app.ts", "lib/app.ts", true},  {"app.ts", "lib/myapp.ts", false},
      {"src/api/*", "src/api/user.rs", true}, {"src/api/*", "src/web/app.ts", false}, {"*.ts", "a/b.ts", true},
      {"././a.ts", "./a.ts", true},         {"a.ts", "a.ts", true},         {"b/a.ts", "xb/a.ts", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.matches, memory::file_matches(c.pattern, c.path)) << c.pattern << " " << c.path;
}

}  // namespace
