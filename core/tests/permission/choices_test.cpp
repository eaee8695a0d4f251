/*
 * Checks how a list of answers is read from the text of a terminal screen and which keys would
 * then give the answer. read_choices turns the bottom of the screen into labels, numbers and a
 * marked entry, or nothing. answer_keys goes on to the keystrokes for allow or deny, and also
 * handles prompts that show no such list. The tables hold near misses beside real lists, because a
 * false match would send keys to a program that asked nothing.
 */
#include "core/permission/choices.h"

#include <gtest/gtest.h>

namespace {

using permission::ChoiceList;

// The labels of `list`, the marked one in brackets.
std::string shape(const ChoiceList& list) {
  // Flattens a list so that one string comparison covers labels, numbers, order and marker. Two
  // answers with the first marked give "[1. Yes] | 2. No".
  std::string out;
  for (const auto& c : list.options) {
    if (!out.empty()) out += " | ";
    std::string label = c.number ? std::to_string(*c.number) + ". " + c.label : c.label;
    out += c.marked ? "[" + label + "]" : label;
  }
  return out;
}

TEST(PermissionChoices, ReadsTheListAtTheBottom) {
  struct Case {
    const char* name;
    std::string screen;
    std::optional<std::string> shape;  // none: no list
    // Whether the list is the last thing on the screen. Key hints such as "esc to cancel" and a
    // named input line may follow and it stays true, while a fresh prompt with a shortcut hint
    // below makes it false.
    bool last = true;
  };
  // Labels keep the answer alone: a description set apart by several spaces is dropped, and so is
  // the wrapped second line of a long answer.
  const Case cases[] = {
      {"numbered, marker on the first",
       " Do you want to proceed?\n \u276F 1. Yes\n   2. No\n\n Esc to cancel\n", "[1. Yes] | 2. No"},
      {"marker further down, descriptions beside the answers",
       "  Allow it?\n    1. Allow       Run it\n  \u203A 2. Cancel      Stop\n  enter to submit | esc to cancel\n",
       "1. Allow | [2. Cancel]"},
      {"inside a box", "\u256D\u2500\u2500\u256E\n\u2502 Trust? \u2502\n\u2502 \u276F 1. Yes \u2502\n\u2502   2. No  \u2502\n"
                       "\u2570\u2500\u2500\u256F\n",
       "[1. Yes] | 2. No"},
      {"without numbers", " Proceed?\n \u276F No\n   Yes\n", "[No] | Yes"},
      {"a long answer wrapped onto the next line",
       "Run it?\n\u203A 1. Yes, proceed (y)\n  2. Yes, and don't ask again for commands that start\n  with `touch x` (p)\n"
       "  3. No (esc)\n",
       "[1. Yes, proceed (y)] | 2. Yes, and don't ask again for commands that start | 3. No (esc)"},
      {"a named input line below", "\u276F 1. Yes\n  2. No\n\nesc to cancel\n\u2500\u2500\u2500\u2500 c1 \u2500\n",
       "[1. Yes] | 2. No"},
      {"text below the list", "\u276F 1. Yes\n  2. No\n\u276F \n\u2500\u2500\u2500\n  ? for shortcuts\n",
       "[1. Yes] | 2. No", false},
      // Not lists.
      {"one answer only", "\u276F 1. Yes\n\nesc to cancel\n", std::nullopt},
      {"numbers that do not start at 1", "\u276F 2. Yes\n  3. No\n", std::nullopt},
      {"a prompt of several lines", "\u276F fix the build\n  and run the tests\n", std::nullopt},
      {"the input line of Codex", "\u203A Ask Codex to do anything\n\u2500\u2500\u2500\n", std::nullopt},
      {"no marker", "  1. Yes\n  2. No\n", std::nullopt},
      {"a marker with nothing after it", "\u276F \n  1. Yes\n  2. No\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ChoiceList> got = permission::read_choices(c.screen);
    // Has to stop the row on a mismatch, since *c.shape is read below. After it, a missing result
    // means that none was expected.
    ASSERT_EQ(got.has_value(), c.shape.has_value());
    if (!got) continue;
    EXPECT_EQ(shape(*got), *c.shape);
    EXPECT_EQ(got->last, c.last);
  }
}

TEST(PermissionChoices, OnlyTheLastThirtyLinesAreRead) {
  std::string screen = "\u276F 1. Yes\n  2. No\n";
  // Two list lines and 29 empty ones make 31, which pushes "1. Yes" out of reach and leaves a lone
  // answer. Without the last line break there are 30 and the list is complete again.
  for (int i = 0; i < 29; ++i) screen += "\n";
  EXPECT_FALSE(permission::read_choices(screen));
  EXPECT_TRUE(permission::read_choices(screen.substr(0, screen.size() - 1)));
}

TEST(PermissionChoices, KeysChooseTheYesAnswerOrEscape) {
  struct Case {
    const char* name;
    const char* screen;
    // The keys to send, or none when no answer can be picked. In the rows without a "yes" answer
    // allow is none while deny still works, since Escape needs no matching label.
    std::optional<std::string> allow;
    std::optional<std::string> deny;
  };
  // A numbered answer is chosen by its digit alone. Without numbers the keys walk from the marked
  // entry, \x1b[B for a step down or \x1b[A for a step up, and then press Enter. From a marked
  // "No" to a "Yes" two lines below, that makes two steps down and \r.
  const Case cases[] = {
      {"numbered yes", "\u276F 1. Yes\n  2. No\n", "1", "\x1b"},
      {"numbered allow", "\u203A 1. Allow  Run the tool\n  2. Cancel\n", "1", "\x1b"},
      {"yes further down, numbered", "\u276F 1. No, keep it\n  2. Yes, use it\n", "2", "\x1b"},
      {"no numbers, yes below the marker", "\u276F No\n  Yes\n", "\x1b[B\r", "\x1b"},
      {"no numbers, yes above the marker", "  Yes\n\u276F No\n", "\x1b[A\r", "\x1b"},
      {"no numbers, yes two below", "\u276F No\n  Not now\n  Yes\n", "\x1b[B\x1b[B\r", "\x1b"},
      {"the marked answer is the yes", "  No\n\u276F Yes\n", "\r", "\x1b"},
      {"no yes at all", "\u276F 1. Red\n  2. Blue\n", std::nullopt, "\x1b"},
      {"a word that only starts like yes", "\u276F 1. Yesterday\n  2. Today\n", std::nullopt, "\x1b"},
      {"no list, but 1. Yes on the screen", "Allow?\n1. Yes\n2. No\n", "1", "\x1b"},
      {"a notice that waits for Enter", "Auto mode has changed.\n\nenter to continue \u00B7 esc to cancel\n\n", "\r",
       "\x1b"},
      {"a footer whose Enter goes on another way",
       "  You can stay in auto mode.\n\n  enter to stay in auto mode \u00B7 shift+tab to leave \u00B7 esc to cancel\n", "\r",
       "\x1b"},
      {"enter to continue, but further up", "enter to continue \u00B7 esc to cancel\nDone.\n", std::nullopt,
       std::nullopt},
      {"nothing to answer", "hello\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag selects the answer: true asks for the keys that allow, false for those that deny.
    EXPECT_EQ(permission::answer_keys(c.screen, true), c.allow);
    EXPECT_EQ(permission::answer_keys(c.screen, false), c.deny);
  }
}

}  // namespace
