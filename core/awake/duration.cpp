// core/awake/duration.cpp: the number of a keep-awake duration.
#include "core/awake/duration.h"

#include <limits>
#include <string>

#include "core/proto/text.h"

namespace awake {

Result<std::uint64_t> duration_number(std::string_view input, std::string_view digits) {
  const Error unreadable("Couldn't read “" + std::string(proto::trim(input)) + "”: use 90m, 2h or 2h30.");
  // Only one sign is taken off: "+" alone is then empty, and "++5" still holds a sign, so both are
  // refused below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return unreadable;
  std::uint64_t n = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a 5 still fits, a 6 does not.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return Error("For more than 24 h, use: voro awake always");
    n = n * 10 + d;
  }
  return n;
}

}  // namespace awake
