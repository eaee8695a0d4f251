/*
 * Checks the reader that follows a growing JSON-lines transcript and reports token sums, the
 * model, the context size and the latest text. The fixture keeps one tail object for the whole
 * test, and each read_new call picks up where the last one stopped. Sums and model therefore carry
 * over between reads, while last_text speaks only of the lines new in that read. Tests append
 * made-up assistant lines, read, and compare; some then cut, replace or remove the file to see
 * what the tail keeps.
 */
#include "cli/daemon/chat/transcript_tail.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace transcript_tail_test {

using nlohmann::json;


// Makes one complete assistant line. The cache counts are fixed at 10 read and 1 written, so a
// message with 100 input tokens has a context of 100 + 10 + 1 = 111.
std::string assistant(const std::string& id, std::uint64_t in, std::uint64_t out, json content = json::array(),
                      bool side = false, const std::string& model = "claude-x") {
  json line = {{"type", "assistant"},
               {"isSidechain", side},
               {"message",
                {{"id", id},
                 {"model", model},
                 {"usage",
                  {{"input_tokens", in},
                   {"output_tokens", out},
                   {"cache_read_input_tokens", 10},
                   {"cache_creation_input_tokens", 1}}},
                 {"content", content}}}};
  return line.dump() + "\n";
}

json text(const std::string& t) { return json::array({{{"type", "text"}, {"text", t}}}); }

class TranscriptTail : public ::testing::Test {
 protected:
  // Rewrites the file as its old content plus the new text, so earlier bytes stay in place and the
  // position the tail has reached remains valid.
  void append(const std::string& s) {
    std::string now = dir.read("t.jsonl");
    dir.write("t.jsonl", now + s);
  }
  test_support::TempDir dir;
  transcript::TranscriptTail tail{dir.path() / "t.jsonl"};
};

// Lines that share a message id are successive states of one message: the last counts replace the
// earlier ones. The output is 9, not 1 + 5 + 9 = 15, and the input is 100, not 300.
TEST_F(TranscriptTail, CountsARepeatedMessageOnceWithItsLastCounts) {
  append(assistant("m1", 100, 1) + assistant("m1", 100, 5) + assistant("m1", 100, 9, text("  Done.  ")));
  auto r = transcript::read_new(tail);
  EXPECT_EQ(r.input_tokens, 100u);
  EXPECT_EQ(r.output_tokens, 9u);
  EXPECT_EQ(r.cache_read_tokens, 10u);
  EXPECT_EQ(r.cache_write_tokens, 1u);
  EXPECT_EQ(r.context_tokens, 111u);
  EXPECT_EQ(r.model, "claude-x");
  EXPECT_EQ(r.last_text, "Done.");
}

// Side-chain tokens join the sums, 100 + 7 and 5 + 3, but the context stays at the main message's
// 111 instead of becoming 7 + 10 + 1 = 18.
TEST_F(TranscriptTail, SideChainsCountButChangeNothingElse) {
  append(assistant("m1", 100, 5, text("main")) + assistant("s1", 7, 3, text("side"), true, "small-model"));
  auto r = transcript::read_new(tail);
  EXPECT_EQ(r.input_tokens, 107u);
  EXPECT_EQ(r.output_tokens, 8u);
  EXPECT_EQ(r.model, "claude-x");
  EXPECT_EQ(r.context_tokens, 111u);
  EXPECT_EQ(r.last_text, "main");
}

TEST_F(TranscriptTail, ReadsOnlyWhatIsNewAndCompleteLines) {
  append(assistant("m1", 1, 1, text("first")));
  EXPECT_EQ(transcript::read_new(tail).last_text, "first");
  std::string next = assistant("m2", 2, 2, text("second"));
  // The piece has no line feed, so the reader must leave it unread and take the whole line later.
  // Counting it as read would lose m2.
  append(next.substr(0, 20));  // still being written
  auto partial = transcript::read_new(tail);
  EXPECT_EQ(partial.last_text, std::nullopt);
  EXPECT_EQ(partial.input_tokens, 1u);
  append(next.substr(20) + assistant("m3", 0, 0, json::array({{{"type", "tool_use"}, {"name", "Bash"}}})));
  auto r = transcript::read_new(tail);
  EXPECT_EQ(r.last_text, "second");  // the tool-only message leaves it
  EXPECT_EQ(r.input_tokens, 3u);
}

// Blocks that are not text, and a text block whose value is not a string, are skipped without
// leaving an empty line between the others.
TEST_F(TranscriptTail, JoinsTextBlocksWithALineBreak) {
  json content = json::array({{{"type", "text"}, {"text", "One."}},
                              {{"type", "tool_use"}},
                              {{"type", "text"}, {"text", 5}},
                              {{"type", "text"}, {"text", "Two."}}});
  append(assistant("m1", 1, 1, content));
  EXPECT_EQ(transcript::read_new(tail).last_text, "One.\nTwo.");
}

// One line in place of two makes the file shorter than what was already read. The old sums are
// dropped with the old position, so the input is 5 and not 205.
TEST_F(TranscriptTail, StartsAgainWhenTheFileShrinks) {
  append(assistant("m1", 100, 100) + assistant("m2", 100, 100));
  transcript::read_new(tail);
  dir.write("t.jsonl", assistant("m9", 5, 6));
  auto r = transcript::read_new(tail);
  EXPECT_EQ(r.input_tokens, 5u);
  EXPECT_EQ(r.output_tokens, 6u);
}

TEST_F(TranscriptTail, AMissingFileKeepsTheSums) {
  append(assistant("m1", 4, 4, text("x")));
  transcript::read_new(tail);
  std::filesystem::remove(tail.path);
  auto r = transcript::read_new(tail);
  EXPECT_EQ(r.input_tokens, 4u);
  EXPECT_EQ(r.model, "claude-x");
  EXPECT_FALSE(r.last_text);
}

// A string, a negative number and a fraction each count as 0 without spoiling the valid count
// beside them. A message with no usage object gives no value at all, which differs from a usage of
// zeros.
TEST(TranscriptUsage, CountsAnythingButUnsignedNumbersAsZero) {
  json m = {{"usage", {{"input_tokens", 3}, {"output_tokens", "7"}, {"cache_read_input_tokens", -1},
                       {"cache_creation_input_tokens", 1.5}}}};
  auto c = transcript::usage_of(m);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->input, 3u);
  EXPECT_EQ(c->output + c->cache_read + c->cache_creation, 0u);
  EXPECT_FALSE(transcript::usage_of(json::object()));
}

}  // namespace transcript_tail_test
