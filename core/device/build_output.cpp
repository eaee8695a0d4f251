/*
 * Reduces a build log to a count of distinct errors and warnings plus the first few error texts,
 * then words the result for a person. The log is read line by line: each line is tried as a
 * compiler diagnostic, then as an "e: " line, then as a warning, and last by its prefix. Errors
 * from each of these routes pass through one function that drops repeats, and their paths are
 * shortened against the project root. The failure message is built from that summary, while the
 * success line takes its figures directly.
 */
#include "core/device/build_output.h"

#include <algorithm>

#include "core/paths.h"
#include "core/proto/text.h"

namespace device::build {
namespace {

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// True for an empty piece as well, since there is no character to fail.
bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// doesn't throw.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Splits from the right at ':' into at most three pieces: last, middle, rest.
std::vector<std::string_view> split3(std::string_view head) {
  // "/a/b.c:12:5" gives "5", "12", "/a/b.c". Working from the right leaves colons inside the path
  // alone: in "C:/a.c:12:5" the rest is "C:/a.c".
  std::vector<std::string_view> out;
  while (out.size() < 2) {
    const std::size_t colon = head.rfind(':');
    if (colon == std::string_view::npos) break;
    out.push_back(head.substr(colon + 1));
    head = head.substr(0, colon);
  }
  out.push_back(head);
  return out;
}

// The column is left out, so the same message at two columns of one line becomes one text and is
// counted once.
std::string error_text(std::string_view file, std::string_view line, std::string_view message,
                       const std::filesystem::path& root) {
  return display_path(file, root) + ":" + std::string(line) + ": " + std::string(trim(message));
}

}  // namespace

// Counts each distinct text once. Past the limit the count still grows while the list doesn't, so
// `error_count` can exceed the number of kept errors.
void add_error(BuildSummary& summary, std::string text) {
  if (!summary.seen.insert(text).second) return;
  ++summary.error_count;
  if (summary.errors.size() < kKeptErrors) summary.errors.push_back(std::move(text));
}

// Reads "path:line:column: keyword: message" and the form without a column. A head without a colon
// gives none, so "clang: error: …" is left for the prefix check in summarize_output.
std::optional<Diagnostic> parse_diagnostic(std::string_view line, std::string_view keyword) {
  const std::string marker = ": " + std::string(keyword) + ": ";
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, at);
  const std::string_view message = line.substr(at + marker.size());
  const std::vector<std::string_view> pieces = split3(head);
  if (pieces.size() < 2) return std::nullopt;
  if (pieces.size() == 3 && digits(pieces[0]) && digits(pieces[1])) {
    return Diagnostic{std::string(pieces[2]), std::string(pieces[1]), std::string(message)};
  }
  if (digits(pieces[0])) {
    // The path is cut from the head and not taken from the pieces, because it may hold a colon
    // itself: "C:/a.c:12" splits into "12", "/a.c" and "C", yet the file must be "C:/a.c".
    return Diagnostic{std::string(head.substr(0, head.rfind(':'))), std::string(pieces[0]), std::string(message)};
  }
  return std::nullopt;
}

std::string display_path(std::string_view path, const std::filesystem::path& root) {
  path = trim(path);
  while (starts(path, "file://")) path.remove_prefix(7);
  const std::filesystem::path p{std::string(path)};
  if (!root.empty()) {
    // Compares whole components, so the root /work/app shortens /work/app/src/a.c to src/a.c but
    // leaves /work/app2/a.c as it is. The comparison is on text alone: links and ".." are not
    // resolved.
    auto r = root.begin(), q = p.begin();
    for (; r != root.end() && q != p.end() && *r == *q; ++r, ++q) {
    }
    // A trailing separator on the root counts as nothing.
    while (r != root.end() && r->empty()) ++r;
    // A path equal to the root is returned in full, since nothing would be left to show.
    if (r == root.end() && q != p.end()) {
      std::filesystem::path rest;
      for (; q != p.end(); ++q) rest /= *q;
      return rest.string();
    }
  }
  return std::string(path);
}

BuildSummary summarize_output(std::string_view text, const std::filesystem::path& root) {
  BuildSummary s;
  std::vector<std::string> warnings;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also removes the carriage return of a Windows line ending and any indentation, so
    // the prefix checks can look at the very start.
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    std::optional<Diagnostic> d = parse_diagnostic(line, "error");
    // A separate try is needed because the marker ": error: " does not occur in ": fatal error: ".
    if (!d) d = parse_diagnostic(line, "fatal error");
    if (d) {
      add_error(s, error_text(d->file, d->line, d->message, root));
      continue;
    }
    if (starts(line, "e: ")) {
      const std::string_view rest = line.substr(3);
      const std::size_t space = rest.find(' ');
      if (space != std::string_view::npos) {
        std::string_view location = rest.substr(0, space);
        while (!location.empty() && location.back() == ':') location.remove_suffix(1);
        const std::vector<std::string_view> pieces = split3(location);
        if (pieces.size() == 3 && digits(pieces[1])) {
          add_error(s, error_text(pieces[2], pieces[1], rest.substr(space + 1), root));
          continue;
        }
      }
    }
    if (parse_diagnostic(line, "warning") || starts(line, "w: ")) {
      // Warnings are compared as whole lines, column included, so they are told apart more finely
      // than errors. Only their number leaves this function.
      if (std::find(warnings.begin(), warnings.end(), line) == warnings.end()) {
        warnings.emplace_back(line);
        ++s.warning_count;
      }
      continue;
    }
    for (std::string_view prefix : {std::string_view("error: "), std::string_view("ld: "),
                                    std::string_view("clang: error: ")}) {
      if (starts(line, prefix)) {
        const std::string_view rest = trim(line.substr(prefix.size()));
        if (!rest.empty()) add_error(s, std::string(rest));
        // One prefix at most is taken off, so a line adds no more than one error.
        break;
      }
    }
  }
  return s;
}

std::string failure_message(const BuildSummary& summary, const std::filesystem::path& log) {
  std::string heading;
  if (summary.error_count == 0) heading = "Build failed (the log does not say the error)";
  else if (summary.error_count == 1) heading = "Build failed: 1 error";
  else heading = "Build failed: " + std::to_string(summary.error_count) + " errors";
  std::string out = heading;
  std::size_t length = heading.size();
  for (const std::string& e : summary.errors) {
    const std::string cut = proto::truncate(e, kErrorChars);
    // Stops at the first error that would pass the limit, so no error is cut to fill the space and
    // later, shorter ones aren't tried. The log line is outside this sum and is added in each
    // case.
    if (length + cut.size() > kMessageBytes) break;
    out += "\n" + cut;
    length += cut.size() + 1;
  }
  return out + "\nlog: " + paths::tildify(log);
}

std::string success_line(std::string_view name, std::string_view configuration, std::uint64_t ms,
                         std::uint32_t warnings) {
  // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2, and anything under 500 ms
  // gives 0.
  const std::uint64_t seconds = (ms + 500) / 1000;
  std::string out = "Built " + std::string(name) + " (" + std::string(configuration) + ") in " +
                    std::to_string(seconds) + " s";
  if (warnings == 1) out += " \u00b7 1 warning";
  else if (warnings > 1) out += " \u00b7 " + std::to_string(warnings) + " warnings";
  return out;
}

}  // namespace device::build
