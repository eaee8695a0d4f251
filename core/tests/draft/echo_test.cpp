/*
 * Checks the folding of text to lower-case letters and digits, and assistant_said, which ignores
 * the same differences when it tells whether the latest turn already holds a text.
 */
#include "core/chat/echo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using chat::ChatItem;
using chat::ChatKind;

TEST(ChatFold, LettersAndDigitsLowerCased) {
  EXPECT_EQ(chat::fold("Hello, **World** 42!"), "helloworld42");
  EXPECT_EQ(chat::fold("\u00C9T\u00C9 \u0130"), "\u00E9t\u00E9i\u0307");  // İ lowers to two characters
  EXPECT_EQ(chat::fold("\u2014 \u2026 \U0001F600"), "");
  // The count is of what is kept, so the hyphen between "A" and "b" uses up none of the two.
  EXPECT_EQ(chat::fold_prefix("A-b c", 2), "ab");
  // The prefix counts characters, also where one letter lowers to two.
  EXPECT_EQ(chat::fold_prefix("\u0130x", 1), "i");
  EXPECT_EQ(chat::fold_prefix("\u00C9\u00C9\u00C9", 2), "\u00E9\u00E9");
}

TEST(ChatAssistantSaid, LatestTurnOnly) {
  const ChatItem user{"u", 0, ChatKind::User{"hi", 0}};
  const ChatItem said{"a", 0, ChatKind::Assistant{"Here is the **plan**:\nStep one, then \u00C9t\u00E9."}};
  const ChatItem thought{"t", 0, ChatKind::Thinking{"x"}};
  const ChatItem notice{"n", 0, ChatKind::Notice{"y"}};
  const ChatItem tool{"tool:1", 0, ChatKind::Tool{{"1", "Bash", chat::ToolView::Other{"x"}, std::nullopt}}};
  const ChatItem long_said{"l", 0, ChatKind::Assistant{std::string(100, 'a')}};
  struct Case {
    const char* name;
    std::string text;
    std::vector<ChatItem> items;
    bool said;
  };
  // Text that folds to nothing counts as said, even in an empty chat. Thinking and notice items do
  // not end the turn, but a user message or a tool run after the words does. Of the text looked
  // for, the first 80 folded characters count: "zzz" after 80 letters lies past the cut, while "z"
  // as the 80th character is compared and differs.
  const Case cases[] = {
      {"only punctuation, empty chat", " ... !! ", {}, true},
      {"empty chat", "here", {}, false},
      {"other breaks, marks and capitals", "HERE IS THE\nPLAN step one then \u00E9t\u00E9", {user, said}, true},
      {"thinking and notice after it", "here is the plan", {user, said, thought, notice}, true},
      {"user spoke since", "here is the plan", {said, user}, false},
      {"a tool ran since", "here is the plan", {said, tool}, false},
      {"not in the turn", "something else", {user, said}, false},
      {"first 80 folded characters", std::string(80, 'a') + "zzz", {long_said}, true},
      {"79 and a difference", std::string(79, 'a') + "z", {long_said}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat::assistant_said(c.text, c.items), c.said);
  }
}

}  // namespace
