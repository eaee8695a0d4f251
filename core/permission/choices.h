// core/permission/choices.h: the list of answers an agent CLI draws under a
// question ("❯ 1. Yes" / "  2. No", Codex's "› 1. Allow"), read off the
// screen text, and the keys that pick its yes or its no. Reads text only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace permission {

// One answer of the list.
struct Choice {
  std::string label;               // its text, without marker and number
  std::optional<unsigned> number;  // 2 for "2. No"; none in a list without numbers
  bool marked = false;             // the selection marker points at it
};

struct ChoiceList {
  std::vector<Choice> options;   // in screen order, exactly one marked
  bool last = false;             // only blank lines, key hints and rules follow it
};

// The lowest answer list in the last 30 lines of `screen`: a marked answer
// and its neighbours, numbered 1, 2, ... without gaps, or else every one of
// them a yes or no ("Yes", "No", "Allow", ...). At least two answers. Box
// borders around the lines do not count.
std::optional<ChoiceList> read_choices(std::string_view screen);

// A notice that holds the agent until Enter: the lowest line of `screen`
// that is neither blank nor a rule says "enter to continue".
bool waits_for_enter(std::string_view screen);

// The keys that answer the list shown on `screen`: for allow, the number of
// its first yes answer ("1"), or, without numbers, arrow keys from the
// marked answer to it and Enter; for deny, Escape. A screen without a list
// gets Enter or Escape when it waits for Enter, else "1" or Escape when it
// shows "1. Yes". None when nothing on the screen can be answered so (no
// list, or a list without a yes answer to allow with).
std::optional<std::string> answer_keys(std::string_view screen, bool allow);

}  // namespace permission
