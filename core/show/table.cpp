// core/show/table.cpp: wide number columns and comparison options.
#include "core/show/table.h"

#include <nlohmann/json.hpp>

#include "core/show/args.h"

namespace show {
namespace {

constexpr std::int64_t kWide = 10000;

// Unsigned is tested first because the library's is_number_integer also accepts unsigned values,
// and one past the signed range would turn negative if read as int64. The signed branch compares
// both ends instead of negating, since the lowest int64 has no positive counterpart. So 9999 is
// not wide, -10000 is, and 0.5 is wide whatever its size.
bool wide_number(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) return true;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= static_cast<std::uint64_t>(kWide);
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    return n >= kWide || n <= -kWide;
  }
  return false;
}

}  // namespace

std::vector<bool> wide_number_columns(const std::vector<std::vector<nlohmann::ordered_json>>& rows, std::size_t start,
                                      std::size_t end) {
  std::vector<bool> flags;
  for (std::size_t column = start; column < end; ++column) {
    bool wide = false;
    // The size test must stay before row[column], as rows may be shorter than `end`.
    for (const auto& row : rows) wide = wide || (column < row.size() && wide_number(row[column]));
    flags.push_back(wide);
  }
  return flags;
}

std::vector<bool> numeric_columns(const std::vector<std::vector<std::string>>& rows, std::size_t start,
                                  std::size_t end) {
  std::vector<bool> flags;
  for (std::size_t column = start; column < end; ++column) {
    bool filled = false;
    bool numbers = true;
    for (const auto& row : rows) {
      // An empty cell leaves both flags alone: "12", "", "7" is numeric, while a column of empty
      // cells keeps `filled` false.
      if (column >= row.size() || row[column].empty()) continue;
      filled = true;
      numbers = numbers && parse_number(row[column]).has_value();
    }
    flags.push_back(filled && numbers);
  }
  return flags;
}

Result<std::vector<Choice>> collect_choices(const std::vector<nlohmann::ordered_json>& options,
                                            const ChoiceReader& read) {
  std::vector<Choice> choices;
  for (const nlohmann::ordered_json& option : options) {
    auto choice = read(option);
    // Choices already read are dropped with the refusal.
    if (!choice) return choice.error();
    choices.push_back(std::move(*choice));
  }
  return choices;
}

}  // namespace show
