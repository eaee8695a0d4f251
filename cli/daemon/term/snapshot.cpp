/*
 * Turns a Terminal's screen model into plain text or into replayable escape sequences, and masks
 * or recognises text shown on it. A snapshot is written in a fixed order: palette, switch to the
 * alternate screen, rows, cursor, modes, current pen. Rows and cursor share one PenWriter, whose
 * remembered pen has to match what the replaying terminal holds at that point of the stream, so a
 * pen change written around it would go unnoticed. Masking edits the Terminal itself, so it
 * affects later text and snapshots but not strings already built.
 */
#include "cli/daemon/term/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/daemon/term/terminal.h"
#include "cli/daemon/term/unicode.h"
#include "core/permission/screen.h"

namespace term {
namespace {

void append_number(std::string& out, int n) { out += std::to_string(n); }

// Appends one colour with a leading ';', so something must already stand before it. Named colours
// 0-7 count from `normal` and the rest from `bright`: named 9 as a foreground gives 90 + 9 - 8 =
// 91. A colour with another tag adds nothing, which leaves the default that the preceding reset
// selected.
void append_colour(std::string& out, Colour c, int normal, int bright, int extended) {
  const int v = static_cast<int>(colour::value(c));
  switch (colour::tag(c)) {
    case colour::kNamed:
      out += ';';
      append_number(out, v < 8 ? normal + v : bright + v - 8);
      break;
    case colour::kIndexed:
      out += ';';
      append_number(out, extended);
      out += ";5;";
      append_number(out, v);
      break;
    case colour::kRgb:
      out += ';';
      append_number(out, extended);
      out += ";2;";
      append_number(out, v >> 16);
      out += ';';
      append_number(out, v >> 8 & 255);
      out += ';';
      append_number(out, v & 255);
      break;
    default:
      break;
  }
}

// Writes pen changes as the snapshot format wants them: hyperlinks by OSC 8,
// attributes by a full SGR from a reset, each only when it changed.
class PenWriter {
 public:
  PenWriter(const Terminal& t, std::string& out) : t_(t), out_(out) {}

  // Links and looks are compared separately because an SGR reset does not close an OSC 8
  // hyperlink, and a new link needs no new SGR.
  void change(const Pen& p) {
    if (p.link != pen_.link) {
      if (!p.link) {
        out_ += "\x1b]8;;\x1b\\";
      } else {
        const Link& l = t_.link(p.link);
        out_ += "\x1b]8;id=" + l.id + ";" + l.uri + "\x1b\\";
      }
    }
    if (!p.same_look(pen_)) {
      out_ += "\x1b[";
      append_sgr_params(out_, p);
      out_ += 'm';
    }
    pen_ = p;
  }

  // Brings the replaying terminal back to the default pen and closes an open link. The remembered
  // pen follows, so the next change() compares against the true state.
  void reset() {
    if (pen_.link) out_ += "\x1b]8;;\x1b\\";
    if (!(pen_ == Pen{})) out_ += "\x1b[0m";
    pen_ = Pen{};
  }

 private:
  const Terminal& t_;
  std::string& out_;
  Pen pen_;
};

// Writes one cell: pen changes, its character (a space when never written),
// its zero-width characters.
void write_cell(const Line& line, std::size_t x, PenWriter& pen, std::string& out) {
  const Cell c = line.cells[x];
  pen.change(line.pen(c));
  const char32_t cp = c.padding() ? 0 : c.cp();
  append_utf8(out, cp ? cp : U' ');
  if (c.has_marks())
    if (const Mark* m = line.mark(static_cast<int>(x)))
      for (int k = 0; k < m->count; ++k) append_utf8(out, m->cps[k]);
}

// Writes the run of plain ASCII cells of one pen that starts at `x` (most
// text is such runs); returns where the run ends.
std::size_t write_ascii_run(const Line& line, std::size_t x, std::size_t end, PenWriter& pen, std::string& out) {
  // The cell at `x` must itself be below 0x80, otherwise the run is empty and the caller's loop
  // would not advance. Comparing the whole cp_flags value also ends the run at a cell carrying
  // flag bits, such as a wide character or its spacer. Equal pen ids let one pen change serve the
  // run.
  const std::uint32_t id = line.cells[x].pen;
  pen.change(line.pen(line.cells[x]));
  std::size_t stop = x;
  while (stop < end && line.cells[stop].cp_flags < 0x80 && line.cells[stop].pen == id) ++stop;
  const std::size_t at = out.size();
  out.resize(at + (stop - x));
  for (std::size_t i = x; i < stop; ++i) {
    const std::uint32_t cp = line.cells[i].cp_flags;
    out[at + i - x] = static_cast<char>(cp ? cp : U' ');
  }
  return stop;
}

// Cells [0, end) with trailing blanks dropped unless the line continues.
std::size_t kept_cells(const Line& line) {
  // A wrapped line keeps its trailing blanks because its text must reach the right edge on replay;
  // only then does the next character wrap and join the two rows again.
  std::size_t end = line.cells.size();
  if (!line.wrapped)
    while (end > 0 && line.blank(line.cells[end - 1])) --end;
  return end;
}

void write_palette(const Terminal& t, std::string& out) {
  char buf[64];
  // Indexes 0-255 are palette entries, set by OSC 4. The last three map to OSC 10, 11 and 12:
  // index 257, the background, gives 10 + 257 - 256 = 11.
  for (int i = 0; i < 259; ++i) {
    const std::optional<Rgb> c = t.colour_override(i);
    if (!c) continue;
    if (i < 256) {
      std::snprintf(buf, sizeof buf, "\x1b]4;%d;rgb:%02x/%02x/%02x\x07", i, c->r, c->g, c->b);
    } else {
      std::snprintf(buf, sizeof buf, "\x1b]%d;rgb:%02x/%02x/%02x\x07", 10 + i - 256, c->r, c->g, c->b);
    }
    out += buf;
  }
}

void write_cursor(const Terminal& t, PenWriter& pen, std::string& out) {
  const Cursor c = t.cursor();
  const int line = std::clamp(c.y, 0, t.rows() - 1);
  char buf[32];
  // Without a pending wrap, moving there is enough; escape sequence positions count from 1, the
  // model's from 0.
  if (!c.wrap_pending) {
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", line + 1, c.x + 1);
    out += buf;
    return;
  }
  // Printing the last cell again leaves the fresh terminal waiting to wrap.
  // A wide character there is printed whole from its first column.
  Line row;
  t.read_line(line, row);
  // A pending wrap means the cursor is at the last column. With 80 columns and a wide character at
  // the edge, x goes from 79 (its spacer) to 78, and the cursor is sent to column 79 counted from
  // 1.
  std::size_t x = row.cells.size() - 1;
  if (row.cells[x].spacer() && x > 0) --x;
  std::snprintf(buf, sizeof buf, "\x1b[%d;%zuH", line + 1, x + 1);
  out += buf;
  write_cell(row, x, pen, out);
  pen.reset();
}

void write_modes(const Terminal& t, std::string& out) {
  const Modes& m = t.modes();
  // Each test is against the power-on value in Modes, which a fresh terminal already has, so a
  // default changed there must be changed here too. The same holds for the cursor style: a steady
  // block leaves the code at 0 and writes nothing.
  if (!m.cursor_visible) out += "\x1b[?25l";
  if (m.app_cursor_keys) out += "\x1b[?1h";
  if (!m.autowrap) out += "\x1b[?7l";
  if (m.mouse == MouseTracking::Click) out += "\x1b[?1000h";
  if (m.mouse == MouseTracking::Drag) out += "\x1b[?1002h";
  if (m.mouse == MouseTracking::Motion) out += "\x1b[?1003h";
  if (m.focus_events) out += "\x1b[?1004h";
  if (m.mouse_encoding == MouseEncoding::Utf8) out += "\x1b[?1005h";
  if (m.mouse_encoding == MouseEncoding::Sgr) out += "\x1b[?1006h";
  if (!m.alternate_scroll) out += "\x1b[?1007l";
  if (!m.urgency_hints) out += "\x1b[?1042l";
  if (m.bracketed_paste) out += "\x1b[?2004h";
  if (m.insert) out += "\x1b[4h";
  if (m.newline) out += "\x1b[20h";
  if (m.app_keypad) out += "\x1b=";
  const CursorStyle s = t.cursor_style();
  int code = 0;
  if (s.shape == CursorShape::Block && s.blinking) code = 1;
  if (s.shape == CursorShape::Underline) code = s.blinking ? 3 : 4;
  if (s.shape == CursorShape::Bar) code = s.blinking ? 5 : 6;
  if (code) out += "\x1b[" + std::to_string(code) + " q";
}

}  // namespace

void append_sgr_params(std::string& out, const Pen& p) {
  // Indexed by the underline value; the two empty entries at the end make values 6 and 7 write no
  // underline.
  static constexpr const char* kUnderlines[] = {"", ";4", ";4:2", ";4:3", ";4:4", ";4:5", "", ""};
  out += '0';
  if (p.attrs & attr::kBold) out += ";1";
  if (p.attrs & attr::kDim) out += ";2";
  if (p.attrs & attr::kItalic) out += ";3";
  out += kUnderlines[static_cast<int>(p.underline())];
  if (p.attrs & attr::kInverse) out += ";7";
  if (p.attrs & attr::kHidden) out += ";8";
  if (p.attrs & attr::kStrike) out += ";9";
  append_colour(out, p.fg, 30, 90, 38);
  append_colour(out, p.bg, 40, 100, 48);
  // SGR 58 has no short form like 30-37, so a named underline colour is written as a palette
  // index: named 1 becomes ";58;5;1", where append_colour would have given 59.
  if (colour::tag(p.ul) == colour::kNamed) {
    out += ";58;5;";
    append_number(out, static_cast<int>(colour::value(p.ul)));
  } else {
    append_colour(out, p.ul, 58, 58, 58);
  }
}

std::string screen_lines(const Terminal& t, bool with_scrollback) {
  std::string out;
  Line line;
  const long first = with_scrollback && !t.alternate_screen() ? -static_cast<long>(t.history_size()) : 0;
  std::size_t start = 0;  // where the text of the current (possibly joined) line starts
  for (long y = first; y < t.rows(); ++y) {
    t.read_line(y, line);
    append_text(line, line.cells.size(), out);
    if (!line.wrapped) {
      // Trimming stops at `start`, the beginning of the joined line. Without that bound, an empty
      // row would eat the line feeds of the rows before it.
      trim_end_white_space(out, start);
      out += '\n';
      start = out.size();
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

std::string terminal_snapshot(const Terminal& t) {
  std::string out;
  out.reserve(64 * 1024);
  write_palette(t, out);
  long first = -static_cast<long>(t.history_size());
  if (t.alternate_screen()) {
    out += "\x1b[?1049h\x1b[H";
    first = 0;
  }
  PenWriter pen(t, out);
  const long last = t.rows() - 1;
  Line cur, next;
  // The loop holds the current row and the one after it, because whether edge padding is dropped
  // depends on the next row's first cell.
  t.read_line(first, cur);
  bool prev_wrapped = false;
  for (long y = first; y <= last; ++y) {
    if (y < last) t.read_line(y + 1, next);
    std::size_t end = kept_cells(cur);
    if (end == 0 && prev_wrapped) {
      // An empty line after a wrapped one still needs a cell, so that the
      // line before it wraps into it.
      if (cur.cells.empty()) {
        pen.change(Pen{});
        out += ' ';
      } else {
        end = 1;
      }
    }
    // A wide character that did not fit left padding at the end of the line;
    // printing it again at that column makes the padding anew. Otherwise the
    // padding is written as a blank.
    const bool repad = cur.wrapped && y < last && !next.cells.empty() && next.cells[0].wide();
    for (std::size_t x = 0; x < end;) {
      const Cell c = cur.cells[x];
      if (c.cp_flags < 0x80) {
        x = write_ascii_run(cur, x, end, pen, out);
        continue;
      }
      // A spacer is skipped because printing the wide character before it already fills both
      // columns.
      if (!c.spacer() && !(c.lead_spacer() && repad && x + 1 == cur.cells.size())) write_cell(cur, x, pen, out);
      ++x;
    }
    // A wrapped row gets no line break, since the next character wraps by itself, and the last row
    // gets none because it would scroll the screen once too often. The pen is reset first so that
    // a row scrolled in by the line feed is not filled with the pen's background.
    if (y < last && !cur.wrapped) {
      pen.reset();
      out += "\r\n";
    }
    prev_wrapped = cur.wrapped;
    std::swap(cur, next);
  }
  pen.reset();
  write_cursor(t, pen, out);
  // Modes come after all printed text: autowrap turned off earlier would keep wrapped rows from
  // continuing, and insert mode would shift cells.
  write_modes(t, out);
  // Stays last and is not reset, so the replaying terminal goes on printing with this pen.
  pen.change(t.current_pen());
  return out;
}

bool mask_secrets(Terminal& t, const SecretFinder& find, std::size_t history_lines) {
  if (!find) return false;
  struct Span {
    long y;
    std::size_t start;  // byte offset of the line's text
    std::size_t cells;  // cells that gave text
  };
  std::string text;
  std::vector<Span> spans;
  Line line;
  const long first = t.alternate_screen() ? 0 : -static_cast<long>(std::min(history_lines, t.history_size()));
  for (long y = first; y < t.rows(); ++y) {
    t.read_line(y, line);
    // Trailing white space is not trimmed from the text here, so byte offsets can be traced back
    // to cells. Wrapped rows are joined without a line feed, which lets `find` see a secret that
    // runs across rows as one piece.
    const std::size_t end = kept_cells(line);
    spans.push_back({y, text.size(), end});
    append_text(line, end, text);
    if (!line.wrapped) text += '\n';
  }
  const auto ranges = find(text);
  if (ranges.empty()) return false;

  // Columns are gathered for all ranges before anything is overwritten: the bullet takes three
  // bytes, so writing it early would shift the offsets of later ranges on the same line.
  std::map<long, std::vector<int>> hits;
  for (const auto& [begin, end] : ranges) {
    // Finds the first line starting after `begin` and steps back to the one holding it: with
    // starts 0, 10 and 25 and begin 12, the search stops at 25 and steps back to 10.
    auto it = std::upper_bound(spans.begin(), spans.end(), begin,
                               [](std::size_t pos, const Span& s) { return pos < s.start; });
    if (it != spans.begin()) --it;
    for (; it != spans.end() && it->start < end; ++it) {
      t.read_line(it->y, line);
      std::size_t pos = it->start;
      for (std::size_t x = 0; x < it->cells; ++x) {
        const Cell c = line.cells[x];
        if (c.padding()) continue;
        // This count has to agree with the bytes append_text produced for the cell, or the
        // positions after it drift.
        std::size_t len = static_cast<std::size_t>(utf8_length(c.cp() ? c.cp() : U' '));
        if (c.has_marks())
          if (const Mark* m = line.mark(static_cast<int>(x)))
            for (int k = 0; k < m->count; ++k) len += static_cast<std::size_t>(utf8_length(m->cps[k]));
        // Any overlap masks the whole character: a two-byte one at position 2 is hit by the range
        // [3, 4), as 2 < 4 and 2 + 2 > 3.
        if (pos < end && pos + len > begin) hits[it->y].push_back(static_cast<int>(x));
        pos += len;
      }
    }
  }
  for (const auto& [y, columns] : hits) t.overwrite(y, columns, U'\u2022');
  return true;
}

bool has_reply_marker(std::string_view text) {
  auto skip_space = [](std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t next = pos;
      if (!is_white_space(next_utf8(s, next))) break;
      pos = next;
    }
    return s.substr(pos);
  };
  auto starts_with_alnum = [](std::string_view s) {
    std::size_t pos = 0;
    return !s.empty() && is_letter_or_digit(next_utf8(s, pos));
  };
  // A line drawn inside a box: what follows its left border, which may
  // itself stand indented ("│ ❯ 1. Yes │", "  │   2. No │"). Other lines stay.
  auto inside_border = [&](std::string_view s) {
    std::string_view rest = skip_space(s);
    std::size_t pos = 0;
    bool border = false;
    while (pos < rest.size()) {
      std::size_t next = pos;
      char32_t c = next_utf8(rest, next);
      if (is_white_space(c) || !permission::is_frame_char(c)) break;
      border = true;
      pos = next;
    }
    // A line without a border is returned with its indentation, which the two-space test on the
    // following line depends on.
    return border ? rest.substr(pos) : s;
  };
  std::vector<std::string_view> lines;
  // `pos` may equal the size, so text ending in a line feed yields a final empty line and empty
  // text yields one empty line.
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  constexpr std::string_view kMarker = "\u276F ";
  // The last line is not tried as a marker line, having no line after it to confirm the choice.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view head = skip_space(inside_border(lines[i]));
    if (!head.starts_with(kMarker) || !starts_with_alnum(head.substr(kMarker.size()))) continue;
    const std::string_view after = inside_border(lines[i + 1]);
    if (after.starts_with("  ") && starts_with_alnum(skip_space(after))) return true;
  }
  return false;
}

}  // namespace term
