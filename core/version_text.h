// core/version_text.h: version texts such as agent CLIs print them
// ("v1.2.3-beta+5"), read into numbers that compare part by part. Never
// fails: what does not read as a number counts as 0. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace version_text {

struct Version {
  std::vector<std::uint64_t> numbers;  // the dotted parts, in order
  std::optional<std::string> suffix;   // what followed the first "-" or "+"

  friend bool operator==(const Version&, const Version&) = default;
};

// Trims, drops leading "v"s, cuts the suffix at the first "-" or "+" and
// reads each dotted part as a decimal number (one leading "+" allowed); an
// empty part, one that is no number or one past 64 bits counts as 0.
Version parse(std::string_view text);

}  // namespace version_text
