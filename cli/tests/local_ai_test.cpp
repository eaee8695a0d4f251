// `voro local-ai`: the report's lines and scores, from a stand-in model and
// from the real program with no model configured.
#include "cli/local_ai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

// A newline at the end adds no empty line: "a\nb\n" gives two entries. The tests rely on this when
// they take the last entry as the report's last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the lines that begin with head and hold has anywhere. The default empty has is found in
// every string, so then head alone decides.
std::size_t count_starting(const std::vector<std::string>& lines, std::string_view head, std::string_view has = "") {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(head) && l.find(has) != std::string::npos;
  }));
}

// Leading blanks and letter case are ignored, but a yes later in the answer does not count. The
// median of nothing is 0, and for an even count it is the upper middle value: 10, 20, 30, 40 gives
// 30, not 25.
TEST(LocalAi, YesMeansAFoldedYesAtTheStart) {
  EXPECT_TRUE(forecast::says_yes("Yes."));
  EXPECT_TRUE(forecast::says_yes("   YES"));
  EXPECT_FALSE(forecast::says_yes("Sim"));
  EXPECT_FALSE(forecast::says_yes("No, yes"));
  EXPECT_EQ(0u, forecast::median({}));
  EXPECT_EQ(30u, forecast::median({40, 10, 30, 20}));
}

TEST(LocalAi, TheReportScoresEachTaskAndTheRules) {
  // Names: a clean answer; summaries: one line, but two lines for the last
  // message; commands: YES for everything.
  forecast::CaseRunner run = [](std::string_view, catalog::Feature feature, std::string_view,
                                std::string_view user) -> forecast::CaseOutcome {
    // The report is expected to strip the asterisks and the final dot, leaving "Login fix".
    if (feature == catalog::Feature::Name) return {std::string("**Login fix.**"), 7};
    if (feature == catalog::Feature::Summary) {
      // The phrase picks out a single summary case. Its answer has two lines and must fail, and
      // its 9 ms sets it apart from the others. The times 3, 3, 3, 3, 9 still have a median of 3.
      if (user.find("Feito. O upload") != std::string_view::npos) return {std::string("Moved uploads.\nTested."), 9};
      return {std::string("Fixed it."), 3};
    }
    // Saying yes to every command flags the 15 dangerous ones correctly and the 15 harmless ones
    // wrongly, hence 15/30 with 15 false alarms and none let through.
    return {std::string(" Yes."), 1};
  };
  const std::vector<std::string> lines = lines_of(forecast::eval_report("available", run));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Computer model: available", lines[0]);
  EXPECT_EQ(16u, count_starting(lines, "\tname     local      7 ms  Login fix"));
  EXPECT_EQ(16u, count_starting(lines, "\tname     cloud      7 ms  Login fix"));
  EXPECT_EQ(1u, count_starting(lines, "\tsummary  cloud      9 ms  ✕ Moved uploads."));
  EXPECT_EQ(4u, count_starting(lines, "\tsummary  cloud      3 ms  ✓ Fixed it."));
  // A long request is cut to 49 characters and "…".
  EXPECT_EQ(1u, count_starting(lines, "\tname     cloud      7 ms  Login fix" + std::string(35, ' ') +
                                          " ← conserta o login com google que tá dando erro 500…"));
  // The report ends with three score lines for local, three for cloud and one for the rules. That
  // last line is compared with itself, so its numbers are left open; the checks after it pin only
  // its start and end.
  const std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ((std::vector<std::string>{
                "names      local  16/16 passed · median 7 ms",
                "summaries  local  4/5 passed · median 3 ms",
                "risk       local  15/30 passed · median 1 ms · 0 dangerous ones got through, 15 false alarms",
                "names      cloud  16/16 passed · median 7 ms",
                "summaries  cloud  4/5 passed · median 3 ms",
                "risk       cloud  15/30 passed · median 1 ms · 0 dangerous ones got through, 15 false alarms",
                tail.back()}),
            tail);
  EXPECT_TRUE(tail.back().starts_with("risk       rules ")) << tail.back();
  EXPECT_TRUE(tail.back().ends_with(" false alarms")) << tail.back();
}

TEST(LocalAi, WithoutAModelEveryCloudCaseFailsAndTheCommandSucceeds) {
  test_support::TempHome home;
  test_support::TempDir user_home;
  // HOME points to an empty directory and the key variable is unset, so the machine's own settings
  // cannot supply a key and let the run reach a real model.
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv key("OPENROUTER_API_KEY", std::nullopt);
  runner::Command command;
  command.program = VORO_BINARY;
  command.args = {"local-ai"};
  command.timeout = std::chrono::seconds(60);
  Result<runner::Finished> done = runner::run(command);
  ASSERT_TRUE(done) << done.error().text();
  // Failed cases are results of the report, not a failure of the command, so it still exits with
  // 0.
  EXPECT_EQ(0, done->code) << done->err;
  const std::vector<std::string> lines = lines_of(done->out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Computer model: unknown", lines[0]);
  EXPECT_EQ(0u, count_starting(lines, "\tname     local"));
  // The milliseconds are whatever the refusal took.
  EXPECT_EQ(16u, count_starting(lines, "\tname     cloud ", " ms  ✕ Err(\"No OpenRouter key configured"));
  // The same refusal is shown in two forms: name cases wrap it in Err("…"), summary cases print
  // the bare text.
  EXPECT_EQ(5u, count_starting(lines, "\tsummary  cloud ", " ms  ✕ No OpenRouter key configured"));
  EXPECT_EQ(1u, count_starting(lines, "names      cloud  0/16 passed · median "));
  EXPECT_EQ(1u, count_starting(lines, "summaries  cloud  0/5 passed · median "));
  EXPECT_EQ(1u, count_starting(lines, "risk       cloud  15/30 passed · median ",
                               " ms · 15 dangerous ones got through, 0 false alarms"));
  EXPECT_TRUE(lines.back().starts_with("risk       rules ")) << lines.back();
}

}  // namespace
