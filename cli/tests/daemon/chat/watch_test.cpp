// Reading a transcript as it grows: whole lines only, each once, from where
// the last read stopped, in bounded chunks.
#include "cli/daemon/chat/watch.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using vorod::chat::ChatWatch;
using vorod::chat::kClaudeFormat;

std::string user_line(const std::string& uuid, const std::string& text) {
  return R"({"type":"user","uuid":")" + uuid + R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// Keeps order and repeats, so a comparison also catches items that arrive twice or out of turn.
std::vector<std::string> keys_of(const std::vector<chat::ChatItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.key);
  return out;
}

// The helper watched() adds a watcher because a watch without one keeps no items, as the test of
// the unwatched transcript shows.
class Watch : public ::testing::Test {
 protected:
  // The stream is a temporary, so the text is flushed and the file closed before the next poll.
  void append(const std::string& text) { std::ofstream(file_, std::ios::binary | std::ios::app) << text; }
  ChatWatch watched() {
    ChatWatch w(kClaudeFormat);
    w.path = file_;
    w.watchers.push_back(vorod::chat::Watcher{1, {}});
    return w;
  }

  test_support::TempDir dir_;
  fs::path file_ = dir_.path() / "t.jsonl";
};

// The text of u1 alone fills a chunk, so its line feed lies in a later one. The offset must end at
// the file size, with both lines used up.
TEST_F(Watch, ALineCutAcrossAChunkArrivesWhole) {
  // The first line ends past the first chunk.
  append(user_line("u1", std::string(vorod::chat::kReadChunk, 'x')) + user_line("u2", "b"));
  ChatWatch w = watched();
  vorod::chat::Polled got = w.poll();
  EXPECT_EQ((std::vector<std::string>{"u1:0", "u2:0"}), keys_of(got.changed));
  EXPECT_EQ(fs::file_size(file_), w.offset);
}

TEST_F(Watch, AShorterFileIsReadAgainAsANewReading) {
  append(user_line("u1", "a") + user_line("u2", "b"));
  ChatWatch w = watched();
  w.live = true;
  (void)w.poll();
  // Cleared so that the check below can only see a reset raised by the second poll.
  w.reset_pending = false;
  // Emptying the file and adding one line leaves it shorter than the offset reached, which is how
  // the watch can tell that the old reading no longer holds.
  fs::resize_file(file_, 0);
  append(user_line("u3", "c"));
  vorod::chat::Polled got = w.poll();
  EXPECT_TRUE(w.reset_pending);
  EXPECT_EQ(std::vector<std::string>{"u3:0"}, keys_of(w.items));
  EXPECT_EQ(std::vector<std::string>{"u3:0"}, keys_of(got.fresh));
}

TEST_F(Watch, AnUnwatchedLongTranscriptIsReadFromItsTail) {
  const std::string filler = user_line("f", std::string(1000, 'y'));
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += filler;
  append(text + user_line("last", "z"));
  ChatWatch unwatched(kClaudeFormat);
  unwatched.path = file_;
  unwatched.live = true;
  vorod::chat::Polled tail = unwatched.poll();
  EXPECT_TRUE(unwatched.items.empty());  // nobody watches: nothing is kept
  ASSERT_FALSE(tail.fresh.empty());
  EXPECT_EQ("last:0", tail.fresh.back().key);
  // Fewer fresh items than filler lines shows that the read began somewhere inside the file, not
  // at its start.
  EXPECT_LT(tail.fresh.size(), text.size() / filler.size());

  ChatWatch w = watched();
  w.poll();
  EXPECT_EQ(2u, w.items.size());  // every filler line has the key f:0
}

// One item above the high mark cuts the list down to kItemsKept, not merely back to the mark.
// Items leave from the front, so the index must be renumbered: the newest now sits at kItemsKept -
// 1, and an old position would point past the end.
TEST_F(Watch, ManyItemsAreCutToTheNewest) {
  std::string text;
  for (std::size_t i = 0; i < vorod::chat::kItemsHigh + 1; ++i) text += user_line("u" + std::to_string(i), "t");
  append(text);
  ChatWatch w = watched();
  w.poll();
  ASSERT_EQ(vorod::chat::kItemsKept, w.items.size());
  EXPECT_EQ("u" + std::to_string(vorod::chat::kItemsHigh) + ":0", w.items.back().key);
  EXPECT_EQ(vorod::chat::kItemsKept - 1, w.index.at(w.items.back().key));
}

}  // namespace
