/*
 * Feeds made-up keyboard events to the rule that turns a held voice key into edges, so neither a
 * keyboard nor a display is needed. A press alone gives Down and its release Up, while another key
 * or modifier during the hold gives Cancel. The watch carries the state from one event to the
 * next, so the order of the events matters.
 */
#include "menubar/tap/edge.h"

#include <gtest/gtest.h>

namespace tap {
namespace {

using hotkey::VoiceKey;

struct Event {
  std::uint32_t type, code;
  std::uint64_t flags;
};

// An Option key sets the common flag and a bit for its side. The side's bit tells right from left
// when both are down.
constexpr std::uint64_t kRightOption = kOptionFlag | kRightOptionFlag;
constexpr std::uint64_t kLeftOption = kOptionFlag | 0x20;

// The edges a watch of `key` gives for `events`, in order.
std::vector<Edge> run(VoiceKey key, std::initializer_list<Event> events) {
  // One watch serves the whole sequence, since edge updates it in place; it starts with the key
  // not held.
  std::optional<Watch> watch = Watch{false, key};
  std::vector<Edge> out;
  for (const Event& e : events)
    if (std::optional<Edge> got = edge(watch, e.type, e.code, e.flags)) out.push_back(*got);
  return out;
}

TEST(TapEdge, TheRuleOverSequences) {
  struct Case {
    const char* name;
    VoiceKey key;
    std::initializer_list<Event> events;
    std::vector<Edge> want;
  };
  // Type 12 reports a change of modifiers and 10 a key down. In the second case the letter cancels
  // the hold, so the release that follows gives no Up.
  const Case cases[] = {
      {"Fn alone", VoiceKey::Fn, {{12, 63, kFnFlag}, {12, 63, 0}}, {Edge::Down, Edge::Up}},
      {"Fn, then a letter: released afterwards, nothing more",
       VoiceKey::Fn, {{12, 63, kFnFlag}, {10, 0, kFnFlag}, {12, 63, 0}}, {Edge::Down, Edge::Cancel}},
      {"Fn under ⌘, then a plain Fn press",
       VoiceKey::Fn,
       {{12, 55, kCommandFlag}, {12, 63, kCommandFlag | kFnFlag}, {12, 63, kCommandFlag}, {12, 55, 0},
        {12, 63, kFnFlag}},
       {Edge::Down}},
      {"Fn, then ⌘ pressed", VoiceKey::Fn, {{12, 63, kFnFlag}, {12, 55, kFnFlag | kCommandFlag}},
       {Edge::Down, Edge::Cancel}},
      {"the same state twice", VoiceKey::Fn, {{12, 63, kFnFlag}, {12, 63, kFnFlag}, {12, 63, 0}, {12, 63, 0}},
       {Edge::Down, Edge::Up}},
      {"right ⌥ alone", VoiceKey::RightOption, {{12, 61, kRightOption}, {12, 61, 0}}, {Edge::Down, Edge::Up}},
      {"the left ⌥ is another key and not a spoiler", VoiceKey::RightOption,
       {{12, 58, kLeftOption}, {12, 58, 0}, {12, 61, kRightOption}, {12, 58, kRightOption | 0x20}},
       {Edge::Down}},
      {"⇧ while right ⌥ is held", VoiceKey::RightOption, {{12, 61, kRightOption}, {12, 56, kRightOption | kShiftFlag}},
       {Edge::Down, Edge::Cancel}},
      {"⇧ held, then right ⌥", VoiceKey::RightOption,
       {{12, 56, kShiftFlag}, {12, 61, kShiftFlag | kRightOption}, {12, 61, kShiftFlag}}, {}},
      {"a key down while nothing is held", VoiceKey::RightOption, {{10, 0, 0}}, {}},
      {"other event types", VoiceKey::Fn, {{11, 63, kFnFlag}, {1, 63, kFnFlag}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.key, c.events), c.want);
  }
}

// The event would be a Down for a watch on Fn. Without a watch it gives nothing and does not
// create one.
TEST(TapEdge, NoWatchNoEdge) {
  std::optional<Watch> none;
  EXPECT_EQ(edge(none, 12, 63, kFnFlag), std::nullopt);
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace tap
