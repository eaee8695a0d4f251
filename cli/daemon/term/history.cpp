#include "cli/daemon/term/history.h"

#include <algorithm>
#include <cstring>

#include "cli/daemon/term/bulk.h"
#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::uint16_t kFlagWrapped = 1;
constexpr std::uint16_t kFlagLead = 2;
constexpr std::uint16_t kHeadLink = 1u << 15;

template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Header {
  std::uint32_t text_bytes;
  std::uint32_t run_bytes;
  std::uint16_t width;
  std::uint16_t flags;
};

Header header_of(const std::uint8_t* rec) {
  return {load<std::uint32_t>(rec), load<std::uint32_t>(rec + 4), load<std::uint16_t>(rec + 8),
          load<std::uint16_t>(rec + 10)};
}

std::uint8_t* put_utf8(std::uint8_t* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<std::uint8_t>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<std::uint8_t>(0xC0 | cp >> 6);
    *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<std::uint8_t>(0xE0 | cp >> 12);
    *p++ = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<std::uint8_t>(0xF0 | cp >> 18);
    *p++ = static_cast<std::uint8_t>(0x80 | (cp >> 12 & 0x3F));
    *p++ = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  }
  return p;
}

std::uint8_t* put_colour(std::uint8_t* p, Colour c) {
  switch (colour::tag(c)) {
    case colour::kNamed:
    case colour::kIndexed:
      *p++ = static_cast<std::uint8_t>(c);
      break;
    case colour::kRgb:
      *p++ = static_cast<std::uint8_t>(c >> 16);
      *p++ = static_cast<std::uint8_t>(c >> 8);
      *p++ = static_cast<std::uint8_t>(c);
      break;
    default:
      break;
  }
  return p;
}

const std::uint8_t* get_colour(const std::uint8_t* p, std::uint32_t tag, Colour& c) {
  c = tag << 24;
  if (tag == 1 || tag == 2) {
    c |= *p++;
  } else if (tag == 3) {
    c |= std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    p += 3;
  }
  return p;
}

std::uint8_t* put_run(std::uint8_t* p, const Pen& pen, int count) {
  const auto head = static_cast<std::uint16_t>((pen.attrs & 0x1FF) | (colour::tag(pen.fg) >> 24) << 9 |
                                               (colour::tag(pen.bg) >> 24) << 11 | (colour::tag(pen.ul) >> 24) << 13 |
                                               (pen.link ? kHeadLink : 0));
  store(p, static_cast<std::uint16_t>(count));
  store(p + 2, head);
  p = put_colour(p + 4, pen.fg);
  p = put_colour(p, pen.bg);
  p = put_colour(p, pen.ul);
  if (pen.link) {
    store(p, pen.link);
    p += 4;
  }
  return p;
}

// Reads one run; `link_at` points at its hyperlink id, or is null.
const std::uint8_t* get_run(const std::uint8_t* p, Pen& pen, int& count, const std::uint8_t** link_at = nullptr) {
  count = load<std::uint16_t>(p);
  const auto head = load<std::uint16_t>(p + 2);
  pen = Pen{};
  pen.attrs = head & 0x1FF;
  p = get_colour(p + 4, head >> 9 & 3, pen.fg);
  p = get_colour(p, head >> 11 & 3, pen.bg);
  p = get_colour(p, head >> 13 & 3, pen.ul);
  if (link_at) *link_at = nullptr;
  if (head & kHeadLink) {
    pen.link = load<std::uint32_t>(p);
    if (link_at) *link_at = p;
    p += 4;
  }
  return p;
}

const Mark* find_mark(const std::vector<Mark>* marks, int col) {
  if (!marks) return nullptr;
  for (const Mark& m : *marks)
    if (m.col == col) return &m;
  return nullptr;
}

// The most bytes a row of `width` cells can take as a record.
std::size_t max_record(int width) {
  return kHeader + static_cast<std::size_t>(width) * (4 + 4 * kMaxMarks) + static_cast<std::size_t>(width + 1) * 17;
}

// Writes the header of a record whose text and runs end at `end`.
std::size_t finish_record(std::uint8_t* base, std::uint8_t* runs, std::uint8_t* end, int width, std::uint16_t flags) {
  store(base, static_cast<std::uint32_t>(runs - base - kHeader));
  store(base + 4, static_cast<std::uint32_t>(end - runs));
  store(base + 8, static_cast<std::uint16_t>(width));
  store(base + 10, flags);
  return static_cast<std::size_t>(end - base);
}

// The common row: ASCII only, no wide or zero-width characters, one pen.
// False when the row is not so.
bool encode_plain(const RowView& row, int width, std::uint16_t flags, std::uint8_t* base, std::size_t& size) {
  std::uint8_t* text = base + kHeader;
  const std::uint32_t pen = width ? row.cells[0].pen : 0;
  if (!load_ascii(row.cells, width, pen, text)) return false;
  std::uint8_t* runs = text + width;
  std::uint8_t* end = width ? put_run(runs, row.pens[pen], width) : runs;
  size = finish_record(base, runs, end, width, flags);
  return true;
}

// Writes the record of `row` at `base`; returns its size.
std::size_t encode_into(const RowView& row, int width, std::uint16_t flags, std::uint8_t* base) {
  std::size_t plain_size;
  if (encode_plain(row, width, flags, base, plain_size)) return plain_size;
  const Cell* cells = row.cells;
  std::uint8_t* p = base + kHeader;
  for (int x = 0; x < width; ++x) {
    const Cell c = cells[x];
    if (c.cp_flags < 0x80) {  // plain ASCII (or never written), no flags
      *p++ = static_cast<std::uint8_t>(c.cp_flags ? c.cp_flags : U' ');
      continue;
    }
    if (c.spacer()) continue;
    const char32_t cp = c.cp();
    p = put_utf8(p, cp ? cp : U' ');
    if (c.has_marks()) {
      if (const Mark* m = find_mark(row.marks, x))
        for (int k = 0; k < m->count; ++k) p = put_utf8(p, m->cps[k]);
    }
  }
  std::uint8_t* runs = p;
  for (int x = 0; x < width;) {
    const std::uint32_t pen = cells[x].pen;
    int count = 0;
    for (; x < width && (cells[x].pen == pen || cells[x].spacer()); ++x)
      if (!cells[x].spacer()) ++count;
    if (count) p = put_run(p, row.pens[pen], count);
  }
  return finish_record(base, runs, p, width, flags);
}

void decode_record(const std::uint8_t* rec, Line& out) {
  const Header h = header_of(rec);
  out.clear();
  out.cells.reserve(h.width + 1u);
  out.own_pens.push_back(Pen{});  // index 0: the padding cell's pen
  const std::string_view text(reinterpret_cast<const char*>(rec + kHeader), h.text_bytes);
  const std::uint8_t* r = rec + kHeader + h.text_bytes;
  const std::uint8_t* const end = r + h.run_bytes;
  std::size_t pos = 0;
  while (r < end) {
    Pen pen;
    int count;
    r = get_run(r, pen, count);
    const auto index = static_cast<std::uint32_t>(out.own_pens.size());
    out.own_pens.push_back(pen);
    for (int k = 0; k < count && pos < text.size(); ++k) {
      const auto col = static_cast<std::uint16_t>(out.cells.size());
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        out.cells.push_back(Cell{b, index});
        ++pos;
      } else {
        const char32_t cp = next_utf8(text, pos);
        if (char_width(cp) == 2) {
          out.cells.push_back(Cell{cp | cellbit::kWide, index});
          out.cells.push_back(Cell{cellbit::kSpacer, index});
        } else {
          out.cells.push_back(Cell{cp, index});
        }
      }
      // Zero-width characters are never ASCII.
      while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) {
        std::size_t next = pos;
        const char32_t z = next_utf8(text, next);
        if (char_width(z) != 0) break;
        pos = next;
        if (out.marks.empty() || out.marks.back().col != col) {
          out.marks.emplace_back().col = col;
          out.cells[col].cp_flags |= cellbit::kMarks;
        }
        Mark& m = out.marks.back();
        if (m.count < kMaxMarks) m.cps[m.count++] = z;
      }
    }
  }
  if (h.flags & kFlagLead) out.cells.push_back(Cell{cellbit::kLeadSpacer, 0});
  out.wrapped = h.flags & kFlagWrapped;
}

}  // namespace

RowView view_of(const Line& line) {
  return {line.cells.data(), static_cast<int>(line.cells.size()), &line.marks, line.wrapped,
          line.own_pens.empty() ? line.pens : line.own_pens.data()};
}

History::History(std::size_t limit) : limit_(limit) {}

std::size_t History::encode(const RowView& row) {
  const Cell* cells = row.cells;
  int width = row.count;
  std::uint16_t flags = 0;
  if (row.wrapped) {
    flags |= kFlagWrapped;
    if (width > 0 && cells[width - 1].lead_spacer()) {
      flags |= kFlagLead;
      --width;
    }
  } else {
    for (; width > 0; --width) {
      const Cell c = cells[width - 1];
      const bool blank = c.pen == 0 ? (c.cp_flags == 0 || c.cp_flags == U' ') : blank_cell(c, row.pens[c.pen]);
      if (!blank) break;
    }
  }
  const std::size_t need = max_record(width);
  if (need > scratch_size_) {
    scratch_size_ = std::max(need, std::size_t{4096});
    scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(scratch_size_);
  }
  return encode_into(row, width, flags, scratch_.get());
}
History::~History() = default;

const std::uint8_t* History::record(Ref r) const {
  const Block& b = blocks_[static_cast<std::size_t>((r >> 32) - first_block_)];
  return b.data.get() + static_cast<std::uint32_t>(r);
}

std::size_t History::record_size(Ref r) const {
  const Header h = header_of(record(r));
  return kHeader + h.text_bytes + h.run_bytes;
}

History::Ref History::append(const std::uint8_t* bytes, std::size_t n) {
  if (blocks_.empty() || blocks_.back().used + n > blocks_.back().size) {
    Block b;
    b.size = static_cast<std::uint32_t>(std::max(kBlockSize, n));
    if (b.size == kBlockSize && spare_) {
      b.data = std::move(spare_);
    } else {
      b.data = std::make_unique_for_overwrite<std::uint8_t[]>(b.size);
    }
    blocks_.push_back(std::move(b));
  }
  Block& b = blocks_.back();
  std::memcpy(b.data.get() + b.used, bytes, n);
  const Ref r = (first_block_ + blocks_.size() - 1) << 32 | b.used;
  b.used += static_cast<std::uint32_t>(n);
  block_bytes_ += n;
  return r;
}

void History::retain(Ref r) {
  ++block_of(r).live;
  live_bytes_ += record_size(r);
}

void History::release(Ref r) {
  live_bytes_ -= record_size(r);
  Block& b = block_of(r);
  if (--b.live == 0 && &b != &blocks_.back()) {
    block_bytes_ -= b.used;
    if (b.size == kBlockSize && !spare_) spare_ = std::move(b.data);
    b.data.reset();
    b.size = b.used = 0;
  }
  while (blocks_.size() > 1 && !blocks_.front().data) {
    blocks_.pop_front();
    ++first_block_;
  }
}

void History::ring_push(Ref r) {
  if (count_ == ring_.size()) {
    std::vector<Ref> grown(std::min(limit_, std::max<std::size_t>(64, ring_.size() * 2)));
    for (std::size_t i = 0; i < count_; ++i) grown[i] = ring_at(i);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_at(count_++) = r;
}

void History::drop_oldest() {
  release(ring_at(0));
  if (++head_ == ring_.size()) head_ = 0;
  --count_;
}

void History::push(const RowView& row) {
  if (limit_ == 0) return;
  const std::size_t n = encode(row);
  if (count_ == limit_) drop_oldest();
  const Ref r = append(scratch_.get(), n);
  retain(r);
  ring_push(r);
}

void History::decode(std::size_t i, Line& out) const { decode_record(record(ring_at(i)), out); }

void History::pop_newest(Line& out) {
  decode(count_ - 1, out);
  release(ring_at(count_ - 1));
  --count_;
}

void History::replace(std::size_t i, const Line& line) {
  const std::size_t n = encode(view_of(line));
  const Ref r = append(scratch_.get(), n);
  retain(r);
  release(ring_at(i));
  ring_at(i) = r;
  maybe_compact();
}

History::Info History::info(std::size_t i) const {
  const Header h = header_of(record(ring_at(i)));
  return {h.width + ((h.flags & kFlagLead) ? 1 : 0), (h.flags & kFlagWrapped) != 0};
}

History::Ref History::ref(std::size_t i) const { return ring_at(i); }

History::Ref History::add_detached(const RowView& row) {
  const std::size_t n = encode(row);
  return append(scratch_.get(), n);
}

void History::decode_ref(Ref r, Line& out) const { decode_record(record(r), out); }

void History::assign(const std::vector<Ref>& refs) {
  // Retain first: a kept line must not see its block freed in between.
  for (Ref r : refs) retain(r);
  for (std::size_t i = 0; i < count_; ++i) release(ring_at(i));
  const std::size_t skip = refs.size() > limit_ ? refs.size() - limit_ : 0;
  for (std::size_t i = 0; i < skip; ++i) release(refs[i]);
  ring_.assign(refs.begin() + static_cast<std::ptrdiff_t>(skip), refs.end());
  head_ = 0;
  count_ = ring_.size();
  maybe_compact();
}

void History::set_limit(std::size_t limit) {
  limit_ = limit;
  while (count_ > limit_) drop_oldest();
  if (ring_.size() > limit_) {
    std::vector<Ref> kept(count_);
    for (std::size_t i = 0; i < count_; ++i) kept[i] = ring_at(i);
    ring_ = std::move(kept);
    head_ = 0;
  }
}

void History::clear() {
  ring_.clear();
  head_ = count_ = 0;
  blocks_.clear();
  first_block_ = 0;
  block_bytes_ = live_bytes_ = 0;
}

void History::maybe_compact() {
  const std::size_t dead = block_bytes_ - live_bytes_;
  if (dead <= kBlockSize || dead * 4 <= block_bytes_) return;
  std::deque<Block> old = std::move(blocks_);
  const std::uint64_t old_first = first_block_;
  blocks_.clear();
  first_block_ = old_first + old.size();
  block_bytes_ = 0;
  std::vector<Ref> refs(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const Ref r = ring_at(i);
    const std::uint8_t* rec = old[static_cast<std::size_t>((r >> 32) - old_first)].data.get() + static_cast<std::uint32_t>(r);
    const Header h = header_of(rec);
    refs[i] = append(rec, kHeader + h.text_bytes + h.run_bytes);
    ++block_of(refs[i]).live;
  }
  ring_ = std::move(refs);
  head_ = 0;
}

void History::rewrite_links(const std::function<std::uint32_t(std::uint32_t)>& f) {
  for (std::size_t i = 0; i < count_; ++i) {
    const Ref r = ring_at(i);
    std::uint8_t* rec = block_of(r).data.get() + static_cast<std::uint32_t>(r);
    const Header h = header_of(rec);
    const std::uint8_t* p = rec + kHeader + h.text_bytes;
    const std::uint8_t* const end = p + h.run_bytes;
    while (p < end) {
      Pen pen;
      int count;
      const std::uint8_t* link_at;
      p = get_run(p, pen, count, &link_at);
      if (link_at) store(const_cast<std::uint8_t*>(link_at), f(pen.link));
    }
  }
}

std::size_t History::memory_bytes() const {
  std::size_t n = ring_.capacity() * sizeof(Ref) + scratch_size_ + (spare_ ? kBlockSize : 0);
  for (const Block& b : blocks_) n += b.size + sizeof(Block);
  return n;
}

}  // namespace term
