// cli/daemon/term/history.h: the scrollback, the lines that scrolled off the
// top of the primary screen. Memory is spent only on lines that exist, in a
// compact form that costs close to a line's text: each line is one immutable
// record in an append-only block of about 64 KiB, found through an 8-byte
// reference in a ring. A record is
//
//   flags | text bytes | [width] | [run bytes] | text | runs
//
// with the numbers as varints (7 bits a byte, low first). The text is the
// UTF-8 of the line's characters (with their zero-width characters;
// wide-character spacers and trailing blanks dropped, a never written cell as
// a space). Width counts the cells kept and is left out when it equals the
// text bytes (ASCII lines). The flags say whether the line continues on the
// next one, whether a wide character that did not fit left a padding cell at
// its end, and whether width and runs are there. Runs give the pen of
// consecutive characters: a varint count, then a varint tag, even for a pen
// id (id << 1), odd for a pen written out in full after it; a line written
// with the default pen alone has no runs.
//
// Pen ids are the scrollback's own: pens are interned in a table of its own,
// so a run costs two or three bytes whatever its colours, and the screens'
// pen table never has to keep or renumber what only the scrollback uses.
// After 4,096 new pens, or once a table of some size has seen every line
// replaced a few times over, it is swept: pens no line uses go, and the
// records are renumbered in place (a new id never needs more bytes than the
// old one). While the table is full (output making a new pen at every
// change), pens not in it are written out in the lines instead.
//
// The line limit is exact. A block is freed with its last line; lines that are
// replaced (masking, reflow) leave dead copies, and blocks are compacted when
// more than a quarter of their bytes are dead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/daemon/term/cell.h"
#include "cli/daemon/term/line.h"
#include "cli/daemon/term/pens.h"

namespace term {

// One row handed to the scrollback. `marks` may hold stale entries; only
// cells with the kMarks bit use theirs. `pens` resolves the cells' pen ids.
struct RowView {
  const Cell* cells = nullptr;
  int count = 0;
  const std::vector<Mark>* marks = nullptr;
  bool wrapped = false;
  const Pen* pens = nullptr;
};
RowView view_of(const Line& line);

class History {
 public:
  explicit History(std::size_t limit);
  ~History();
  // A copy owns blocks of its own, so that it can be read on another thread
  // while this one goes on.
  History(const History& other);
  History& operator=(const History&) = delete;
  History(History&&) noexcept = default;
  History& operator=(History&&) noexcept = default;

  std::size_t size() const { return count_; }
  std::size_t limit() const { return limit_; }
  // Drops the oldest lines beyond the new limit.
  void set_limit(std::size_t limit);
  void clear();

  // Appends a line, dropping the oldest one when full.
  void push(const RowView& row);

  // Tells a reader what changed since it last looked: while `reshaped` and
  // `instance` stay the same, the lines are those it saw plus `pushed` minus
  // its own count of newer lines at the end (the oldest may have dropped).
  struct Change {
    std::uint64_t instance = 0;
    std::uint64_t reshaped = 0;
    std::uint64_t pushed = 0;
    bool operator==(const Change&) const = default;
  };
  Change change() const { return {instance_, reshaped_, pushed_}; }
  // Line i (0 = oldest) with its own pens.
  void decode(std::size_t i, Line& out) const;
  // Removes the newest line into `out`. Requires: size() > 0.
  void pop_newest(Line& out);
  // Replaces line i with `line`.
  void replace(std::size_t i, const Line& line);

  // What a reflow needs without decoding a line.
  struct Info {
    int width = 0;
    bool wrapped = false;
  };
  Info info(std::size_t i) const;

  // Rebuilding the whole list (reflow): entries are either kept lines of
  // this history, by index, or new lines added with add_detached.
  using Ref = std::uint64_t;
  Ref ref(std::size_t i) const;
  Ref add_detached(const RowView& row);
  // The line a reference (kept or detached) points at.
  void decode_ref(Ref r, Line& out) const;
  // The history becomes `refs` (oldest first), cut to the limit.
  void assign(const std::vector<Ref>& refs);

  // The first hyperlink id of line i, in column order, that `accept` takes;
  // 0 for none. Reads the line's runs only, not its text.
  std::uint32_t first_link(std::size_t i, const std::function<bool(std::uint32_t)>& accept) const;

  // Calls `f` with every hyperlink id of every line and stores what it
  // returns in its place (for marking and renumbering hyperlinks).
  void rewrite_links(const std::function<std::uint32_t(std::uint32_t)>& f);

  std::size_t memory_bytes() const;
  // Distinct pens the lines are written with (and some no longer used until
  // the next sweep).
  std::size_t pen_count() const { return pens_.size(); }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
    std::uint32_t live = 0;
  };
  struct Encoded {
    const std::uint8_t* bytes;
    std::size_t size;
  };

  const std::uint8_t* record(Ref r) const;
  std::size_t record_size(Ref r) const;
  Block& block_of(Ref r) { return blocks_[static_cast<std::size_t>((r >> 32) - first_block_)]; }
  Ref append(const std::uint8_t* bytes, std::size_t n);
  // Encodes `row` into scratch_.
  Encoded encode(const RowView& row);
  Encoded encode_into(const RowView& row, int width, std::uint8_t flags, std::uint8_t* text);
  // Writes the pen of a run: the tag of pens[id] in the scrollback's table,
  // or the pen itself when the table is full.
  std::uint8_t* put_pen(std::uint8_t* p, const Pen* pens, std::uint32_t id);
  void maybe_sweep_pens();
  // Copies every line of the ring into fresh blocks.
  void rebuild();
  void retain(Ref r);
  void release(Ref r);
  void drop_oldest();
  void ring_push(Ref r);
  // Requires: i < ring_.size().
  std::size_t slot(std::size_t i) const {
    const std::size_t j = head_ + i;
    return j < ring_.size() ? j : j - ring_.size();
  }
  Ref& ring_at(std::size_t i) { return ring_[slot(i)]; }
  Ref ring_at(std::size_t i) const { return ring_[slot(i)]; }
  void maybe_compact();

  std::size_t limit_;
  std::vector<Ref> ring_;  // high 32 bits: block number; low: offset
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::deque<Block> blocks_;
  std::uint64_t first_block_ = 0;  // number of blocks_.front()
  std::size_t block_bytes_ = 0;  // bytes used in held blocks
  std::size_t live_bytes_ = 0;   // bytes of records in the ring
  std::unique_ptr<std::uint8_t[]> spare_;  // one freed block kept against allocator churn
  std::unique_ptr<std::uint8_t[]> scratch_;  // one record being built; never shrinks
  std::size_t scratch_size_ = 0;
  PenTable pens_;
  // Screen pen id -> the scrollback's id, checked against the pen's value on
  // use, so that nothing need tell it when the screen renumbers its pens.
  std::vector<std::uint32_t> pen_cache_;
  std::size_t pushed_since_sweep_ = 0;
  // See Change. Every History, copies included, gets an instance of its own.
  std::uint64_t instance_;
  std::uint64_t reshaped_ = 0;
  std::uint64_t pushed_ = 0;
};

}  // namespace term
