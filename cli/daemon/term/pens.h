// cli/daemon/term/pens.h: interning of pens and hyperlinks. Cells hold small
// ids instead of full attribute sets; the id of a new combination is made
// once per change of attributes, not per character. Id 0 is always the
// default value (the default pen, no hyperlink).
//
// Tables only grow while the program runs; the owner calls compact() from
// time to time (collection_due) with the ids still in use and renumbers its
// references with the returned map.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/daemon/term/cell.h"

namespace term {

// An OSC 8 hyperlink. `id` is the program's id, or one made up by the
// terminal when the program gave none.
struct Link {
  std::string id;
  std::string uri;
  bool operator==(const Link&) const = default;
};

struct PenHash {
  std::size_t operator()(const Pen& p) const {
    std::uint64_t h = p.fg;
    h = h * 0x9E3779B97F4A7C15ull ^ p.bg;
    h = h * 0x9E3779B97F4A7C15ull ^ p.ul;
    h = h * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{p.attrs} << 32 | p.link);
    return static_cast<std::size_t>(h ^ h >> 29);
  }
};

struct LinkHash {
  std::size_t operator()(const Link& l) const {
    return std::hash<std::string>{}(l.uri) * 31 ^ std::hash<std::string>{}(l.id);
  }
};

template <class T, class Hash>
class Interner {
 public:
  Interner() { clear(); }

  // The id of `value`, made on first sight.
  std::uint32_t intern(const T& value) {
    const std::uint64_t h = spread(value);
    std::size_t at = home(h);
    for (;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.id == kEmpty) break;
      if (s.tag == tag(h) && values_[s.id] == value) return s.id;
    }
    const auto id = static_cast<std::uint32_t>(values_.size());
    values_.push_back(value);
    ++added_;
    slots_[at] = Slot{tag(h), id};
    if (values_.size() * 2 > slots_.size()) index(slots_.size() * 2);
    return id;
  }
  // The id of `value` when it has one, else kNone.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t find(const T& value) const {
    const std::uint64_t h = spread(value);
    for (std::size_t at = home(h);; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.id == kEmpty) return kNone;
      if (s.tag == tag(h) && values_[s.id] == value) return s.id;
    }
  }
  const T& operator[](std::uint32_t id) const { return values_[id]; }
  const T* data() const { return values_.data(); }
  std::size_t size() const { return values_.size(); }
  // True after `every` new values since the last compaction, and at least
  // as many as it kept, so that collections cost O(1) per value.
  bool collection_due(std::size_t every) const { return added_ >= std::max(every, values_.size() - added_); }

  // Keeps id 0 and the ids flagged in `used` (indexed by id), renumbered in
  // order; returns the new id of every old one (0 for those dropped).
  std::vector<std::uint32_t> compact(const std::vector<bool>& used) {
    std::vector<std::uint32_t> map(values_.size(), 0);
    std::vector<T> kept;
    kept.push_back(values_[0]);
    for (std::size_t id = 1; id < values_.size(); ++id) {
      if (id < used.size() && used[id]) {
        map[id] = static_cast<std::uint32_t>(kept.size());
        kept.push_back(std::move(values_[id]));
      }
    }
    values_ = std::move(kept);
    index(table_size(values_.size()));
    added_ = 0;
    return map;
  }

  // Changes every value with `f` in place, keeping ids. Values that `f`
  // makes equal keep their ids; a look-up finds the first of them.
  template <class F>
  void rewrite(F f) {
    for (T& v : values_) f(v);
    index(slots_.size());
  }

  void clear() {
    values_.assign(1, T{});
    index(kMinSlots);
    added_ = 0;
  }

  // Bytes held: the values and the index.
  std::size_t memory_bytes() const { return values_.capacity() * sizeof(T) + slots_.capacity() * sizeof(Slot); }

 private:
  // The index is open addressing over a power-of-two table at most half
  // full: a look-up is one probe into a flat array most of the time, where
  // a node-based map would chase a pointer per entry.
  struct Slot {
    std::uint32_t tag;  // the low half of the spread hash, to skip most compares
    std::uint32_t id;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr std::size_t kMinSlots = 16;

  static std::uint64_t spread(const T& value) {
    return static_cast<std::uint64_t>(Hash{}(value)) * 0x9E3779B97F4A7C15ull;
  }
  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h >> 32) & mask_; }
  static std::size_t table_size(std::size_t values) {
    std::size_t n = kMinSlots;
    while (n < values * 2) n *= 2;
    return n;
  }

  // Rebuilds the index at `size` slots; the first of equal values wins.
  void index(std::size_t size) {
    slots_.assign(size, Slot{0, kEmpty});
    mask_ = size - 1;
    for (std::size_t id = 0; id < values_.size(); ++id) {
      const std::uint64_t h = spread(values_[id]);
      std::size_t at = home(h);
      bool seen = false;
      for (; slots_[at].id != kEmpty; at = (at + 1) & mask_) {
        const Slot& s = slots_[at];
        if (s.tag == tag(h) && values_[s.id] == values_[id]) {
          seen = true;
          break;
        }
      }
      if (!seen) slots_[at] = Slot{tag(h), static_cast<std::uint32_t>(id)};
    }
  }

  std::vector<T> values_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t added_ = 0;
};

using PenTable = Interner<Pen, PenHash>;
using LinkTable = Interner<Link, LinkHash>;

}  // namespace term
