/*
 * Joins words and pads columns; widths are compared in UTF-8 characters, and since a blank is one
 * byte as well as one character, the missing count is also the bytes to add.
 */
#include "cli/words.h"

#include "core/utf8.h"

namespace words {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string pad_right(std::string text, std::size_t width) {
  const std::size_t n = utf8::count(text);
  if (n < width) text.append(width - n, ' ');
  return text;
}

std::string pad_left(std::string text, std::size_t width) {
  const std::size_t n = utf8::count(text);
  if (n < width) text.insert(0, width - n, ' ');
  return text;
}

}  // namespace words
