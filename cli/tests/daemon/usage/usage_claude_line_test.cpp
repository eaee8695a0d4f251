// The direct reader of Claude Code transcript lines against the JSON library
// and the chat reader: wherever it answers, it must read what they read.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/usage/claude_line.h"
#include "core/chat/transcript.h"

namespace {

using usage::ClaudeLine;

// What the library and the chat reader make of a line; none when the
// library does not parse it as an object.
std::optional<ClaudeLine> by_library(const std::string& line, std::uint64_t& prompts) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  ClaudeLine c = usage::claude_line_of(j);
  chat::TranscriptReader reader(chat::TranscriptKind::Claude);
  prompts = 0;
  for (const chat::ChatItem& item : chat::parse_transcript(reader, line))
    if (item.kind.is<chat::ChatKind::User>()) ++prompts;
  return c;
}

// The library's line holds views into its tree: compare texts, not views.
void expect_same(const ClaudeLine& direct, const std::string& line) {
  std::uint64_t prompts = 0;
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(j.is_object()) << "the direct reader answered for a line the library refuses: " << line;
  const ClaudeLine lib = usage::claude_line_of(j);
  (void)by_library(line, prompts);
  auto text = [](const std::optional<std::string_view>& v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
  EXPECT_EQ(text(direct.type), text(lib.type)) << line;
  EXPECT_EQ(text(direct.timestamp), text(lib.timestamp)) << line;
  EXPECT_EQ(text(direct.uuid), text(lib.uuid)) << line;
  EXPECT_EQ(text(direct.cwd), text(lib.cwd)) << line;
  EXPECT_EQ(direct.message_object, lib.message_object) << line;
  EXPECT_EQ(text(direct.message_id), text(lib.message_id)) << line;
  EXPECT_EQ(text(direct.model), text(lib.model)) << line;
  ASSERT_EQ(direct.usage.has_value(), lib.usage.has_value()) << line;
  if (direct.usage) {
    EXPECT_EQ(direct.usage->input, lib.usage->input) << line;
    EXPECT_EQ(direct.usage->output, lib.usage->output) << line;
    EXPECT_EQ(direct.usage->cache_read, lib.usage->cache_read) << line;
    EXPECT_EQ(direct.usage->cache_creation, lib.usage->cache_creation) << line;
  }
  EXPECT_EQ(direct.prompt, lib.prompt) << line;
  if (direct.prompts && lib.prompt) EXPECT_EQ(*direct.prompts, prompts) << line;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> all = {
      R"({"type":"assistant","timestamp":"2025-06-01T10:00:00.000Z","cwd":"/w/app","message":{"id":"m1","model":"claude-sonnet-4","usage":{"input_tokens":3,"output_tokens":50,"cache_read_input_tokens":900,"cache_creation_input_tokens":7}}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","uuid":"u1","message":{"role":"user","content":"run the tests\nand \"fix\" them \\ now"}})",
      R"({"type":"user","uuid":"u2","timestamp":"2025-06-01T10:00:00Z","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})",
      R"({"type":"user","uuid":"u3","timestamp":"2025-06-01T10:00:00Z","message":{"content":[{"type":"text","text":"look"},{"type":"image"}]}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","isMeta":true,"message":{"content":"hello"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","isSidechain":true,"message":{"content":"hello"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","isSidechain":false,"isCompactSummary":1,"message":{"content":"hello"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"[Request interrupted by user]"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"<command-name>/clear</command-name>"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"   "}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"<system-reminder>x</system-reminder>"}})",
      // Prompts the direct reader counts itself, and look-alikes it leaves to the chat reader.
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","uuid":"u4","message":{"role":"user","content":"please read notes.txt and then summarise it in a few lines"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"fix the <b> tag of the page header"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"[x] done: tick the box of the list"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"see C:\\users\\u1 and \\tab"}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"content":"\n  <command-name>/clear</command-name>"}})",
      // Repeated keys: the last one counts, as in the library.
      R"({"type":"user","type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"id":"a","id":"b","usage":{"output_tokens":1,"output_tokens":2}},"message":{"id":"c"}})",
      // Counts the usage reader takes as 0: floats, negatives, texts, null.
      R"({"type":"assistant","timestamp":"x","message":{"id":"m","usage":{"input_tokens":1.5,"output_tokens":-4,"cache_read_input_tokens":"9","cache_creation_input_tokens":null}}})",
      R"({"type":"assistant","timestamp":"x","message":{"id":"m","usage":{"input_tokens":1e3,"output_tokens":9999999999999999999}}})",
      R"({"type":"assistant","timestamp":"x","message":{"id":"m","usage":7}})",
      R"({"type":"assistant","timestamp":"x","message":"text"})",
      R"({"type":7,"timestamp":null,"uuid":[],"cwd":{},"message":{"content":{"type":"text"}}})",
      R"(  { "type" : "assistant" , "message" : { "id" : "m" , "usage" : { "output_tokens" : 5 } } , "x" : [ 1 , -0.5e-3 , true , false , null , "\u00e9" ] }  )",
      R"({})",
      R"({"a":{"b":{"c":[[[[{"d":"e"}]]]]}}})",
  };
  return all;
}

TEST(UsageClaudeLine, ReadsWhatTheLibraryReads) {
  for (const std::string& line : lines()) {
    SCOPED_TRACE(line);
    std::optional<ClaudeLine> direct = usage::read_claude_line(line);
    ASSERT_TRUE(direct) << "the direct reader gave up on a plain line";
    expect_same(*direct, line);
  }
}

// Lines the direct reader leaves to the library: it must not guess.
TEST(UsageClaudeLine, LeavesWhatItIsNotSureOfToTheLibrary) {
  const char* const cases[] = {
      R"({"type":"user","message":{"content":"caf\u00e9"}})",           // a "\u" escape in the prompt
      R"({"typ\u0065":"user"})",                                        // an escaped key
      R"({"type":"us\ner"})",                                           // an escaped needed text
      R"({"type":"assistant","message":{"usage":{"output_tokens":123456789012345678901}}})",  // too long
      R"({"x":9e999})",  // out of a double's range: the library refuses it
      R"({"x":"\ud83d\ude00"})",                                        // surrogates
      R"({"type":"user")",                                              // cut short
      R"({"type":"user"} x)",                                           // something after
      R"({"type":01})", R"({"type":"a",})", R"({"type":tru})", R"(["type"])", R"({"a":"b	"})",
  };
  for (const char* line : cases) EXPECT_FALSE(usage::read_claude_line(line)) << line;
  std::string deep = std::string(70, '[') + std::string(70, ']');
  EXPECT_FALSE(usage::read_claude_line(R"({"a":)" + deep + "}"));
}

// Every line of the table with one byte changed: whatever the direct reader
// still answers for, the library parses and reads alike.
TEST(UsageClaudeLine, OneChangedByteNeverMakesItGuess) {
  const std::string replacements = "\"\\{}[],:0-.eatn \x01";
  for (const std::string& base : lines()) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (char r : replacements) {
        if (base[at] == r) continue;
        std::string line = base;
        line[at] = r;
        if (std::optional<ClaudeLine> direct = usage::read_claude_line(line)) {
          expect_same(*direct, line);
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
