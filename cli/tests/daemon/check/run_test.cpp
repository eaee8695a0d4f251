// Running the project check: exit status and joined output, the bounded
// output tail, escape sequences, and the process group that goes when the
// script outlives its limit or leaves something holding its output.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/check/check.h"
#include "cli/tests/daemon/check/process_alive.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorod::check::CheckRun;

// Written files need the execute bit set by hand, because the check is run as a program and not
// handed to a shell.
fs::path script_in(const test_support::TempDir& dir, std::string_view body) {
  fs::path script = dir.write("check", body);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Runs the script with dir as its working folder, which is why scripts that write to plain "pid"
// leave the file where read_pid looks.
CheckRun run(const test_support::TempDir& dir, std::string_view body, std::chrono::milliseconds limit = 20s) {
  return vorod::check::run_script(script_in(dir, body), dir.path(), {{"PATH", "/usr/bin:/bin"}}, limit);
}

int read_pid(const test_support::TempDir& dir) { return std::stoi(dir.read("pid")); }

// Standard error shares one stream with standard output, so the lines keep the order they were
// written in. The last line shows that VORO_CHECK is set and that the script runs inside the given
// folder.
TEST(CheckRun, PassesOnlyOnExitZeroWithErrorsJoinedAndTheCheckMarked) {
  test_support::TempDir dir;
  CheckRun ok = run(dir, "#!/bin/sh\necho out; echo err >&2; echo \"marked=$VORO_CHECK in $(basename \"$PWD\")\"\n");
  EXPECT_TRUE(ok.passed);
  EXPECT_EQ(ok.output, "out\nerr\nmarked=1 in " + dir.path().filename().string() + "\n");

  CheckRun failed = run(dir, "#!/bin/sh\necho boom\nexit 1\n");
  EXPECT_FALSE(failed.passed);
  EXPECT_EQ(failed.output, "boom\n");

  EXPECT_FALSE(run(dir, "#!/bin/sh\nkill -9 $$\n").passed) << "a death by signal fails";
}

// The script waits on a child that would sleep for 30 s, so ending within 10 s proves the limit of
// 500 ms was applied. Killing the shell alone would leave the child running, hence the check on
// its pid.
TEST(CheckRun, AScriptPastItsLimitDiesWithItsProcessGroup) {
  test_support::TempDir dir;
  const auto began = std::chrono::steady_clock::now();
  CheckRun late = run(dir, "#!/bin/sh\necho started\nsleep 30 &\necho $! > pid\nwait\n", 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(late.passed);
  // The closing words are fixed text and do not follow the limit passed in, which is 500 ms here.
  EXPECT_EQ(late.output, "started\n\n\n(ran past 10 minutes and was interrupted)");
  const int child = read_pid(dir);
  EXPECT_TRUE(test_support::wait_until([&] { return !check_test::alive(child); }, 5s)) << "the script's child survived";
}

// The sleeping child inherits the script's output, so the stream stays open after the script exits
// with 0. Waiting for its end would take 30 s; the run must stop sooner, still count as passed,
// and end the leftover.
TEST(CheckRun, OutputHeldOpenByALeftoverEndsTheRunAfterTheGrace) {
  test_support::TempDir dir;
  const auto began = std::chrono::steady_clock::now();
  CheckRun done = run(dir, "#!/bin/sh\nsleep 30 &\necho $! > pid\necho finished\n");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(done.passed) << "the script itself ended well";
  EXPECT_EQ(done.output, "finished\n");
  EXPECT_LT(took, 10s);
  const int leftover = read_pid(dir);
  EXPECT_TRUE(test_support::wait_until([&] { return !check_test::alive(leftover); }, 5s)) << "the leftover kept running";
}

// Covers a script that does not exist and a working folder that does not exist. Both come back as
// a failed run, and the second also gives its reason in the output.
TEST(CheckRun, AScriptThatCannotStartFails) {
  test_support::TempDir dir;
  CheckRun missing = vorod::check::run_script(dir.path() / "absent", dir.path(), {}, 5s);
  EXPECT_FALSE(missing.passed);
  CheckRun nowhere = vorod::check::run_script(script_in(dir, "#!/bin/sh\n"), dir.path() / "no-such-folder", {}, 5s);
  EXPECT_FALSE(nowhere.passed);
  EXPECT_NE(nowhere.output.find("could not run .voro/check: "), std::string::npos) << nowhere.output;
}

// A script that another process holds open for writing cannot be run
// ("Text file busy"); once that ends, the check runs as if nothing happened.
TEST(CheckRun, AScriptBusyForAMomentRunsOnceItIsFree) {
  test_support::TempDir dir;
  const fs::path script = script_in(dir, "#!/bin/sh\necho ran\n");
  // With sh -c the first argument after the command text is $0, here the script, and the next is
  // $1, the marker. The shell opens the script for appending first and creates the marker after,
  // then keeps it open for 0.1 s.
  runner::Command hold{"/bin/sh", {"-c", "exec 3>>\"$0\"; : > \"$1\"; sleep 0.1", script.string(),
                                   (dir.path() / "holding").string()}};
  Result<runner::Child> holder = runner::spawn(hold, {});
  ASSERT_TRUE(holder);
  // The marker proves that the script is already held open, so the run below starts while it is
  // busy.
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(dir.path() / "holding"); }, 5s));
  CheckRun ran = vorod::check::run_script(script, dir.path(), {{"PATH", "/usr/bin:/bin"}}, 20s);
  EXPECT_TRUE(ran.passed) << ran.output;
  EXPECT_EQ("ran\n", ran.output);
  holder->wait();
}

// Colour and cursor sequences go whole, while a title sequence loses just its ESC. Of two ESCs in
// a row the first is dropped alone and the second opens a sequence; one cut off by the end of the
// text goes too. Literals are split after \x07 because the letters that follow would be read as
// more hex digits.
TEST(CheckOutput, StripAnsi) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[31mred\x1b[0m plain", "red plain"},
      {"\x1b[1;32;4mbold", "bold"},
      {"\x1b]0;title\x07" "after", "]0;title\x07" "after"},  // only the ESC goes
      {"a\x1b\x1b[2Jb", "ab"},
      {"end\x1b", "end"},
      {"open\x1b[12;", "open"},
      {"é\x1b[0mü", "éü"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorod::check::strip_ansi(c.in), c.out) << c.in;
}

// Up to 3,000 characters pass unchanged. Beyond that the last 3,000 are kept, a line cut in the
// middle is dropped, and an ellipsis is put in front.
TEST(CheckOutput, KeepTailStartsAtALine) {
  const std::string exact(3000, 'x');
  EXPECT_EQ(vorod::check::keep_tail(exact), exact);

  // 3,001 characters whose 10th is the first line feed.
  const std::string head = std::string(9, 'a') + "\n";
  // The text is 10 + 2,991 = 3,001 characters, so the cut falls after the first a. The rest of
  // that broken line goes with its line feed, leaving just the 2,991 b's.
  const std::string tail(2991, 'b');
  EXPECT_EQ(vorod::check::keep_tail(head + tail), "…" + tail);

  // The cut falls right after a line feed: the first kept line is whole.
  const std::string whole = std::string(2999, 'c') + "\n";
  EXPECT_EQ(vorod::check::keep_tail("zz\n" + whole), "…" + whole);

  // Counted in characters, not bytes.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "é";
  EXPECT_EQ(vorod::check::keep_tail(accents), accents);
  // These are 3,001 characters with no line feed to move on to, so the cut stays where it falls
  // and all 3,000 accents are kept, at two bytes each.
  EXPECT_EQ(vorod::check::keep_tail("x" + accents), "…" + accents);
}

// Carriage return, ESC and bell are removed, while tab and line feed stay. The "[1m" survives
// since only its ESC is a control character, and the blank lines at the end shrink to the one line
// feed before the closing fence.
TEST(CheckOutput, FixRequestIsFencedAndLosesControls) {
  EXPECT_EQ(vorod::check::fix_request("boom\r\n\tat \x1b[1mx\x07\n\n"),
            "The project check (.voro/check) failed after your changes:\n\n```\nboom\n\tat [1mx\n```\n\n"
            "Fix what caused the failure. The check runs again when you finish.");
}

}  // namespace
