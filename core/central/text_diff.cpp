// The line diff: Myers' greedy search over the lines between the common
// start and end, kept to 1500 differences so unrelated texts degrade to a
// whole-block replacement instead of a long search.
#include <algorithm>

#include "core/central/text.h"

namespace text {
namespace {

// Bounds memory as well as time: the trace holds (D + 1)² ints after round D, about 2.25 million
// at this cap.
constexpr int kMaxDifferences = 1500;
constexpr std::size_t kContext = 3;

enum class Kind { Equal, Delete, Insert };
struct Op {
  Kind kind;
  std::size_t old_line;  // Equal and Delete
  std::size_t new_line;  // Equal and Insert
};

// The edit script of the middles a and b (offsets added), or false when it
// takes more than kMaxDifferences.
bool myers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, std::vector<Op>& out,
           std::size_t a_off, std::size_t b_off) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int max_d = std::min(n + m, kMaxDifferences);
  // Shifts diagonal k = x - y to an index from 0. Reading the neighbours k - 1 and k + 1 needs one
  // spare slot at each end, hence 2 * max_d + 3 slots; the zero in slot 1 + offset starts round 0
  // at x = 0.
  const int offset = max_d + 1;
  std::vector<int> v(static_cast<std::size_t>(2 * max_d + 3), 0);
  // Round D keeps its diagonals -D..D only: the read-back needs no more.
  std::vector<std::vector<int>> trace;
  int found = -1;
  for (int d = 0; d <= max_d && found < 0; ++d) {
    for (int k = -d; k <= d; k += 2) {
      int x;
      // Comes from the neighbour that got further in a: from k + 1 by an insertion, which leaves x
      // alone, or from k - 1 by a deletion, which adds 1. A tie takes the deletion. Neighbours
      // have the other parity, so they still hold the values of round d - 1.
      if (k == -d || (k != d && v[k - 1 + offset] < v[k + 1 + offset])) x = v[k + 1 + offset];
      else x = v[k - 1 + offset] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[k + offset] = x;
      if (x >= n && y >= m) found = d;
    }
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
  }
  if (found < 0) return false;

  std::vector<Op> rev;
  int x = n, y = m;
  for (int d = found; d > 0; --d) {
    const std::vector<int>& prev = trace[static_cast<std::size_t>(d - 1)];
    // The slice of round d - 1 begins at diagonal -(d - 1), hence the shift by d - 1.
    auto at = [&](int k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
    const int k = x - y;
    // Must make the same choice as the forward search, or the walk leaves the path that was found.
    // The tests on -d and d also keep at() inside the slice.
    const bool insert = k == -d || (k != d && at(k - 1) < at(k + 1));
    const int prev_k = insert ? k + 1 : k - 1;
    const int px = at(prev_k);
    const int py = px - prev_k;
    // (sx, sy) is the point right after the edit; the equal lines beyond it are unwound first
    // because the walk runs backwards. For a = {x, y} and b = {y} it records Equal(1, 0), then
    // Delete(0), and the final reversal puts the deletion first.
    const int sx = insert ? px : px + 1;
    const int sy = insert ? py + 1 : py;
    while (x > sx && y > sy) {
      --x, --y;
      rev.push_back({Kind::Equal, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
    if (insert) rev.push_back({Kind::Insert, 0, static_cast<std::size_t>(py)});
    else rev.push_back({Kind::Delete, static_cast<std::size_t>(px), 0});
    x = px, y = py;
  }
  // What remains is the run of equal lines that round 0 took from the origin.
  while (x > 0 && y > 0) {
    --x, --y;
    rev.push_back({Kind::Equal, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
  }
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
    out.push_back({it->kind, it->old_line + a_off, it->new_line + b_off});
  }
  return true;
}

}  // namespace

TextDiff unified_diff(std::string_view before, std::string_view after, std::size_t max_lines) {
  const std::vector<std::string_view> a = lines(before);
  const std::vector<std::string_view> b = lines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // Limited to the lines after head so that no line counts twice: "x" against "x", "x" gives head
  // 1 and tail 0.
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::vector<Op> ops;
  for (std::size_t i = 0; i < head; ++i) ops.push_back({Kind::Equal, i, i});
  const std::vector<std::string_view> am(a.begin() + static_cast<std::ptrdiff_t>(head),
                                         a.end() - static_cast<std::ptrdiff_t>(tail));
  const std::vector<std::string_view> bm(b.begin() + static_cast<std::ptrdiff_t>(head),
                                         b.end() - static_cast<std::ptrdiff_t>(tail));
  // On failure myers has added nothing to ops, so the replacement can follow the head directly.
  if (!myers(am, bm, ops, head, head)) {
    for (std::size_t i = 0; i < am.size(); ++i) ops.push_back({Kind::Delete, head + i, 0});
    for (std::size_t i = 0; i < bm.size(); ++i) ops.push_back({Kind::Insert, 0, head + i});
  }
  for (std::size_t i = 0; i < tail; ++i) {
    ops.push_back({Kind::Equal, a.size() - tail + i, b.size() - tail + i});
  }

  TextDiff diff;
  std::vector<std::size_t> changes;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == Kind::Insert) ++diff.added;
    if (ops[i].kind == Kind::Delete) ++diff.removed;
    if (ops[i].kind != Kind::Equal) changes.push_back(i);
  }
  // Also reached when the texts differ only in what lines() drops, such as "\r\n" against "\n".
  if (changes.empty()) return {};

  std::size_t written = 0;
  std::size_t c = 0;
  while (c < changes.size()) {
    std::size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] - changes[last] <= 7) ++last;
    const std::size_t from = changes[c] >= kContext ? changes[c] - kContext : 0;
    const std::size_t to = std::min(changes[last] + kContext + 1, ops.size());
    std::size_t old_before = 0, new_before = 0, old_count = 0, new_count = 0;
    for (std::size_t i = 0; i < from; ++i) {
      old_before += ops[i].kind != Kind::Insert;
      new_before += ops[i].kind != Kind::Delete;
    }
    for (std::size_t i = from; i < to; ++i) {
      old_count += ops[i].kind != Kind::Insert;
      new_count += ops[i].kind != Kind::Delete;
    }
    // A side with no lines in the hunk gives the number of the line before it: two lines added to
    // an empty text read "@@ -0,0 +1,2 @@".
    diff.text += "@@ -" + std::to_string(old_before + (old_count > 0 ? 1 : 0)) + "," + std::to_string(old_count) +
                 " +" + std::to_string(new_before + (new_count > 0 ? 1 : 0)) + "," + std::to_string(new_count) +
                 " @@\n";
    for (std::size_t i = from; i < to; ++i) {
      // Tested before each write, so a diff of exactly max_lines lines gets no "…". Headers are
      // not counted, and a cut hunk's header keeps its full counts, as do added and removed.
      if (written == max_lines) {
        diff.text += "\u2026\n";
        return diff;
      }
      const Op& op = ops[i];
      if (op.kind == Kind::Equal) diff.text += " " + std::string(a[op.old_line]);
      else if (op.kind == Kind::Delete) diff.text += "-" + std::string(a[op.old_line]);
      else diff.text += "+" + std::string(b[op.new_line]);
      diff.text += '\n';
      ++written;
    }
    c = last + 1;
  }
  return diff;
}

}  // namespace text
