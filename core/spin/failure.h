// core/spin/failure.h: the one line that says why a command failed, and a
// normalised form of it that stays the same when the same failure happens
// again with other line numbers, times, ids or paths. The spin tracker and
// the project checks compare these fingerprints to recognise a failure they
// have seen; the checks, the dev-server watchers and the chat view show the
// summary as the reason. Pure functions of UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spin {

// A failed command's summary and its signature.
struct Fingerprint {
  std::string summary;
  // The normalised summary, then " · " and the normalised tally line when
  // the output ends with a count of failed tests that is not the summary.
  std::string signature;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The line of a failed command's output that names the failure: for a test
// runner the first failing test and its error ("test_parse: assert 1 == 2"),
// otherwise the most telling error line. None for an empty output.
std::optional<std::string> error_lines(std::string_view output);

// The name of the test that a runner's header line opens ("● suite › name",
// "--- FAIL: TestX (0.00s)", "____ test_x ____", ...); none for other lines.
std::optional<std::string> test_name(std::string_view line);

// "Expected: 3", "Received: 4", "left: 1", "right: 2". Takes a trimmed line.
bool is_assertion_line(std::string_view line);

// The first assertion line among lines[from] and the 4 after it, joined with
// ", " to the next line when that is one too ("Expected: 3, Received: 4").
std::optional<std::string> assertion_detail(const std::vector<std::string_view>& lines, std::size_t from);

// The exception line that ends the last Python traceback in `lines`
// ("ValueError: bad input"), trimmed.
std::optional<std::string> python_exception(const std::vector<std::string_view>& lines);

// `text` with times, dates, numbers, hashes, ids and paths replaced by
// placeholders ("T", "N", "#", "P"), white space runs made one space, at
// most 160 characters.
std::string error_signature(std::string_view text);

// The length in characters of a time of day ("12:03:44", "9:00:00.5+02:00")
// that starts at chars[i]; none when there is none.
std::optional<std::size_t> time_at(std::u32string_view chars, std::size_t i);

// The signature of `text` when it keeps at least 3 letters: a summary of
// numbers and punctuation alone is no fingerprint.
std::optional<std::string> meaningful_signature(std::string_view text);

// The summary and signature of a failed command's output; none when the
// output names no failure that could be recognised again.
std::optional<Fingerprint> failure_fingerprint(std::string_view output);

}  // namespace spin
