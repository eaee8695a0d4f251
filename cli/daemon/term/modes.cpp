// Modes (DEC private and ANSI), the alternate screen, the cursor style and
// SGR attributes.
#include <algorithm>

#include "cli/daemon/term/terminal.h"

namespace term {

// The code indexes the table directly, so the range check must come first; a code outside 0 to 6
// leaves the style as it was. Code 0 gives the same steady block as 2, while 1 gives the blinking
// one. An event goes out only when blinking changes: a change from steady block to steady bar
// emits nothing here.
void Terminal::set_cursor_style(int code) {
  static constexpr CursorStyle kStyles[7] = {
      {CursorShape::Block, false},     {CursorShape::Block, true}, {CursorShape::Block, false},
      {CursorShape::Underline, true}, {CursorShape::Underline, false}, {CursorShape::Bar, true},
      {CursorShape::Bar, false},
  };
  if (code < 0 || code > 6) return;
  const bool was_blinking = style_.blinking;
  style_ = kStyles[code];
  if (style_.blinking != was_blinking) emit(Event{EventKind::CursorBlinking});
}

void Terminal::set_mode(const Sequence& s, bool on) {
  // One sequence may list several modes, and all get the same on or off in the order given. The
  // '?' marker applies to the whole list, so private and ANSI numbers are not mixed in one
  // sequence.
  for (int i = 0; i < std::max(s.count, 1); ++i) {
    const int mode = s.param(i, 0);
    if (s.marker == '?') {
      set_private_mode(mode, on);
    } else if (mode == 4) {
      modes_.insert = on;
    } else if (mode == 20) {
      modes_.newline = on;
    }
  }
}

void Terminal::set_private_mode(int mode, bool on) {
  // The three tracking modes share one field. Setting one replaces another, and resetting any of
  // them turns tracking off: after 1000 and 1003 are set, resetting 1000 leaves Off, not Motion.
  auto mouse = [this, on](MouseTracking m) {
    modes_.mouse = on ? m : MouseTracking::Off;
    emit(Event{EventKind::MouseCursor});
  };
  // Unlike tracking, a reset counts only for the encoding in force: with 1006 set, resetting 1005
  // keeps Sgr.
  auto encoding = [this, on](MouseEncoding e) {
    if (on) {
      modes_.mouse_encoding = e;
    } else if (modes_.mouse_encoding == e) {
      modes_.mouse_encoding = MouseEncoding::Default;
    }
  };
  switch (mode) {
    case 1: modes_.app_cursor_keys = on; break;
    case 6:
      // The flag changes before the move, so that position 0,0 is worked out under the new origin
      // mode. Setting and resetting both move the cursor.
      modes_.origin = on;
      move_to_origin_relative(0, 0);
      break;
    case 7: modes_.autowrap = on; break;
    case 12:
      if (style_.blinking != on) {
        style_.blinking = on;
        emit(Event{EventKind::CursorBlinking});
      }
      break;
    case 25: modes_.cursor_visible = on; break;
    // 47 clears nothing in either direction, so the alternate screen's old text is there on the
    // next visit; 1047 clears it on the way out.
    case 47: on ? enter_alternate(false) : leave_alternate(false); break;
    case 1047: on ? enter_alternate(false) : leave_alternate(true); break;
    case 1048: on ? save_cursor() : restore_cursor(); break;
    case 1049:
      // The alt_active_ tests make a repeated set or reset do nothing; a second set would
      // otherwise overwrite the saved primary cursor with the alternate screen's. The cursor is
      // saved before entering and restored after leaving, so both happen while alt_active_ is
      // false. The clear is done on entry, which is why leaving passes false.
      if (on && !alt_active_) {
        save_cursor();
        enter_alternate(true);
      } else if (!on && alt_active_) {
        leave_alternate(false);
        restore_cursor();
      }
      break;
    case 1000: mouse(MouseTracking::Click); break;
    case 1002: mouse(MouseTracking::Drag); break;
    case 1003: mouse(MouseTracking::Motion); break;
    case 1004: modes_.focus_events = on; break;
    case 1005: encoding(MouseEncoding::Utf8); break;
    case 1006: encoding(MouseEncoding::Sgr); break;
    case 1007: modes_.alternate_scroll = on; break;
    case 1042: modes_.urgency_hints = on; break;
    case 2004: modes_.bracketed_paste = on; break;
    case 2026:
      // The deadline is set only when the mode goes from off to on. Setting it again during an
      // update does not put the deadline off.
      if (on && !modes_.synchronized) {
        sync_deadline_ = std::chrono::steady_clock::now() + options_.sync_timeout;
      }
      if (on) {
        modes_.synchronized = true;
      } else {
        end_synchronized_update();
      }
      break;
    default:
      break;
  }
}

// Answers with the numbers of a DECRQM report: 1 for set, 2 for reset, 0 for a mode not known
// here. 1048 is an action without a state, so it gives 0. Modes that share a field exclude each
// other: with 1003 set, 1000 and 1002 report 2.
int Terminal::mode_state(int mode, bool is_private) const {
  auto state = [](bool on) { return on ? 1 : 2; };
  if (!is_private) {
    if (mode == 4) return state(modes_.insert);
    if (mode == 20) return state(modes_.newline);
    return 0;
  }
  switch (mode) {
    case 1: return state(modes_.app_cursor_keys);
    case 6: return state(modes_.origin);
    case 7: return state(modes_.autowrap);
    case 12: return state(style_.blinking);
    case 25: return state(modes_.cursor_visible);
    case 47: case 1047: case 1049: return state(alt_active_);
    case 1000: return state(modes_.mouse == MouseTracking::Click);
    case 1002: return state(modes_.mouse == MouseTracking::Drag);
    case 1003: return state(modes_.mouse == MouseTracking::Motion);
    case 1004: return state(modes_.focus_events);
    case 1005: return state(modes_.mouse_encoding == MouseEncoding::Utf8);
    case 1006: return state(modes_.mouse_encoding == MouseEncoding::Sgr);
    case 1007: return state(modes_.alternate_scroll);
    case 1042: return state(modes_.urgency_hints);
    case 2004: return state(modes_.bracketed_paste);
    case 2026: return state(modes_.synchronized);
    default: return 0;
  }
}

// The alternate screen is created on first use and kept afterwards, so `clear` matters only for
// one left from an earlier visit. alt_ is filled before alt_active_ becomes true; leave_alternate
// relies on that when it dereferences alt_.
void Terminal::enter_alternate(bool clear) {
  if (alt_active_) return;
  if (!alt_) {
    alt_.emplace(columns_, rows_);
  } else if (clear) {
    for (int y = 0; y < rows_; ++y) alt_->clear_row(y, 0);
  }
  alt_active_ = true;
}

void Terminal::leave_alternate(bool clear) {
  if (!alt_active_) return;
  if (clear)
    for (int y = 0; y < rows_; ++y) alt_->clear_row(y, 0);
  alt_active_ = false;
}

// Applies the parameters from left to right to pen_. Codes that take arguments move `i` to the
// last parameter they use, and the loop's own ++i then reaches the next code.
void Terminal::sgr(const Sequence& s) {
  pen_dirty_ = true;
  // A reset keeps the hyperlink: OSC 8, not SGR, ends it.
  auto reset = [this] {
    const std::uint32_t link = pen_.link;
    pen_ = Pen{};
    pen_.link = link;
  };
  if (s.count == 0) {
    reset();
    return;
  }
  // An extended colour (38, 48, 58) starting at parameter i; advances i past it.
  auto extended = [&s](int& i, Colour& out) {
    if (s.sub_follows(i)) {
      // Colon form: 38:5:n, 38:2::r:g:b or 38:2:r:g:b.
      int subs[6];
      int k = 0;
      int j = i;
      // Walks the whole colon group but stores at most six values, so a longer group cannot
      // overrun `subs`. `i` then ends on the group's last value even when the colour is not
      // understood and `out` stays unchanged.
      while (s.sub_follows(j) && j + 1 < s.count) {
        if (k < 6) subs[k++] = s.params[j + 1];
        ++j;
      }
      i = j;
      if (k >= 2 && subs[0] == 5) out = colour::indexed(subs[1]);
      // With five values the one after the 2 is the colour space and is ignored: 38:2::10:20:30
      // takes 10, 20, 30 from subs[2] on. With four, as in 38:2:10:20:30, they start at subs[1].
      if (k >= 5 && subs[0] == 2) out = colour::rgb(subs[2], subs[3], subs[4]);
      if (k == 4 && subs[0] == 2) out = colour::rgb(subs[1], subs[2], subs[3]);
      return;
    }
    // Semicolon form: for 38;5;196 `i` moves from the 38 to the 196, so neither 5 nor 196 is read
    // as an attribute of its own.
    if (i + 2 < s.count && s.params[i + 1] == 5) {
      out = colour::indexed(s.params[i + 2]);
      i += 2;
    } else if (i + 4 < s.count && s.params[i + 1] == 2) {
      out = colour::rgb(s.params[i + 2], s.params[i + 3], s.params[i + 4]);
      i += 4;
    } else {
      i = s.count;  // malformed: the rest cannot be read reliably
    }
  };
  for (int i = 0; i < s.count; ++i) {
    const int p = s.params[i];
    switch (p) {
      case 0: reset(); break;
      case 1: pen_.attrs |= attr::kBold; break;
      case 2: pen_.attrs |= attr::kDim; break;
      case 3: pen_.attrs |= attr::kItalic; break;
      case 4:
        // 4:3 selects underline style 3, whereas 4;3 means single underline and then italic. A
        // style above 5 changes nothing, but its sub-parameters are still skipped so that they are
        // not taken for codes.
        if (s.sub_follows(i)) {
          const int style = s.params[i + 1];
          if (style <= 5) pen_.set_underline(static_cast<Underline>(style));
          while (s.sub_follows(i) && i + 1 < s.count) ++i;
        } else {
          pen_.set_underline(Underline::Single);
        }
        break;
      case 7: pen_.attrs |= attr::kInverse; break;
      case 8: pen_.attrs |= attr::kHidden; break;
      case 9: pen_.attrs |= attr::kStrike; break;
      case 21: pen_.set_underline(Underline::Double); break;
      // Bold and dim have one common off code, so both bits go.
      case 22: pen_.attrs &= ~(attr::kBold | attr::kDim); break;
      case 23: pen_.attrs &= ~attr::kItalic; break;
      case 24: pen_.set_underline(Underline::None); break;
      case 27: pen_.attrs &= ~attr::kInverse; break;
      case 28: pen_.attrs &= ~attr::kHidden; break;
      case 29: pen_.attrs &= ~attr::kStrike; break;
      case 38: extended(i, pen_.fg); break;
      case 39: pen_.fg = colour::kDefault; break;
      case 48: extended(i, pen_.bg); break;
      case 49: pen_.bg = colour::kDefault; break;
      case 58: extended(i, pen_.ul); break;
      case 59: pen_.ul = colour::kDefault; break;
      default:
        // The ranges do not overlap, so at most one line applies. The bright ones map to colours 8
        // to 15: 94 gives 94 - 90 + 8 = 12.
        if (p >= 30 && p <= 37) pen_.fg = colour::named(p - 30);
        if (p >= 40 && p <= 47) pen_.bg = colour::named(p - 40);
        if (p >= 90 && p <= 97) pen_.fg = colour::named(p - 90 + 8);
        if (p >= 100 && p <= 107) pen_.bg = colour::named(p - 100 + 8);
        // Colon sub-parameters of anything else are skipped with it.
        while (s.sub_follows(i) && i + 1 < s.count) ++i;
        break;
    }
  }
}

}  // namespace term
