// What the user's input on one duel screen becomes for the others, and which
// route an entered text opens in every worktree's app.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/duel/commands.h"

namespace browser_duel_commands_test {

using In = proto::LiveInput;

// "method params" of each command, one a line.
std::string shown(const duel::Mirrored& m) {
  // One string checks the methods, their order and the order of the params at once. An event that
  // sends nothing, such as Copy, gives an empty string.
  std::string out;
  for (const input::Command& c : m.commands) out += c.method + " " + c.params.dump() + "\n";
  return out;
}

TEST(browser_duel_commands, events_become_the_commands_sent_to_the_other_screens) {
  // JSON has no infinity: the library writes a float that is not finite as null, which the mouse
  // case expects for "x".
  const float inf = INFINITY;
  struct Case {
    In event;
    const char* want;
    // Whether the focus must be probed before a screen gets the commands. Keys and compositions
    // land wherever the focus is, so they need it; mouse, wheel and history events do not.
    bool focus;
  } cases[] = {
      // Ctrl+a: the page sees the shortcut, no "a" is typed.
      {In{In::Key{true, "a", "KeyA", 65, 2, {"selectAll"}}},
       R"j(Input.dispatchKeyEvent {"type":"rawKeyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"modifiers":2,"commands":["selectAll"]})j"
       "\n",
       true},
      {In{In::Key{true, "a", "KeyA", 65, 0, {}}},
       R"j(Input.dispatchKeyEvent {"type":"keyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"modifiers":0,"text":"a","unmodifiedText":"a"})j"
       "\n",
       true},
      {In{In::Key{false, "a", "KeyA", 65, 0, {"selectAll"}}},
       R"j(Input.dispatchKeyEvent {"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"modifiers":0})j"
       "\n",
       true},
      {In{In::Mouse{proto::MouseKind::Pressed, inf, 20.5f, proto::MouseButton::Left, 1, 1, 8}},
       R"j(Input.dispatchMouseEvent {"type":"mousePressed","x":null,"y":20.5,"button":"left","buttons":1,"clickCount":1,"modifiers":8})j"
       "\n",
       false},
      {In{In::Wheel{1, 2, 0, -120, 0}},
       R"j(Input.dispatchMouseEvent {"type":"mouseWheel","x":1.0,"y":2.0,"deltaX":0.0,"deltaY":-120.0,"modifiers":0})j"
       "\n",
       false},
      {In{In::Compose{"ni", 2, 2}}, R"j(Input.imeSetComposition {"text":"ni","selectionStart":2,"selectionEnd":2})j" "\n",
       true},
      {In{In::Back{}}, R"j(Runtime.evaluate {"expression":"history.back()"})j" "\n", false},
      {In{In::Forward{}}, R"j(Runtime.evaluate {"expression":"history.forward()"})j" "\n", false},
      {In{In::Reload{}}, "Page.reload {}\n", false},
      {In{In::StopLoading{}}, "Page.stopLoading {}\n", false},
      {In{In::Copy{}}, "", false},
  };
  // The strings must match to the last character: whole floats keep their ".0", and a key release
  // carries neither text nor the editing commands that came with the event.
  for (const Case& c : cases) {
    const duel::Mirrored got = duel::mirrored_commands(c.event);
    EXPECT_EQ(shown(got), c.want);
    EXPECT_EQ(got.check_focus, c.focus) << c.want;
  }
  // One letter is a key press (two key events); two letters, an accented
  // letter or a line break are one insertText.
  const std::pair<const char*, std::vector<std::string>> typed[] = {
      {"x", {"Input.dispatchKeyEvent", "Input.dispatchKeyEvent"}},
      {"xy", {"Input.insertText"}},
      {"\u00e9", {"Input.insertText"}},
      {"\n", {"Input.insertText"}},
  };
  // Only the method names are compared here. The accented letter shows that being a single letter
  // is not enough to become a key press.
  for (const auto& [text, methods] : typed) {
    std::vector<std::string> got;
    for (const input::Command& c : duel::mirrored_commands(In{In::Text{text}}).commands) got.push_back(c.method);
    EXPECT_EQ(got, methods) << text;
  }
}

// An event that leads makes its screen the one the others follow. A press does and its release
// does not, so one click leads once, and merely moving the pointer over a screen changes nothing.
// A composition does not lead while it is in progress, but entered text does.
TEST(browser_duel_commands, which_events_lead) {
  using proto::MouseKind;
  EXPECT_TRUE(duel::leads(In{In::Mouse{MouseKind::Pressed}}));
  EXPECT_FALSE(duel::leads(In{In::Mouse{MouseKind::Released}}));
  EXPECT_FALSE(duel::leads(In{In::Mouse{MouseKind::Moved}}));
  EXPECT_TRUE(duel::leads(In{In::Wheel{}}));
  EXPECT_TRUE(duel::leads(In{In::Text{"a"}}));
  EXPECT_TRUE(duel::leads(In{In::Key{true, "a"}}));
  EXPECT_FALSE(duel::leads(In{In::Key{false, "a"}}));
  EXPECT_FALSE(duel::leads(In{In::Compose{"n", 1, 1}}));
  EXPECT_FALSE(duel::leads(In{In::Back{}}));
}

TEST(browser_duel_commands, routes_of_each_worktrees_app) {
  const std::string a = "http://127.0.0.1:3000", b = "http://127.0.0.1:3001";
  // The origin must match as a whole, not as a text prefix: port 30001 begins with 3000 but is
  // another app, and port 300 is too short. A query or fragment right after the origin gains the
  // missing slash, so "?tab=2" becomes "/?tab=2".
  const std::pair<std::string, std::optional<std::string>> under[] = {
      {a, "/"}, {a + "/cart?x=1", "/cart?x=1"}, {a + "?tab=2", "/?tab=2"}, {a + "#top", "/#top"},
      {"http://127.0.0.1:30001/cart", std::nullopt}, {"http://127.0.0.1:300", std::nullopt},
  };
  for (const auto& [url, want] : under) EXPECT_EQ(duel::route_under(url, a), want) << url;
  // Outer spaces are dropped and a missing leading slash is added, so blank text opens "/". Text
  // that looks like a host is refused, not read as a relative route: "localhost:3000" without a
  // scheme gives nothing, although a screen uses that port. A space inside the text also refuses
  // it.
  const std::pair<std::string, std::optional<std::string>> entered[] = {
      {"cart", "/cart"},
      {"  settings ", "/settings"},
      {"   ", "/"},
      {"/cart?x=1", "/cart?x=1"},
      {"?q=1", "/?q=1"},
      {b + "/cart", "/cart"},  // the second screen's origin
      {"http://example.com/cart", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"example.com", std::nullopt},
      {"add a cart", std::nullopt},
  };
  // The origins of both screens are passed, so a full address copied from either one is cut down
  // to a route that each worktree's app can open under its own origin.
  for (const auto& [text, want] : entered) EXPECT_EQ(duel::entered_route(text, {a, b}), want) << text;
}

}  // namespace browser_duel_commands_test
