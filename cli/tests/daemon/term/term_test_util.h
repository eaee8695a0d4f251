// Helpers shared by the screen model's tests: building a terminal from
// bytes, reading its screen as text, collecting its events, and a canonical
// dump of everything a snapshot must rebuild.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/term/terminal.h"
#include "cli/daemon/term/unicode.h"

namespace term::test {

inline Terminal make(int columns, int rows, std::string_view bytes = {}, std::size_t scrollback = 10000) {
  Terminal t({.columns = columns, .rows = rows, .scrollback = scrollback});
  t.feed(bytes);
  return t;
}

// The screen's rows, trailing white space removed, joined by "\n"; empty
// rows at the bottom left out.
inline std::string screen(const Terminal& t) {
  std::vector<std::string> rows;
  for (int y = 0; y < t.rows(); ++y) rows.push_back(t.line_text(y));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
  return out;
}

// The scrollback's lines, oldest first, joined by "\n".
inline std::string scrollback(const Terminal& t) {
  std::string out;
  for (long y = -static_cast<long>(t.history_size()); y < 0; ++y) {
    if (y != -static_cast<long>(t.history_size())) out += "\n";
    out += t.line_text(y);
  }
  return out;
}

// The pen of the cell at (x, y) of the screen.
inline Pen pen_at(const Terminal& t, int x, int y) {
  Line line;
  t.read_line(y, line);
  return line.pen(line.cells[static_cast<std::size_t>(x)]);
}

inline Cell cell_at(const Terminal& t, int x, int y) {
  Line line;
  t.read_line(y, line);
  return line.cells[static_cast<std::size_t>(x)];
}

inline bool wrapped(const Terminal& t, long y) {
  Line line;
  t.read_line(y, line);
  return line.wrapped;
}

struct Collector {
  std::vector<Event> events;
  void attach(Terminal& t) {
    t.set_event_sink([this](Event&& e) { events.push_back(std::move(e)); });
  }
};

inline std::string describe(const Pen& p, const Terminal& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "fg%08x bg%08x ul%08x a%04x", p.fg, p.bg, p.ul, p.attrs);
  std::string out = buf;
  if (p.link) out += " link(" + t.link(p.link).id + "," + t.link(p.link).uri + ")";
  return out;
}

// One line as the snapshot must rebuild it: trailing blank cells of a line
// that does not continue are dropped (they show nothing), a never written
// cell reads as a space, like the padding a wrapped wide character leaves.
inline std::string canonical_line(const Terminal& t, long y) {
  Line line;
  t.read_line(y, line);
  std::size_t end = line.cells.size();
  if (!line.wrapped)
    while (end > 0 && line.blank(line.cells[end - 1])) --end;
  std::string out = line.wrapped ? "W " : "- ";
  for (std::size_t x = 0; x < end; ++x) {
    const Cell c = line.cells[x];
    std::string ch;
    if (!c.spacer()) append_utf8(ch, c.cp() ? c.cp() : U' ');
    if (const Mark* m = line.mark(static_cast<int>(x)); m && c.has_marks())
      for (int k = 0; k < m->count; ++k) append_utf8(ch, m->cps[k]);
    out += "[" + ch + (c.wide() ? "|W" : "") + (c.spacer() ? "|S" : "") + "|" + describe(line.pen(c), t) + "]";
  }
  return out;
}

// Everything the snapshot carries, one item per line.
inline std::string canonical(const Terminal& t) {
  std::string out;
  const long first = t.alternate_screen() ? 0 : -static_cast<long>(t.history_size());
  out += t.alternate_screen() ? "alternate\n" : "primary\n";
  for (long y = first; y < t.rows(); ++y) out += std::to_string(y) + " " + canonical_line(t, y) + "\n";
  const Cursor c = t.cursor();
  out += "cursor " + std::to_string(c.x) + "," + std::to_string(c.y) + (c.wrap_pending ? " pending" : "") + "\n";
  const Modes& m = t.modes();
  char buf[160];
  std::snprintf(buf, sizeof buf, "modes %d%d%d%d%d%d m%d e%d %d%d%d%d style %d%d\n", m.cursor_visible,
                m.app_cursor_keys, m.autowrap, m.insert, m.newline, m.app_keypad, static_cast<int>(m.mouse),
                static_cast<int>(m.mouse_encoding), m.focus_events, m.alternate_scroll, m.urgency_hints,
                m.bracketed_paste, static_cast<int>(t.cursor_style().shape), t.cursor_style().blinking);
  out += buf;
  out += "pen " + describe(t.current_pen(), t) + "\n";
  for (int i = 0; i < 259; ++i)
    if (auto rgb = t.colour_override(i))
      out += "colour " + std::to_string(i) + " " + std::to_string(rgb->r) + "," + std::to_string(rgb->g) + "," +
             std::to_string(rgb->b) + "\n";
  return out;
}

}  // namespace term::test
