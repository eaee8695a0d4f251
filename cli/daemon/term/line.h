// cli/daemon/term/line.h: one line of text cells as readers see it, whether
// it comes from the screen or from the scrollback.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/daemon/term/cell.h"

namespace term {

// A cell that shows nothing, the test by which trailing cells are dropped.
inline bool blank_cell(const Cell& c, const Pen& pen) {
  return (c.cp() == 0 || c.cp() == U' ') &&
         !(c.cp_flags & (cellbit::kMarks | cellbit::kWide | cellbit::kSpacer)) && pen.blank();
}

struct Line {
  std::vector<Cell> cells;
  std::vector<Mark> marks;  // by column; only cells with cellbit::kMarks have one
  bool wrapped = false;     // the line continues on the next one
  // Resolves Cell::pen: own_pens when it has any (lines decoded from the
  // scrollback), else the terminal's pen table.
  const Pen* pens = nullptr;
  std::vector<Pen> own_pens;

  const Pen& pen(const Cell& c) const { return own_pens.empty() ? pens[c.pen] : own_pens[c.pen]; }
  // The zero-width characters after the character at `col`, or null.
  const Mark* mark(int col) const {
    for (const Mark& m : marks)
      if (m.col == col) return &m;
    return nullptr;
  }
  bool blank(const Cell& c) const { return blank_cell(c, pen(c)); }
  void clear() {
    cells.clear();
    marks.clear();
    wrapped = false;
    own_pens.clear();
  }
};

// Appends the characters of cells [0, end) of `line`: spacers skipped, a
// never written cell as a space, each character followed by its zero-width
// characters.
void append_text(const Line& line, std::size_t end, std::string& out);

}  // namespace term
