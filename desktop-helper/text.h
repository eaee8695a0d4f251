// desktop-helper/text.h: the text rules the helper's records share: trimming
// white space and line breaks (Unicode's, not only ASCII's), canonical
// equality and user-perceived character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace helper_text {

// `text` without white space and line breaks at either end.
std::string_view trim(std::string_view text);
// `text` without horizontal white space (spaces, tabs, Unicode space
// separators) at either end; line breaks stay.
std::string_view trim_blanks(std::string_view text);
// The canonical composition (NFC) of `text`; invalid UTF-8 is replaced first.
std::string nfc(std::string_view text);
// The number of user-perceived characters (extended grapheme clusters).
std::size_t graphemes(std::string_view text);
// The first `n` user-perceived characters of `text` (all when it has fewer).
std::string first_graphemes(std::string_view text, std::size_t n);

}  // namespace helper_text
