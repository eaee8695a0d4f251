// The avoid-snippet check of a turn's added lines: code, comments, strings,
// page text and package manifests; and the word and file matchers.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string_view>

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

// The path picks the rules. In code, comments and strings hide an entry, but a quoted module name
// in an import or require still counts. A # hides the rest at the start of a .ts line, and after
// code in .py but not in .js; C hides an #include line but not a #define, and Rust does not hide
// #[derive]. HTML text is hidden, while code in an attribute or in braces counts. Test files and
// docs are skipped whole.
TEST(MemoryAvoid, OneAddedLineAgainstOneEntry) {
  struct Case {
    const char* path;
    const char* line;
    const char* entry;
    bool hit;
  };
  // Manifests go by package name: lodash does not hit lodash-es, requests hits Requests whatever
  // the case, and in go.mod the last path segment counts, so errors hits pkg/errors but not
  // pkg/myerrors. A manifest inside docs is still checked.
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
  // An edge is checked only where the needle itself has a word character: (moment) is found right
  // after x, but moment() is not found after an underscore. Accented letters count as word
  // characters, so a is not found in año. The second offset of the first case is 7 + 10 = 17. An
  // empty needle finds nothing.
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
  // Leading ./ is dropped from both sides, also when repeated. A bare file name matches in another
  // folder, but only as a whole name: app.ts fits lib/app.ts and not lib/myapp.ts. In the same way
  // b/a.ts does not fit xb/a.ts.
  const Case cases[] = {
      {"./src/app.ts", "src/app.ts", true}, {"app.ts", "lib/app.ts", true},  {"app.ts", "lib/myapp.ts", false},
      {"src/api/*", "src/api/user.rs", true}, {"src/api/*", "src/web/app.ts", false}, {"*.ts", "a/b.ts", true},
      {"././a.ts", "./a.ts", true},         {"a.ts", "a.ts", true},         {"b/a.ts", "xb/a.ts", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.matches, memory::file_matches(c.pattern, c.path)) << c.pattern << " " << c.path;
}

// ---- the line scanner, against a plain search

// A C file's added lines, several hunks of them: hunk k starts at line
// 1 + 100 k. A C file, so that only "//", "/*", "#" at the start, quotes and
// the block markers make comments or strings.
std::string hunks_of(const std::string& path, const std::vector<Strings>& hunks) {
  std::string diff = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    // naive_hits numbers its lines with the same formula, 1 + 100 k + i, so a change here needs
    // one there. A hunk may hold more than 100 lines; its numbers then run into those of the next,
    // on both sides alike.
    diff += "@@ -0,0 +" + std::to_string(1 + 100 * k) + "," + std::to_string(hunks[k].size()) + " @@\n";
    for (const std::string& line : hunks[k]) diff += "+" + line + "\n";
  }
  return diff;
}

bool blank(char c) { return c == ' ' || c == '\t'; }
// isalnum is undefined for most negative values, which a plain char can hold, hence the cast.
bool wordy(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string joined(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (blank(c)) {
      // The gap is noted only once there is output and written only before a further character, so
      // a run of blanks becomes one space and those at either end vanish.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // Blanks inside stay as they are, unlike in joined: a hit shows the entry as listed, not the
  // form searched for.
  return std::string(s);
}

// "line:entry" for each line that holds an entry on its word edges, blanks
// joined, naming the first such entry of the list. Only right for lines of
// plain ASCII code: no comments, strings, imports.
Strings naive_hits(const std::vector<Strings>& hunks, const Strings& entries) {
  Strings out;
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    for (std::size_t i = 0; i < hunks[k].size(); ++i) {
      const std::string line = joined(hunks[k][i]);
      for (const std::string& entry : entries) {
        const std::string needle = joined(entry);
        // An entry of blanks alone joins to nothing, which would compare equal at once and has no
        // front or back character to check.
        if (needle.empty()) continue;
        bool hit = false;
        // Written as a sum because line.size() - needle.size() would wrap for a line shorter than
        // the needle.
        for (std::size_t at = 0; !hit && at + needle.size() <= line.size(); ++at) {
          // Each end is checked only if the needle has a word character there: ab is refused in
          // ab_, but + is found in a+b.
          hit = line.compare(at, needle.size(), needle) == 0 &&
                !(wordy(needle.front()) && at > 0 && wordy(line[at - 1])) &&
                !(wordy(needle.back()) && at + needle.size() < line.size() && wordy(line[at + needle.size()]));
        }
        if (!hit) continue;
        out.push_back(std::to_string(1 + 100 * k + i) + ":" + trimmed(entry));
        // At most one hit per line: the order of the list decides, not the place in the line.
        break;
      }
    }
  }
  return out;
}

Strings scanned_hits(const std::vector<Strings>& hunks, const Strings& entries) {
  Strings out;
  for (const memory::AvoidHit& h : memory::avoid_hits(memory::parse_diff(hunks_of("src/a.c", hunks)), entries))
    out.push_back(std::to_string(h.line) + ":" + h.snippet);
  return out;
}

TEST(MemoryAvoid, TheScannerFindsWhatAPlainSearchFinds) {
  struct Case {
    const char* name;
    std::string_view alphabet;  // no comment, string or import makers
    std::size_t entries;
    std::size_t entry_length;  // at most; at least 1
    std::size_t lines;
    std::size_t pieces;  // at most, per line: a byte or a whole entry each
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"few entries on shared pairs", "ab_.", 6, 4, 600, 14, 1},
      {"blanks inside lines and entries", "ab( \t", 8, 5, 600, 16, 2},
      {"one-byte entries among longer ones", "abc.=", 10, 2, 600, 12, 3},
      {"more anchor groups than a byte numbers", "abcdefghijklmnopqrstuvwxyz0123456789_. ", 700, 3, 800, 20, 4},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(c.seed);
    // The raw generator with a modulo gives the same data for a seed with every standard library,
    // which the standard distributions do not promise. n must not be 0.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Strings entries;
    for (std::size_t e = 0; e < c.entries; ++e) {
      std::string entry;
      // An entry has 1 to entry_length characters. It may come out as blanks alone or equal to an
      // earlier one, and both searches have to agree on those too.
      for (std::size_t n = 1 + pick(c.entry_length); n > 0; --n) entry += c.alphabet[pick(c.alphabet.size())];
      entries.push_back(entry);
    }
    std::vector<Strings> hunks(3);
    for (std::size_t l = 0; l < c.lines; ++l) {
      std::string line;
      for (std::size_t n = pick(c.pieces + 1); n > 0; --n) {
        // About one piece in four is a whole entry, as random characters alone would seldom spell
        // the longer ones. Neighbouring pieces can spoil its word edges, so near misses occur too.
        if (pick(4) == 0) line += entries[pick(entries.size())];
        else line += c.alphabet[pick(c.alphabet.size())];
      }
      hunks[pick(hunks.size())].push_back(line);
    }
    const Strings want = naive_hits(hunks, entries);
    // Two empty lists would compare equal and show nothing.
    EXPECT_FALSE(want.empty()) << c.name;
    EXPECT_EQ(want, scanned_hits(hunks, entries)) << c.name;
  }
}

TEST(MemoryAvoid, AnEntryIsFoundAtEveryPlaceInLinesOfEveryLength) {
  // Lines around the eight bytes one load reads, the entry at each offset:
  // on dots it stands on its edges, among letters it does not.
  for (const std::string entry : {"ab", "abc", "x", "a b"}) {
    // Going up to 24 bytes puts the entry before, across and after the multiples of eight.
    for (std::size_t length = entry.size(); length <= 24; ++length) {
      for (std::size_t at = 0; at + entry.size() <= length; ++at) {
        for (const char filler : {'.', 'z'}) {
          std::string line(length, filler);
          line.replace(at, entry.size(), entry);
          // Among letters the entry keeps its edges only when it fills the line: ab in zzabzz has
          // a z on both sides, so no hit is wanted.
          const bool edges = filler == '.' || (at == 0 && at + entry.size() == length);
          const Strings want = edges ? Strings{"1:" + entry} : Strings{};
          EXPECT_EQ(want, scanned_hits({{line}}, {entry})) << "'" << line << "' / '" << entry << "'";
        }
      }
    }
  }
}

TEST(MemoryAvoid, LinesAgainstEntryLists) {
  struct Case {
    const char* why;
    Strings lines;
    Strings entries;
    Strings hits;  // "line:entry"
  };
  // Where several entries fit, the list order decides: in "ab b zed" with zed, b, ab the hit is
  // zed, the last in the line. The three entries around qz hold that pair at different places, so
  // finding the pair is not enough to know the entry; qzqz and aqz contain it too but fail on the
  // word edges.
  const Case cases[] = {
      {"the whole line", {"moment()"}, {"moment()"}, {"1:moment()"}},
      {"the start and the end", {"moment() + 1", "x = moment()"}, {"moment()"}, {"1:moment()", "2:moment()"}},
      {"a longer word", {"requests.get(u)", "my_request()", "prerequest"}, {"request"}, {}},
      {"the word after a longer one", {"requests(request)"}, {"request"}, {"1:request"}},
      {"a longer word for the shorter entry", {"request.get(u)"}, {"requests"}, {}},
      {"tokens joined", {"ab  cd", "ab\tcd", "  ab cd  "}, {"ab cd"}, {"1:ab cd", "2:ab cd", "3:ab cd"}},
      {"a first token inside a word", {"xab cd", "ab cdx", "abcd"}, {"ab cd"}, {}},
      {"a first token twice", {"ab ab cd"}, {"ab cd"}, {"1:ab cd"}},
      {"one byte on its edges", {"x", "y = x;", "xy", "x_"}, {"x"}, {"1:x", "2:x"}},
      {"one byte of punctuation anywhere", {"a+b", "ab"}, {"+"}, {"1:+"}},
      {"the first entry of the list, a one-byte one", {"ab b"}, {"b", "ab"}, {"1:b"}},
      {"the first entry of the list, a longer one", {"ab b"}, {"ab", "b"}, {"1:ab"}},
      {"the first entry of the list, not the first in the line", {"ab b zed"}, {"zed", "b", "ab"}, {"1:zed"}},
      {"a longer entry before its own last token", {"ab cd"}, {"ab cd", "cd"}, {"1:ab cd"}},
      {"entries on one rare pair",
       {"qz", "aqzb", "cqzd", "qzqz", "aqz"},
       {"aqzb", "cqzd", "qz"},
       {"1:qz", "2:aqzb", "3:cqzd"}},
      {"entries on one pair at different offsets", {"qzab", "abqz"}, {"abqz", "qzab"}, {"1:qzab", "2:abqz"}},
      {"a shown entry trimmed", {"go(x)"}, {"  go  "}, {"1:go"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hits, scanned_hits({c.lines}, c.entries)) << c.why;
}

TEST(MemoryAvoid, EachOfManyAnchorGroupsNamesItsEntry) {
  // Every two-letter word its own anchor: far more groups than a byte numbers.
  Strings entries;
  // 20 times 20 pairs and 10 digits make 410 entries, above the 256 values of a byte.
  for (char a = 'a'; a <= 't'; ++a) {
    for (char b = 'a'; b <= 't'; ++b) entries.push_back(std::string{a, b});
  }
  for (char d = '0'; d <= '9'; ++d) entries.push_back(std::string{d});
  Strings lines;
  Strings want;
  for (std::size_t e = entries.size(); e-- > 0;) {
    lines.push_back("." + entries[e] + ".");
    want.push_back(std::to_string(lines.size()) + ":" + entries[e]);
  }
  // Only letters past t, so no entry fits and nothing is added to want.
  lines.push_back("uv wx yz");
  EXPECT_EQ(want, scanned_hits({lines}, entries));
}

TEST(MemoryAvoid, EntriesAfterThePairSampleAndAtTheEndsOfTheDiff) {
  // The pairs are counted in the first 64 KiB of added lines: an entry whose
  // pairs are all missing there still counts after it, in the same file and
  // in the next.
  Strings first = {"moment() + 1"};
  while (first.size() < 1400) first.push_back("state = state.next(a, b); count += 1; done = false;");
  first.push_back("v = zqj(1);");
  const std::string diff = hunks_of("src/a.c", {first}) + hunks_of("src/b.c", {{"w = zqj(2);", "y = moment()"}});
  Strings got;
  for (const memory::AvoidHit& h : memory::avoid_hits(memory::parse_diff(diff), {"zqj", "moment()"}))
    got.push_back(h.file + ":" + std::to_string(h.line) + ":" + h.snippet);
  EXPECT_EQ((Strings{"src/a.c:1:moment()", "src/a.c:1401:zqj", "src/b.c:1:zqj", "src/b.c:2:moment()"}), got);
}

}  // namespace
