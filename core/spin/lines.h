// core/spin/lines.h: which lines of a command's output report a failure.
// The dev-server and device logs, the project watchers and the failure
// summary (core/spin/failure.h) share these four tests, so that they agree on
// what an error line is:
//
//   error line = !error_excerpt(line) && has_error_word(line) && !says_no_errors(line)
//
// Pure functions of one line of UTF-8 without its line end; callers pass it
// trimmed (is_tally_line trims itself). Lower-casing is the full Unicode
// mapping and the character classes are Unicode's.
#pragma once

#include <string_view>

namespace spin {

// The line holds an error word ("error", "failed", "cannot", "timed out",
// "exception", "traceback", "assert", "econn", ...) as a word of its own or
// at a camel-case hump ("TypeError"), but not inside one ("someerror").
bool has_error_word(std::string_view line);

// The line says in words that nothing failed ("0 errors", "no issues").
bool says_no_errors(std::string_view line);

// The line is boilerplate printed around a failure (npm's lifecycle lines,
// "make: ***", runner banners, stack frames, code-frame gutters, rules of
// dashes) that says nothing of the failure itself.
bool error_excerpt(std::string_view line);

// The line is a test runner's count of passed and failed tests
// ("Tests: 1 failed, 3 passed", "test result: FAILED. ...").
bool is_tally_line(std::string_view line);

}  // namespace spin
