// The pure parts of the keys, waits, emulation and handoff tools: how a key
// text is split, parsed and classed for the clipboard and protected-field
// checks, how durations are written, the wait's page expression and its
// timeout notes, the part a refused emulation names, and a handoff reason.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/live_frame.h"
#include "cli/daemon/browser/tools/emulate.h"
#include "cli/daemon/browser/tools/handoff.h"
#include "cli/daemon/browser/tools/press.h"
#include "cli/daemon/browser/tools/wait.h"

namespace {

using tools::InputClass;

// Each text goes through parse_keys and the resulting key through input_class, so a case fails if
// either step changes. Modifiers count along with the key: Delete alone erases, while Shift+Delete
// is a cut, and Ctrl+c copies with or without Shift but is Unchecked once Alt is added.
TEST(browser_shared_texts, KeyClasses) {
  struct Case {
    const char* piece;
    InputClass cls;
  };
  const Case cases[] = {
      {"a", InputClass::Typing},
      {"Shift+a", InputClass::Typing},
      {"Enter", InputClass::Unchecked},
      {"Tab", InputClass::Unchecked},
      {"ArrowLeft", InputClass::Unchecked},
      {"Backspace", InputClass::Erase},
      {"Delete", InputClass::Erase},
      {"Ctrl+c", InputClass::CopyOrCut},
      {"control+X", InputClass::CopyOrCut},
      {"Ctrl+Shift+c", InputClass::CopyOrCut},
      {"Ctrl+v", InputClass::Paste},
      {"Shift+Delete", InputClass::CopyOrCut},
      {"Meta+c", InputClass::CopyOrCut},
      {"\u2318+c", InputClass::CopyOrCut},
      {"cmd+x", InputClass::CopyOrCut},
      {"Meta+v", InputClass::Paste},
      {"Meta+a", InputClass::Unchecked},  // select all types nothing
      {"Ctrl+Alt+c", InputClass::Unchecked},
  };
  for (const Case& c : cases) {
    // Each text is passed as a list of one piece, so front() is the whole result. The ASSERT must
    // come before it, because a failed parse holds no key to read.
    Result<std::vector<input::ParsedKey>> parsed = tools::parse_keys({c.piece});
    ASSERT_TRUE(parsed) << c.piece << ": " << parsed.error().text();
    EXPECT_EQ(tools::input_class(parsed->front()), c.cls) << c.piece;
  }
}

TEST(browser_shared_texts, KeyPiecesAndTheirFailures) {
  // The no-break space and the ideographic space separate keys just as ASCII blanks do, and blanks
  // at the ends or in a row give no empty pieces.
  EXPECT_EQ(tools::key_pieces("  Tab\u00a0Tab\n\u3000Enter  "), (std::vector<std::string>{"Tab", "Tab", "Enter"}));
  EXPECT_TRUE(tools::key_pieces(" \t ").empty());
  struct Case {
    std::vector<std::string> pieces;
    const char* error;
  };
  // One bad piece fails the whole list: Tab is valid, yet the result is the error for Ctrl+. The
  // message repeats the piece as it was given, and hi is refused rather than split into two
  // letters.
  const Case cases[] = {
      {{}, "no key"},
      {{"Tab", "Ctrl+"}, "unknown key Ctrl+"},
      {{"Hyper+a"}, "unknown key Hyper+a"},
      {{"hi"}, "unknown key hi"},
  };
  for (const Case& c : cases) {
    Result<std::vector<input::ParsedKey>> parsed = tools::parse_keys(c.pieces);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  // The modifier name matches in upper case too, and Shift changes the text the key produces, here
  // from a to A.
  Result<std::vector<input::ParsedKey>> shifted = tools::parse_keys({"SHIFT+a"});
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->front().text, std::optional<std::string>("A"));
}

TEST(browser_shared_texts, SecondsWithOneDecimal) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds duration;
    const char* text;
  };
  // Halves round away from zero: 50 ms gives 0.1 and -350 ms gives -0.4. The nanosecond case
  // catches rounding twice, since 349,999,999 ns taken first to 350 ms would end as 0.4. Nothing
  // carries into minutes, so 59,999 ms reads 60.0 s.
  const Case cases[] = {
      {milliseconds(0), "0.0 s"},        {milliseconds(1), "0.0 s"},
      {milliseconds(49), "0.0 s"},       {milliseconds(50), "0.1 s"},
      {milliseconds(349), "0.3 s"},      {milliseconds(350), "0.4 s"},
      {milliseconds(5000), "5.0 s"},     {milliseconds(59999), "60.0 s"},
      {nanoseconds(349'999'999), "0.3 s"}, {milliseconds(60000), "60.0 s"},
      {milliseconds(-350), "-0.4 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::format_seconds(c.duration), c.text) << c.duration.count();
}

TEST(browser_shared_texts, WaitLimits) {
  using namespace std::chrono_literals;
  // Zero is replaced by five seconds. One nanosecond is kept as it is, so a tiny wait must not be
  // rounded down to zero and then turned into the default.
  EXPECT_EQ(tools::wait_limit(0ns), 5s);
  EXPECT_EQ(tools::wait_limit(1ns), 1ns);
  EXPECT_EQ(tools::wait_limit(1ms), 1ms);
  EXPECT_EQ(tools::wait_limit(60s), 60s);
  EXPECT_EQ(tools::wait_limit(60s + 1ns), 60s);
  EXPECT_EQ(tools::wait_limit(90s), 60s);
}

TEST(browser_shared_texts, TheAgentsTextsReachThePageOnlyAsJsonStrings) {
  // The first needle holds a quote and a bracket that would end the argument list early if it were
  // pasted in raw.
  const std::string expression = tools::wait_expression("text", {"a\"); alert(1); (\"", "\u00e9\n"}, 250);
  // With position 0, rfind can match only at the very start, so this is a starts-with check.
  EXPECT_EQ(expression.rfind("((kind, needles, timeout) => new Promise((resolve, reject) => {", 0), 0u);
  // Inside the array each quote is escaped and the line break becomes a backslash and n, while the
  // accented letter stays as UTF-8.
  EXPECT_NE(expression.find(")(\"text\", [\"a\\\"); alert(1); (\\\"\",\"\u00e9\\n\"], 250)"), std::string::npos)
      << expression;
}

TEST(browser_shared_texts, TimeoutNotes) {
  EXPECT_EQ(tools::page_notes_text({}), "no warnings");
  EXPECT_EQ(tools::page_notes_text({"alert \"Payment failed\"", "2 new console errors"}),
            "alert \"Payment failed\" \u00b7 2 new console errors");
  // Cut at 300 bytes on a character boundary.
  const std::string long_note = std::string(299, 'x') + "\u00e9\u00e9";
  // After 299 bytes one byte is left and the next letter needs two, so both letters go. The
  // ellipsis is added after the cut and does not count towards the 300.
  const std::string cut = tools::page_notes_text({long_note});
  EXPECT_EQ(cut, std::string(299, 'x') + "\u2026");
}

TEST(browser_shared_texts, TheRefusedPartOfAnEmulation) {
  const std::pair<const char*, const char*> cases[] = {
      {"Emulation.setEmulatedMedia", "the theme"},
      {"Emulation.setTimezoneOverride", "the time zone"},
      {"Emulation.setLocaleOverride", "the language"},
      {"Network.emulateNetworkConditions", "the network"},
      {"Network.setUserAgentOverride", "the network"},
      {"Emulation.setDeviceMetricsOverride", "the device"},
      {"Emulation.setTouchEmulationEnabled", "the device"},
      {"Emulation.setUserAgentOverride", "the device"},
  };
  // The domain before the dot matters: setUserAgentOverride means the network under Network but
  // the device under Emulation, so the method name alone cannot decide.
  for (const auto& [method, part] : cases) EXPECT_EQ(page::refused_part(method), part) << method;
}

TEST(browser_shared_texts, AHandoffReason) {
  EXPECT_EQ(tools::handoff_reason("  sign in\n\tto   the bank "), "sign in to the bank");
  // A reason of nothing but blanks comes back as an empty string, without an ellipsis.
  EXPECT_EQ(tools::handoff_reason(" \n "), "");
  EXPECT_EQ(tools::handoff_reason(std::string(400, 'a')), std::string(300, 'a') + "\u2026");
  // Byte 300 inside a two-byte letter: cut before the letter.
  EXPECT_EQ(tools::handoff_reason(std::string(299, 'a') + "\u00e9b"), std::string(299, 'a') + "\u2026");
}

TEST(browser_shared_texts, FrameScales) {
  struct Case {
    std::uint32_t width, height;
    std::optional<tools::FrameBox> box;
    double scale;
  };
  // The expected scale is half the smaller of the two side ratios, capped at 1: 640x400 for
  // 1280x800 gives 0.5 / 2 = 0.25. A box as large as the frame therefore gives 0.5, while no box
  // at all gives 1.
  const Case cases[] = {
      {1280, 800, std::nullopt, 1.0},
      {1280, 800, tools::FrameBox{640, 400}, 0.25},
      {1280, 800, tools::FrameBox{640, 800}, 0.25},   // the tighter side decides
      {390, 844, tools::FrameBox{390, 844}, 0.5},
      {1280, 800, tools::FrameBox{5000, 5000}, 1.0},  // never above 1
      {1280, 800, tools::FrameBox{0, 400}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(tools::frame_scale(c.width, c.height, c.box), c.scale) << c.width << "x" << c.height;
  }
}

}  // namespace
