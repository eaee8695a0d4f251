// cli/daemon/term/terminal.h: the screen model of one session. It takes the
// bytes a program writes to its terminal and keeps what a terminal would
// show: a primary screen with scrollback, an alternate screen, the cursor,
// modes, palette changes and the title. It does no I/O: replies to the
// program (status reports, colour queries) and notices (bell, title,
// clipboard) go out as Events through the sink, synchronously, from inside
// feed().
//
// Not thread-safe: the owner serialises every call (the session's lock).
//
//   term::Terminal screen({.columns = 120, .rows = 40});
//   screen.set_event_sink([&](term::Event&& e) { events.push(std::move(e)); });
//   screen.feed(chunk);
//   std::string text = term::screen_lines(screen, false);   // snapshot.h
//   std::string bytes = term::terminal_snapshot(screen);    // snapshot.h
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/term/cell.h"
#include "cli/daemon/term/events.h"
#include "cli/daemon/term/grid.h"
#include "cli/daemon/term/history.h"
#include "cli/daemon/term/line.h"
#include "cli/daemon/term/parser.h"
#include "cli/daemon/term/pens.h"

namespace term {

enum class MouseTracking : std::uint8_t { Off, Click, Drag, Motion };  // modes 1000, 1002, 1003
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr };        // modes 1005, 1006
enum class CursorShape : std::uint8_t { Block, Underline, Bar };

struct CursorStyle {
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
  bool operator==(const CursorStyle&) const = default;
};

// Terminal modes, each at its power-on value.
struct Modes {
  bool cursor_visible = true;     // 25
  bool app_cursor_keys = false;   // 1
  bool autowrap = true;           // 7
  bool origin = false;            // 6
  bool insert = false;            // ANSI 4
  bool newline = false;           // ANSI 20: line feed also returns the carriage
  bool app_keypad = false;        // ESC = / ESC >
  MouseTracking mouse = MouseTracking::Off;
  MouseEncoding mouse_encoding = MouseEncoding::Default;
  bool focus_events = false;      // 1004
  bool alternate_scroll = true;   // 1007
  bool urgency_hints = true;      // 1042
  bool bracketed_paste = false;   // 2004
  bool synchronized = false;      // 2026
  bool operator==(const Modes&) const = default;
};

struct Cursor {
  int x = 0;
  int y = 0;
  bool wrap_pending = false;  // at the right edge, the next character goes to the next line first
  bool operator==(const Cursor&) const = default;
};

class Terminal : private ParserHandler {
 public:
  // Screens are at least 2 x 1 and at most kMaxColumns x kMaxRows cells;
  // larger sizes are cut so that a bad size cannot exhaust memory.
  static constexpr int kMaxColumns = 4096;
  static constexpr int kMaxRows = 1024;

  struct Options {
    int columns = 80;
    int rows = 24;
    std::size_t scrollback = 10000;  // lines kept above the primary screen
    std::chrono::milliseconds sync_timeout{150};  // longest hold of a synchronized update
  };
  using EventSink = std::function<void(Event&&)>;

  explicit Terminal(const Options& options);
  Terminal() : Terminal(Options{}) {}
  ~Terminal() override;
  Terminal& operator=(const Terminal&) = delete;
  Terminal(Terminal&&) noexcept = default;
  Terminal& operator=(Terminal&&) noexcept = default;

  // A copy of everything the screen shows, scrollback included, that owns
  // its memory: it can be read (a snapshot written) on another thread while
  // this one goes on. It has no event sink.
  Terminal copy() const;

  // Events go to `sink` (none: dropped).
  void set_event_sink(EventSink sink) { sink_ = std::move(sink); }

  // Parses `bytes`; a sequence cut at the end continues with the next call.
  void feed(std::string_view bytes);
  // New size, clamped to the limits. The primary screen and its scrollback
  // reflow (wrapped lines are joined and split again at the new width, and
  // the cursor keeps its place in its text); the alternate screen is cut or
  // padded. Shrinking drops blank rows below the cursor before pushing rows
  // into the scrollback; growing pulls them back when the text reached the
  // bottom.
  void resize(int columns, int rows);
  // A full reset, as ESC c. The scrollback stays.
  void reset();

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  Cursor cursor() const { return cursor_; }
  const Modes& modes() const { return modes_; }
  CursorStyle cursor_style() const { return style_; }
  bool alternate_screen() const { return alt_active_; }
  // The attributes the program set last, used by the next character.
  const Pen& current_pen() const { return pen_; }
  const std::optional<std::string>& title() const { return title_; }
  // A colour the program set for itself (0-255 palette, 256 foreground,
  // 257 background, 258 cursor), or none.
  std::optional<Rgb> colour_override(int index) const;

  // Synchronized update (mode 2026): bytes reach the grid at once; the owner
  // holds back what it publishes (status, snapshots) while one is open.
  bool synchronized_update() const { return modes_.synchronized; }
  std::optional<std::chrono::steady_clock::time_point> sync_deadline() const { return sync_deadline_; }
  void end_synchronized_update();
  // Ends an open update whose deadline passed; true when it did.
  bool end_synchronized_update_if_due(std::chrono::steady_clock::time_point now);

  // Lines: y in [-history_size(), -1] is the primary screen's scrollback
  // (oldest first), y in [0, rows()) the active screen.
  // Requires (for every call taking y): -history_size() <= y < rows().
  std::size_t history_size() const { return history_.size(); }
  std::size_t scrollback_limit() const { return history_.limit(); }
  History::Change history_change() const { return history_.change(); }
  void read_line(long y, Line& out) const;
  // The characters of line y, trailing white space removed.
  std::string line_text(long y) const;
  const Pen& pen(std::uint32_t id) const { return pens_[id]; }
  const Link& link(std::uint32_t id) const { return links_[id]; }
  // Ids below this are in the hyperlink table (0 is no link).
  std::size_t link_count() const { return links_.size(); }
  // The hyperlink id of the leftmost cell of line y whose link `accept`
  // takes; 0 for none.
  std::uint32_t first_link(long y, const std::function<bool(std::uint32_t)>& accept) const;

  // Puts `cp` (a one-column character) in place of the character of each
  // cell of line y listed in `columns`, keeping the cells' attributes; a
  // wide character becomes two. Zero-width characters of those cells go.
  void overwrite(long y, const std::vector<int>& columns, char32_t cp);

  // Bytes held by the model, roughly.
  std::size_t memory_bytes() const;

 private:
  // New pens or hyperlinks since the last collection that start another.
  static constexpr std::size_t kPensPerCollection = 4096;
  static constexpr std::size_t kLinksPerCollection = 256;
  // Hyperlinks kept at most; beyond, the oldest ones of the scrollback go.
  static constexpr std::size_t kMaxLinks = 5000;

  enum class Charset : std::uint8_t { Ascii, DecGraphics };
  struct Saved {
    Cursor cursor;
    Pen pen;
    bool origin = false;
    std::array<Charset, 4> charsets{};
    int shift = 0;
  };

  // Only copy() copies, and drops the sink.
  Terminal(const Terminal&);

  // ParserHandler
  void print_ascii(const char* text, std::size_t n) override;
  void print(char32_t cp) override;
  void execute(std::uint8_t c) override;
  void esc_dispatch(std::uint8_t inter, std::uint8_t final) override;
  void csi_dispatch(const Sequence& seq) override;
  void osc_dispatch(std::string_view data, Terminator end) override;
  void dcs_dispatch(const Sequence& seq, std::string_view data) override;

  Grid& grid() { return alt_active_ ? *alt_ : primary_; }
  const Grid& grid() const { return alt_active_ ? *alt_ : primary_; }

  // Printing (terminal.cpp)
  void write_ascii(const char* text, std::size_t n);
  void print_char(char32_t cp);
  void attach_mark(char32_t cp);
  void wrap();
  void line_feed(bool default_fill);
  void scroll_up(int n, std::uint32_t fill);
  void push_history(int y);
  // The id of pen_, made when the pen changed since.
  std::uint32_t pen_id() { return pen_dirty_ ? resolve_pen() : pen_id_; }
  std::uint32_t resolve_pen();
  std::uint32_t erase_id();
  void collect_garbage();
  void drop_old_links(std::vector<bool>& used) const;
  void emit(Event e);

  // Cursor and screen operations (dispatch.cpp), modes and attributes (modes.cpp)
  void move_to(int x, int y);
  void move_to_origin_relative(int x, int y);
  void reverse_index();
  void tab_forward(int n);
  void tab_backward(int n);
  void erase_display(int mode);
  void erase_line(int mode);
  void insert_lines(int n);
  void delete_lines(int n);
  void set_region(int top, int bottom);
  void save_cursor();
  void restore_cursor();
  void repeat(int n);
  void reset_tabs(int from);
  void soft_reset();
  void sgr(const Sequence& seq);
  void set_mode(const Sequence& seq, bool on);
  void set_private_mode(int mode, bool on);
  int mode_state(int mode, bool is_private) const;
  void set_cursor_style(int code);
  void window_op(const Sequence& seq);
  void device_status(const Sequence& seq);
  void enter_alternate(bool clear);
  void leave_alternate(bool clear);
  Charset& active_charset() { return charsets_[static_cast<std::size_t>(shift_)]; }

  // Resizing (resize.cpp)
  void reflow_primary(int columns, int rows, Cursor& cursor);

  // Strings (osc.cpp)
  void set_title(std::optional<std::string> title);
  void osc_colours(int first, std::string_view specs, Terminator end);
  void osc_palette(std::string_view args, Terminator end);
  void osc_reset_palette(std::string_view args);
  void osc_hyperlink(std::string_view args);
  void osc_clipboard(std::string_view args);
  void set_colour(int index, std::optional<Rgb> colour);

  Options options_;
  int columns_;
  int rows_;
  Parser parser_;
  EventSink sink_;
  PenTable pens_;
  LinkTable links_;
  Grid primary_;
  std::optional<Grid> alt_;  // made on first use
  bool alt_active_ = false;
  History history_;

  Cursor cursor_;
  Saved saved_[2];  // primary, alternate
  Modes modes_;
  CursorStyle style_;
  int top_ = 0;
  int bottom_;
  std::vector<bool> tabs_;
  std::array<Charset, 4> charsets_{};
  int shift_ = 0;  // which of G0 / G1 prints (SI, SO)

  Pen pen_;
  bool pen_dirty_ = true;  // pen_id_ is not pen_'s id
  std::uint32_t pen_id_ = 0;
  struct Recent {
    Pen pen;
    std::uint32_t id = 0;
  };
  // Pens resolved lately, one slot per hash: programs switch among a few
  // pens, and a hit spares the table's lookup. An empty slot holds the
  // default pen, whose id is always 0.
  std::array<Recent, 64> recent_{};
  bool erase_valid_ = false;
  Colour erase_bg_ = 0;
  std::uint32_t erase_id_ = 0;
  char32_t last_printed_ = 0;  // for REP
  std::uint64_t next_link_id_ = 1;

  std::optional<std::string> title_;
  std::vector<std::optional<std::string>> title_stack_;
  std::vector<std::optional<Rgb>> colours_;  // 259 entries from the first change on
  std::optional<std::chrono::steady_clock::time_point> sync_deadline_;
};

}  // namespace term
