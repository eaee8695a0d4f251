// The terminal's core: construction, printing, line feeds and scrolling into
// the scrollback, pens, and reading lines back. Control sequences are in
// dispatch.cpp, strings (OSC, DCS) in osc.cpp, resizing in resize.cpp.
#include "cli/daemon/term/terminal.h"

#include <algorithm>

#include "cli/daemon/term/bulk.h"
#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

// DEC special graphics for 0x5F-0x7E: line drawing and a few symbols.
constexpr char32_t kDecGraphics[32] = {
    U' ',    U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0',
    U'\u00B1', U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C',
    U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534',
    U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7',
};

int clamp_size(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// Puts `cp` into the listed cells; a wide character's two halves both take it.
void overwrite_cells(std::vector<Cell>& cells, const std::vector<int>& columns, char32_t cp) {
  const int n = static_cast<int>(cells.size());
  for (int col : columns) {
    if (col < 0 || col >= n) continue;
    Cell& c = cells[static_cast<std::size_t>(col)];
    if (c.spacer() && col > 0) cells[static_cast<std::size_t>(col - 1)].cp_flags = cp;
    if (c.wide() && col + 1 < n) cells[static_cast<std::size_t>(col + 1)].cp_flags = cp;
    c.cp_flags = cp;
  }
}

}  // namespace

Terminal::Terminal(const Options& options)
    : options_(options),
      columns_(clamp_size(options.columns, 2, kMaxColumns)),
      rows_(clamp_size(options.rows, 1, kMaxRows)),
      primary_(columns_, rows_),
      history_(options.scrollback),
      bottom_(rows_ - 1) {
  reset_tabs(0);
}

Terminal::~Terminal() = default;

Terminal::Terminal(const Terminal&) = default;

Terminal Terminal::copy() const {
  Terminal out(*this);
  out.sink_ = nullptr;
  return out;
}

void Terminal::feed(std::string_view bytes) { parser_.feed(bytes, *this); }

void Terminal::emit(Event e) {
  if (sink_) sink_(std::move(e));
}

std::uint32_t Terminal::resolve_pen() {
  if (pens_.collection_due(kPensPerCollection) || links_.collection_due(kLinksPerCollection)) collect_garbage();
  const std::uint64_t hash = PenHash{}(pen_);
  Recent& slot = recent_[(hash * 0x9E3779B97F4A7C15ull) >> 58];
  if (slot.pen == pen_) {
    pen_id_ = slot.id;
  } else {
    pen_id_ = pens_.intern(pen_);
    slot = {pen_, pen_id_};
  }
  pen_dirty_ = false;
  return pen_id_;
}

std::uint32_t Terminal::erase_id() {
  pen_id();  // a due collection runs before any id is taken
  if (!erase_valid_ || erase_bg_ != pen_.bg) {
    Pen blank;
    blank.bg = pen_.bg;
    erase_id_ = pens_.intern(blank);
    erase_bg_ = pen_.bg;
    erase_valid_ = true;
  }
  return erase_id_;
}

void Terminal::collect_garbage() {
  // Pens: only the screens' cells hold ids (the scrollback keeps values).
  std::vector<bool> used(pens_.size());
  std::vector<Grid*> grids{&primary_};
  if (alt_) grids.push_back(&*alt_);
  for (Grid* g : grids)
    for (int y = 0; y < g->rows(); ++y)
      for (int x = 0; x < g->columns(); ++x) used[g->cells(y)[x].pen] = true;
  const std::vector<std::uint32_t> map = pens_.compact(used);
  for (Grid* g : grids) {
    for (int y = 0; y < g->rows(); ++y) {
      Cell* c = g->edit(y, 0);
      for (int x = 0; x < g->columns(); ++x) c[x].pen = map[c[x].pen];
    }
  }
  pen_dirty_ = true;
  recent_.fill(Recent{});  // the default pen keeps id 0
  erase_valid_ = false;

  // Hyperlinks: held by pens, the scrollback and the pens kept aside. With
  // none ever made every reference is 0 and there is nothing to renumber, so
  // the walks over the scrollback are skipped.
  if (links_.size() <= 1) return;
  std::vector<bool> links(links_.size());
  for (std::size_t id = 0; id < pens_.size(); ++id) links[pens_[static_cast<std::uint32_t>(id)].link] = true;
  links[pen_.link] = true;
  for (const Saved& s : saved_) links[s.pen.link] = true;
  history_.rewrite_links([&links](std::uint32_t l) {
    if (l < links.size()) links[l] = true;
    return l;
  });
  drop_old_links(links);
  const std::vector<std::uint32_t> link_map = links_.compact(links);
  auto renumber = [&link_map](std::uint32_t l) { return l < link_map.size() ? link_map[l] : 0; };
  pens_.rewrite([&renumber](Pen& p) { p.link = renumber(p.link); });
  history_.rewrite_links(renumber);
  pen_.link = renumber(pen_.link);
  for (Saved& s : saved_) s.pen.link = renumber(s.pen.link);
}

void Terminal::drop_old_links(std::vector<bool>& used) const {
  std::size_t live = static_cast<std::size_t>(std::count(used.begin() + 1, used.end(), true));
  if (live <= kMaxLinks) return;
  // Only the scrollback's links may go: what the screens show keeps its own.
  std::vector<bool> shown(used.size());
  for (std::size_t id = 0; id < pens_.size(); ++id) shown[pens_[static_cast<std::uint32_t>(id)].link] = true;
  shown[pen_.link] = true;
  for (const Saved& s : saved_) shown[s.pen.link] = true;
  for (std::size_t id = 1; id < used.size() && live > kMaxLinks; ++id) {
    if (used[id] && !shown[id]) {
      used[id] = false;
      --live;
    }
  }
}

void Terminal::print_ascii(const char* text, std::size_t n) {
  if (active_charset() == Charset::DecGraphics) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      print_char(c >= 0x5F ? kDecGraphics[c - 0x5F] : c);
    }
    return;
  }
  write_ascii(text, n);
}

void Terminal::write_ascii(const char* text, std::size_t n) {
  if (n == 0) return;
  last_printed_ = static_cast<unsigned char>(text[n - 1]);
  const std::uint32_t pen = pen_id();
  Grid& g = grid();
  auto put = [&](int x, const char* from, std::size_t count) {
    if (count == 0) return;
    if (modes_.insert) g.insert_cells(cursor_.y, x, static_cast<int>(count), 0);
    g.prepare_write(cursor_.y, x, x + static_cast<int>(count));
    store_ascii(g.edit(cursor_.y, x + static_cast<int>(count)) + x, from, count, pen);
  };
  while (n > 0) {
    if (cursor_.wrap_pending && modes_.autowrap) wrap();
    const int x = cursor_.x;
    const auto room = static_cast<std::size_t>(columns_ - x);
    if (!modes_.autowrap && n > room) {
      // Without autowrap, characters past the edge overwrite the last column
      // in turn, so only the run's last one stays there.
      put(x, text, room - 1);
      put(columns_ - 1, text + n - 1, 1);
      cursor_.x = columns_ - 1;
      cursor_.wrap_pending = true;
      return;
    }
    const std::size_t k = std::min(n, room);
    put(x, text, k);
    text += k;
    n -= k;
    if (k == room) {
      cursor_.x = columns_ - 1;
      cursor_.wrap_pending = true;
    } else {
      cursor_.x = x + static_cast<int>(k);
    }
  }
}

void Terminal::print(char32_t cp) { print_char(cp); }

void Terminal::print_char(char32_t cp) {
  const int w = char_width(cp);
  if (w < 0) return;
  if (w == 0) {
    attach_mark(cp);
    return;
  }
  last_printed_ = cp;
  const std::uint32_t pen = pen_id();
  Grid& g = grid();
  if (cursor_.wrap_pending && modes_.autowrap) wrap();
  if (w == 2 && cursor_.x == columns_ - 1) {
    if (!modes_.autowrap) return;  // it cannot fit, and there is no next line to put it on
    g.prepare_write(cursor_.y, cursor_.x, columns_);
    g.edit(cursor_.y, columns_)[cursor_.x] = Cell{cellbit::kLeadSpacer, 0};
    wrap();
  }
  const int x = cursor_.x;
  if (modes_.insert) g.insert_cells(cursor_.y, x, w, 0);
  g.prepare_write(cursor_.y, x, x + w);
  Cell* c = g.edit(cursor_.y, x + w);
  if (w == 2) {
    c[x] = Cell{cp | cellbit::kWide, pen};
    c[x + 1] = Cell{cellbit::kSpacer, pen};
  } else {
    c[x] = Cell{cp, pen};
  }
  if (x + w >= columns_) {
    cursor_.x = columns_ - 1;
    cursor_.wrap_pending = true;
  } else {
    cursor_.x = x + w;
  }
}

void Terminal::attach_mark(char32_t cp) {
  int x = cursor_.wrap_pending ? cursor_.x : cursor_.x - 1;
  if (x < 0) return;
  Grid& g = grid();
  if (g.cells(cursor_.y)[x].spacer() && x > 0) --x;
  g.add_mark(cursor_.y, x, cp);
}

void Terminal::wrap() {
  // At the bottom row outside the scroll region the cursor cannot move down,
  // so the row does not continue anywhere.
  if (cursor_.y == bottom_ || cursor_.y < rows_ - 1) grid().set_wrapped(cursor_.y, true);
  cursor_.x = 0;
  // The row that autowrap scrolls in is left default: the pen of the
  // character that wrapped says nothing about the rest of the new row.
  line_feed(true);
}

void Terminal::line_feed(bool default_fill) {
  cursor_.wrap_pending = false;
  if (cursor_.y == bottom_) {
    scroll_up(1, default_fill ? 0 : erase_id());
  } else if (cursor_.y < rows_ - 1) {
    ++cursor_.y;
  }
}

void Terminal::scroll_up(int n, std::uint32_t fill) {
  if (!alt_active_ && top_ == 0 && bottom_ == rows_ - 1) {
    const int k = std::min(n, rows_);
    for (int y = 0; y < k; ++y) push_history(y);
  }
  grid().scroll_up(top_, bottom_, n, fill);
}

void Terminal::push_history(int y) {
  const Grid& g = primary_;
  // Past `used` a row holds default blanks, which a line that does not
  // continue drops anyway.
  const int count = g.wrapped(y) ? columns_ : g.used(y);
  history_.push(RowView{g.cells(y), count, g.marks(y), g.wrapped(y), pens_.data()});
}

std::optional<Rgb> Terminal::colour_override(int index) const {
  if (index < 0 || index >= static_cast<int>(colours_.size())) return std::nullopt;
  return colours_[static_cast<std::size_t>(index)];
}

void Terminal::end_synchronized_update() {
  modes_.synchronized = false;
  sync_deadline_.reset();
}

bool Terminal::end_synchronized_update_if_due(std::chrono::steady_clock::time_point now) {
  if (!modes_.synchronized || !sync_deadline_ || now < *sync_deadline_) return false;
  end_synchronized_update();
  return true;
}

void Terminal::read_line(long y, Line& out) const {
  if (y < 0) {
    history_.decode(static_cast<std::size_t>(static_cast<long>(history_.size()) + y), out);
  } else {
    grid().read(static_cast<int>(y), out);
    out.own_pens.clear();
  }
  out.pens = pens_.data();
}

std::uint32_t Terminal::first_link(long y, const std::function<bool(std::uint32_t)>& accept) const {
  if (y < 0) return history_.first_link(static_cast<std::size_t>(static_cast<long>(history_.size()) + y), accept);
  Line line;
  read_line(y, line);
  for (const Cell& cell : line.cells) {
    const std::uint32_t link = line.pen(cell).link;
    if (link != 0 && accept(link)) return link;
  }
  return 0;
}

std::string Terminal::line_text(long y) const {
  Line line;
  read_line(y, line);
  std::string text;
  append_text(line, line.cells.size(), text);
  trim_end_white_space(text);
  return text;
}

void Terminal::overwrite(long y, const std::vector<int>& columns, char32_t cp) {
  if (y < 0) {
    const auto i = static_cast<std::size_t>(static_cast<long>(history_.size()) + y);
    Line line;
    history_.decode(i, line);
    overwrite_cells(line.cells, columns, cp);
    history_.replace(i, line);
    return;
  }
  Grid& g = grid();
  std::vector<Cell> cells(g.cells(static_cast<int>(y)), g.cells(static_cast<int>(y)) + columns_);
  overwrite_cells(cells, columns, cp);
  std::copy(cells.begin(), cells.end(), g.edit(static_cast<int>(y), columns_));
}

std::size_t Terminal::memory_bytes() const {
  std::size_t n = sizeof(*this) + primary_.memory_bytes() + history_.memory_bytes() + pens_.memory_bytes() +
                  links_.memory_bytes() + parser_.buffer_capacity() + tabs_.capacity() / 8;
  if (alt_) n += alt_->memory_bytes();
  n += colours_.capacity() * sizeof(colours_[0]);
  for (std::size_t id = 0; id < links_.size(); ++id) {
    const Link& l = links_[static_cast<std::uint32_t>(id)];
    n += 2 * (l.id.capacity() + l.uri.capacity());
  }
  for (const auto& t : title_stack_) n += t ? t->capacity() : 0;
  return n;
}

}  // namespace term
