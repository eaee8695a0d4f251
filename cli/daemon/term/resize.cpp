// Resizing. The alternate screen is cut or padded; the primary screen and its
// scrollback reflow: chains of wrapped lines are joined into their logical
// lines and split again at the new width, wide characters moving whole, and
// the cursor keeps its offset in its logical line.
#include <algorithm>

#include "cli/daemon/term/terminal.h"

namespace term {
namespace {

// One line of the reflowed primary screen and scrollback: a scrollback
// record (kept or new) or a line of cells with this terminal's pen ids.
struct Entry {
  bool is_ref = false;
  History::Ref ref = 0;
  Line line;
};

// Where a logical offset of a chain landed.
struct Spot {
  std::size_t entry = 0;
  int col = 0;
};

class Reflow {
 public:
  Reflow(History& history, PenTable& pens, int columns) : history_(history), pens_(pens), columns_(columns) {}

  // Appends one physical line (pens resolved by `line`) to the chain.
  void add(const Line& line, bool trim) {
    std::size_t end = line.cells.size();
    if (line.wrapped && end > 0 && line.cells[end - 1].lead_spacer()) --end;
    if (trim)
      while (end > 0 && line.blank(line.cells[end - 1])) --end;
    const auto base = static_cast<int>(chain_.cells.size());
    std::vector<std::uint32_t> ids(line.own_pens.size(), UINT32_MAX);
    for (std::size_t x = 0; x < end; ++x) {
      Cell c = line.cells[x];
      if (!line.own_pens.empty()) {
        std::uint32_t& id = ids[c.pen];
        if (id == UINT32_MAX) id = pens_.intern(line.own_pens[c.pen]);
        c.pen = id;
      }
      chain_.cells.push_back(c);
    }
    for (Mark m : line.marks) {
      if (m.col >= end) continue;
      m.col = static_cast<std::uint16_t>(m.col + base);
      chain_.marks.push_back(m);
    }
  }
  std::size_t chain_size() const { return chain_.cells.size(); }

  // Ends the chain: splits it at the width into entries. `offsets` are
  // logical offsets whose new places are wanted; `to_history` encodes the
  // pieces as scrollback records right away.
  void flush(bool to_history, const std::vector<std::size_t>& offsets, std::vector<Spot>& spots) {
    const std::size_t first = entries.size();
    std::vector<std::size_t> starts;  // logical offset of each piece's first cell
    Line piece;
    auto finish = [&](bool wrapped) {
      piece.wrapped = wrapped;
      push(piece, to_history);
      piece.clear();
    };
    starts.push_back(0);
    int x = 0;
    for (std::size_t i = 0; i < chain_.cells.size(); ++i) {
      const Cell c = chain_.cells[i];
      const int w = c.wide() ? 2 : 1;
      if (x + w > columns_) {
        if (w == 2 && x == columns_ - 1) piece.cells.push_back(Cell{cellbit::kLeadSpacer, 0});
        finish(true);
        starts.push_back(i);
        x = 0;
      }
      if (c.has_marks())
        for (Mark m : chain_.marks)
          if (m.col == i) {
            m.col = static_cast<std::uint16_t>(x);
            piece.marks.push_back(m);
          }
      piece.cells.push_back(c);
      if (w == 2 && i + 1 < chain_.cells.size()) piece.cells.push_back(chain_.cells[++i]);
      x += w;
    }
    finish(false);
    for (std::size_t o : offsets) {
      const auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), o) - starts.begin()) - 1;
      const std::size_t col = o - starts[k];
      spots.push_back({first + k, static_cast<int>(std::min<std::size_t>(col, columns_ - 1))});
    }
    chain_.clear();
  }

  std::vector<Entry> entries;

 private:
  void push(Line& piece, bool to_history) {
    Entry e;
    if (to_history) {
      piece.pens = pens_.data();
      e.is_ref = true;
      e.ref = history_.add_detached(view_of(piece));
    } else {
      e.line = piece;
    }
    entries.push_back(std::move(e));
  }

  History& history_;
  PenTable& pens_;
  int columns_;
  Line chain_;
};

// A copy of `old` cut or padded to the new size. Fewer rows drop blank rows
// below the cursor first, then rows at the top; the cursor follows its row.
Grid resize_plain(const Grid& old, int columns, int rows, Cursor& cursor) {
  Grid g(columns, rows);
  int end = old.rows();
  int excess = old.rows() - rows;
  while (excess > 0 && end - 1 > cursor.y && old.row_blank(end - 1)) --end, --excess;
  const int start = std::max(0, excess);
  Line line;
  for (int y = start; y < end && y - start < rows; ++y) {
    old.read(y, line);
    g.write(y - start, line);
  }
  cursor.y = std::clamp(cursor.y - start, 0, rows - 1);
  cursor.x = std::min(cursor.x, columns - 1);
  cursor.wrap_pending = cursor.wrap_pending && columns == old.columns();
  return g;
}

}  // namespace

void Terminal::resize(int columns, int rows) {
  columns = std::clamp(columns, 2, kMaxColumns);
  rows = std::clamp(rows, 1, kMaxRows);
  if (columns == columns_ && rows == rows_) return;
  if (alt_) *alt_ = resize_plain(*alt_, columns, rows, alt_active_ ? cursor_ : saved_[1].cursor);
  // Under the alternate screen the primary's cursor is the one it saved.
  reflow_primary(columns, rows, alt_active_ ? saved_[0].cursor : cursor_);
  const int old_columns = columns_;
  columns_ = columns;
  rows_ = rows;
  top_ = 0;
  bottom_ = rows - 1;
  tabs_.resize(static_cast<std::size_t>(columns));
  if (columns > old_columns) reset_tabs(old_columns);
  for (Saved& s : saved_) {
    s.cursor.x = std::min(s.cursor.x, columns - 1);
    s.cursor.y = std::min(s.cursor.y, rows - 1);
  }
}

void Terminal::reflow_primary(int columns, int rows, Cursor& cursor) {
  const Grid& old = primary_;
  int content_end = cursor.y;
  for (int y = rows_ - 1; y > content_end; --y) {
    if (!old.row_blank(y)) {
      content_end = y;
      break;
    }
  }
  Reflow reflow(history_, pens_, columns);
  std::vector<Spot> spots;  // [0] the old screen's top, [1] the cursor
  std::vector<std::size_t> offsets;
  Line line;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const History::Info info = history_.info(i);
    if (reflow.chain_size() == 0 && !info.wrapped && info.width <= columns) {
      reflow.entries.push_back(Entry{true, history_.ref(i), {}});
      continue;
    }
    history_.decode(i, line);
    reflow.add(line, false);
    if (!info.wrapped) reflow.flush(true, {}, spots);
  }
  for (int y = 0; y <= content_end; ++y) {
    primary_.read(y, line);
    line.own_pens.clear();
    line.pens = pens_.data();
    if (y == 0) offsets.push_back(reflow.chain_size());
    if (y == cursor.y) offsets.push_back(reflow.chain_size() + static_cast<std::size_t>(cursor.x));
    reflow.add(line, !line.wrapped);
    if (!line.wrapped || y == content_end) {
      reflow.flush(false, offsets, spots);
      offsets.clear();
    }
  }
  // spots holds the screen top first, then the cursor (same chain or later).
  std::vector<Entry>& entries = reflow.entries;
  const std::size_t n = entries.size();
  const Spot top = spots.front();
  const Spot at = spots.back();
  std::size_t new_top = top.entry;
  if (n - new_top > static_cast<std::size_t>(rows) || content_end == rows_ - 1)
    new_top = n > static_cast<std::size_t>(rows) ? n - rows : 0;
  new_top = std::min(new_top, at.entry);
  if (at.entry >= new_top + rows) new_top = at.entry - rows + 1;

  std::vector<History::Ref> refs;
  refs.reserve(new_top);
  for (std::size_t i = 0; i < new_top; ++i) {
    Entry& e = entries[i];
    if (!e.is_ref) {
      e.line.pens = pens_.data();
      e.ref = history_.add_detached(view_of(e.line));
    }
    refs.push_back(e.ref);
  }
  Grid screen(columns, rows);
  for (std::size_t i = new_top; i < n && i < new_top + rows; ++i) {
    Entry& e = entries[i];
    if (e.is_ref) {
      history_.decode_ref(e.ref, e.line);
      for (Cell& c : e.line.cells) c.pen = pens_.intern(e.line.own_pens[c.pen]);
      e.line.own_pens.clear();
    }
    screen.write(static_cast<int>(i - new_top), e.line);
  }
  history_.assign(refs);
  primary_ = std::move(screen);
  cursor.y = static_cast<int>(at.entry - new_top);
  cursor.x = at.col;
  cursor.wrap_pending = false;
}

}  // namespace term
