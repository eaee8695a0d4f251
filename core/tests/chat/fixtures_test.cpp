// The hand-made Claude Code and Codex transcripts in fixtures/ (every line
// shape the readers know) read into the reviewed items of *.golden.jsonl, one
// item per line in the order emitted, and the same transcripts damaged in
// every way a growing or broken file can be.
//
// After a deliberate change of the readers, rewrite the golden files with
// VORO_UPDATE_GOLDEN=1 and review the difference line by line.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chat/transcript.h"
#include "core/central/text.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using chat::ChatItem;
using chat::ChatKind;
using chat::TranscriptKind;
using chat::TranscriptReader;

// The folder beside this source: __FILE__ may be relative to the build
// folder, so the tail after any ".." is looked for from the working folder up.
fs::path fixtures_folder() {
  fs::path tail;
  for (const fs::path& part : fs::path(__FILE__).parent_path() / "fixtures")
    if (part != ".." && part != ".") tail /= part;
  if (fs::path(__FILE__).is_absolute()) return fs::path(__FILE__).parent_path() / "fixtures";
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / tail)) return dir / tail;
    if (dir == dir.parent_path()) break;
  }
  return tail;
}

const fs::path kFixtures = fixtures_folder();

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> fixture_lines(const char* name) {
  const std::string text = read_file(kFixtures / name);
  std::vector<std::string> lines;
  for (std::string_view line : text::lines(text)) lines.emplace_back(line);
  EXPECT_FALSE(lines.empty()) << "no fixture at " << (kFixtures / name);
  return lines;
}

std::string item_json(const ChatItem& item) {
  auto text = proto::to_json_text(item);
  return text ? *text : "unwritable: " + text.error().text();
}

struct Fixture {
  const char* name;
  TranscriptKind kind;
};
const Fixture kFixtureFiles[] = {{"claude.jsonl", TranscriptKind::Claude}, {"codex.jsonl", TranscriptKind::Codex}};

class TranscriptFixture : public testing::TestWithParam<Fixture> {};

TEST_P(TranscriptFixture, ReadsIntoTheGoldenItems) {
  const Fixture& f = GetParam();
  TranscriptReader reader(f.kind);
  std::string got;
  for (const std::string& line : fixture_lines(f.name))
    for (const ChatItem& item : chat::parse_transcript(reader, line)) got += item_json(item) + "\n";
  const fs::path golden = kFixtures / (fs::path(f.name).stem().string() + ".golden.jsonl");
  if (std::getenv("VORO_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << got;
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(got, read_file(golden));
}

// Feeds `lines` with line `damaged` replaced by `replacement`; gives the keys
// of the items that the lines after it yield, tool items left out (a call
// whose line was damaged never gets its result).
std::vector<std::string> later_keys(const std::vector<std::string>& lines, std::size_t damaged,
                                    std::string_view replacement, TranscriptReader start) {
  TranscriptReader reader = std::move(start);
  chat::parse_transcript(reader, replacement);
  std::vector<std::string> keys;
  for (std::size_t i = damaged + 1; i < lines.size(); ++i)
    for (const ChatItem& item : chat::parse_transcript(reader, lines[i]))
      if (!item.kind.is<ChatKind::Tool>()) keys.push_back(item.key);
  EXPECT_EQ(reader.lines, lines.size());
  return keys;
}

TEST_P(TranscriptFixture, EveryPrefixOfEveryLineLeavesLaterIdsAlone) {
  const Fixture& f = GetParam();
  const std::vector<std::string> lines = fixture_lines(f.name);
  TranscriptReader before(f.kind);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> want = later_keys(lines, i, lines[i], before);
    for (std::size_t cut = 0; cut < lines[i].size(); ++cut) {
      const std::vector<std::string> got = later_keys(lines, i, std::string_view(lines[i]).substr(0, cut), before);
      ASSERT_EQ(got, want) << "line " << i + 1 << " cut at " << cut;
    }
    chat::parse_transcript(before, lines[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TranscriptFixture, testing::ValuesIn(kFixtureFiles),
                         [](const auto& info) { return std::string(info.param.kind == TranscriptKind::Codex ? "Codex" : "Claude"); });

const std::string kCompacted = R"({"type":"compacted","payload":{}})";

TEST(TranscriptDamage, BadLinesYieldNothingButCount) {
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":)";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  const std::string deep_payload = R"({"type":"response_item","payload":{"type":"function_call","name":"x","arguments":")" +
                                   deep_array + "\"}}";
  const std::string bad_utf8 = "{\"type\":\"compacted\",\"payload\":{\"x\":\"\xff\xfe\"}}";
  const std::string overlong = "{\"type\":\"compacted\",\"payload\":{\"x\":\"\xc0\xaf\"}}";
  const std::string lines[] = {"",
                               "   ",
                               "{",
                               "null",
                               "[1]",
                               R"({"type":"mystery","payload":{"type":"message"}})",
                               R"({"type":"response_item","payload":{"type":"message","role":"oracle"}})",
                               R"({"type":"response_item","payload":"not an object"})",
                               R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"Unknown"}}})",
                               deep_array,
                               deep_object,
                               deep_payload,
                               bad_utf8,
                               overlong,
                               R"({"type":"compacted","payload":{}} trailing)",
                               kCompacted.substr(0, kCompacted.size() - 1)};
  TranscriptReader reader(TranscriptKind::Codex);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    std::vector<ChatItem> items = chat::parse_transcript(reader, line);
    // The deep arguments are refused, not the call: it still shows, without them.
    if (&line == &lines[11]) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].key, "tool:c12");
    } else {
      EXPECT_TRUE(items.empty());
    }
  }
  const std::vector<ChatItem> last = chat::parse_transcript(reader, kCompacted);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].key, "c17");
}

TEST(TranscriptDamage, TwentyMegabyteLineIsReadWhole) {
  std::string big(20u << 20, 'x');
  for (std::size_t i = 4096; i < big.size(); i += 4096) big[i] = '\n';
  const std::string escaped = [&] {
    std::string s;
    s.reserve(big.size() + big.size() / 2048);
    for (char c : big) s += c == '\n' ? std::string("\\n") : std::string(1, c);
    return s;
  }();
  TranscriptReader reader(TranscriptKind::Claude);
  chat::parse_transcript(reader, R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"b","name":"Bash","input":{"command":"cat big"}}]}})");
  const std::vector<ChatItem> items = chat::parse_transcript(
      reader, R"({"type":"user","uuid":"u","toolUseResult":{"stdout":")" + escaped + R"(","stderr":""},"message":{"content":[{"type":"tool_result","tool_use_id":"b","content":"x"},{"type":"text","text":"after"}]}})");
  ASSERT_EQ(items.size(), 2u);
  const auto& result = items[0].kind.get_if<ChatKind::Tool>()->call.result;
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->output.starts_with(std::string(100, 'x')));
  EXPECT_NE(result->output.find("characters omitted"), std::string::npos);
  EXPECT_LT(result->output.size(), 9000u);
  EXPECT_EQ(items[1].kind, ChatKind(ChatKind::User{"after", 0}));
}

}  // namespace
