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
#include <unordered_map>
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
    auto [it, fresh] = ids_.try_emplace(value, static_cast<std::uint32_t>(values_.size()));
    if (fresh) {
      values_.push_back(value);
      ++added_;
    }
    return it->second;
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
    ids_.clear();
    for (std::size_t id = 0; id < values_.size(); ++id) ids_.emplace(values_[id], static_cast<std::uint32_t>(id));
    added_ = 0;
    return map;
  }

  // Changes every value with `f` in place, keeping ids. Requires: `f` keeps
  // distinct values distinct.
  template <class F>
  void rewrite(F f) {
    ids_.clear();
    for (std::size_t id = 0; id < values_.size(); ++id) {
      f(values_[id]);
      ids_.emplace(values_[id], static_cast<std::uint32_t>(id));
    }
  }

  void clear() {
    values_.assign(1, T{});
    ids_.clear();
    ids_.emplace(T{}, 0);
    added_ = 0;
  }

  // Bytes held, roughly: the values twice (list and index) plus index nodes.
  std::size_t memory_bytes() const {
    return values_.capacity() * sizeof(T) + ids_.size() * (sizeof(T) + 32) + ids_.bucket_count() * sizeof(void*);
  }

 private:
  std::vector<T> values_;
  std::unordered_map<T, std::uint32_t, Hash> ids_;
  std::size_t added_ = 0;
};

using PenTable = Interner<Pen, PenHash>;
using LinkTable = Interner<Link, LinkHash>;

}  // namespace term
