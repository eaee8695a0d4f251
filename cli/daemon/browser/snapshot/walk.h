// cli/daemon/browser/snapshot/walk.h: the walk that prunes a page's
// accessibility tree into short indented lines. Wrappers vanish, runs of
// text become one line, each element one line with its reference, table
// rows one line each, landmarks headed sections (short ones folded into one
// line), and what lies outside the viewport band is only counted.
//
// The walk keeps its own stack instead of recursing, so a tree of any depth
// walks on any thread, however small its stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/daemon/browser/snapshot/nodes.h"

namespace snapshot {

struct SnapshotLine {
  std::string text;
  std::size_t depth = 0;  // indented by two spaces per step
  bool compact = false;   // a folded section line that later folds may join
};

struct SnapshotLimits {
  std::uint64_t max_children = 0;  // children that show something, per node
  std::uint64_t text_budget = 0;   // characters of text lines in the whole snapshot
  std::uint64_t line_budget = 0;   // bytes of all lines
};

struct SnapshotView {
  bool layout = false;  // whether node boxes were taken
  double top = 0;       // the viewport band, CSS pixels
  double bottom = 0;
  std::unordered_map<std::int64_t, std::pair<double, double>> boxes;  // id → (top, height)
  SnapshotLimits limits;
};

// One snapshot's walk: what it reads and what it counts.
struct WalkContext {
  const Capture& capture;
  const NodeIndex& index;
  const SnapshotView& view;
  RefTable& refs;
  std::uint64_t text_left = 0;
  std::uint32_t offscreen_elements = 0;
  std::uint32_t offscreen_text_blocks = 0;
  bool text_cut = false;
  bool offscreen_run = false;  // an off-screen run of text is being counted

  WalkContext(const Capture& c, const NodeIndex& i, const SnapshotView& v, RefTable& r)
      : capture(c), index(i), view(v), refs(r), text_left(v.limits.text_budget) {}
};

// Appends the lines of what is inside `node` (not the node itself) at
// `depth`; text that has not become a line yet stays in `pending`.
void walk(WalkContext& ctx, std::size_t node, std::size_t depth, std::vector<SnapshotLine>& out,
          std::string& pending);

// Turns a non-empty pending text into one line at `depth` and empties it.
void flush_text(WalkContext& ctx, std::string& pending, std::vector<SnapshotLine>& out, std::size_t depth);

// Whether the node touches the viewport band (always, without layout).
bool in_band(const SnapshotView& view, const Json& node);

// Each line indented by two spaces per depth step.
std::vector<std::string> indent_lines(const std::vector<SnapshotLine>& lines);

}  // namespace snapshot
