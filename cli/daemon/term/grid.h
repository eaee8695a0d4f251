// cli/daemon/term/grid.h: the visible cells of one screen (primary or
// alternate). All cells live in one slab; rows are descriptors over it
// arranged as a ring, so a whole-screen scroll moves an origin index and a
// region scroll swaps descriptors, never cells.
//
// Invariants: a wide character's head is always followed by its spacer in
// the same row (every operation here repairs what it cuts), and the last row
// never continues, since nothing below it could hold the rest (kept here and
// by the callers of set_wrapped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/daemon/term/cell.h"
#include "cli/daemon/term/line.h"

namespace term {

class Grid {
 public:
  // Requires: columns >= 2, rows >= 1.
  Grid(int columns, int rows);

  int columns() const { return columns_; }
  int rows() const { return rows_; }

  const Cell* cells(int y) const { return &slab_[row(y).offset]; }
  // Row y's cells for writing; columns from `end` on must stay default
  // blanks unless written through a later call (they are skipped as such).
  Cell* edit(int y, int end) {
    Row& r = row(y);
    if (end > r.used) r.used = static_cast<std::uint16_t>(end);
    return &slab_[r.offset];
  }
  // Columns from used(y) on are default blanks without marks.
  int used(int y) const { return row(y).used; }
  bool wrapped(int y) const { return row(y).wrapped; }
  // The caller keeps the invariant: the last row is marked only just before
  // it scrolls up.
  void set_wrapped(int y, bool on) { row(y).wrapped = on; }
  // The row's zero-width characters; entries of cells without the kMarks
  // bit are stale and must be ignored. Null when the row never had any.
  const std::vector<Mark>* marks(int y) const { return row(y).marks.get(); }

  // Blank cells with `pen` over [x0, x1) of row y; a wide character cut by
  // the range loses its other half. Erasing up to the right edge ends the
  // row's continuation.
  void erase(int y, int x0, int x1, std::uint32_t pen);
  // The whole row blank with `pen`, not continued, without marks.
  void clear_row(int y, std::uint32_t pen);
  // Rows top..bottom move up (or down) by n; the rows uncovered become blank.
  void scroll_up(int top, int bottom, int n, std::uint32_t pen);
  void scroll_down(int top, int bottom, int n, std::uint32_t pen);
  // Cells from x move right (insert) or left (delete) by n within row y.
  void insert_cells(int y, int x, int n, std::uint32_t pen);
  void delete_cells(int y, int x, int n, std::uint32_t pen);
  // Call before writing cells [x0, x1) of row y: splits wide characters cut
  // by the range's edges. Marks of the cells written are dropped as the
  // written cells lack the kMarks bit.
  void prepare_write(int y, int x0, int x1) {
    Cell* c = &slab_[row(y).offset];
    if (x0 > 0 && c[x0].spacer()) c[x0 - 1].cp_flags = 0;
    if (x1 < columns_ && c[x1 - 1].wide()) c[x1].cp_flags = 0;
  }
  // Adds a zero-width character after the character at (x, y); ignored
  // beyond kMaxMarks per cell.
  void add_mark(int y, int x, char32_t cp);

  // Row y as a Line (cells, marks, wrapped flag); `pens` is left to the caller.
  void read(int y, Line& out) const;
  // Replaces row y with `line` (pen ids must be this terminal's), cut or
  // padded with default blanks to the width.
  void write(int y, const Line& line);
  // True when every cell is a default blank without marks and the row does
  // not continue.
  bool row_blank(int y) const;

  std::size_t memory_bytes() const;

 private:
  struct Row {
    std::uint32_t offset = 0;  // first cell in slab_
    std::uint16_t used = 0;    // cells from here on were never written since the row was cleared
    bool wrapped = false;
    std::unique_ptr<std::vector<Mark>> marks;  // made on first use

    Row() = default;
    // A copied grid has marks of its own.
    Row(const Row& o)
        : offset(o.offset),
          used(o.used),
          wrapped(o.wrapped),
          marks(o.marks ? std::make_unique<std::vector<Mark>>(*o.marks) : nullptr) {}
    Row& operator=(const Row& o) {
      if (this != &o) *this = Row(o);
      return *this;
    }
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
  };

  Row& row(int y) {
    int i = y + origin_;
    if (i >= rows_) i -= rows_;
    return rows_list_[static_cast<std::size_t>(i)];
  }
  const Row& row(int y) const { return const_cast<Grid*>(this)->row(y); }
  void swap_rows(int a, int b) { std::swap(row(a), row(b)); }
  void reverse_rows(int a, int b);
  void rotate_rows(int top, int bottom, int n);
  // Drops marks of columns [drop_from, drop_to), moves those at or after
  // `from` by `shift` columns, and keeps only those whose cell still has the
  // kMarks bit.
  void shift_marks(int y, int drop_from, int drop_to, int from, int shift);
  // A wide character's padding at the end of a row means nothing once the
  // row's cells move.
  void drop_lead_spacer(int y);

  int columns_;
  int rows_;
  int origin_ = 0;
  std::vector<Cell> slab_;
  std::vector<Row> rows_list_;
};

}  // namespace term
