/*
 * Shortens a long text to a character limit, preferring to end at a late line break; the ellipsis
 * is added beyond the limit.
 */
#include "cli/daemon/team/text.h"

#include "core/utf8.h"

namespace team {

std::string clip_text(std::string_view text, std::size_t limit) {
  if (utf8::count(text) <= limit) return std::string(text);
  const std::string_view head = utf8::prefix(text, limit);
  const std::size_t feed = head.rfind('\n');
  if (feed != std::string_view::npos && feed > limit / 2) return std::string(head.substr(0, feed)) + "\n…";
  return std::string(head) + "…";
}

}  // namespace team
