/*
 * Walks the day files of an audit folder line by line, either to check that each record names the
 * hash of the line before it or to collect the records.
 */
#include "tests/support/audit_chain.h"

#include "core/audit/log.h"

namespace test_support {

std::string verify_audit_chain(const std::filesystem::path& folder) {
  std::string prev = audit::kChainStart;
  for (const std::string& day : audit::list_days(folder)) {
    std::size_t number = 0;
    for (const std::string& line : audit::read_lines(folder, day)) {
      ++number;
      std::string where = day + ".jsonl:" + std::to_string(number);
      auto record = audit::verify_line(line);
      if (!record) return where + ": not an intact record";
      if (record->first.prev != prev) return where + ": prev does not follow the line before";
      prev = record->second;
    }
  }
  // A folder without lines also ends here.
  return "";
}

std::vector<audit::Event> audit_events(const std::filesystem::path& folder) {
  std::vector<audit::Event> out;
  for (const std::string& day : audit::list_days(folder)) {
    for (const std::string& line : audit::read_lines(folder, day)) {
      // Damaged lines are left out silently; verify_audit_chain() is what reports them.
      if (auto record = audit::verify_line(line)) out.push_back(std::move(record->first));
    }
  }
  return out;
}

}  // namespace test_support
