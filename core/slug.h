// core/slug.h: the short lower-case name made from a free text, used where a
// human-readable key goes into a file name (per-project keys, pipeline files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::size_t kSlugMax = 40;

// Folds each character (accented Latin letters to their base letter, letters to
// lower case), keeps ASCII letters and digits, writes one "-" for each run of
// other characters (never first), stops once kSlugMax characters are written,
// drops trailing "-", and gives "agent" when nothing is left. Never fails;
// invalid UTF-8 counts as other characters.
std::string slug(std::string_view text);

}  // namespace text
