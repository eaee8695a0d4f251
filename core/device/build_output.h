// core/device/build_output.h: what an app build's output says: its compiler
// errors (file and line) and warnings, the message an agent gets when the
// build fails, and the heading of a build that worked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace device::build {

// Error texts kept, and the limits of the failure message.
inline constexpr std::size_t kKeptErrors = 20;
inline constexpr std::size_t kErrorChars = 200;
inline constexpr std::size_t kMessageBytes = 1880;

struct BuildSummary {
  std::vector<std::string> errors;  // distinct, in order of first appearance, at most kKeptErrors
  std::uint32_t error_count = 0;    // distinct error texts seen
  std::uint32_t warning_count = 0;  // distinct warning lines seen
  std::set<std::string> seen;       // every distinct error text, kept or not
};

struct Diagnostic {
  std::string file;
  std::string line;
  std::string message;
};

// Counts a distinct error text, keeping it while fewer than kKeptErrors are kept.
void add_error(BuildSummary& summary, std::string text);

// "FILE:LINE[:COL]: KEYWORD: MESSAGE" split; none when the line is not one.
std::optional<Diagnostic> parse_diagnostic(std::string_view line, std::string_view keyword);

// The path without "file://", relative to the project root when inside it.
std::string display_path(std::string_view path, const std::filesystem::path& root);

// The errors and warnings of compiler, linker and Kotlin lines in `text`.
BuildSummary summarize_output(std::string_view text, const std::filesystem::path& root);

// "Build failed: N errors", the kept errors within the limits, and the log's path.
std::string failure_message(const BuildSummary& summary, const std::filesystem::path& log);

// "Built NAME (CONFIGURATION) in S s", with the warnings when there are any.
std::string success_line(std::string_view name, std::string_view configuration, std::uint64_t ms,
                         std::uint32_t warnings);

}  // namespace device::build
