// The usage scan over transcript folders in a scratch folder: what it reads
// again, what it keeps in its cache, and which files it leaves alone.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/usage/cache.h"
#include "cli/daemon/usage/scan.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace usage;

constexpr std::uint64_t kDayMs = 86'400'000;

std::string reply(const std::string& id, int output, const std::string& at = "2025-06-01T10:00:00.000Z") {
  return R"({"type":"assistant","timestamp":")" + at + R"(","cwd":"/nonexistent-voro/app","message":{"id":")" + id +
         R"(","model":"claude-sonnet-4","usage":{"input_tokens":3,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

void set_modified(const fs::path& file, std::uint64_t ms) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                                std::chrono::milliseconds(ms))));
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

class UsageScan : public ::testing::Test {
 protected:
  std::vector<stats::UsageDay> run(const std::string& since = "2025-06-01", std::uint64_t now = 0) {
    ScanInputs in;
    in.claude_dir = root.path() / "claude";
    in.codex_dir = root.path() / "codex";
    in.home = root.path();
    in.worktrees = root.path() / "voro" / "worktrees";
    in.cache_file = root.path() / "usage-cache.bin";
    in.since = since;
    in.now_ms = now;
    return scan(in);
  }
  UsageCache cache() {
    const std::string bytes = root.read("usage-cache.bin");
    std::optional<UsageCache> c = decode_cache({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(c);
    return c.value_or(UsageCache{});
  }
  std::uint64_t output_of(const std::vector<stats::UsageDay>& rows) {
    std::uint64_t n = 0;
    for (const auto& r : rows) n += r.output_tokens;
    return n;
  }
  fs::path transcript(const std::string& name, const std::string& text) {
    return root.write("claude/projects/-app/" + name, text);
  }

  test_support::ScopedEnv tz{"TZ", "UTC"};
  test_support::TempDir root{"voro-usage"};
};

TEST_F(UsageScan, NothingToReadStillWritesTheCache) {
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(cache().files.empty());
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(root.path() / "usage-cache.bin").permissions() & fs::perms::all);
}

TEST_F(UsageScan, ReadsOnlyWholeNewLines) {
  const std::string first = reply("m1", 10);
  const fs::path file = transcript("a.jsonl", first + R"({"type":"assistant","timestamp":"2025-06-01T10:01:00Z")");
  EXPECT_EQ(10u, output_of(run()));
  EXPECT_EQ(first.size(), cache().files.at(file.string()).offset);

  // The half line, once complete, counts once.
  append(file, R"(,"message":{"id":"m2","usage":{"output_tokens":20}}})" "\n");
  EXPECT_EQ(30u, output_of(run()));
  EXPECT_EQ(30u, output_of(run()));
  const std::uint64_t before = cache().files.at(file.string()).offset;

  // A rerun reads only the appended line: the first line, changed in place
  // to the same length, is not read again.
  std::string text = root.read("claude/projects/-app/a.jsonl");
  text.replace(text.find("\"output_tokens\":10"), 18, "\"output_tokens\":99");
  root.write("claude/projects/-app/a.jsonl", text);
  const std::string third = reply("m3", 5, "2025-06-01T10:02:00Z");
  append(file, third);
  EXPECT_EQ(35u, output_of(run()));
  EXPECT_EQ(before + third.size(), cache().files.at(file.string()).offset);
}

// The cache is written again only when a scan changed it. A mark left after
// the cache's end (which readers pass over) shows whether the file was
// rewritten. A transcript reached through a symbolic link is judged by its
// target, which grows behind the link's own unchanged status.
TEST_F(UsageScan, AnUnchangedRescanLeavesTheCacheAsItIs) {
  auto mark = [&] { append(root.path() / "usage-cache.bin", "#"); };
  auto marked = [&] { return root.read("usage-cache.bin").ends_with("#"); };
  const fs::path file = transcript("a.jsonl", reply("m1", 10));
  const fs::path real = root.write("elsewhere/real.jsonl", reply("m2", 1));
  fs::create_symlink(real, root.path() / "claude/projects/-app/b.jsonl");
  EXPECT_EQ(11u, output_of(run()));
  mark();
  EXPECT_EQ(11u, output_of(run()));
  EXPECT_TRUE(marked()) << "an unchanged scan rewrote the cache";

  append(real, reply("m3", 100, "2025-06-01T10:03:00Z"));
  EXPECT_EQ(111u, output_of(run())) << "the link's target grew";
  EXPECT_FALSE(marked());

  mark();
  append(file, reply("m4", 1000, "2025-06-01T10:04:00Z"));
  EXPECT_EQ(1111u, output_of(run()));
  EXPECT_FALSE(marked());

  mark();
  fs::remove(file);
  EXPECT_EQ(101u, output_of(run()));
  EXPECT_FALSE(marked()) << "a transcript that went leaves the cache";
  EXPECT_FALSE(cache().files.contains(file.string()));
}

TEST_F(UsageScan, ShortenedTranscriptIsCountedAgain) {
  const fs::path file = transcript("a.jsonl", reply("m1", 10) + reply("m2", 20));
  EXPECT_EQ(30u, output_of(run()));
  transcript("a.jsonl", reply("m1", 7));
  EXPECT_EQ(7u, output_of(run()));
  const UsageCache c = cache();
  EXPECT_EQ(1u, c.files.at(file.string()).ids.size());
}

TEST_F(UsageScan, CopiedReplyCountsForTheOlderTranscript) {
  const std::uint64_t now = 1'750'000'000'000;
  // The newer file sorts first by name; age decides.
  const fs::path older = root.write("claude/projects/z/older.jsonl", reply("m1", 10) + reply("m2", 1));
  const fs::path newer = root.write("claude/projects/a/newer.jsonl", reply("m1", 10) + reply("m3", 2));
  set_modified(older, now - 2 * kDayMs);
  set_modified(newer, now - kDayMs);
  const std::vector<stats::UsageDay> rows = run("2025-06-01", now);
  EXPECT_EQ(13u, output_of(rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(2u, rows[0].sessions);
  EXPECT_EQ(1u, cache().files.at(newer.string()).ids.size());  // m3 only: m1 is the older one's

  // Moved to a new path while the old path still owns its keys: nothing more.
  fs::create_directories(root.path() / "claude/projects/moved");
  fs::copy_file(older, root.path() / "claude/projects/moved/older.jsonl");
  set_modified(root.path() / "claude/projects/moved/older.jsonl", now - 2 * kDayMs);
  EXPECT_EQ(13u, output_of(run("2025-06-01", now)));
}

// Of two transcripts of one time, the first by path component by component
// claims a reply both hold: "a" comes before "a-b", though "a-b/" comes
// before "a/" as texts.
TEST_F(UsageScan, EqualTimesGoByPathComponents) {
  const std::uint64_t now = 1'750'000'000'000;
  const fs::path first = root.write("claude/projects/a/x.jsonl", reply("m1", 10));
  const fs::path second = root.write("claude/projects/a-b/x.jsonl", reply("m1", 10));
  set_modified(first, now - kDayMs);
  set_modified(second, now - kDayMs);
  EXPECT_EQ(10u, output_of(run("2025-06-01", now)));
  const UsageCache c = cache();
  EXPECT_EQ(1u, c.files.at(first.string()).ids.size());
  EXPECT_TRUE(c.files.at(second.string()).ids.empty());
}

TEST_F(UsageScan, AgeAndFirstDayBounds) {
  // 2025-06-01 is day 20240; the day before begins at (20240 - 1) days.
  const std::uint64_t day_before = (20240 - 1) * kDayMs;
  const fs::path read = transcript("read.jsonl", reply("m1", 10));
  const fs::path skipped = transcript("skipped.jsonl", reply("m2", 20));
  set_modified(read, day_before + 1000);
  set_modified(skipped, day_before - kDayMs);
  const std::uint64_t now = day_before + 10 * kDayMs;
  EXPECT_EQ(10u, output_of(run("2025-06-01", now)));
  EXPECT_FALSE(cache().files.contains(skipped.string()));

  EXPECT_TRUE(run("2025-02-30", now).empty());
  EXPECT_TRUE(cache().files.contains(read.string())) << "a cached file stays";

  // Older than the age limit: gone from the cache and the rows.
  EXPECT_TRUE(run("2025-06-01", day_before + 1000 + 34'800'000'001).empty());
  EXPECT_TRUE(cache().files.empty());
}

TEST_F(UsageScan, DamagedCacheIsRebuilt) {
  transcript("a.jsonl", reply("m1", 10));
  run();
  root.write("usage-cache.bin", std::string("\x01\x01\x05/a", 5));
  EXPECT_EQ(10u, output_of(run()));
  EXPECT_EQ(1u, cache().files.size());
}

TEST_F(UsageScan, RowsComeSortedAcrossClis) {
  transcript("a.jsonl", reply("m1", 10, "2025-06-02T10:00:00Z") + reply("m2", 5, "2025-06-01T10:00:00Z"));
  root.write("codex/sessions/2025/06/01/rollout-1.jsonl",
             R"({"timestamp":"2025-06-01T09:00:00Z","type":"turn_context","payload":{"cwd":"/nonexistent-voro/api","model":"gpt-5"}})"
             "\n"
             R"({"timestamp":"2025-06-01T09:00:05Z","type":"token_usage_record","payload":{"response_id":"r","usage":{"input_tokens":9,"output_tokens":4}}})"
             "\n");
  root.write("codex/sessions/2025/06/01/notes.json", "{}\n");
  const std::vector<stats::UsageDay> rows = run();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("2025-06-01 claude claude-sonnet-4 app", rows[0].day + " " + rows[0].cli + " " + rows[0].model + " " + rows[0].project);
  EXPECT_EQ("2025-06-01 codex gpt-5 api", rows[1].day + " " + rows[1].cli + " " + rows[1].model + " " + rows[1].project);
  EXPECT_EQ("2025-06-02", rows[2].day);
  EXPECT_EQ(0u, rows[0].sessions);  // the session falls on the day of the file's first line
  EXPECT_EQ(1u, rows[2].sessions);
  EXPECT_EQ(9u, rows[1].input_tokens);
}

}  // namespace
