#include "cli/daemon/term/history.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "cli/daemon/term/bulk.h"
#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

// A flags byte and three varints of at most three bytes: widths are 16-bit,
// and text and runs of one line stay below 2^21 bytes.
constexpr std::size_t kMaxHeader = 10;
// Just under 64 KiB with the allocator's header, and below the size at which
// the daemon's allocator maps a buffer on its own: blocks come from and go
// back to its arenas, where the next block reuses them, instead of costing a
// map and an unmap (with its flush of every core's address cache) each.
constexpr std::size_t kBlockSize = 64 * 1024 - 64;
constexpr std::uint8_t kFlagWrapped = 1;
constexpr std::uint8_t kFlagLead = 2;
constexpr std::uint8_t kFlagRuns = 4;
constexpr std::uint8_t kFlagWidth = 8;  // width differs from the text bytes and follows them
constexpr std::uint32_t kHeadLink = 1u << 15;
constexpr std::size_t kPensPerSweep = 4096;
// Past this many pens in the table, pens not in it are written into the line
// instead: output that makes a new pen at every change (gradients, pictures
// in text) would otherwise cost a table entry, far more than the pen's bytes,
// for each of its runs.
constexpr std::size_t kMaxPens = 4096;
constexpr std::size_t kPenCacheLimit = 4096;
constexpr std::uint32_t kWrittenOut = 0xFFFFFFFF;  // in the cache: a pen the full table did not take
// A table this small is not worth a sweep for its own sake.
constexpr std::size_t kPensKeptUnswept = 256;

std::uint8_t* put_varint(std::uint8_t* p, std::uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// Writes `v` in exactly `n` bytes (padded with empty continuation bytes);
// requires: `v` fits in them.
void put_varint_as(std::uint8_t* p, std::uint32_t v, std::size_t n) {
  for (std::size_t k = 0; k + 1 < n; ++k, v >>= 7) *p++ = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
  *p = static_cast<std::uint8_t>(v);
}

const std::uint8_t* get_varint(const std::uint8_t* p, std::uint32_t& v) {
  v = *p & 0x7F;
  for (int shift = 7; *p++ & 0x80; shift += 7) v |= static_cast<std::uint32_t>(*p & 0x7F) << shift;
  return p;
}

struct Header {
  std::uint32_t text_bytes = 0;
  std::uint32_t run_bytes = 0;
  std::uint32_t width = 0;
  std::uint8_t flags = 0;
  const std::uint8_t* text = nullptr;  // where the text starts; the runs follow it

  const std::uint8_t* runs() const { return text + text_bytes; }
  const std::uint8_t* end() const { return runs() + run_bytes; }
};

Header header_of(const std::uint8_t* rec) {
  Header h;
  h.flags = rec[0];
  const std::uint8_t* p = get_varint(rec + 1, h.text_bytes);
  h.width = h.text_bytes;
  if (h.flags & kFlagWidth) p = get_varint(p, h.width);
  if (h.flags & kFlagRuns) p = get_varint(p, h.run_bytes);
  h.text = p;
  return h;
}

// Writes the header of a record whose text starts at `text`, right before
// it; returns where the record starts.
std::uint8_t* put_header(std::uint8_t* text, std::uint32_t text_bytes, std::uint32_t width, std::uint32_t run_bytes,
                         std::uint8_t flags) {
  if (width != text_bytes) flags |= kFlagWidth;
  if (run_bytes) flags |= kFlagRuns;
  auto size = [](std::uint32_t v) -> std::size_t { return v < 0x80 ? 1 : v < 0x4000 ? 2 : 3; };
  const std::size_t n =
      1 + size(text_bytes) + ((flags & kFlagWidth) ? size(width) : 0) + (run_bytes ? size(run_bytes) : 0);
  std::uint8_t* const start = text - n;
  std::uint8_t* p = start;
  *p++ = flags;
  p = put_varint(p, text_bytes);
  if (flags & kFlagWidth) p = put_varint(p, width);
  if (run_bytes) put_varint(p, run_bytes);
  return start;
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

const Mark* find_mark(const std::vector<Mark>* marks, int col) {
  if (!marks) return nullptr;
  for (const Mark& m : *marks)
    if (m.col == col) return &m;
  return nullptr;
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

// A pen written into the line: its tag (head << 1 | 1; the head holds style
// bits 0-8, colour tags of foreground, background and underline at bits 9,
// 11, 13, hyperlink at bit 15), each non-default colour in 1 (named,
// indexed) or 3 (RGB) bytes, then the hyperlink id in 4 bytes, fixed so
// that it can be renumbered in place.
std::uint8_t* put_inline_pen(std::uint8_t* p, const Pen& pen) {
  const std::uint32_t head = (pen.attrs & 0x1FFu) | (colour::tag(pen.fg) >> 24) << 9 | (colour::tag(pen.bg) >> 24) << 11 |
                             (colour::tag(pen.ul) >> 24) << 13 | (pen.link ? kHeadLink : 0);
  p = put_varint(p, head << 1 | 1);
  p = put_colour(p, pen.fg);
  p = put_colour(p, pen.bg);
  p = put_colour(p, pen.ul);
  if (pen.link) {
    std::memcpy(p, &pen.link, 4);
    p += 4;
  }
  return p;
}

// One run as read: its count and either the id of a pen of the table or,
// for a pen written into the line, the pen and where its hyperlink id sits
// (null for none).
struct Run {
  std::uint32_t count = 0;
  bool written = false;
  std::uint32_t id = 0;
  std::uint8_t* tag_at = nullptr;  // the tag's bytes, to renumber in place
  std::size_t tag_bytes = 0;
  Pen pen;
  std::uint8_t* link_at = nullptr;
};

const std::uint8_t* get_run(const std::uint8_t* p, Run& run) {
  std::uint32_t tag;
  p = get_varint(p, run.count);
  run.tag_at = const_cast<std::uint8_t*>(p);
  p = get_varint(p, tag);
  run.tag_bytes = static_cast<std::size_t>(p - run.tag_at);
  run.written = tag & 1;
  run.link_at = nullptr;
  if (!run.written) {
    run.id = tag >> 1;
    return p;
  }
  const std::uint32_t head = tag >> 1;
  run.pen = Pen{};
  run.pen.attrs = static_cast<std::uint16_t>(head & 0x1FF);
  p = get_colour(p, head >> 9 & 3, run.pen.fg);
  p = get_colour(p, head >> 11 & 3, run.pen.bg);
  p = get_colour(p, head >> 13 & 3, run.pen.ul);
  if (head & kHeadLink) {
    std::memcpy(&run.pen.link, p, 4);
    run.link_at = const_cast<std::uint8_t*>(p);
    p += 4;
  }
  return p;
}

// The most bytes a row of `width` cells can take as a record: its header,
// text, and a run per cell with a pen written out in full.
std::size_t max_record(int width) {
  return kMaxHeader + static_cast<std::size_t>(width) * (4 + 4 * kMaxMarks) + static_cast<std::size_t>(width) * 19;
}

void decode_record(const std::uint8_t* rec, const PenTable& pens, Line& out) {
  const Header h = header_of(rec);
  out.clear();
  out.cells.reserve(h.width + 1u);
  out.own_pens.push_back(Pen{});  // index 0: the default pen, and the padding cell's
  const std::string_view text(reinterpret_cast<const char*>(h.text), h.text_bytes);
  std::size_t pos = 0;
  // Each run's characters become cells of its pen; a line without runs is
  // one run of the default pen. One loop, so that it stays in registers.
  const bool has_runs = h.flags & kFlagRuns;
  const std::uint8_t* r = h.runs();
  Run run;
  for (;;) {
    std::uint32_t count = UINT32_MAX;
    std::uint32_t index = 0;
    if (has_runs) {
      if (r >= h.end()) break;
      r = get_run(r, run);
      count = run.count;
      if (run.written || run.id != 0) {
        index = static_cast<std::uint32_t>(out.own_pens.size());
        out.own_pens.push_back(run.written ? run.pen : pens[run.id]);
      }
    }
    for (std::uint32_t k = 0; k < count && pos < text.size(); ++k) {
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
    if (!has_runs) break;
  }
  if (h.flags & kFlagLead) out.cells.push_back(Cell{cellbit::kLeadSpacer, 0});
  out.wrapped = h.flags & kFlagWrapped;
}

// Calls `f` with every run of the record.
template <class F>
void each_run(const std::uint8_t* rec, F f) {
  const Header h = header_of(rec);
  Run run;
  for (const std::uint8_t* r = h.runs(); r < h.end();) {
    r = get_run(r, run);
    f(run);
  }
}

}  // namespace

RowView view_of(const Line& line) {
  return {line.cells.data(), static_cast<int>(line.cells.size()), &line.marks, line.wrapped,
          line.own_pens.empty() ? line.pens : line.own_pens.data()};
}

namespace {
std::uint64_t next_instance() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}
}  // namespace

History::History(std::size_t limit) : limit_(limit), instance_(next_instance()) {}
History::~History() = default;

History::History(const History& o)
    : limit_(o.limit_),
      ring_(o.ring_),
      head_(o.head_),
      count_(o.count_),
      first_block_(o.first_block_),
      block_bytes_(o.block_bytes_),
      live_bytes_(o.live_bytes_),
      pens_(o.pens_),
      pen_cache_(o.pen_cache_),
      pushed_since_sweep_(o.pushed_since_sweep_),
      instance_(next_instance()) {
  // Blocks keep their numbers (references name them) and their sizes (the
  // copy may take lines of its own); only the bytes in use are copied.
  for (const Block& b : o.blocks_) {
    Block& c = blocks_.emplace_back();
    if (!b.data) continue;
    c.size = b.size;
    c.used = b.used;
    c.live = b.live;
    c.data = std::make_unique_for_overwrite<std::uint8_t[]>(b.size);
    std::memcpy(c.data.get(), b.data.get(), b.used);
  }
}

std::uint8_t* History::put_pen(std::uint8_t* p, const Pen* pens, std::uint32_t id) {
  if (id == 0) return put_varint(p, 0);  // id 0 is the default pen in every table
  const Pen& pen = pens[id];
  if (id < pen_cache_.size()) {
    const std::uint32_t known = pen_cache_[id];
    // A pen last written out is written out again without a look-up, the
    // table being full; should the screen have given its id to another pen
    // since, that one is written out too, which is as right, only longer.
    if (known == kWrittenOut) return put_inline_pen(p, pen);
    if (known < pens_.size() && pens_[known] == pen) return put_varint(p, known << 1);
  } else if (id < kPenCacheLimit) {
    pen_cache_.resize(std::min(kPenCacheLimit, std::max<std::size_t>(id + 1, pen_cache_.size() * 2)), 0);
  }
  const std::uint32_t own = pens_.size() < kMaxPens ? pens_.intern(pen) : pens_.find(pen);
  if (id < pen_cache_.size()) pen_cache_[id] = own == PenTable::kNone ? kWrittenOut : own;
  if (own == PenTable::kNone) return put_inline_pen(p, pen);
  return put_varint(p, own << 1);
}

History::Encoded History::encode(const RowView& row) {
  const Cell* cells = row.cells;
  int width = row.count;
  std::uint8_t flags = 0;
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
  return encode_into(row, width, flags, scratch_.get() + kMaxHeader);
}

History::Encoded History::encode_into(const RowView& row, int width, std::uint8_t flags, std::uint8_t* text) {
  const Cell* cells = row.cells;
  // The common row: ASCII only, no wide or zero-width characters, one pen.
  const std::uint32_t first = width ? cells[0].pen : 0;
  if (load_ascii(cells, width, first, text)) {
    std::uint8_t* runs = text + width;
    std::uint8_t* end = runs;
    if (width && first) end = put_pen(put_varint(runs, static_cast<std::uint32_t>(width)), row.pens, first);
    std::uint8_t* start = put_header(text, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(end - runs), flags);
    return {start, static_cast<std::size_t>(end - start)};
  }
  std::uint8_t* p = text;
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
  std::uint8_t* const runs = p;
  // A line of the default pen alone needs no runs.
  bool coloured = false;
  for (int x = 0; x < width && !coloured; ++x) coloured = cells[x].pen != 0;
  for (int x = 0; coloured && x < width;) {
    const std::uint32_t pen = cells[x].pen;
    std::uint32_t count = 0;
    for (; x < width && (cells[x].pen == pen || cells[x].spacer()); ++x)
      if (!cells[x].spacer()) ++count;
    if (count) p = put_pen(put_varint(p, count), row.pens, pen);
  }
  std::uint8_t* start = put_header(text, static_cast<std::uint32_t>(runs - text), static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(p - runs), flags);
  return {start, static_cast<std::size_t>(p - start)};
}

const std::uint8_t* History::record(Ref r) const {
  const Block& b = blocks_[static_cast<std::size_t>((r >> 32) - first_block_)];
  return b.data.get() + static_cast<std::uint32_t>(r);
}

std::size_t History::record_size(Ref r) const {
  const std::uint8_t* rec = record(r);
  return static_cast<std::size_t>(header_of(rec).end() - rec);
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
  const Encoded e = encode(row);
  if (count_ == limit_) drop_oldest();
  const Ref r = append(e.bytes, e.size);
  ++block_of(r).live;  // retain(r), its size known
  live_bytes_ += e.size;
  ring_push(r);
  ++pushed_;
  maybe_sweep_pens();
}

void History::decode(std::size_t i, Line& out) const { decode_record(record(ring_at(i)), pens_, out); }

void History::pop_newest(Line& out) {
  ++reshaped_;
  decode(count_ - 1, out);
  release(ring_at(count_ - 1));
  --count_;
}

void History::replace(std::size_t i, const Line& line) {
  ++reshaped_;
  const Encoded e = encode(view_of(line));
  const Ref r = append(e.bytes, e.size);
  retain(r);
  release(ring_at(i));
  ring_at(i) = r;
  maybe_compact();
}

History::Info History::info(std::size_t i) const {
  const Header h = header_of(record(ring_at(i)));
  return {static_cast<int>(h.width) + ((h.flags & kFlagLead) ? 1 : 0), (h.flags & kFlagWrapped) != 0};
}

History::Ref History::ref(std::size_t i) const { return ring_at(i); }

History::Ref History::add_detached(const RowView& row) {
  const Encoded e = encode(row);
  return append(e.bytes, e.size);
}

void History::decode_ref(Ref r, Line& out) const { decode_record(record(r), pens_, out); }

void History::assign(const std::vector<Ref>& refs) {
  ++reshaped_;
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
  ++reshaped_;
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
  ++reshaped_;
  ring_.clear();
  head_ = count_ = 0;
  blocks_.clear();
  first_block_ = 0;
  block_bytes_ = live_bytes_ = 0;
  pens_.clear();
  pen_cache_.clear();
}

void History::maybe_compact() {
  const std::size_t dead = block_bytes_ - live_bytes_;
  if (dead <= kBlockSize || dead * 4 <= block_bytes_) return;
  rebuild();
}

void History::maybe_sweep_pens() {
  ++pushed_since_sweep_;
  // Due after many new pens, or when a table of some size has seen every
  // line replaced a few times over since the last sweep (its pens may all be
  // dead, and while it is full new pens cannot join it).
  const bool turned_over =
      pens_.size() > kPensKeptUnswept && pushed_since_sweep_ >= 4 * std::max(count_, std::size_t{1024});
  if (!turned_over && !pens_.collection_due(kPensPerSweep)) return;
  pushed_since_sweep_ = 0;
  std::vector<bool> used(pens_.size());
  for (std::size_t i = 0; i < count_; ++i) {
    each_run(record(ring_at(i)), [&used](const Run& run) {
      if (!run.written) used[run.id] = true;
    });
  }
  // With every pen in use nothing would change.
  if (static_cast<std::size_t>(std::count(used.begin() + 1, used.end(), true)) + 1 == used.size()) return;
  const std::vector<std::uint32_t> map = pens_.compact(used);
  std::fill(pen_cache_.begin(), pen_cache_.end(), 0);  // room again for pens written out
  // New ids are never larger than old ones, so each fits where the old one
  // was: the lines are renumbered in place, their sizes unchanged.
  for (std::size_t i = 0; i < count_; ++i) {
    each_run(record(ring_at(i)), [&map](const Run& run) {
      if (!run.written) put_varint_as(run.tag_at, map[run.id] << 1, run.tag_bytes);
    });
  }
}

void History::rebuild() {
  std::deque<Block> old = std::move(blocks_);
  const std::uint64_t old_first = first_block_;
  blocks_.clear();
  first_block_ = old_first + old.size();
  block_bytes_ = 0;
  std::vector<Ref> refs(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const Ref r = ring_at(i);
    const std::uint8_t* rec = old[static_cast<std::size_t>((r >> 32) - old_first)].data.get() + static_cast<std::uint32_t>(r);
    refs[i] = append(rec, static_cast<std::size_t>(header_of(rec).end() - rec));
    ++block_of(refs[i]).live;
  }
  ring_ = std::move(refs);
  head_ = 0;
}

std::uint32_t History::first_link(std::size_t i, const std::function<bool(std::uint32_t)>& accept) const {
  const Header h = header_of(record(ring_at(i)));
  if (!(h.flags & kFlagRuns) || h.text_bytes == 0) return 0;
  Run run;
  for (const std::uint8_t* r = h.runs(); r < h.end();) {
    r = get_run(r, run);
    if (run.count == 0 || (!run.written && run.id == 0)) continue;
    const std::uint32_t link = run.written ? run.pen.link : pens_[run.id].link;
    if (link != 0 && accept(link)) return link;
  }
  return 0;
}

void History::rewrite_links(const std::function<std::uint32_t(std::uint32_t)>& f) {
  // Pens that become equal keep their ids, and a look-up finds the first.
  pens_.rewrite([&f](Pen& p) {
    if (p.link) p.link = f(p.link);
  });
  for (std::size_t i = 0; i < count_; ++i) {
    each_run(record(ring_at(i)), [&f](const Run& run) {
      if (run.link_at) {
        const std::uint32_t link = f(run.pen.link);
        std::memcpy(run.link_at, &link, 4);
      }
    });
  }
}

std::size_t History::memory_bytes() const {
  std::size_t n = ring_.capacity() * sizeof(Ref) + scratch_size_ + (spare_ ? kBlockSize : 0) + pens_.memory_bytes() +
                  pen_cache_.capacity() * sizeof(std::uint32_t);
  for (const Block& b : blocks_) n += b.size + sizeof(Block);
  return n;
}

}  // namespace term
