// `voro queue`: the list as printed and the change that is sent.
#include "cli/session_queue.h"

#include <gtest/gtest.h>

#include "core/proto/session.h"
#include "core/proto/text.h"

namespace {

proto::SessionInfo web(std::vector<std::string> queue) {
  proto::SessionInfo info;
  info.name = "web";
  info.queue = std::move(queue);
  return info;
}

TEST(SessionQueue, ListsTheFirstLineOfEachRequest) {
  // The hint names the session "web" from the record but repeats "we", the second argument, in the
  // command to type.
  EXPECT_EQ("Nothing queued for web. Add with: voro queue we add \"text\"\n", cli::queue_text(web({}), "we"));
  // Of the second request only the text before its line feed is listed. The 150 characters of the
  // third must come out as proto::truncate cuts them for 100.
  EXPECT_EQ("\x1b[2m1.\x1b[0m fix the tests\n\x1b[2m2.\x1b[0m write the notes\n"
            "\x1b[2m3.\x1b[0m " + proto::truncate(std::string(150, 'x'), 100) + "\n",
            cli::queue_text(web({"fix the tests", "write the notes\nwith the numbers", std::string(150, 'x')}), "we"));
}

TEST(SessionQueue, AddAppendsTheWordsAndClearEmpties) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> after;
  };
  // The words after add are joined with single spaces into one request behind the existing "one";
  // a word given whole keeps its outer spaces.
  const Case cases[] = {
      {{"add", "fix", "the", "tests"}, {"one", "fix the tests"}},
      {{"add", "  spaced  "}, {"one", "  spaced  "}},
      {{"clear"}, {}},
  };
  for (const Case& c : cases) {
    // The count tells the two add cases apart: "add 4" and "add 2".
    SCOPED_TRACE(c.words.front() + " " + std::to_string(c.words.size()));
    auto got = cli::changed_queue({"one"}, "web", c.words);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.after, *got);
  }
}

TEST(SessionQueue, RefusesAnEmptyRequestAndUnknownWords) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // Words that are all blank count as no request. Commands are matched by exact case, and clear
  // with a further word is refused rather than emptying the queue.
  const Case cases[] = {
      {{"add"}, "give the request: voro queue web add \"text\""},
      {{"add", " ", ""}, "give the request: voro queue web add \"text\""},
      {{"clear", "all"}, "unknown command: clear (use add or clear)"},
      {{"Add", "x"}, "unknown command: Add (use add or clear)"},
      {{"CLEAR"}, "unknown command: CLEAR (use add or clear)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    auto got = cli::changed_queue({"one"}, "web", c.words);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
  }
}

}  // namespace
