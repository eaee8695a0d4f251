// The usage cache's file form and identity keys, the line rules that turn
// transcript lines into daily totals, and the day texts of usage requests.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/usage/cache.h"
#include "cli/daemon/usage/lines.h"
#include "cli/daemon/usage/scan.h"
#include "tests/support/temp_home.h"

namespace {

using namespace usage;

// A view, not a copy: the string must outlive the span. A temporary passed straight into
// decode_cache lives until that full expression ends, which is long enough.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failed encoding is reported here and gives an empty text, so the calling test goes on and
// fails at its own checks as well.
std::string encoded(const UsageCache& cache) {
  Result<std::string> bytes = encode_cache(cache);
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes ? *bytes : std::string();
}

// The keys are 64-bit FNV-1a hashes with a byte FF after each string. They are stored in the cache
// file, so the exact values are pinned: another hash would no longer match keys saved earlier. The
// end byte keeps the borders apart: "ab", "c" hashes ab FF c FF, while "a", "bc" hashes a FF bc
// FF.
TEST(UsageCache, IdentityKeysEndEveryStringWithFF) {
  EXPECT_EQ(0xcbf29ce484222325ull, identity_key({}));  // the offset basis alone
  EXPECT_EQ(0x089bc907b544c769ull, identity_key({"a"}));
  EXPECT_EQ(0xdfe32ca5e1f4ed6eull, identity_key({"codex-response", ""}));
  EXPECT_EQ(0x0ee3a04378931925ull, identity_key({"codex-response"}));
  EXPECT_NE(identity_key({"ab", "c"}), identity_key({"a", "bc"}));
}

// The values are picked for the edges of the encoding: UINT64_MAX needs the longest varint, one
// key has no model, one day is all zero, one path is not ASCII, and the second transcript has
// nothing but defaults. A new field of TranscriptState should get a value other than its default
// here, or its loss would go unseen.
TEST(UsageCache, RoundTripsEveryField) {
  TranscriptState s;
  s.kind = 1;
  s.subagent = true;
  s.offset = 1234567890123ull;
  s.model = "gpt-5";
  s.first_model = "gpt-4";
  s.project = "api";
  s.last_event_ms = 1'750'000'000'000ull;
  s.counted = true;
  s.codex_total = CodexTokens{1, 2, 3, 4};
  s.has_usage_records = true;
  DayKey k{"2025-06-01", std::nullopt, "~"};
  s.recent.push_back({UINT64_MAX, k, 5, 6, 7, 8});
  s.days[k] = DayTotals{1, 2, 3, 4, 5, 6, UINT64_MAX};
  s.days[{"2025-06-02", "m", "p"}] = DayTotals{};
  s.ids = {1, UINT64_MAX, 0};
  UsageCache cache;
  cache.files["/t/ä.jsonl"] = s;
  cache.files["/t/b.jsonl"] = TranscriptState{};
  std::optional<UsageCache> back = decode_cache(bytes_of(encoded(cache)));
  ASSERT_TRUE(back);
  EXPECT_EQ(1u, back->version);
  EXPECT_EQ(cache.files, back->files);
}

TEST(UsageCache, CodexTotalIsOneByteWhenAbsent) {
  UsageCache cache;
  cache.files["p"] = TranscriptState{};
  const std::string absent = encoded(cache);
  cache.files["p"].codex_total = CodexTokens{1, 2, 3, 4};
  // The one byte that says "absent" becomes one that says "present", followed by four counts below
  // 128 at one byte each: 4 bytes more.
  EXPECT_EQ(absent.size() + 4, encoded(cache).size());
}

TEST(UsageCache, DamagedFilesDecodeToNothing) {
  UsageCache cache;
  TranscriptState s;
  s.days[{"2025-06-01", "m", "p"}] = DayTotals{1, 1, 1, 1, 1, 1, 1};
  cache.files["/a.jsonl"] = s;
  const std::string good = encoded(cache);
  // version, count, path "/a.jsonl" (1 + 8 bytes), then the kind
  const std::size_t kind_at = 2 + 1 + 8;
  // The edits below rely on the layout. Were the kind not at byte 11, they would damage some other
  // field and the cases would pass or fail for the wrong reason.
  ASSERT_EQ(0, good[kind_at]);
  std::string kind2 = good;
  kind2[kind_at] = 2;
  std::string bad_bool = good;
  // The byte after the kind is the subagent flag, which may only be 0 or 1.
  bad_bool[kind_at + 1] = 2;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"ends inside a transcript", good.substr(0, good.size() - 3)},
      {"kind 2", kind2},
      {"yes/no byte 2", bad_bool},
      {"varint of eleven bytes", std::string("\x01\x01\x01p", 4) + std::string(10, '\x80') + "\x01"},
      {"version of six bytes", std::string(5, '\x81') + "\x01"},
      {"path not UTF-8", std::string("\x01\x01\x01\xff", 4)},
  };
  // The two long varints are refused for their length: at seven bits a byte, ten bytes hold any
  // 64-bit value and five any 32-bit one. In the first, version, count and a one-letter path are
  // valid, so the decoder gets as far as the kind. A byte FF occurs nowhere in UTF-8.
  for (const auto& c : cases) EXPECT_FALSE(decode_cache(bytes_of(c.bytes))) << c.name;
  EXPECT_TRUE(decode_cache(bytes_of(good + "trailing bytes"))) << "bytes after the last transcript";
  std::string version2 = good;
  version2[0] = 2;
  std::optional<UsageCache> v2 = decode_cache(bytes_of(version2));
  ASSERT_TRUE(v2);  // the scan, not the decoder, turns version 2 away
  EXPECT_EQ(2u, v2->version);
}

// One transcript's state, fed line by line as the scan does.
struct Feed {
  // With this constructor the transcript has a ScanShared of its own, so no other one can claim
  // its replies. shared then points into the Feed itself, which must therefore stay where it was
  // built and not be copied.
  explicit Feed(std::uint32_t kind, std::string path = "/t/a.jsonl", bool subagent = false)
      : reader(kind == 1 ? chat::TranscriptKind::Codex : chat::TranscriptKind::Claude), path_key(identity_key({path})) {
    state.kind = kind;
    state.subagent = subagent;
  }
  // Makes several transcripts share one ScanShared, as within one scan; it must outlive the Feed.
  Feed(ScanShared& shared_with, std::uint32_t kind, std::string path) : Feed(kind, std::move(path)) {
    shared = &shared_with;
  }
  void operator()(const std::string& line) {
    // The context is made anew for each line, but what it works on is kept in the Feed, so a line
    // sees what the earlier ones left behind, such as the last event time and the remembered
    // replies.
    LineContext ctx{state, path_key, reader, *shared};
    count_line(ctx, line);
  }
  // Adds up all days, models and projects. A count booked under a wrong key does not show in it,
  // so tests that care look at state.days as well.
  DayTotals total() const {
    DayTotals t;
    for (const auto& [k, d] : state.days) t += d;
    return t;
  }

  ScanShared own;
  ScanShared* shared = &own;
  TranscriptState state;
  chat::TranscriptReader reader;
  std::uint64_t path_key;
};

class UsageLines : public ::testing::Test {
 protected:
  // Timestamps are sorted into local days; a fixed zone keeps the expected days the same on every
  // machine.
  test_support::ScopedEnv tz{"TZ", "UTC"};
};

// Only the output count, id, time and model vary; input 3, cache read 100 and cache write 7 are
// fixed, and tests rely on them. The texts go into the JSON as they are, so they must not need
// escaping.
std::string reply(const std::string& id, int output, const std::string& at = "2025-06-01T10:00:00.000Z",
                  const std::string& model = "claude-sonnet-4") {
  return R"({"type":"assistant","timestamp":")" + at + R"(","cwd":"/nonexistent-voro/app","message":{"id":")" + id +
         R"(","model":")" + model + R"(","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":3,"output_tokens":)" +
         std::to_string(output) + R"(,"cache_read_input_tokens":100,"cache_creation_input_tokens":7}}})";
}

// content is raw JSON, not text: a plain prompt brings its own quotes, as in R"("Fix the login")",
// and an array of blocks is passed as it is.
std::string prompt(const std::string& uuid, const std::string& content, const std::string& at = "2025-06-01T10:00:00.000Z") {
  return R"({"type":"user","timestamp":")" + at + R"(","uuid":")" + uuid + R"(","message":{"role":"user","content":)" +
         content + "}}";
}

TEST_F(UsageLines, RewrittenReplyCountsItsLastUsage) {
  Feed feed(0);
  // Three lines with one id are one reply written again as it grows. Adding them would give 140
  // output and 9 input tokens; replacing gives 90 and 3.
  for (int output : {10, 40, 90}) feed(reply("msg_1", output));
  const DayTotals t = feed.total();
  EXPECT_EQ(90u, t.output_tokens);
  EXPECT_EQ(3u, t.input_tokens);
  EXPECT_EQ(100u, t.cache_read_tokens);
  EXPECT_EQ(7u, t.cache_write_tokens);
  EXPECT_EQ(1u, t.sessions);
  ASSERT_EQ(1u, feed.state.days.size());
  const DayKey& key = feed.state.days.begin()->first;
  EXPECT_EQ("2025-06-01", key.day);
  EXPECT_EQ("claude-sonnet-4", key.model.value_or(""));
  EXPECT_EQ("app", key.project);
}

// Only the last 16 replies are remembered: a rewrite of one of them
// replaces its counts, an older one is counted again, however long the
// transcript (the list is cut in batches while a file is read).
TEST_F(UsageLines, OnlyTheLast16RepliesAreReplaced) {
  // 17 is the shortest transcript with a forgotten reply; 31 to 33 lie around twice the limit, and
  // 40 beyond it.
  for (int replies : {17, 31, 32, 33, 40}) {
    SCOPED_TRACE(replies);
    Feed feed(0);
    for (int n = 0; n < replies; ++n) feed(reply("msg_" + std::to_string(n), 10));
    // With 17 replies the total is 170. Rewriting msg_1 from 10 to 30 makes it 190, and msg_0,
    // added anew, 220. The order matters: adding msg_0 first would push msg_1 out of the last 16,
    // and its rewrite would be added too.
    feed(reply("msg_" + std::to_string(replies - 16), 30));  // the oldest remembered: replaced
    feed(reply("msg_" + std::to_string(replies - 17), 30));  // forgotten: added again
    EXPECT_EQ(static_cast<std::uint64_t>(replies * 10 + 20 + 30), feed.total().output_tokens);
    // While lines are read the list may be longer than the limit; this cuts it to the newest
    // entries, with the reply just added at the end.
    trim_recent(feed.state);
    ASSERT_EQ(kRecentReplies, feed.state.recent.size());
    EXPECT_EQ(identity_key({"assistant", "msg_" + std::to_string(replies - 17)}), feed.state.recent.back().key);
  }
}

TEST(UsageOwners, KeysKeepTheirFirstOwnerUntilItIsDropped) {
  OwnerMap owners;
  owners.reserve(5'000);  // grows past it as needed
  for (std::uint64_t key = 0; key < 20'000; ++key) {  // key 0 included, and several growths
    // Multiplying by an odd number modulo 2^64 maps different keys to different keys, so all
    // 20,000 are distinct and spread over the whole range, while 0 stays 0.
    const auto [owner, added] = owners.try_emplace(key * 0x9E3779B97F4A7C15ull, key % 3);
    ASSERT_TRUE(added);
    ASSERT_EQ(key % 3, owner);
  }
  EXPECT_EQ(20'000u, owners.size());
  // Key 5 went to owner 5 % 3 = 2 and keeps it; the 7 offered here is ignored.
  const auto [owner, added] = owners.try_emplace(5 * 0x9E3779B97F4A7C15ull, 7);
  EXPECT_FALSE(added);
  EXPECT_EQ(2u, owner);
  owners.drop_owner(0);
  // Owner 0 had the multiples of 3 from 0 to 19,998, which are 6,667 keys; 20,000 less these
  // leaves 13,333. A dropped key is free again, as the last two checks show by giving key 0 to
  // owner 8. The 9 stands for "no owner", as no key has it.
  EXPECT_EQ(13'333u, owners.size());
  EXPECT_FALSE(owners.owner_of(0));  // key 0 belonged to owner 0
  EXPECT_FALSE(owners.owner_of(3 * 0x9E3779B97F4A7C15ull));
  EXPECT_EQ(1u, owners.owner_of(4 * 0x9E3779B97F4A7C15ull).value_or(9));
  EXPECT_TRUE(owners.try_emplace(0, 8).second);
  EXPECT_EQ(8u, owners.owner_of(0).value_or(9));
}

TEST_F(UsageLines, ReplyInTwoTranscriptsCountsForTheFirst) {
  ScanShared shared;
  Feed older(shared, 0, "/t/old.jsonl");
  Feed newer(shared, 0, "/t/new.jsonl");
  // The order of feeding decides who owns the reply. The second transcript names another model,
  // yet the id alone makes it the same reply, so it gets neither tokens nor a session.
  older(reply("msg_1", 10));
  newer(reply("msg_1", 10, "2025-06-01T10:00:00.000Z", "claude-opus-4"));
  EXPECT_EQ(10u, older.total().output_tokens);
  EXPECT_EQ(DayTotals{}, newer.total());
  EXPECT_TRUE(newer.state.days.empty());
  EXPECT_EQ("claude-opus-4", newer.state.model.value_or(""));  // the model still moves
}

TEST_F(UsageLines, ClaudeLinesWithoutUsageOrPrompt) {
  Feed feed(0);
  feed(R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"model":"<synthetic>","usage":{"output_tokens":5}}})");
  feed(R"({"type":"assistant","timestamp":"2025-06-01T10:01:00Z","message":{"id":"m2","model":"org/model-x"}})");
  feed(prompt("u1", R"([{"type":"tool_result","tool_use_id":"t1","content":"done"}])", "2025-06-01T10:02:00Z"));
  feed(prompt("u2", R"("Fix the login")", "2025-06-01T10:03:00Z"));
  feed(R"({"type" : "user","timestamp":"2025-06-01T10:03:30Z","uuid":"u3","message":{"content":"spaced"}})");
  const DayTotals t = feed.total();
  EXPECT_EQ(0u, t.output_tokens);  // no id, then no usage
  EXPECT_EQ(1u, t.sessions);
  EXPECT_EQ(1u, t.turns);  // the tool result is no prompt; the spaced line fails the filter
  // The gaps between the first four lines are a minute each, so even lines that bring no tokens or
  // turn move the clock. The spaced line would have added another 30 seconds had it been read.
  EXPECT_EQ(180'000u, t.active_ms);
  EXPECT_EQ("org-model-x", feed.state.model.value_or(""));
  EXPECT_EQ("org-model-x", feed.state.first_model.value_or(""));
}

TEST_F(UsageLines, SubagentsCountNoSessionOrTurn) {
  // The flag is set by hand here; for Codex it comes from the session_meta line instead.
  Feed feed(0, "/t/subagents/agent-1.jsonl", true);
  feed(prompt("u1", R"("Look around")"));
  EXPECT_EQ(DayTotals{}, feed.total());
  EXPECT_EQ(1u, feed.state.days.size());  // an all-zero entry, never returned as a row
}

TEST_F(UsageLines, ActiveTimeStopsAtFiveMinutes) {
  const struct {
    const char* second;
    std::uint64_t active;
    std::uint64_t last_ms;
  } cases[] = {
      {"2025-06-01T10:04:59.999Z", 299'999, 1748772299999},
      {"2025-06-01T10:05:00.000Z", 0, 1748772300000},
      {"2025-06-01T09:59:00.000Z", 0, 1748772000000},  // earlier: last event unchanged
  };
  for (const auto& c : cases) {
    Feed feed(0);
    feed(reply("a", 1, "2025-06-01T10:00:00.000Z"));
    feed(reply("b", 1, c.second));
    EXPECT_EQ(c.active, feed.total().active_ms) << c.second;
    EXPECT_EQ(c.last_ms, feed.state.last_event_ms) << c.second;
  }
}

// in, cached and out are running totals of the session, with cached being a part of in; last_in
// and last_out belong to the latest response alone.
std::string token_count(const std::string& at, int in, int cached, int out, int last_in, int last_out) {
  return R"({"timestamp":")" + at + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
         std::to_string(in) + R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":)" +
         std::to_string(out) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(last_in) +
         R"(,"output_tokens":)" + std::to_string(last_out) + "}}}}";
}

TEST_F(UsageLines, CodexTokenCountsAddTheirDifference) {
  Feed feed(1);
  // Folder and model are known before the first count, so all counts land under one key.
  feed(R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"cwd":"/nonexistent-voro/api","source":"cli"}})");
  feed(R"({"timestamp":"2025-06-01T10:00:01Z","type":"turn_context","payload":{"cwd":"/nonexistent-voro/api","model":"gpt-5-codex"}})");
  feed(R"({"timestamp":"2025-06-01T10:00:02Z","type":"response_item","payload":{"type":"message","role":"user","id":"p1","content":[{"type":"input_text","text":"Add tests"}]}})");
  feed(token_count("2025-06-01T10:00:10Z", 1000, 200, 50, 1000, 50));
  feed(token_count("2025-06-01T10:00:10Z", 1000, 200, 50, 1000, 50));  // the same event again
  feed(token_count("2025-06-01T10:00:20Z", 1500, 300, 80, 500, 30));
  feed(token_count("2025-06-01T10:00:30Z", 100, 0, 10, 100, 10));  // the total went down: its last usage
  const DayTotals t = feed.total();
  // The first event adds its last usage (no cached count there), the third
  // its difference (input less cached), the last its last usage again.
  EXPECT_EQ(1000u + 400u + 100u, t.input_tokens);
  // The cached total rises from 200 to 300 in the third event, hence 100 read and 500 - 100 = 400
  // input. Output is 50 + 30 + 10; the repeated event has a difference of 0.
  EXPECT_EQ(100u, t.cache_read_tokens);
  EXPECT_EQ(90u, t.output_tokens);
  EXPECT_EQ(1u, t.sessions);
  EXPECT_EQ(1u, t.turns);
  EXPECT_EQ("api", feed.state.project.value_or(""));
  EXPECT_EQ(1u, feed.state.days.size());
  EXPECT_EQ("gpt-5-codex", feed.state.days.begin()->first.model.value_or(""));
}

TEST_F(UsageLines, CodexUsageRecordsEndTokenCounts) {
  Feed feed(1);
  feed(token_count("2025-06-01T10:00:10Z", 100, 0, 10, 100, 10));
  feed(R"({"timestamp":"2025-06-01T10:00:20Z","type":"token_usage_record","payload":{"response_id":"r1","usage":{"input_tokens":70,"cached_input_tokens":90,"cache_write_input_tokens":5,"output_tokens":4}}})");
  // A response id counts once, so these 70 input tokens are not added. The token count after it is
  // passed over as well, since usage records have been seen; it would add 400 input and 40 output.
  feed(R"({"timestamp":"2025-06-01T10:00:21Z","type":"token_usage_record","payload":{"response_id":"r1","usage":{"input_tokens":70}}})");
  feed(token_count("2025-06-01T10:00:30Z", 500, 0, 50, 400, 40));
  const DayTotals t = feed.total();
  EXPECT_EQ(100u, t.input_tokens);  // 70 less 90 cached floors at 0
  EXPECT_EQ(90u, t.cache_read_tokens);
  EXPECT_EQ(5u, t.cache_write_tokens);
  EXPECT_EQ(14u, t.output_tokens);
  EXPECT_TRUE(feed.state.has_usage_records);
}

TEST_F(UsageLines, CodexSubagentSessionsAreMarked) {
  Feed feed(1);
  feed(R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"source":{"subagent":"review"}}})");
  EXPECT_TRUE(feed.state.subagent);
}

TEST_F(UsageLines, ProjectNames) {
  test_support::TempDir root{"voro-usage"};
  ScanShared shared;
  shared.home = root.path() / "home";
  shared.worktrees = root.path() / "voro" / "worktrees";
  const std::string home = shared.home.string();
  const std::string wt = shared.worktrees.string();
  const struct {
    std::string folder;
    const char* name;
  } cases[] = {
      {"/nonexistent-voro/app/.claude/worktrees/fix-1", "app"},
      {home, "~"},
      {home + "/", "~"},
      {"/", "~"},
      {wt + "/feature/src/deep", "feature"},
      {"/nonexistent-voro/with\\back", "with-back"},
  };
  // Each case gets a fresh state, so a name left by the one before cannot pass for its own. A
  // folder below a worktrees folder is named after the project or the worktree, not after its last
  // part.
  for (const auto& c : cases) {
    TranscriptState s;
    project_name(s, shared, c.folder);
    EXPECT_EQ(c.name, s.project.value_or("(none)")) << c.folder;
  }
  TranscriptState s;
  project_name(s, shared, "");
  EXPECT_FALSE(s.project);
}

TEST_F(UsageLines, CleanText) {
  const std::string long_model = std::string("\x01") + std::string(85, 'm');
  // The limit counts characters, not bytes: "über" cut to 2 keeps three bytes. Control characters
  // go first and use up none of it, so 80 letters remain of long_model. The literal "c" stands
  // apart because the escape \x85 would otherwise take it in as a further hex digit.
  const struct {
    std::string in;
    std::size_t n;
    std::optional<std::string> out;
  } cases[] = {
      {"org/model-x", 80, "org-model-x"},
      {long_model, 80, std::string(80, 'm')},
      {"  a\x7f\tb  ", 80, "ab"},
      {"ab\xc2\x85" "c", 80, "abc"},  // C1 control, dropped and not counted
      {"  ", 80, std::nullopt},
      {"\x1b", 80, std::nullopt},
      {"über", 2, "üb"},
      {"abc  def", 4, "abc"},  // cut, then trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, clean_text(c.in, c.n)) << c.in;
}

TEST(UsageDays, ParseDay) {
  // Days count from 1970-01-01, and earlier ones are negative. Years divisible by 100 are leap
  // years only when 400 divides them too, so 2000 has a 29 February while 1900 and 2100 have none.
  const struct {
    const char* text;
    std::optional<std::int64_t> day;
  } cases[] = {
      {"1970-01-01", 0},          {"2024-02-29", 19782},       {"0000-01-01", -719528},
      {"2000-02-29", 11016},      {"2023-02-29", std::nullopt}, {"1900-02-29", std::nullopt},
      {"2100-02-29", std::nullopt}, {"2024-1-05", std::nullopt}, {" 2024-01-05", std::nullopt},
      {"2024/01/05", std::nullopt}, {"2024-00-10", std::nullopt}, {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt}, {"2024-01-00", std::nullopt}, {"2024-02-30", std::nullopt},
      {"2024-0a-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.day, parse_day(c.text)) << c.text;
  // INT64_MIN is none of the tested days, so a text that fails to parse cannot pass for the right
  // answer.
  for (std::int64_t d : {-719528, -1, 0, 19782, 2932896})
    EXPECT_EQ(d, parse_day(format_day(d)).value_or(INT64_MIN)) << format_day(d);
  EXPECT_EQ("2024-02-29", format_day(19782));
}

TEST(UsageDays, ActiveMinutesRoundHalfUp) {
  DayRowMap rows;
  rows[{"2025-06-01", "claude", "m", "a"}].active_ms = 89'999;
  rows[{"2025-06-01", "claude", "m", "b"}].active_ms = 90'000;
  rows[{"2025-06-01", "claude", "m", "c"}] = DayTotals{};
  std::vector<stats::UsageDay> out = day_rows(rows);
  // 89,999 ms is just short of one and a half minutes and gives 1; 90,000 gives 2. The all-zero
  // row of project c is left out.
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(1u, out[0].active_minutes);
  EXPECT_EQ(2u, out[1].active_minutes);
}

}  // namespace
