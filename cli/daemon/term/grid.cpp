/*
 * Stores the screen's cells in one slab and reaches them through a list of row records, so
 * scrolling reorders records instead of copying cells. Cells past a row's `used` count must be
 * default blanks, which lets erasing with the default pen skip them. Zero-width marks sit beside
 * the row and count only while their cell has the marks flag. Edits that split a wide character
 * blank the half that remains.
 */
#include "cli/daemon/term/grid.h"

#include <algorithm>
#include <cstring>

namespace term {
namespace {

// A half of a wide character whose other half is gone shows as a blank in
// the same colours.
void orphan(Cell& c) { c.cp_flags = 0; }

}  // namespace

Grid::Grid(int columns, int rows)
    : columns_(columns), rows_(rows), slab_(static_cast<std::size_t>(columns) * rows), rows_list_(rows) {
  for (int y = 0; y < rows; ++y) rows_list_[y].offset = static_cast<std::uint32_t>(y * columns);
}

// Erases the half-open range x0 to x1, clamped to the row. A coloured pen must really be written,
// so `used` has to cover x1 in that case.
void Grid::erase(int y, int x0, int x1, std::uint32_t pen) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, columns_);
  if (x0 >= x1) return;
  prepare_write(y, x0, x1);
  Cell* c = edit(y, pen ? x1 : 0);
  // With the default pen, cells past `used` are already what erasing makes.
  const int end = pen ? x1 : std::min(x1, used(y));
  if (x0 < end) std::fill(c + x0, c + end, Cell{0, pen});
  // Text that no longer reaches the right edge cannot continue on the next row.
  if (x1 == columns_) row(y).wrapped = false;
}

void Grid::clear_row(int y, std::uint32_t pen) {
  Row& r = row(y);
  // Past `used` the cells are default blanks already.
  if (pen) {
    std::fill_n(&slab_[r.offset], columns_, Cell{0, pen});
  } else {
    std::memset(static_cast<void*>(&slab_[r.offset]), 0, r.used * sizeof(Cell));
  }
  r.used = static_cast<std::uint16_t>(pen ? columns_ : 0);
  r.wrapped = false;
  r.marks.reset();
}

void Grid::reverse_rows(int a, int b) {
  while (a < b) swap_rows(a++, b--);
}

void Grid::rotate_rows(int top, int bottom, int n) {
  // Left rotation of [top, bottom] by n, by three reversals.
  reverse_rows(top, top + n - 1);
  // Rows A B C D rotated by 1: the first reversal leaves A, this one gives A D C B, and the last
  // gives B C D A.
  reverse_rows(top + n, bottom);
  reverse_rows(top, bottom);
}

void Grid::scroll_up(int top, int bottom, int n, std::uint32_t pen) {
  const int height = bottom - top + 1;
  n = std::min(n, height);
  if (n <= 0) return;
  if (top == 0 && bottom == rows_ - 1) {
    // A full-screen scroll only moves the ring's start: with 24 rows, origin_ 22 and n 3 it
    // becomes 1. The old top rows turn into the bottom ones and are cleared below.
    origin_ = (origin_ + n) % rows_;
  } else if (n < height) {
    rotate_rows(top, bottom, n);
  }
  for (int y = bottom - n + 1; y <= bottom; ++y) clear_row(y, pen);
}

void Grid::scroll_down(int top, int bottom, int n, std::uint32_t pen) {
  const int height = bottom - top + 1;
  n = std::min(n, height);
  if (n <= 0) return;
  // Moving down by n is a left rotation by the rest: for height 10 and n 3, by 7. When n equals
  // the height every row is cleared anyway.
  if (n < height) rotate_rows(top, bottom, height - n);
  for (int y = top; y < top + n; ++y) clear_row(y, pen);
  // No row follows the last one, so a flag that was moved there must go.
  row(rows_ - 1).wrapped = false;
}

void Grid::insert_cells(int y, int x, int n, std::uint32_t pen) {
  n = std::min(n, columns_ - x);
  if (n <= 0) return;
  drop_lead_spacer(y);
  Cell* c = edit(y, std::min(columns_, used(y) + n));
  if (x > 0 && c[x].spacer()) orphan(c[x - 1]);
  // Copies from the right end because the ranges overlap; cells pushed past the edge are lost.
  std::copy_backward(c + x, c + columns_ - n, c + columns_);
  std::fill(c + x, c + x + n, Cell{0, pen});
  if (x + n < columns_ && c[x + n].spacer()) orphan(c[x + n]);  // its head was split off above
  // A wide character whose right half was pushed off the row cannot stay.
  if (c[columns_ - 1].wide()) orphan(c[columns_ - 1]);
  shift_marks(y, 0, 0, x, n);
  row(y).wrapped = false;
}

void Grid::delete_cells(int y, int x, int n, std::uint32_t pen) {
  n = std::min(n, columns_ - x);
  if (n <= 0) return;
  drop_lead_spacer(y);
  Cell* c = edit(y, pen ? columns_ : 0);
  if (x > 0 && c[x].spacer()) orphan(c[x - 1]);
  std::copy(c + x + n, c + columns_, c + x);
  std::fill(c + columns_ - n, c + columns_, Cell{0, pen});
  if (c[x].spacer()) orphan(c[x]);
  // Runs after the cells have moved, since shift_marks checks the flag at the new column. Deleting
  // 2 cells at column 4 drops the marks of 4 and 5 and moves those of 7 to 5.
  shift_marks(y, x, x + n, x + n, -n);
  row(y).wrapped = false;
}

// This padding belongs only on the last column, so it is blanked before an insertion or deletion
// moves cells.
void Grid::drop_lead_spacer(int y) {
  Cell& last = edit(y, 0)[columns_ - 1];
  if (last.lead_spacer()) orphan(last);
}

void Grid::shift_marks(int y, int drop_from, int drop_to, int from, int shift) {
  Row& r = row(y);
  if (!r.marks) return;
  const Cell* c = cells(y);
  std::vector<Mark>& list = *r.marks;
  std::vector<Mark> kept;
  for (Mark m : list) {
    int col = m.col;
    if (col >= drop_from && col < drop_to) continue;
    if (col >= from) col += shift;
    if (col < 0 || col >= columns_ || !c[col].has_marks()) continue;
    m.col = static_cast<std::uint16_t>(col);
    kept.push_back(m);
  }
  list = std::move(kept);
}

void Grid::add_mark(int y, int x, char32_t cp) {
  Cell& cell = edit(y, x + 1)[x];
  Row& r = row(y);
  if (!r.marks) r.marks = std::make_unique<std::vector<Mark>>();
  Mark* found = nullptr;
  for (Mark& m : *r.marks)
    if (m.col == x) found = &m;
  if (!found) {
    found = &r.marks->emplace_back();
    found->col = static_cast<std::uint16_t>(x);
  }
  // An entry left by an overwritten cell starts again.
  if (!cell.has_marks()) found->count = 0;
  // Set only after the check above, which needs the old flag to recognise a stale entry.
  cell.cp_flags |= cellbit::kMarks;
  // Marks beyond kMaxMarks are dropped.
  if (found->count < kMaxMarks) found->cps[found->count++] = cp;
}

void Grid::read(int y, Line& out) const {
  const Cell* c = cells(y);
  out.cells.assign(c, c + columns_);
  out.marks.clear();
  const Row& r = row(y);
  if (r.marks) {
    for (const Mark& m : *r.marks)
      if (c[m.col].has_marks()) out.marks.push_back(m);
    // Entries are kept in order of arrival, not by column.
    std::sort(out.marks.begin(), out.marks.end(), [](const Mark& a, const Mark& b) { return a.col < b.col; });
  }
  out.wrapped = r.wrapped;
}

void Grid::write(int y, const Line& line) {
  const int n = std::min<int>(columns_, static_cast<int>(line.cells.size()));
  Row& r = row(y);
  Cell* c = &slab_[r.offset];
  r.used = static_cast<std::uint16_t>(n);
  std::copy_n(line.cells.begin(), n, c);
  std::fill(c + n, c + columns_, Cell{});
  // Cutting the line to this width may have separated a wide character from its right half.
  if (n > 0 && c[n - 1].wide()) orphan(c[n - 1]);
  r.marks.reset();
  for (const Mark& m : line.marks) {
    if (m.col >= n) continue;
    if (!r.marks) r.marks = std::make_unique<std::vector<Mark>>();
    r.marks->push_back(m);
  }
  r.wrapped = line.wrapped && y != rows_ - 1;
}

// A coloured cell without a character is not blank, nor is an empty row that wraps.
bool Grid::row_blank(int y) const {
  if (row(y).wrapped) return false;
  const Cell* c = cells(y);
  return std::all_of(c, c + columns_, [](const Cell& cell) { return cell.cp_flags == 0 && cell.pen == 0; });
}

std::size_t Grid::memory_bytes() const {
  // Counts capacity rather than size, as that is what is allocated.
  std::size_t n = slab_.capacity() * sizeof(Cell) + rows_list_.capacity() * sizeof(Row);
  for (const Row& r : rows_list_)
    if (r.marks) n += sizeof(*r.marks) + r.marks->capacity() * sizeof(Mark);
  return n;
}

}  // namespace term
