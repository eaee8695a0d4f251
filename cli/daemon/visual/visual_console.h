// cli/daemon/visual/visual_console.h: the short lines that the visual probe puts
// into its notice of new console errors of an agent's page. The page state
// keeps its console errors in a ring, oldest first; the probe reads them
// here while it holds the lock that guards the page states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace visual {

// One console error of a page.
struct ConsoleError {
  std::string text;
  std::uint32_t load = 0;  // the page load it belongs to
  bool handled = false;    // already reported
};

// Longest line, in bytes, before it is cut and "…" is appended.
inline constexpr std::size_t kConsoleLineBytes = 160;

// The first line of `text` (a carriage return before its line feed dropped),
// cut on a character boundary to at most kConsoleLineBytes bytes with "…"
// appended when it is longer.
std::string console_line(std::string_view text);

// The lines of the unhandled errors of the current page load, oldest first,
// at most `limit` of them, taken one at a time. `current_load` is read at
// each step, so the page may move on between two of them. Borrows `ring`
// and `current_load`: both must outlive the object and stay under the
// caller's lock while it is used.
class ConsoleLines {
 public:
  ConsoleLines(const std::deque<ConsoleError>& ring, const std::uint32_t& current_load, std::size_t limit)
      : ring_(ring), current_load_(current_load), left_(limit) {}

  // The next line; none once the limit is used up or no entry qualifies.
  std::optional<std::string> next();

 private:
  const std::deque<ConsoleError>& ring_;
  const std::uint32_t& current_load_;
  std::size_t left_;
  std::size_t at_ = 0;  // the ring position after the entry taken last
};

}  // namespace visual
