// The summary of a failed command's output and its signature.
#include "core/spin/failure.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string_view>;

// The summary has the form "test: detail" when a failing test is named, and is the detail alone
// otherwise.
TEST(SpinErrorLines, NamesTheFirstFailingTestAndItsError) {
  struct Case {
    const char* name;
    const char* output;
    std::optional<std::string> want;
  };
  // A test header opens a block that runs to the next header, and the first block with a usable
  // detail wins: TestA below holds just a stack line, so TestB is reported. In a block a
  // traceback's exception comes before other error lines. Values after an error line are added in
  // brackets, as in "(left: 1, right: 2)", and stand alone when there is no such line. If no block
  // has a detail, all lines are searched: an error line beats a failing tally, a tally beats a
  // plain line, and the last line is what remains.
  const Case cases[] = {
      {"the only line", "Error: listen EADDRINUSE: address already in use :::3000\n",
       "Error: listen EADDRINUSE: address already in use :::3000"},
      {"pytest",
       "============ FAILURES ============\n"
       "____________ test_parse ____________\n\n"
       "    def test_parse():\n"
       ">       assert 1 == 2\n"
       "E       assert 1 == 2\n\n"
       "tests/test_a.py:3: AssertionError\n"
       "==== 1 failed, 2 passed in 0.31s ====\n",
       "test_parse: assert 1 == 2"},
      {"go test, no error word: the first kept line",
       "=== RUN   TestParse\n--- FAIL: TestParse (0.00s)\n    parse_test.go:12: got 3, want 4\nFAIL\nFAIL\tmod/pkg\t0.012s\n",
       "TestParse: parse_test.go:12: got 3, want 4"},
      {"jest, the assertion from the block start",
       "FAIL src/a.test.ts\n"
       "  \u25CF parser \u203A reads numbers\n\n"
       "    expect(received).toBe(expected) // Object.is equality\n\n"
       "    Expected: 3\n"
       "    Received: 4\n\n"
       "      at Object.<anonymous> (src/a.test.ts:3:5)\n\n"
       "Test Suites: 1 failed, 1 total\n",
       "parser \u203A reads numbers: Expected: 3, Received: 4"},
      {"the assertion after an error line",
       "---- tests::parse stdout ----\n"
       "thread 'tests::parse' panicked at src/lib.rs:9:5:\n"
       "AssertionError: values differ\n"
       "  left: 1\n"
       " right: 2\n"
       "note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\n",
       "tests::parse: AssertionError: values differ (left: 1, right: 2)"},
      {"a traceback in a block wins",
       "____ test_load ____\n"
       "E   something else failed\n"
       "Traceback (most recent call last):\n"
       "  File \"a.py\", line 3, in <module>\n"
       "    load()\n"
       "ValueError: bad input\n",
       "test_load: ValueError: bad input"},
      {"a block of boilerplate is skipped",
       "--- FAIL: TestA (0.00s)\n"
       "    at helper (x.go)\n"
       "--- FAIL: TestB (0.00s)\n"
       "    b_test.go:4: timeout waiting for server\n",
       "TestB: b_test.go:4: timeout waiting for server"},
      {"no block has a detail: the fallback over all lines",
       "--- FAIL: TestA (0.00s)\n"
       "npm ERR! code 1\n"
       "Tests: 1 failed, 1 total\n",
       "Tests: 1 failed, 1 total"},
      {"outside jest a bullet is no header", "\u25CF building\nError: out of memory\n", "Error: out of memory"},
      {"the same test's panic stays in its block",
       "---- a stdout ----\nthread 'a' panicked at src/lib.rs:1:1:\nboom failed\n---- b stdout ----\nthread 'b' panicked at x:\n",
       "a: boom failed"},
      {"a top-level traceback", "Traceback (most recent call last):\n  File \"x.py\", line 1\nKeyError: 'k'\n",
       "KeyError: 'k'"},
      {"a failing tally before a line without an error word", "Tests: 1 failed, 2 total\nwarning: deprecated\n",
       "Tests: 1 failed, 2 total"},
      {"an error line before a tally", "Tests: 1 failed, 2 total\nError: boom\n", "Error: boom"},
      {"no error word: the last line", "compiling\nlinking\n", "linking"},
      {"crlf", "building\r\nerror: linker `cc` not found\r\n", "error: linker `cc` not found"},
      {"nothing", " \n\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blank output must give no value, which differs from an empty summary.
    EXPECT_EQ(c.want, spin::error_lines(c.output));
  }
}

TEST(SpinErrorLines, TestNames) {
  // Each runner's header has its own shape, and a near miss must give nothing. Jest's "Console"
  // and "Test suite failed to run" have the bullet but name no test. A panic line needs its
  // closing colon, and dashes or underscores need a name between them. For "FAIL" lines the file
  // is dropped and the rest of the path is kept.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"\u25CF parser \u203A reads numbers", "parser \u203A reads numbers"},
      {"\u25CF Console", std::nullopt},
      {"\u25CF Test suite failed to run", std::nullopt},
      {"--- FAIL: TestParse (0.00s)", "TestParse"},
      {"--- FAIL: TestParse", "TestParse"},
      {"---- tests::parse stdout ----", "tests::parse"},
      {"---- x ----", "x"},
      {"---- ----", std::nullopt},
      {"thread 'main' panicked at src/main.rs:2:5:", "main"},
      {"thread 'main' panicked at src/main.rs:2:5", std::nullopt},
      {"_____ test_parse[1] _____", "test_parse[1]"},
      {"______", std::nullopt},
      {"FAIL  src/a.test.ts > parser > reads numbers", "parser > reads numbers"},
      {"FAIL src/a.test.ts", std::nullopt},
      {"PASS src/a.test.ts > x", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(want, spin::test_name(line));
  }
}

TEST(SpinErrorLines, AssertionDetailLooksFourLinesFurther) {
  // "Expected" sits at index 4, the last line within reach of index 0.
  const Lines lines = {"a", "b", "c", "d", "Expected: 3", "Received: 4", "left: 1"};
  // "Received" at index 5 is past the four lines but is taken as the partner of "Expected". The
  // "left" line right after it belongs to another pair and is left out.
  EXPECT_EQ("Expected: 3, Received: 4", spin::assertion_detail(lines, 0));
  // A start past the end is allowed and finds nothing.
  EXPECT_EQ(std::nullopt, spin::assertion_detail(lines, 100));
  // The start line itself is searched too, and half a pair is enough.
  EXPECT_EQ("left: 1", spin::assertion_detail(lines, 6));
  // Here "Expected" is at index 5, one line too far.
  EXPECT_EQ(std::nullopt, spin::assertion_detail({"a", "b", "c", "d", "e", "Expected: 1"}, 0));
  // The label must be a whole word, yet the next check allows more words between "Expected" and
  // the colon.
  EXPECT_FALSE(spin::is_assertion_line("lefty: 1"));
  EXPECT_TRUE(spin::is_assertion_line("Expected length: 3"));
}

TEST(SpinErrorLines, PythonExceptionEndsTheLastTraceback) {
  // Two chained tracebacks, the second indented. The answer must come from the last one, so
  // OSError is passed over, and so is the blank line between the last frame and its exception.
  const Lines nested = {"Traceback (most recent call last):", "  File \"a.py\", line 1", "OSError: first",
                        "", "During handling of the above exception, another exception occurred:", "",
                        "  Traceback (most recent call last):", "    File \"b.py\", line 2", "      boom()",
                        "", "  ValueError: bad input"};
  EXPECT_EQ("ValueError: bad input", spin::python_exception(nested));
  // Output cut off after the frames has no exception line, and a frame must not be returned in its
  // place.
  EXPECT_EQ(std::nullopt, spin::python_exception({"Traceback (most recent call last):", "  File \"a.py\""}));
  // Without a traceback header the line is not taken as a Python exception here.
  EXPECT_EQ(std::nullopt, spin::python_exception({"ValueError: x"}));
}

TEST(SpinSignature, ReplacesWhatChangesBetweenRuns) {
  // Times become T, paths P, hashes and ids "#", and changing numbers N, so that two runs with the
  // same failure compare as equal. Short numbers stay, because "status 404" and "1 failed" carry
  // meaning, while "3000" and durations such as "2.5s" are replaced. The near misses matter as
  // much: "deadbeef" has no digit, "3px" is no duration, "/usr" has a single part, and the date in
  // "x2024-01-02" does not start a word. After "at:" the clock time is read as a position and
  // gives N, not T.
  const std::pair<const char*, const char*> cases[] = {
      {"Error: listen EADDRINUSE: address already in use :::3000",
       "Error: listen EADDRINUSE: address already in use :::N"},
      {"12:03:44.123Z build failed after 2.5s in /tmp/x/y", "T build failed after N in P"},
      {"commit a1b2c3d", "commit #"},
      {"port 3000", "port N"},
      {"status 404", "status 404"},
      {"id 123e4567-e89b-12d3-a456-426614174000", "id #"},
      {"x2024-01-02", "x2024-01-02"},
      {"2024-01-02T10:00:00Z started", "T started"},
      {"on 2024/01/02 at 9:05:00+02:00 ok", "on T at T ok"},
      {"src/main.rs:12:5: expected `;`", "P:N: expected `;`"},
      {"file.rs:12:5", "file.rs:N"},
      {"/usr and a/ and //x", "/usr and a/ and //x"},
      {"took 3.14ms, 1.5 and 3px v2 deadbeef", "took N, 1.5 and 3px v2 deadbeef"},
      {"ptr 0xdeadbeef", "ptr #"},
      {"token abc123def456ghi", "token #"},
      {"Tests: 1 failed, 3 passed, 4 total", "Tests: 1 failed, 3 passed, 4 total"},
      {"  many \t\n spaces  ", "many spaces"},
      {"1.2.3", "1.2.3"},
      {"version 12345.6", "version N"},
      {"at:12:00:00", "at:N"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(want, spin::error_signature(text));
  }
  const std::string longer = spin::error_signature(std::string(400, 'x') + " y");
  // Long signatures are cut to 160 characters, 159 of the text and the ellipsis.
  EXPECT_EQ(std::string(159, 'x') + "\u2026", longer);
}

TEST(SpinSignature, TimeAt) {
  // The result is the index just past the time, or nothing when no time starts there.
  // "12:03:44,5+02:00" gives 8 + 2 + 6 = 16. A dot without digits or an incomplete zone such as
  // "+2" is left unread, so the time still ends at 8.
  const std::pair<const char32_t*, std::optional<std::size_t>> cases[] = {
      {U"12:03:44", 8},      {U"9:03:44 x", 7},         {U"12:03:44.123Z", 13}, {U"12:03:44,5+02:00", 16},
      {U"12:03:44-0200", 13}, {U"12:03:44.", 8},        {U"12:03", std::nullopt}, {U"123:03:44", std::nullopt},
      {U"12:03:44+2", 8},
  };
  for (const auto& [text, want] : cases) {
    // The length of the text labels a failed case.
    EXPECT_EQ(want, spin::time_at(text, 0)) << std::u32string_view(text).size();
  }
}

TEST(SpinSignature, MeaningfulKeepsThreeLetters) {
  // The signature here is "404 T", whose one letter is a placeholder. With so little text,
  // unrelated failures would look the same.
  EXPECT_EQ(std::nullopt, spin::meaningful_signature("404 12:00:00"));
  EXPECT_EQ("abc N", spin::meaningful_signature("abc 5000"));
  // Letters are counted as characters, not bytes, and need not be ASCII.
  EXPECT_EQ("äöü", spin::meaningful_signature("äöü"));
  EXPECT_EQ(std::nullopt, spin::meaningful_signature("ab 1"));
}

TEST(SpinFingerprint, AddsTheFailingTally) {
  const std::string jest =
      "FAIL src/a.test.ts\n"
      "  \u25CF parser \u203A reads numbers\n"
      "    Expected: 3\n"
      "    Received: 4\n"
      "Tests: 1 failed, 3 passed, 4 total\n";
  const std::optional<spin::Fingerprint> print = spin::failure_fingerprint(jest);
  ASSERT_TRUE(print);
  EXPECT_EQ("parser \u203A reads numbers: Expected: 3, Received: 4", print->summary);
  // The tally is joined to the signature but not to the summary. Its small counts survive, so a
  // run that goes from one failure to two gets a new signature and counts as a change.
  EXPECT_EQ("parser \u203A reads numbers: Expected: 3, Received: 4 \u00B7 Tests: 1 failed, 3 passed, 4 total",
            print->signature);
  // The tally alone is the summary: it is not added twice.
  EXPECT_EQ((spin::Fingerprint{"Tests: 1 failed, 1 total", "Tests: 1 failed, 1 total"}),
            spin::failure_fingerprint("Tests: 1 failed, 1 total\n"));
  // The output has a line to summarise but no letters, so there is no fingerprint, the same result
  // as for empty output.
  EXPECT_EQ(std::nullopt, spin::failure_fingerprint("404\n"));
  EXPECT_EQ(std::nullopt, spin::failure_fingerprint(""));
}

}  // namespace
