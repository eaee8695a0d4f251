/*
 * Words the one-line summary of a turn's changed files and, separately, turns `diff --numstat`
 * text into per-file line totals, which significant weighs by file count first and then by their
 * sum.
 */
#include "cli/daemon/checkpoint/summary.h"

#include <algorithm>

#include "cli/daemon/checkpoint/store.h"
#include "cli/words.h"
#include "core/i18n.h"

namespace vorod::checkpoint {
namespace {

constexpr std::size_t kShown = 8;

}  // namespace

std::string summary_text(const std::vector<std::string>& files) {
  using i18n::tr;
  const std::size_t total = files.size();
  std::string list = words::join(std::vector<std::string>(files.begin(), files.begin() + std::min(total, kShown)), ", ");
  // With ten files, list already holds the first eight names, so this gives those eight "and 2
  // more", while the count in the final sentence stays ten.
  if (total > kShown) list = tr("%{files} and %{n} more", {{"files", list}, {"n", total - kShown}});
  if (total == 1) return tr("The turn changed %{list}", {{"list", list}});
  return tr("The turn changed %{n} files: %{list}", {{"n", total}, {"list", list}});
}

std::vector<FileLines> parse_line_counts(std::string_view numstat) {
  std::vector<FileLines> out;
  while (!numstat.empty()) {
    std::size_t nl = numstat.find('\n');
    std::string_view line = numstat.substr(0, nl);
    std::size_t t1 = line.find('\t');
    std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    // A record such as "3", tab, "1", tab, "src/a.h" has both tabs and yields src/a.h with 4
    // lines; a line without a second tab adds nothing.
    if (t2 != std::string_view::npos) {
      out.push_back({std::string(line.substr(t2 + 1)),
                     numstat_number(line.substr(0, t1)) + numstat_number(line.substr(t1 + 1, t2 - t1 - 1))});
    }
    if (nl == std::string_view::npos) break;
    numstat.remove_prefix(nl + 1);
  }
  return out;
}

bool significant(const std::vector<FileLines>& interface_files) {
  if (interface_files.size() >= 3) return true;
  // The sum is 64 bits wide because each file's count may fill 32 bits.
  std::uint64_t lines = 0;
  for (const FileLines& f : interface_files) lines += f.lines;
  return !interface_files.empty() && lines >= 20;
}

}  // namespace vorod::checkpoint
