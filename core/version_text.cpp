// core/version_text.cpp: reading version texts.
#include "core/version_text.h"

#include <charconv>

#include "core/proto/text.h"

namespace version_text {
namespace {

std::uint64_t part_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // from_chars stops at the first non-digit without an error, so the end is checked too: "3rc1"
  // counts as 0, not 3.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return n;
}

}  // namespace

Version parse(std::string_view text) {
  text = proto::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  Version out;
  const std::size_t cut = text.find_first_of("-+");
  std::string_view core = text;
  if (cut != std::string_view::npos) {
    // "1.2-" gives an empty suffix, which compares unequal to none.
    out.suffix = std::string(text.substr(cut + 1));
    core = text.substr(0, cut);
  }
  for (std::size_t start = 0;;) {
    const std::size_t dot = core.find('.', start);
    // At the last part dot is npos and substr clamps the length; "1." gives 1 and 0, empty text a
    // single 0.
    out.numbers.push_back(part_number(core.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace version_text
