/*
 * Builds debugger states by hand and compares the text that comes out, so no debugger or process
 * runs here. One group covers clipping to a character limit, the next the answer for each phase
 * with its stack, variables and program output, and the last the framing of protocol messages.
 * Most expectations are whole strings, so a changed space or line break fails them.
 */
#include "core/debug/text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using debug::DebugPhase;
using debug::DebugState;
using debug::DebugVar;

// The limit counts characters, not bytes, and the ellipsis uses one of them: "abcdef" at 4 keeps
// three letters. At 0 the ellipsis still appears, unless the text is empty.
TEST(DebugClip, JoinsWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"a\n\n  b\tc", 10, "a b c"},
      {"abcdef", 4, "abc…"},
      {"abcd", 4, "abcd"},
      {"ééééé", 3, "éé…"},
      {"  x  ", 5, "x"},
      {"a\u2003\u00a0b", 5, "a b"},  // em space and no-break space are white space
      {"abc", 0, "…"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, debug::clip(c.text, c.max)) << c.text << " / " << c.max;
}

// Has no stop details and no frames, so a test adds just the parts it wants printed.
DebugState paused() {
  DebugState s;
  s.phase = DebugPhase::Paused;
  return s;
}

TEST(DebugRender, PhasesAndStopLines) {
  DebugState bare = paused();
  EXPECT_EQ("Paused.\nVariables (#0): none\n", debug::render_answer(bare, 0, {}, 0, {}));

  DebugState ended;
  ended.phase = DebugPhase::Ended;
  ended.exit_code = 3;
  EXPECT_EQ("The program ended with code 3.\nProgram output:\n  first\n  second\n",
            debug::render_answer(ended, 0, {}, 0, {"first", "second"}));
  // Without an exit code the heading changes instead of printing a made-up number.
  ended.exit_code.reset();
  EXPECT_EQ("The session ended.\n", debug::render_answer(ended, 0, {}, 0, {}));

  DebugState starting;
  EXPECT_EQ("Starting.\n", debug::render_answer(starting, 0, {}, 0, {}));
  starting.phase = DebugPhase::Running;
  EXPECT_EQ("Running: nothing has stopped yet (break and continue, or stop).\n",
            debug::render_answer(starting, 0, {}, 0, {}));

  DebugState s = paused();
  // The source line loses its indentation and the line break in the exception becomes a space, so
  // each stays on one line.
  s.stop = debug::DebugStop{"breakpoint", "app.c", 7, "  int y = x + 1;", "boom\nthere"};
  s.frames = {{"main", "app.c", 7}, {"start", "libc.c", 12}};
  s.more_frames = 4;
  EXPECT_EQ(
      "Stopped at app.c:7 (breakpoint)\n"
      "  7 │ int y = x + 1;\n"
      "  exception: boom there\n"
      "Stack:\n"
      "  #0 main · app.c:7\n"
      " →#1 start · libc.c:12\n"
      "   … 4 more\n"
      "Variables (#1):\n"
      "  x = 41\n",
      debug::render_answer(s, 1, {{"x", "41"}}, 0, {}));

  // Frames of code without source (a C library's) say so, without a line.
  DebugState libc = paused();
  libc.stop = debug::DebugStop{"signal", "", 12, std::nullopt, std::nullopt};
  libc.frames = {{"__pthread_kill_implementation", "", 12}, {"main", "app.c", 5}};
  EXPECT_EQ(
      "Stopped in __pthread_kill_implementation (signal)\n"
      "Stack:\n"
      " →#0 __pthread_kill_implementation (no source)\n"
      "  #1 main · app.c:5\n"
      "Variables (#0): none\n",
      debug::render_answer(libc, 0, {}, 0, {}));
  libc.frames.clear();
  EXPECT_EQ("Stopped (signal)\nVariables (#0): none\n", debug::render_answer(libc, 0, {}, 0, {}));
}

TEST(DebugRender, VariablesThatDoNotFitCountWithTheOthers) {
  DebugState s = paused();
  std::vector<DebugVar> vars;
  // Three of these five values do not fit; with the 7 the caller already left out, the answer
  // reports 10 more.
  for (int i = 0; i < 5; ++i) vars.push_back({"v" + std::to_string(i), std::string(1000, 'x')});
  const std::string text = debug::render_answer(s, 0, vars, 7, {});
  EXPECT_NE(std::string::npos, text.find("  v1 = ")) << text;
  EXPECT_EQ(std::string::npos, text.find("  v3 = ")) << text;
  EXPECT_NE(std::string::npos, text.find("  … 10 more (use eval)\n")) << text;

  const std::string fitting = debug::render_answer(s, 0, {{"a", "1"}}, 0, {});
  EXPECT_EQ(std::string::npos, fitting.find("more (use eval)"));
}

TEST(DebugRender, OutputKeepsTheNewestLinesThatFit) {
  DebugState s;
  s.phase = DebugPhase::Running;
  std::vector<std::string> lines;
  // Each line is 195 + 4 = 199 characters; the indent and line break make it 202. With 19 kept, 50
  // - 19 = 31 are dropped, so 1031 is the oldest shown.
  for (int i = 0; i < 50; ++i) lines.push_back(std::string(195, 'a') + std::to_string(1000 + i));
  const std::string text = debug::render_answer(s, 0, {}, 0, lines);
  // 4000 - 65 bytes left; each line costs 202 bytes: 19 fit.
  EXPECT_NE(std::string::npos, text.find("Program output:\n  … 31 lines before\n")) << text;
  EXPECT_NE(std::string::npos, text.find("1049\n"));
  EXPECT_EQ(std::string::npos, text.find("1030\n"));
  EXPECT_NE(std::string::npos, text.find("1031\n"));
}

TEST(DebugFrame, ContentLengthCountsBytes) {
  EXPECT_EQ("Content-Length: 9\r\n\r\n{\"seq\":1}", debug::dap_frame(nlohmann::ordered_json{{"seq", 1}}));
  // The é takes two bytes in UTF-8, so nine characters give a length of 10.
  EXPECT_EQ("Content-Length: 10\r\n\r\n{\"a\":\"é\"}", debug::dap_frame(nlohmann::ordered_json{{"a", "é"}}));
  // Keys must leave in insertion order, so z stays before a.
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ("Content-Length: 13\r\n\r\n{\"z\":1,\"a\":2}", debug::dap_frame(ordered));
}

}  // namespace
