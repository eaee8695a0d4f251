// Which lines of a command's output report a failure.
#include "core/spin/lines.h"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace {

// One line of output and the verdict expected for it, shared by the tables of four tests. `line`
// is UTF-8 and ends at its first NUL byte.
struct Case {
  const char* line;
  bool want;
};

// The rows fix what bounds a word. A digit binds like a letter, so "404error" is no match, and a
// hump opens a word on its left but does not close one on its right: "someErrors" counts and
// "errorCode" does not. "econnreset" counts because "econn", like "assert", may run on.
TEST(SpinLines, HasErrorWord) {
  const Case cases[] = {
      {"TypeError: x is not a function", true},
      {"someErrors", true},  // "errors" at the camel-case hump
      {"someerrors", false},
      {"errorCode", false},
      {"404error", false},
      {"AssertionError", true},
      {"assertEqual(a, b)", true},
      {"connect ECONNREFUSED 127.0.0.1:5432", true},
      {"assertive", true},  // "assert" needs no right boundary
      {"econnreset", true},
      {"Permission denied", true},
      {"can't open file", true},
      {"Request timed out.", true},
      {"errors: 3", true},
      {"the terrorist", false},
      {"all good", false},
      {"", false},
      // Unicode letters bound words like ASCII ones do.
      {"überfailed", false},
      {"ÜBERFAILED", false},
      {"ñ failed", true},
      {"éError", true},   // a lower-case letter before an upper-case one is a hump
      {"ÉERROR", false},  // no hump between two capitals
      // "İ" lower-cases to two characters: the words are then looked for
      // anywhere, without boundaries.
      {"İfailedx", true},
      {"İ all good", false},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the trace is what tells which line failed.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, spin::has_error_word(c.line));
  }
}

// Each word is found whatever its case, in a line of plain ASCII as in
// one that is not (the two go different ways).
TEST(SpinLines, HasErrorWordFindsEachWordInAnyCase) {
  // "assert" and "econn" stand here as whole words; the table above covers them as the start of
  // longer ones.
  const char* words[] = {"error",     "errors",      "failed",  "failure",   "failures", "cannot",
                         "can't",     "not found",   "no such", "denied",    "refused",  "timed out",
                         "timeout",   "time out",    "timedout", "exception", "panicked", "enoent",
                         "eaddrinuse", "traceback",  "fatal",   "is not a function", "assert", "econn"};
  for (const char* word : words) {
    std::string upper = word;
    // toupper takes an int in the range of unsigned char, so a plain char that may be negative is
    // cast first. The words are ASCII, so the length stays the same.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For "error" the lines are "12:00 error here", "x ERROR" and "é ERROR!": a word between
    // spaces, one that ends the line, and one behind a non-ASCII letter, which sends the line down
    // the other path.
    for (const std::string& line : {"12:00 " + std::string(word) + " here", "x " + upper, "\u00e9 " + upper + "!"}) {
      SCOPED_TRACE(line);
      EXPECT_TRUE(spin::has_error_word(line));
    }
  }
}

// The zero must be a whole number of its own: the 0 at the end of "10" or of "1.0" does not count.
// It may stand before the word or after it, as in "ERRORS: 0", and it must count errors or
// failures, so "0 warnings" says nothing.
TEST(SpinLines, SaysNoErrors) {
  const Case cases[] = {
      {"Found 0 errors. Watching for file changes.", true},
      {"Found 10 errors.", false},
      {"0 warnings", false},
      {"Tests: 0 failed, 3 passed", true},
      {"took 1.0 errors", false},
      {"No issues found", true},
      {"compiled without errors", true},
      {"ERRORS: 0", true},
      {"error-free build", true},
      {"no errors", true},
      {"1 error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, spin::says_no_errors(c.line));
  }
}

// True marks a line that frames an error without telling what it was; "Error: boom" is the line to
// keep. Near misses set the limits: an exit code must fit a signed 32-bit integer, so -2147483648
// passes and 2147483648 does not, and a code gutter needs a space before its bar, so "12 | const x
// = 1;" passes and "12| x" does not.
TEST(SpinLines, ErrorExcerptIsBoilerplate) {
  const Case cases[] = {
      {"npm ERR! code ELIFECYCLE", true},
      {"npm error Lifecycle script `test` failed", true},
      {"make[2]: *** [all] Error 2", true},
      {"make: *** [build] Error 1", true},
      {"make: Nothing to be done for 'all'.", false},
      {"makefile: *** x", false},
      {"error Command failed with exit code 1.", true},
      {"error: could not compile `app` due to previous error", true},
      {"Exit code 1", true},
      {"Exit code -2147483648", true},
      {"Exit code 2147483648", false},
      {"Exit code: 1", false},
      {"Command failed: npm test", true},
      {"Node.js v20.11.0", true},
      {"Node.js vx", false},
      {"at Object.<anonymous> (src/a.test.ts:3:5)", true},
      {"Traceback (most recent call last):", true},
      {"failures:", true},
      {"\u25CF Test suite failed to run", true},
      {"===== FAILURES =====", true},
      {"==== 2 failed, 1 passed in 0.31s ====", false},
      {"ok  \tmod/pkg\t0.012s", true},
      {"FAIL\tmod/pkg [build failed]", true},
      {"FAIL src/a.test.ts > suite > name", false},
      {"PASS src/b.test.ts", true},
      {"FAIL src/a.test.ts is slow today", false},
      {"Snapshots:   0 total", true},
      {"Time:        1.2 s", true},
      {"Time: unknown", false},
      {"12 | const x = 1;", true},
      {"> 12 | const x = 1;", true},
      {"|     ^^^^", true},
      {"x | y", false},
      {"12| x", false},
      {"----- \u2500\u2500 ~~~ ***", true},
      {"", true},
      {"\t", false},  // a tab is no decoration
      {"\u2026 3 more lines \u2026", true},
      {"Script error:", true},
      {"Output:", true},
      {"Error: boom", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, spin::error_excerpt(c.line));
  }
}

// A tally needs a count as well as the shape of a summary: "== FAILURES ==" has none. "3 passing"
// may be followed by a time in brackets but not by more prose. The "==== 2 failed, 1 passed in
// 0.31s ====" row is false in the table above and true here, so a change to either function must
// keep the two apart.
TEST(SpinLines, IsTallyLine) {
  const Case cases[] = {
      {"Tests:       1 failed, 2 total", true},
      {"Test Suites: 1 failed, 4 passed, 5 total", true},
      {"  Tests  3 passed (3)", true},
      {"Test Files  1 failed (1)", true},
      {"Testsuite ready", false},
      {"test result: FAILED. 3 passed; 1 failed", true},
      {"==== 2 failed, 1 passed in 0.31s ====", true},
      {"== FAILURES ==", false},
      {"3 passing (12ms)", true},
      {"1 failing", true},
      {"3 passing tests were skipped today", false},
      {"passing 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, spin::is_tally_line(c.line));
  }
}

}  // namespace
