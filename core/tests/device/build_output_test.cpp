// Reading an app build's output: its errors with file and line, its
// warnings, and the texts the agent gets.
#include "core/device/build_output.h"

#include <gtest/gtest.h>

#include "core/paths.h"

namespace {

using namespace device::build;

// Paths below this folder come out relative to it, and paths outside it stay whole.
const std::filesystem::path kRoot = "/work/shop";

// Each line is summarized as a log of its own. The column is dropped from the result, and an error
// label with no message after it adds nothing.
TEST(BuildOutput, LinesGiveErrorsWithFileAndLine) {
  struct Case {
    std::string line;
    std::vector<std::string> errors;
    // Defaults to 0 so that just the rows about warnings have to give it.
    std::uint32_t warnings = 0;
  } cases[] = {
      {"/work/shop/Sources/App.swift:12:5: error: cannot find x in scope", {"Sources/App.swift:12: cannot find x in scope"}},
      {"  lib/main.dart:7: error: expected a semicolon  ", {"lib/main.dart:7: expected a semicolon"}},
      {"/work/shop/a.m:3:1: fatal error: 'b.h' file not found", {"a.m:3: 'b.h' file not found"}},
      {"e: file:///work/shop/app/src/main/java/a/Main.kt:10:5 Unresolved reference: foo",
       {"app/src/main/java/a/Main.kt:10: Unresolved reference: foo"}},
      {"e: /work/shop/app/Main.kt: (10, 5): old form", {}},
      {"ld: warning: dylib was built for a newer version", {"warning: dylib was built for a newer version"}},
      {"ld: library not found for -lPods", {"library not found for -lPods"}},
      {"clang: error: linker command failed with exit code 1", {"linker command failed with exit code 1"}},
      {"error: Multiple commands produce 'Shop.app'", {"Multiple commands produce 'Shop.app'"}},
      {"xcodebuild: error: Unable to find a destination", {}},
      {"error:", {}},
      {"error:   ", {}},
      {"/work/shop/Sources/App.swift:3:1: warning: unused variable", {}, 1},
      {"w: /work/shop/app/Main.kt:4:1 Parameter never used", {}, 1},
      {"/outside/x.swift:1:2: error: elsewhere", {"/outside/x.swift:1: elsewhere"}},
      {"Sources/App.swift:abc: error: no line", {}},
  };
  for (const Case& c : cases) {
    // The carriage return must not end up in a message, or the exact comparison below fails.
    const BuildSummary s = summarize_output(c.line + "\r\n", kRoot);
    EXPECT_EQ(c.errors, s.errors) << c.line;
    // Holds because each row has fewer errors than the twenty that are kept.
    EXPECT_EQ(c.errors.size(), s.error_count) << c.line;
    EXPECT_EQ(c.warnings, s.warning_count) << c.line;
  }
}

TEST(BuildOutput, RepeatsCountOnceAndTwentyAreKept) {
  std::string text = "a.swift:1: error: one\na.swift:1: error: one\nw: x.kt:1:1 same\nw: x.kt:1:1 same\n"
                     "w: x.kt:2:1 other";
  BuildSummary s = summarize_output(text, kRoot);
  EXPECT_EQ(1u, s.error_count);
  EXPECT_EQ(2u, s.warning_count);
  text.clear();
  for (int i = 0; i < 25; ++i) text += "a.swift:" + std::to_string(i + 1) + ": error: e\n";
  // Error 25 is past the twenty kept, so its repeat can't be recognized from the errors list
  // alone. The count would be 26 if it were missed.
  text += "a.swift:25: error: e\n";
  s = summarize_output(text, kRoot);
  EXPECT_EQ(25u, s.error_count);
  EXPECT_EQ(20u, s.errors.size());
  // The heading gives the full count of 25, not the number of errors kept.
  EXPECT_TRUE(failure_message(s, "/tmp/build.log").starts_with("Build failed: 25 errors\na.swift:1: e\n"));
}

TEST(BuildOutput, TheFailureMessageKeepsWithinItsLimits) {
  BuildSummary none;
  // With no error found, the message still has to lead the reader to the log.
  EXPECT_EQ("Build failed (the log does not say the error)\nlog: /tmp/build.log", failure_message(none, "/tmp/build.log"));
  BuildSummary one = summarize_output("/work/shop/Sources/App.swift:12:5: error: cannot find x in scope", kRoot);
  // One error takes the singular, and a log below the home folder is shown with ~.
  EXPECT_EQ("Build failed: 1 error\nSources/App.swift:12: cannot find x in scope\nlog: ~/d/build.log",
            failure_message(one, paths::home_dir() / "d" / "build.log"));
  // Long errors are cut to 200 characters, and the whole stays within 1880 bytes.
  BuildSummary many;
  // Twenty errors cut to about 200 characters would still take some 4000 bytes, so they can't all
  // fit in the message.
  for (int i = 0; i < 20; ++i) add_error(many, std::to_string(i) + std::string(300, 'x'));
  const std::string message = failure_message(many, "/l");
  // The byte limit is checked on the heading and errors, without the log line, which is as long as
  // its path.
  const std::string body = message.substr(0, message.rfind("\nlog: "));
  EXPECT_LE(body.size(), kMessageBytes);
  EXPECT_EQ(0u, body.find("Build failed: 20 errors\n0xxx"));
  // A cut error ends in an ellipsis, which takes three bytes in UTF-8 but is one character.
  EXPECT_NE(std::string::npos, body.find("x\u2026\n"));
}

// Milliseconds become whole seconds: 1499 gives 1 and 1500 gives 2. The warnings part is left out
// at zero.
TEST(BuildOutput, TheSuccessLineRoundsHalvesUp) {
  EXPECT_EQ("Built Shop (Debug) in 0 s", success_line("Shop", "Debug", 400, 0));
  EXPECT_EQ("Built Shop (Debug) in 2 s \u00b7 1 warning", success_line("Shop", "Debug", 1500, 1));
  EXPECT_EQ("Built Shop (Release) in 1 s \u00b7 3 warnings", success_line("Shop", "Release", 1499, 3));
}

TEST(BuildOutput, DiagnosticsSplitFromTheRight) {
  // Splitting at the first colon would give "C" as the file, so line and column are taken from the
  // end of the path part.
  std::optional<Diagnostic> d = parse_diagnostic("C:/x/a.cpp:4:2: error: m", "error");
  ASSERT_TRUE(d);
  EXPECT_EQ("C:/x/a.cpp", d->file);
  EXPECT_EQ("4", d->line);
  EXPECT_EQ("m", d->message);
  EXPECT_FALSE(parse_diagnostic("nofile: error: m", "error"));
  EXPECT_FALSE(parse_diagnostic("a.cpp:4:2: warning: m", "error"));
  EXPECT_EQ("Sources/A.swift", display_path(" file:///work/shop/Sources/A.swift ", kRoot));
  // The root has to match whole folder names: "/work/shopping" starts with the same letters as
  // "/work/shop" but lies outside it.
  EXPECT_EQ("/work/shopping/A.swift", display_path("/work/shopping/A.swift", kRoot));
}

}  // namespace
