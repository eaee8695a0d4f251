#include "core/cdp/frames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using std::string_literals::operator""s;

TEST(CdpFrames, MessagesComeOutWholeHoweverTheBytesArrive) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> messages;
    std::size_t left;  // bytes still waiting for their NUL
  };
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. In the
  // split case the NUL completes {"a":1} and the four bytes {"b" stay behind.
  const Case cases[] = {
      {"one message", {"{\"id\":1}\0"s}, {"{\"id\":1}"}, 0},
      {"two in one read", {"{\"a\":1}\0{\"b\":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {"split across reads", {"{\"a\"", ":1", "}\0{\"b\""s}, {"{\"a\":1}"}, 4},
      {"the NUL alone", {"{}", "\0"s}, {"{}"}, 0},
      {"an empty message", {"\0{}\0"s}, {"", "{}"}, 0},
      {"nothing complete", {"{\"a\":", "1"}, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cdp::FrameBuffer frames;
    std::vector<std::string> got;
    for (const std::string& piece : c.pieces) {
      frames.append(piece);
      while (auto m = frames.next()) got.push_back(*m);
    }
    EXPECT_EQ(c.messages, got);
    EXPECT_EQ(c.left, frames.pending());
  }
}

TEST(CdpFrames, ManyMessagesKeepTheBufferSmall) {
  cdp::FrameBuffer frames;
  const std::string message(1000, 'x');
  for (int i = 0; i < 1000; ++i) {
    frames.append(message + '\0');
    ASSERT_EQ(message, frames.next().value_or(""));
  }
  // After a thousand messages of 1001 bytes, pending must count the tail alone.
  frames.append("tail");
  EXPECT_EQ(4u, frames.pending());
  EXPECT_FALSE(frames.next());
}

TEST(CdpFrames, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    const char* text;
    const char* value;  // of key "v"; null when the message is no JSON
  };
  const Case cases[] = {
      {R"({"v":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
      {R"({"v":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"v":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},          // a real pair stays
      {R"({"v":"\\ud800"})", "\\ud800"},                         // an escaped backslash, no escape
      {R"({"v":"\ud800\ud800\udc00"})", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"({"v":"\ud800)", nullptr},
      {"not json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Json> got = cdp::parse_message(c.text);
    if (!c.value) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(c.value, (*got)["v"].get<std::string>());
  }
}

}  // namespace
