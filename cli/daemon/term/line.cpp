#include "cli/daemon/term/line.h"

#include "cli/daemon/term/unicode.h"

namespace term {

void append_text(const Line& line, std::size_t end, std::string& out) {
  std::size_t mark = 0;
  for (std::size_t x = 0; x < end && x < line.cells.size(); ++x) {
    const Cell c = line.cells[x];
    if (c.padding()) continue;
    const char32_t cp = c.cp();
    append_utf8(out, cp ? cp : U' ');
    if (!c.has_marks()) continue;
    // Marks are sorted by column, so one forward scan serves the line.
    while (mark < line.marks.size() && line.marks[mark].col < x) ++mark;
    if (mark < line.marks.size() && line.marks[mark].col == x)
      for (int k = 0; k < line.marks[mark].count; ++k) append_utf8(out, line.marks[mark].cps[k]);
  }
}

}  // namespace term
