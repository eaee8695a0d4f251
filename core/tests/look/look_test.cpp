/*
 * Checks how a recorded report becomes a task for an agent. One line of JSON is parsed strictly
 * into a Report; from it prompt builds the full text, with file paths written the way the agent
 * kind needs, and headline gives a short title. Empty parts are left out and long ones cut. The
 * clock function formats the times of frames and of the video.
 */
#include "core/look/look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/i18n.h"

namespace {

using look::Report;
using proto::AgentKind;

// A line that does not parse marks the test as failed, and an empty Report comes back so that the
// test can go on without reading an empty optional.
Report report(const std::string& line) {
  std::optional<Report> r = Report::parse(line);
  EXPECT_TRUE(r) << line;
  return r.value_or(Report{});
}

TEST(LookReport, AnEmptyReportStillMakesATask) {
  Report r = report(R"({"t":"report"})");
  EXPECT_EQ(r.prompt(AgentKind::Claude, ""), "Look at this (I recorded the screen while talking):");
  EXPECT_EQ(r.headline(), "Recording without speech");
  // The override holds for the whole thread, so it has to be cleared below: later tests on this
  // thread expect English.
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ(r.headline(), "Gravação sem fala");
  i18n::clear_thread_override();
}

// A wrong type anywhere refuses the whole report, and a frame needs both "path" and "at". The type
// "t" has to be "report".
TEST(LookReport, RefusesWrongTypes) {
  const char* lines[] = {
      R"({"t":"report","frames":[{"at":1}]})",
      R"({"t":"report","frames":[{"path":"/f.png"}]})",
      R"({"t":"report","frames":[{"path":"/f.png","at":"1"}]})",
      R"({"t":"report","frames":[{"path":"/f.png","at":1,"said":3}]})",
      R"({"t":"report","duration":"12"})",
      R"({"t":"report","steps":["a",1]})",
      R"({"t":"report","steps":"a"})",
      R"({"t":"report","title":5})",
      R"({"t":"context","title":"x"})",
      R"("report")",
      "garbage",
  };
  for (const char* line : lines) EXPECT_FALSE(Report::parse(line)) << line;
  // A null is the same as a missing key for the optional fields, not a wrong type.
  Report nulls = report(R"({"t":"report","title":null,"expected":null,"video":null,"frames":[{"path":"/f","at":2}]})");
  EXPECT_FALSE(nulls.expected);
  ASSERT_EQ(nulls.frames.size(), 1u);
  EXPECT_EQ(nulls.frames[0].at, 2.0);  // any JSON number
}

TEST(LookReport, WritesTheWholeTask) {
  Report r = report(R"({"t":"report","title":"  Save fails ","steps":["", "open the file", "   "],)"
                    R"("actual":" nothing saved ","frames":[{"path":"/t/a b.png","at":125.5,"said":" click save "},)"
                    R"({"path":"/t/c.png","at":3}],"video":"/t/v.mov","duration":59.5,)"
                    R"("transcript":"  it does not save  "})");
  // Blank steps are dropped before the numbering, so "open the file" is step 1. Texts are trimmed,
  // and "Expected" is missing because the report has none. The frames keep their given order:
  // 125.5 seconds rounds to 126, shown as 2:06, ahead of 0:03.
  EXPECT_EQ(r.prompt(AgentKind::Claude, "  Context (Zed in the foreground):\n- File: a.go  "),
            "Look at this: Save fails\n"
            "\n"
            "Steps:\n"
            "1. open the file\n"
            "\n"
            "Got: nothing saved\n"
            "\n"
            "Key frames (open the images):\n"
            "- 2:06 \"click save\": /t/a b.png\n"
            "- 0:03: /t/c.png\n"
            "\n"
            "Recording video (1:00): /t/v.mov\n"
            "\n"
            "What I said: \"it does not save\"\n"
            "\n"
            "Context (Zed in the foreground):\n- File: a.go");
  // For this agent a path gets an @ in front and its blanks escaped with a backslash; otherwise
  // "/t/a b.png" would break off at the blank.
  const std::string antigravity = r.prompt(AgentKind::Antigravity, " \n ");
  EXPECT_NE(antigravity.find("- 2:06 \"click save\": @/t/a\\ b.png\n"), std::string::npos);
  EXPECT_NE(antigravity.find("Recording video (1:00): @/t/v.mov"), std::string::npos);
  EXPECT_TRUE(antigravity.ends_with("What I said: \"it does not save\""));  // a blank closing adds nothing
  EXPECT_EQ(r.headline(), "Save fails");
}

// The ellipsis counts toward each limit: a transcript keeps 1999 characters plus "…" for 2000, a
// headline 59 plus one for 60, a frame's words 139 plus one for 140.
TEST(LookReport, CutsLongTexts) {
  Report r;
  r.transcript = "\n  \n" + std::string(3000, 'a');
  r.expected = "it saves";
  const std::string task = r.prompt(AgentKind::Claude, "");
  EXPECT_NE(task.find("\n\nExpected: it saves\n\nWhat I said: \"" + std::string(1999, 'a') + "…\""),
            std::string::npos);
  EXPECT_EQ(task.find("Got:"), std::string::npos);
  // Without a title the headline comes from the transcript, past its blank lines at the start.
  EXPECT_EQ(r.headline(), std::string(59, 'a') + "…");
  r.frames.push_back({"/f.png", 0, std::string(200, 'b')});
  EXPECT_NE(r.prompt(AgentKind::Claude, "").find("- 0:00 \"" + std::string(139, 'b') + "…\": /f.png"),
            std::string::npos);
}

TEST(LookClock, RoundsToWholeSeconds) {
  struct Case {
    double seconds;
    const char* want;
  };
  // Rounding comes before the split into minutes: 59.5 becomes 60 and shows as 1:00, never 0:60.
  // Minutes run on past an hour, and negative or NaN input gives 0:00.
  const Case cases[] = {{0, "0:00"},     {65.4, "1:05"},     {59.5, "1:00"},
                        {-3, "0:00"},    {3600, "60:00"},    {0.49, "0:00"},
                        {std::nan(""), "0:00"}, {599.5, "10:00"}, {-0.5, "0:00"}};
  for (const Case& c : cases) EXPECT_EQ(look::clock(c.seconds), c.want) << c.seconds;
  // Infinity has no fixed text, but it must not reach a bare conversion to an integer, which is
  // undefined in C++.
  EXPECT_FALSE(look::clock(std::numeric_limits<double>::infinity()).empty());
}

}  // namespace
