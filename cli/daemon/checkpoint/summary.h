// cli/daemon/checkpoint/summary.h: what a turn changed, told in one line for
// the audit black box, and whether its change to interface files is large
// enough for a visual audit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorod::checkpoint {

// "The turn changed a.txt" for one file; "The turn changed 3 files: a, b, c"
// otherwise; past eight names, "… and N more". Translated.
std::string summary_text(const std::vector<std::string>& files);

struct FileLines {
  std::string path;
  std::uint32_t lines = 0;  // added plus removed
};
// The records of `diff --numstat` output; a line of fewer than three fields
// is skipped and a count that is not a number (a binary file) counts 0.
std::vector<FileLines> parse_line_counts(std::string_view numstat);

// Three or more changed interface files, or one or two with 20 lines or more.
bool significant(const std::vector<FileLines>& interface_files);

}  // namespace vorod::checkpoint
