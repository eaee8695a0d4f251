// Control characters, ESC and CSI sequences: cursor movement, erasing,
// scrolling, tabs, resets and the reports sent back to the program. Modes
// and SGR attributes are in modes.cpp.
#include <algorithm>
#include <string>

#include "cli/daemon/term/terminal.h"

namespace term {
namespace {

// Counts (REP, ICH, IL, ...) are capped, so that a huge parameter cannot
// keep the parser busy.
constexpr int kMaxRepeat = Terminal::kMaxColumns * 4;

std::string csi_reply(const std::string& body) { return "\x1b[" + body; }

}  // namespace

// Handles single control bytes. Moves within the row also cancel a pending wrap, otherwise the
// next character would still go to the following row. Unlisted bytes are ignored.
void Terminal::execute(std::uint8_t c) {
  switch (c) {
    case 0x07:
      emit(Event{EventKind::Bell});
      break;
    case 0x08:
      if (cursor_.x > 0) --cursor_.x;
      cursor_.wrap_pending = false;
      break;
    case 0x09:
      tab_forward(1);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      line_feed(false);
      if (modes_.newline) cursor_.x = 0;
      break;
    case 0x0D:
      cursor_.x = 0;
      cursor_.wrap_pending = false;
      break;
    case 0x0E:
      // Selects which entry of charsets_ is in use; the entry itself is set by esc_dispatch.
      shift_ = 1;
      break;
    case 0x0F:
      shift_ = 0;
      break;
    default:
      break;
  }
}

void Terminal::esc_dispatch(std::uint8_t inter, std::uint8_t final) {
  if (inter >= '(' && inter <= '+') {
    // The intermediates '(' to '+' pick slots 0 to 3: ESC ) 0 puts line drawing into slot 1. A
    // final byte other than '0' selects ASCII.
    charsets_[static_cast<std::size_t>(inter - '(')] = final == '0' ? Charset::DecGraphics : Charset::Ascii;
    return;
  }
  if (inter == '#') {
    if (final == '8') {  // DECALN: fill the screen with E
      set_region(0, rows_ - 1);
      const std::uint32_t pen = pen_id();
      for (int y = 0; y < rows_; ++y) {
        // Clearing first drops the row's marks and wrap flag, which filling the cells alone would
        // leave behind.
        grid().clear_row(y, 0);
        std::fill_n(grid().edit(y, columns_), columns_, Cell{U'E', pen});
      }
      move_to(0, 0);
    }
    return;
  }
  // Without this, a sequence with an unhandled intermediate would run the plain command that
  // shares its final byte, such as restoring the cursor for '8'.
  if (inter) return;
  switch (final) {
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'D':
      line_feed(false);
      break;
    case 'E':
      line_feed(false);
      cursor_.x = 0;
      break;
    case 'H':
      tabs_[static_cast<std::size_t>(cursor_.x)] = true;
      break;
    case 'M':
      reverse_index();
      break;
    case 'c':
      reset();
      break;
    case '=':
      modes_.app_keypad = true;
      break;
    case '>':
      modes_.app_keypad = false;
      break;
    default:
      break;
  }
}

// Most commands take n, the first parameter with a default of 1. Those where zero has its own
// meaning, such as the erase modes, read the parameter again with a default of 0. Coordinates
// arrive counted from 1 and are turned into offsets from 0 here.
void Terminal::csi_dispatch(const Sequence& s) {
  const int n = std::min(s.param(0, 1), kMaxRepeat);
  const int x = cursor_.x;
  const int y = cursor_.y;
  // The key joins marker, intermediate and final byte, so CSI c and CSI > c reach different cases.
  // Unknown combinations do nothing.
  switch (s.key()) {
    case seq_key(0, 0, '@'):
      cursor_.wrap_pending = false;
      grid().insert_cells(y, x, n, erase_id());
      break;
    case seq_key(0, 0, 'A'):
      // The top margin stops the cursor only when it starts at or below it. With top_ 5, moving up
      // 10 from row 8 ends on row 5, but from row 3 it ends on row 0. Moving down mirrors this at
      // bottom_.
      move_to(x, y >= top_ ? std::max(top_, y - n) : std::max(0, y - n));
      break;
    case seq_key(0, 0, 'B'):
    case seq_key(0, 0, 'e'):
      move_to(x, y <= bottom_ ? std::min(bottom_, y + n) : std::min(rows_ - 1, y + n));
      break;
    case seq_key(0, 0, 'C'):
    case seq_key(0, 0, 'a'):
      move_to(x + n, y);
      break;
    case seq_key(0, 0, 'D'):
      move_to(x - n, y);
      break;
    case seq_key(0, 0, 'E'):
      move_to(0, y <= bottom_ ? std::min(bottom_, y + n) : std::min(rows_ - 1, y + n));
      break;
    case seq_key(0, 0, 'F'):
      move_to(0, y >= top_ ? std::max(top_, y - n) : std::max(0, y - n));
      break;
    case seq_key(0, 0, 'G'):
    case seq_key(0, 0, '`'):
      move_to(n - 1, y);
      break;
    case seq_key(0, 0, 'H'):
    case seq_key(0, 0, 'f'):
      // The row comes first in the sequence but second in the call: CSI 5;10 H becomes x 9, y 4.
      move_to_origin_relative(s.param(1, 1) - 1, s.param(0, 1) - 1);
      break;
    case seq_key(0, 0, 'I'):
      tab_forward(n);
      break;
    case seq_key(0, 0, 'J'):
    case seq_key('?', 0, 'J'):
      erase_display(s.param(0, 0));
      break;
    case seq_key(0, 0, 'K'):
    case seq_key('?', 0, 'K'):
      erase_line(s.param(0, 0));
      break;
    case seq_key(0, 0, 'L'):
      insert_lines(n);
      break;
    case seq_key(0, 0, 'M'):
      delete_lines(n);
      break;
    case seq_key(0, 0, 'P'):
      cursor_.wrap_pending = false;
      grid().delete_cells(y, x, n, erase_id());
      break;
    case seq_key(0, 0, 'S'):
      scroll_up(std::min(n, rows_), erase_id());
      break;
    case seq_key(0, 0, 'T'):
      grid().scroll_down(top_, bottom_, n, erase_id());
      break;
    case seq_key(0, 0, 'X'):
      cursor_.wrap_pending = false;
      // The end may lie past the right edge, because Grid::erase clamps it.
      grid().erase(y, x, x + n, erase_id());
      break;
    case seq_key(0, 0, 'Z'):
      tab_backward(n);
      break;
    case seq_key(0, 0, 'b'):
      repeat(n);
      break;
    case seq_key(0, 0, 'c'):
      if (s.param(0, 0) == 0) emit(Event{EventKind::Reply, csi_reply("?6c")});
      break;
    case seq_key('>', 0, 'c'):
      if (s.param(0, 0) == 0) emit(Event{EventKind::Reply, csi_reply(">0;10;1c")});
      break;
    case seq_key(0, 0, 'd'):
      move_to_origin_relative(x, n - 1);
      break;
    case seq_key(0, 0, 'g'):
      if (s.param(0, 0) == 0) tabs_[static_cast<std::size_t>(x)] = false;
      // With no stops left, a tab runs to the last column.
      if (s.param(0, 0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
      break;
    case seq_key(0, 0, 'h'):
    case seq_key('?', 0, 'h'):
      set_mode(s, true);
      break;
    case seq_key(0, 0, 'l'):
    case seq_key('?', 0, 'l'):
      set_mode(s, false);
      break;
    case seq_key(0, 0, 'm'):
      sgr(s);
      break;
    case seq_key(0, 0, 'n'):
    case seq_key('?', 0, 'n'):
      device_status(s);
      break;
    case seq_key(0, 0, 'r'):
      // A missing bottom means the last row. CSI 3;10 r gives the inclusive rows 2 to 9.
      set_region(s.param(0, 1) - 1, s.param(1, rows_) - 1);
      break;
    case seq_key(0, 0, 's'):
      save_cursor();
      break;
    case seq_key(0, 0, 'u'):
      restore_cursor();
      break;
    case seq_key(0, 0, 't'):
      window_op(s);
      break;
    case seq_key(0, ' ', 'q'):
      set_cursor_style(s.param(0, 0));
      break;
    case seq_key(0, '!', 'p'):
      soft_reset();
      break;
    case seq_key(0, '$', 'p'):
    case seq_key('?', '$', 'p'): {
      const int mode = s.param(0, 0);
      const bool is_private = s.marker == '?';
      // The reply repeats the '?' of the question, so that the program can tell a private mode
      // from an ANSI mode with the same number.
      emit(Event{EventKind::Reply, csi_reply((is_private ? "?" : "") + std::to_string(mode) + ";" +
                                             std::to_string(mode_state(mode, is_private)) + "$y")});
      break;
    }
    case seq_key('>', 0, 'q'):
      if (s.param(0, 0) == 0) emit(Event{EventKind::Reply, "\x1bP>|voro\x1b\\"});
      break;
    default:
      break;
  }
}

// Callers pass unchecked targets, such as x - n below zero, and rely on the clamping here to keep
// the cursor on the screen.
void Terminal::move_to(int x, int y) {
  cursor_.x = std::clamp(x, 0, columns_ - 1);
  cursor_.y = std::clamp(y, 0, rows_ - 1);
  cursor_.wrap_pending = false;
}

// In origin mode row 0 is the top margin and the cursor cannot leave the region: with top_ 4 and
// bottom_ 9, y 10 becomes 14 and is clamped to 9. Columns are not affected.
void Terminal::move_to_origin_relative(int x, int y) {
  if (modes_.origin) {
    move_to(x, std::clamp(y + top_, top_, bottom_));
  } else {
    move_to(x, y);
  }
}

// Scrolls only when the cursor is exactly on the top margin. Above the region it just moves up,
// and on row 0 it stays where it is.
void Terminal::reverse_index() {
  cursor_.wrap_pending = false;
  if (cursor_.y == top_) {
    grid().scroll_down(top_, bottom_, 1, erase_id());
  } else if (cursor_.y > 0) {
    --cursor_.y;
  }
}

// Each round steps off the current column before searching, so a cursor already on a stop
// advances. With stops every 8 columns, two tabs from column 3 lead to 16 on a wide enough screen.
// The last column ends the search even without a stop, which also bounds a large n.
void Terminal::tab_forward(int n) {
  int x = cursor_.x;
  while (n-- > 0 && x < columns_ - 1) {
    ++x;
    while (x < columns_ - 1 && !tabs_[static_cast<std::size_t>(x)]) ++x;
  }
  cursor_.x = x;
  cursor_.wrap_pending = false;
}

// Column 0 ends the search in place of a stop, since reset_tabs sets none there.
void Terminal::tab_backward(int n) {
  int x = cursor_.x;
  while (n-- > 0 && x > 0) {
    --x;
    while (x > 0 && !tabs_[static_cast<std::size_t>(x)]) --x;
  }
  cursor_.x = x;
  cursor_.wrap_pending = false;
}

// Sets stops at 8, 16, 24 and so on from column `from`, leaving earlier ones as they are. tabs_
// must have one entry per column, because the tab searches index it by cursor column.
void Terminal::reset_tabs(int from) {
  tabs_.resize(static_cast<std::size_t>(columns_));
  for (int x = from; x < columns_; ++x) tabs_[static_cast<std::size_t>(x)] = x > 0 && x % 8 == 0;
}

// The cursor stays where it is. Modes 0 and 1 both include the cursor's cell; mode 3 empties the
// history and leaves the screen alone.
void Terminal::erase_display(int mode) {
  Grid& g = grid();
  const std::uint32_t pen = erase_id();
  switch (mode) {
    case 0:
      g.erase(cursor_.y, cursor_.x, columns_, pen);
      for (int y = cursor_.y + 1; y < rows_; ++y) g.clear_row(y, pen);
      break;
    case 1:
      for (int y = 0; y < cursor_.y; ++y) g.clear_row(y, pen);
      g.erase(cursor_.y, 0, cursor_.x + 1, pen);
      break;
    case 2:
      for (int y = 0; y < rows_; ++y) g.clear_row(y, pen);
      break;
    case 3:
      history_.clear();
      break;
    default:
      break;
  }
}

void Terminal::erase_line(int mode) {
  const std::uint32_t pen = erase_id();
  switch (mode) {
    case 0:
      grid().erase(cursor_.y, cursor_.x, columns_, pen);
      break;
    case 1:
      // The row keeps its wrap flag unless the cursor is on the last column, as Grid::erase clears
      // the flag only when it reaches the right edge.
      grid().erase(cursor_.y, 0, cursor_.x + 1, pen);
      break;
    case 2:
      grid().erase(cursor_.y, 0, columns_, pen);
      break;
    default:
      break;
  }
}

// Scrolls only the part of the region from the cursor's row down, so rows pushed past the bottom
// margin are lost. Outside the region nothing happens, and the cursor does not move either.
void Terminal::insert_lines(int n) {
  if (cursor_.y < top_ || cursor_.y > bottom_) return;
  grid().scroll_down(cursor_.y, bottom_, n, erase_id());
  cursor_.x = 0;
  cursor_.wrap_pending = false;
}

void Terminal::delete_lines(int n) {
  if (cursor_.y < top_ || cursor_.y > bottom_) return;
  // Goes straight to the grid, so the deleted rows do not enter the history.
  grid().scroll_up(cursor_.y, bottom_, n, erase_id());
  cursor_.x = 0;
  cursor_.wrap_pending = false;
}

void Terminal::set_region(int top, int bottom) {
  top = std::clamp(top, 0, rows_ - 1);
  bottom = std::clamp(bottom, 0, rows_ - 1);
  // A region needs at least two rows; a smaller or reversed one leaves both margins and the cursor
  // unchanged.
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom;
  // Must follow the new margins, because in origin mode the home position is the new top row.
  move_to_origin_relative(0, 0);
}

// The primary and alternate screens have a slot each, so saving on one does not overwrite what the
// other saved.
void Terminal::save_cursor() {
  Saved& s = saved_[alt_active_ ? 1 : 0];
  s.cursor = cursor_;
  s.pen = pen_;
  s.origin = modes_.origin;
  s.charsets = charsets_;
  s.shift = shift_;
}

void Terminal::restore_cursor() {
  const Saved& s = saved_[alt_active_ ? 1 : 0];
  cursor_ = s.cursor;
  // The screen may have become smaller since the save.
  cursor_.x = std::min(cursor_.x, columns_ - 1);
  cursor_.y = std::min(cursor_.y, rows_ - 1);
  // A wrap can be pending only on the last column. A cursor saved at column 79 of 80 with a wrap
  // pending loses it once the screen is 120 wide.
  if (cursor_.x != columns_ - 1) cursor_.wrap_pending = false;
  pen_ = s.pen;
  pen_dirty_ = true;
  modes_.origin = s.origin;
  charsets_ = s.charsets;
  shift_ = s.shift;
}

void Terminal::repeat(int n) {
  // Zero means that there is no character to repeat.
  if (last_printed_ == 0) return;
  if (last_printed_ < 0x80) {
    char run[256];
    std::fill_n(run, sizeof run, static_cast<char>(last_printed_));
    // Writes in blocks of up to 256: a count of 600 goes out as 256, 256 and 88.
    for (int left = n; left > 0; left -= static_cast<int>(sizeof run))
      write_ascii(run, static_cast<std::size_t>(std::min<int>(left, sizeof run)));
    return;
  }
  // Copied so that the loop does not depend on last_printed_ while it prints.
  const char32_t cp = last_printed_;
  for (int i = 0; i < n; ++i) print_char(cp);
}

// Restores modes, margins, character sets and pen, but keeps the screen's contents, the cursor
// position, the tab stops and the title. Only the active screen's saved cursor is forgotten.
void Terminal::soft_reset() {
  modes_.cursor_visible = true;
  modes_.insert = false;
  modes_.origin = false;
  modes_.autowrap = true;
  modes_.app_keypad = false;
  modes_.app_cursor_keys = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  charsets_ = {};
  shift_ = 0;
  pen_ = Pen{};
  pen_dirty_ = true;
  saved_[alt_active_ ? 1 : 0] = Saved{};
}

// Returns to an empty primary screen with default state. The history is not touched; only
// erase_display mode 3 clears it here.
void Terminal::reset() {
  if (alt_active_) alt_active_ = false;
  alt_.reset();
  modes_ = Modes{};
  style_ = CursorStyle{};
  saved_[0] = saved_[1] = Saved{};
  charsets_ = {};
  shift_ = 0;
  top_ = 0;
  bottom_ = rows_ - 1;
  pen_ = Pen{};
  pen_dirty_ = true;
  for (int y = 0; y < rows_; ++y) primary_.clear_row(y, 0);
  cursor_ = Cursor{};
  reset_tabs(0);
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<std::optional<Rgb>>().swap(colours_);
  title_stack_.clear();
  sync_deadline_.reset();
  last_printed_ = 0;
  title_.reset();
  emit(Event{EventKind::TitleReset});
}

void Terminal::device_status(const Sequence& s) {
  const int code = s.param(0, 0);
  if (code == 5 && !s.marker) {
    emit(Event{EventKind::Reply, csi_reply("0n")});
  } else if (code == 6) {
    // Reports the row as move_to_origin_relative would take it, counted from 1: in origin mode
    // with top_ 4, a cursor on row 6 is reported as 3.
    const int row = cursor_.y - (modes_.origin ? top_ : 0) + 1;
    emit(Event{EventKind::Reply, csi_reply((s.marker == '?' ? "?" : "") + std::to_string(row) + ";" +
                                           std::to_string(cursor_.x + 1) + "R")});
  }
}

void Terminal::window_op(const Sequence& s) {
  switch (s.param(0, 0)) {
    case 14:
      emit(Event{EventKind::SizeRequest, {}, static_cast<int>(SizeQuery::TextAreaPixels)});
      break;
    case 16:
      emit(Event{EventKind::SizeRequest, {}, static_cast<int>(SizeQuery::CellPixels)});
      break;
    case 18:
      emit(Event{EventKind::SizeRequest, {}, static_cast<int>(SizeQuery::TextAreaCells)});
      break;
    case 22:
      // A program that pushes without popping must not grow the stack for good.
      if (title_stack_.size() >= 16) title_stack_.erase(title_stack_.begin());
      // The entry may be empty, so a window without a title can be restored to having none.
      title_stack_.push_back(title_);
      break;
    case 23:
      if (!title_stack_.empty()) {
        // Moved out before pop_back destroys the entry.
        std::optional<std::string> t = std::move(title_stack_.back());
        title_stack_.pop_back();
        set_title(std::move(t));
      }
      break;
    default:
      break;
  }
}

}  // namespace term
