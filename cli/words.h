// cli/words.h: the small text shapes of the command line's output: words
// typed without quotes joined into one text, and columns padded with blanks
// by character count (not display width), never cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace words {

// The items in order with `separator` between them; "" for none.
std::string join(const std::vector<std::string>& items, std::string_view separator = " ");

// `text` with blanks after it (pad_right) or before it (pad_left) up to
// `width` characters; a longer text is returned whole.
std::string pad_right(std::string text, std::size_t width);
std::string pad_left(std::string text, std::size_t width);

}  // namespace words
