// Reading unified diffs, finding the user's rewrites of an agent's lines,
// and the path tests.
#include <gtest/gtest.h>

#include "core/memory/diff.h"

namespace {

using Strings = std::vector<std::string>;
using Range = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

Strings texts(std::span<const std::string_view> lines) { return Strings(lines.begin(), lines.end()); }

TEST(MemoryLearnDiff, ParseRange) {
  const std::pair<const char*, Range> cases[] = {
      {"12,3", std::make_pair(12U, 3U)}, {"5", std::make_pair(5U, 1U)},    {"+7,0", std::make_pair(7U, 0U)},
      {"x,1", std::nullopt},             {"", std::nullopt},               {"+", std::nullopt},
      {"-", std::nullopt},               {"1,", std::nullopt},             {"4294967296", std::nullopt},
      {"4294967295,1", std::make_pair(4294967295U, 1U)}, {"1,2,3", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::parse_range(text)) << text;
}

TEST(MemoryLearnDiff, ParseDiff) {
  const std::string diff =
      "preamble\n"
      "diff --git a/old.ts b/new.ts\n"
      "index 1..2 100644\n"
      "--- a/old.ts\r\n"
      "+++ b/new.ts\n"
      "@@ -5 +5,2 @@ function x\n"
      "-a\n"
      "+b\n"
      "+c\n"
      " context\n"
      "\\ No newline at end of file\n"
      "--- a/x\n"
      "@@ -x,1 +5 @@\n"
      "+d\n"
      "diff --git a/img.png b/img.png\n"
      "Binary files a/img.png and b/img.png differ\n"
      "diff --git a/gone.txt b/gone.txt\n"
      "deleted file mode 100644\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-bye\n"
      "diff --git a/made.txt b/made.txt\n"
      "new file mode 100644\n"
      "--- /dev/null\n"
      "+++ b/made.txt\n"
      "diff --git a/mode.sh b/mode.sh\n"
      "old mode 100644\n"
      "new mode 100755\n";
  const std::vector<memory::ChangedFile> files = memory::parse_diff(diff);
  ASSERT_EQ(3U, files.size());
  EXPECT_EQ("new.ts", files[0].path);
  ASSERT_EQ(1U, files[0].hunks.size());
  const memory::Hunk& h = files[0].hunks[0];
  EXPECT_EQ(Strings({"a", "-- a/x"}), texts(h.removed));
  EXPECT_EQ(Strings({"b", "c", "d"}), texts(h.added));
  EXPECT_EQ(5U, h.old_start);
  EXPECT_EQ(1U, h.old_count);
  EXPECT_EQ(5U, h.new_start);
  EXPECT_EQ(2U, h.new_count);
  EXPECT_EQ("gone.txt", files[1].path);
  EXPECT_TRUE(files[1].deleted);
  EXPECT_EQ(Strings{"bye"}, texts(files[1].hunks.at(0).removed));
  EXPECT_EQ("made.txt", files[2].path);
  EXPECT_TRUE(files[2].new_file);
  EXPECT_TRUE(files[2].hunks.empty());
  EXPECT_TRUE(memory::parse_diff("").empty());
}

// The agent's diff: lines 10-14 of src/a.ts added.
std::vector<memory::ChangedFile> agent_diff() {
  return memory::parse_diff(
      "diff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n@@ -9,0 +10,5 @@\n"
      "+line10()\n+line11()\n+  callOld(x)\n+line13()\n+line14()\n");
}

std::vector<memory::ChangedFile> later(const std::string& header, const std::string& body, const std::string& path = "src/a.ts") {
  return memory::parse_diff("diff --git a/" + path + " b/" + path + "\n" + header + "--- a/" + path + "\n+++ b/" +
                            path + "\n" + body);
}

TEST(MemoryLearnDiff, CorrectionOfOneLine) {
  const std::vector<memory::Pair> pairs = memory::corrections(agent_diff(), later("", "@@ -12 +12 @@\n-  callOld(x)\n+  callNew(x)\n"));
  ASSERT_EQ(1U, pairs.size());
  EXPECT_EQ("src/a.ts", pairs[0].file);
  EXPECT_EQ(12U, pairs[0].line);
  EXPECT_EQ("  callOld(x)", pairs[0].agent);
  EXPECT_EQ("  callNew(x)", pairs[0].user);
  EXPECT_FALSE(pairs[0].said);
  EXPECT_NE(0U, pairs[0].hash);
}

TEST(MemoryLearnDiff, CorrectionsLeftOut) {
  const std::pair<const char*, std::vector<memory::ChangedFile>> cases[] = {
      {"indentation only", later("", "@@ -12 +12 @@\n-  callOld(x)\n+\tcallOld( x )\n")},
      {"outside the agent's lines", later("", "@@ -20 +20 @@\n-a\n+b\n")},
      {"another file", later("", "@@ -12 +12 @@\n-a\n+b\n", "src/b.ts")},
      {"a created file", later("new file mode 100644\n", "@@ -12 +12 @@\n-a\n+b\n")},
      {"a deleted file", later("deleted file mode 100644\n", "@@ -12 +12 @@\n-a\n+b\n")},
  };
  for (const auto& [what, files] : cases) EXPECT_TRUE(memory::corrections(agent_diff(), files).empty()) << what;
  std::string big = "@@ -10,50 +10,40 @@\n";
  for (int i = 0; i < 50; ++i) big += "-old" + std::to_string(i) + "\n";
  for (int i = 0; i < 40; ++i) big += "+new" + std::to_string(i) + "\n";
  EXPECT_TRUE(memory::corrections(agent_diff(), later("", big)).empty());
}

TEST(MemoryLearnDiff, InsertionQuotesTwoAgentLines) {
  const std::vector<memory::Pair> pairs = memory::corrections(agent_diff(), later("", "@@ -11,0 +12 @@\n+inserted()\n"));
  ASSERT_EQ(1U, pairs.size());
  EXPECT_EQ(11U, pairs[0].line);
  EXPECT_EQ("line11()\n  callOld(x)", pairs[0].agent);
  EXPECT_EQ("inserted()", pairs[0].user);
}

TEST(MemoryLearnDiff, IsDocPath) {
  for (const char* path : {"README.MD", "docs/api.html", "CHANGELOG", "notes.txt", "a/docs/x.ts", "guide.adoc"}) {
    EXPECT_TRUE(memory::is_doc_path(path)) << path;
  }
  for (const char* path : {"src/docsify.js", "md", "src/a.ts", "mydocs/a.ts"}) EXPECT_FALSE(memory::is_doc_path(path)) << path;
}

TEST(MemoryLearnDiff, PathsIn) {
  const std::pair<const char*, Strings> cases[] = {
      {"See src/app.ts and docs/intro.md.", {"src/app.ts", "docs/intro.md"}},
      {"open https://example.com/a.js now", {}},
      {"v1.2 and .env and a/.env", {"v1.2", "a/.env"}},
      {"(`src/a.ts`), 'b.py'; \"c.rs\"!", {"src/a.ts", "b.py", "c.rs"}},
      {"a.ts a.ts b.ts a.ts", {"a.ts", "b.ts", "a.ts"}},
      {"a.b1 b.c2 c.d3 d.e4 e.f5 f.g6 g.h7 h.i8 i.j9", {"a.b1", "b.c2", "c.d3", "d.e4", "e.f5", "f.g6", "g.h7", "h.i8"}},
      {"file.abcdef name.", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::paths_in(text)) << text;
  EXPECT_TRUE(memory::paths_in("a/" + std::string(160, 'b')).empty());
}

}  // namespace
