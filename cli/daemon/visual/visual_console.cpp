/*
 * Shortens console error texts to one bounded line and walks a page's error ring for the entries
 * of the current load that are still unhandled.
 */
#include "cli/daemon/visual/visual_console.h"

namespace visual {

std::string console_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= kConsoleLineBytes) return std::string(line);
  std::size_t cut = kConsoleLineBytes;
  // Back off continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "…";
}

std::optional<std::string> ConsoleLines::next() {
  if (left_ == 0) return std::nullopt;
  while (at_ < ring_.size()) {
    const ConsoleError& e = ring_[at_++];
    if (e.load != current_load_ || e.handled) continue;
    --left_;
    return console_line(e.text);
  }
  // The rest of the limit is given up, so an entry added to the ring later is not returned by this
  // object.
  left_ = 0;
  return std::nullopt;
}

}  // namespace visual
