#include "core/line_error.h"

#include <algorithm>

#include "core/i18n.h"
#include "core/utf8.h"

namespace text {

Position position_at(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  Position p;
  p.line = 1 + static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
  p.column = 1 + static_cast<std::uint32_t>(utf8::count(before.substr(line_start)));
  return p;
}

}  // namespace text

namespace automation {

std::string error_with_line(std::string_view message, std::optional<text::Position> at) {
  // The rule checks end their sentences with a full stop; a file error is
  // one clause followed by its place.
  while (!message.empty() && message.back() == '.') message.remove_suffix(1);
  if (!at) return std::string(message);
  return i18n::translate("%{message} (line %{n}, column %{c})",
                         {{"message", message}, {"n", at->line}, {"c", at->column}});
}

}  // namespace automation
