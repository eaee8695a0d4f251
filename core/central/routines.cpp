/*
 * Holds independent helpers for four namespaces, each called on its own and sharing no state. Two
 * of them filter what they are given, one searches years for a valid date, and the last pair
 * compares and sorts device entries.
 */
#include "core/central/routines.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/device/readiness.h"
#include "core/mcp/servers.h"
#include "core/proto/text.h"

namespace market {

std::vector<EnvInput> env_inputs(const nlohmann::json& package) {
  std::vector<EnvInput> out;
  if (!package.is_object()) return out;
  auto vars = package.find("environmentVariables");
  if (vars == package.end() || !vars->is_array()) return out;
  for (const nlohmann::json& entry : *vars) {
    // Entries that registry_input turns down are left out, so the result can be shorter than the
    // array.
    if (auto input = registry_input(entry)) out.push_back(std::move(*input));
  }
  return out;
}

}  // namespace market

namespace pipeline {

bool is_pipeline_file(const std::filesystem::path& entry) {
  const std::filesystem::path last = entry.filename();
  if (last.empty() || last == "." || last == "..") return false;
  const std::string name = last.string();
  const std::size_t dot = name.rfind('.');
  // "a.b.toml" passes; ".toml" fails because its only dot is at 0, and "a.toml.bak" fails on its
  // last extension.
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "toml") != 0) return false;
  struct stat st {};
  return ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace pipeline

namespace schedule {

std::optional<std::uint64_t> first_existing_date(int month, int day, int base_year, int first, int last) {
  for (int offset = first; offset <= last; ++offset) {
    std::tm tm{};
    tm.tm_year = base_year + offset - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;  // the system decides
    const std::time_t t = std::mktime(&tm);
    // mktime moves a date that does not exist to a later one instead of failing: 29 February 2025
    // becomes 1 March, so the day no longer matches. With base_year 2025 and offsets 0 to 4, the
    // search settles on 2028.
    if (tm.tm_mday != day || tm.tm_mon != month - 1) continue;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t) * 1000;
  }
  return std::nullopt;
}

}  // namespace schedule

namespace device {

// The bench's version order, so that both lists order versions alike.
int compare_versions(std::string_view a, std::string_view b) { return readiness::compare_versions(a, b); }

void order_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool ipad_a = a.name.starts_with("iPad"), ipad_b = b.name.starts_with("iPad");
    if (ipad_a != ipad_b) return !ipad_a;
    // A positive result means `a` is newer and goes first: 17.5 comes before 17.2.
    if (int c = compare_versions(a.version, b.version); c != 0) return c > 0;
    return a.name < b.name;
  });
}

}  // namespace device
