/*
 * Drives the push-to-talk hold with made-up millisecond times, so no test depends on a real clock.
 * Small builders make the steps, `run` replays them in order on one Hold and turns what it reports
 * into strings, and the table compares the whole list, so an extra action fails as surely as a
 * missing one. The second test asks a Hold directly when it is due to engage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menubar/presence/hold.h"

namespace {

using presence::Hold;
using presence::HoldAction;
using presence::HoldState;

// One input of a hold: a key edge, the quick-task shortcut or a frame.
struct Step {
  enum Kind { Edge, Quick, Tick } kind;
  std::uint64_t at;
  // Read only for an Edge step, as `pressed` is only for a Quick one.
  tap::Edge edge = tap::Edge::Down;
  bool pressed = false;
};
Step down(std::uint64_t at) { return {Step::Edge, at, tap::Edge::Down}; }
Step up(std::uint64_t at) { return {Step::Edge, at, tap::Edge::Up}; }
Step cancel(std::uint64_t at) { return {Step::Edge, at, tap::Edge::Cancel}; }
Step quick(std::uint64_t at, bool pressed) { return {Step::Quick, at, tap::Edge::Down, pressed}; }
Step tick(std::uint64_t at) { return {Step::Tick, at}; }

// What the hold did, step by step: "finish", "cancel", "quick", "engage".
std::vector<std::string> run(const std::vector<Step>& steps, bool shortcut_voice) {
  // A new Hold for each run keeps one case's state out of the next.
  Hold hold;
  std::vector<std::string> out;
  for (const Step& s : steps) {
    HoldAction action = HoldAction::None;
    if (s.kind == Step::Edge) action = hold.edge(s.edge, s.at);
    if (s.kind == Step::Quick) action = hold.quick_key(s.pressed, shortcut_voice, s.at);
    // The time is recorded with the engagement, so a case proves both when it happened and that it
    // happened once: ticks at 219, 220 and 300 give a single "engage@220".
    if (s.kind == Step::Tick && hold.engage(s.at)) out.push_back("engage@" + std::to_string(s.at));
    if (action == HoldAction::Finish) out.push_back("finish");
    if (action == HoldAction::Cancel) out.push_back("cancel");
    if (action == HoldAction::OpenQuick) out.push_back("quick");
  }
  return out;
}

TEST(PushToTalk, TheHoldTable) {
  struct Case {
    const char* name;
    bool shortcut_voice;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  // A key engages after 220 ms, the shortcut after 350 ms and only when it doubles as the voice
  // key. An empty expected list means that the hold must report nothing at all.
  const Case cases[] = {
      {"a key held 219 ms does not engage", false, {down(0), tick(219), up(219)}, {}},
      {"at 220 ms it engages once", false, {down(0), tick(219), tick(220), tick(300), up(400)}, {"engage@220", "finish"}},
      {"a 200 ms tap does nothing", false, {down(0), tick(100), up(200), tick(300)}, {}},
      {"a second down while held is ignored", false, {down(0), down(100), tick(220), up(300)}, {"engage@220", "finish"}},
      {"another key after engaging cancels", false, {down(0), tick(250), cancel(300), up(310)}, {"engage@250", "cancel"}},
      {"another key before engaging only ends the hold", false, {down(0), cancel(100), tick(400)}, {}},
      {"the shortcut tapped 100 ms is a quick task", true, {quick(0, true), tick(50), quick(100, false)}, {"quick"}},
      {"the shortcut held 400 ms is voice from 350 ms", true,
       {quick(0, true), tick(349), tick(350), quick(400, false)}, {"engage@350", "finish"}},
      {"with another voice key the shortcut opens the panel on press", false,
       {quick(0, true), tick(400), quick(500, false)}, {"quick"}},
      {"the shortcut released during a key hold ends it quietly", true,
       {down(0), quick(100, false), tick(400)}, {}},
      {"a shortcut press during a hold changes nothing", true,
       {down(0), quick(100, true), tick(220), up(300)}, {"engage@220", "finish"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.steps, c.shortcut_voice), c.expected) << c.name;
}

TEST(PushToTalk, TheDueTimeFollowsTheKeyHeld) {
  Hold hold;
  EXPECT_FALSE(hold.due());
  hold.edge(tap::Edge::Down, 1000);
  // 1000 + 220 for a key; the shortcut pressed at 2000 below is due at 2000 + 350 = 2350.
  EXPECT_EQ(hold.due(), 1220u);
  // Released after 100 ms, before it was due, so the next press starts a new hold with its own
  // limit.
  hold.edge(tap::Edge::Up, 1100);
  hold.quick_key(true, true, 2000);
  EXPECT_EQ(hold.due(), 2350u);
  EXPECT_TRUE(hold.engage(2350));
  // Once engaged, there is no due time left to wait for.
  EXPECT_FALSE(hold.due());
  EXPECT_EQ(hold.state, HoldState::Engaged);
}

}  // namespace
