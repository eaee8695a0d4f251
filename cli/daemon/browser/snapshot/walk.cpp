/*
 * Turns a captured accessibility tree into a flat list of lines with depths. walk() hands the
 * start node to a Walker, whose loop takes one child per turn from the frame on top of its stack;
 * a child that must be walked itself gets a frame above, and the parent completes it once it is on
 * top again. Text gathers in a pending string that is flushed before whatever has to follow it, so
 * lines keep the page's order. The counts, the text budget and the reference numbers sit in the
 * WalkContext that the whole walk shares.
 */
#include "cli/daemon/browser/snapshot/walk.h"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace snapshot {
namespace {

// What step() does with a child: Pass walks its children as if they were the parent's, Skip shows
// nothing, Text joins the pending text, Element is one line and its children are not walked. Row,
// Block and Section are walked first and completed in finish_child().
enum class Kind { Pass, Skip, Text, Element, Row, Block, Section };

// The first test that fits decides. An ignored node is passed through rather than skipped, since
// its children may still have something to show.
Kind kind_of(const Json& node) {
  if (is_ignored(node)) return Kind::Pass;
  const std::string role = role_of(node);
  if (role == "LineBreak" || role == "InlineTextBox") return Kind::Skip;
  if (role == "StaticText") return Kind::Text;
  if (is_interactive_role(role) || role == "heading") return Kind::Element;
  if (role == "row") return Kind::Row;
  if (role_in(role, {"main", "form", "grid", "menu", "tree", "alert", "table", "banner", "region", "search", "dialog",
                    "status", "figure", "menubar", "tablist", "toolbar", "article", "treegrid", "tabpanel",
                    "navigation", "radiogroup", "contentinfo", "alertdialog", "complementary", "log"})) {
    return Kind::Section;
  }
  if (role_in(role, {"list", "cell", "term", "Section", "listitem", "gridcell", "paragraph", "blockquote", "definition",
                    "DescriptionList"})) {
    return Kind::Block;
  }
  const bool named = !clean_text(name_of(node), 80).empty();
  if (named && (role == "img" || role == "image")) return Kind::Element;
  if (named && role == "group") return Kind::Section;
  return Kind::Pass;
}

std::string joined(const std::vector<SnapshotLine>& lines) {
  std::string out;
  for (const SnapshotLine& l : lines) {
    if (!out.empty()) out += " \u00B7 ";
    out += l.text;
  }
  return out;
}

// One node whose children are being walked, and the child it waits on.
struct Frame {
  std::size_t node = 0;
  std::size_t depth = 0;
  std::size_t out = 0;      // its output list and pending text, in the walk's storage
  std::size_t pending = 0;
  std::vector<std::size_t> children;
  std::size_t next = 0;
  std::size_t seen = 0;
  std::size_t listed = 0;
  bool waiting = false;     // a child's own walk runs above it
  Kind post = Kind::Pass;
  std::size_t child = 0;
  std::size_t lines_before = 0;
  bool pending_was_empty = true;
};

class Walker {
 public:
  explicit Walker(WalkContext& ctx) : ctx_(ctx) {}

  // The caller's list and text become slot 0 for the walk and are moved back at the end. Lists are
  // named by index, because a reference into lists_ could dangle once fresh_list() makes it grow.
  void run(std::size_t node, std::size_t depth, std::vector<SnapshotLine>& out, std::string& pending) {
    lists_.push_back(std::move(out));
    texts_.push_back(std::move(pending));
    push(node, depth, 0, 0);
    while (!stack_.empty()) step();
    out = std::move(lists_[0]);
    pending = std::move(texts_[0]);
  }

 private:
  void push(std::size_t node, std::size_t depth, std::size_t out, std::size_t pending) {
    Frame f;
    f.node = node;
    f.depth = depth;
    f.out = out;
    f.pending = pending;
    f.children = children_of(ctx_.capture[node], ctx_.capture, ctx_.index);
    stack_.push_back(std::move(f));
  }

  std::size_t fresh_list() {
    lists_.emplace_back();
    texts_.emplace_back();
    return lists_.size() - 1;
  }

  void flush(std::size_t at, std::size_t depth) { flush_text(ctx_, texts_[at], lists_[at], depth); }
  void flush_into(const Frame& f) { flush_text(ctx_, texts_[f.pending], lists_[f.out], f.depth); }

  // Text that continues a pending run is not listed again: "Hello" and "world" in two text nodes
  // give listed 1 and seen 2. A section joined to the folded line above it adds no line and is not
  // listed either.
  void counted(Frame& f) {
    if (lists_[f.out].size() > f.lines_before || (f.pending_was_empty && !texts_[f.pending].empty())) ++f.listed;
    ++f.seen;
  }

  void step() {
    Frame& f = stack_.back();
    if (f.waiting) {
      f.waiting = false;
      finish_child(f);
      counted(f);
    }
    if (f.next >= f.children.size()) {
      stack_.pop_back();
      return;
    }
    if (f.listed >= ctx_.view.limits.max_children) {
      flush_into(f);
      more_line(f);
      stack_.pop_back();
      return;
    }
    const std::size_t child = f.children[f.next++];
    f.child = child;
    f.lines_before = lists_[f.out].size();
    f.pending_was_empty = texts_[f.pending].empty();
    const Json& node = ctx_.capture[child];
    switch (kind_of(node)) {
      case Kind::Skip:
        counted(f);
        return;
      case Kind::Text:
        text(f, node);
        counted(f);
        return;
      case Kind::Element:
        element(f, node);
        counted(f);
        return;
      case Kind::Pass:
        // Same depth, list and pending text as the parent, so words inside a wrapper join the text
        // around it. The wrapper still has its own frame and its own child limit.
        wait_on(f, Kind::Pass, child, f.depth, f.out, f.pending);
        return;
      case Kind::Block:
        flush_into(f);
        // A block ends an off-screen run, so two paragraphs out of view count as two text blocks.
        ctx_.offscreen_run = false;
        wait_on(f, Kind::Block, child, f.depth, f.out, f.pending);
        return;
      case Kind::Row: {
        flush_into(f);
        const std::size_t sub = fresh_list();
        wait_on(f, Kind::Row, child, 0, sub, sub);
        return;
      }
      case Kind::Section: {
        flush_into(f);
        ctx_.offscreen_run = false;
        const std::size_t sub = fresh_list();
        wait_on(f, Kind::Section, child, f.depth + 1, sub, sub);
        return;
      }
    }
  }

  // Walks `child` above `f` (the frame reference does not outlive the push).
  void wait_on(Frame& f, Kind post, std::size_t child, std::size_t depth, std::size_t out, std::size_t pending) {
    f.waiting = true;
    f.post = post;
    push(child, depth, out, pending);
  }

  void more_line(const Frame& f) {
    // With 50 children of which the first 20 fill the limit, the line reads "… (+30; use
    // scope=@e7)" if the node's number is 7. A node without a backend id gets just the count.
    const std::size_t rest = f.children.size() - f.seen;
    const Json& node = ctx_.capture[f.node];
    std::string line = "\u2026 (+" + std::to_string(rest);
    if (std::optional<std::int64_t> id = backend_id(node)) {
      const std::string label = element_label(role_of(node), clean_text(name_of(node), 80));
      line += "; use scope=@e" + std::to_string(ctx_.refs.assign(*id, label));
    }
    lists_[f.out].push_back({line + ")", f.depth, false});
  }

  void text(Frame& f, const Json& node) {
    const std::string name = name_of(node);
    const std::string_view t = proto::trim(name);
    if (in_band(ctx_.view, node)) {
      if (t.empty()) return;
      std::string& pending = texts_[f.pending];
      if (!pending.empty()) pending += ' ';
      pending += t;
    } else if (!ctx_.offscreen_run && !t.empty()) {
      ctx_.offscreen_run = true;
      ++ctx_.offscreen_text_blocks;
    }
  }

  void element(Frame& f, const Json& node) {
    const std::string role = role_of(node);
    if (!in_band(ctx_.view, node)) {
      if (is_interactive_role(role)) ++ctx_.offscreen_elements;
      if (role == "heading") ++ctx_.offscreen_text_blocks;
      return;
    }
    std::string& pending = texts_[f.pending];
    // A label right before its field would show twice, so a pending "Email" ahead of a field named
    // "Email" is dropped. The whole pending text must match: "Work Email" stays.
    if (!pending.empty() && proto::trim(pending) == clean_text(name_of(node), 80)) pending.clear();
    flush_into(f);
    lists_[f.out].push_back({element_line(ctx_.index, ctx_.capture, ctx_.refs, node), f.depth, false});
  }

  void finish_child(Frame& f) {
    switch (f.post) {
      case Kind::Block:
        flush_into(f);
        ctx_.offscreen_run = false;
        return;
      case Kind::Row:
        return finish_row(f);
      case Kind::Section:
        return finish_section(f);
      default:
        return;
    }
  }

  void drop_sub() {
    lists_.pop_back();
    texts_.pop_back();
  }

  void finish_row(Frame& f) {
    // Lists opened inside this one were dropped when they were completed, so the last slot is the
    // row's own. finish_section() relies on the same order.
    const std::size_t sub = lists_.size() - 1;
    flush(sub, 0);
    if (!lists_[sub].empty()) {
      lists_[f.out].push_back({"row: " + proto::truncate(joined(lists_[sub]), 240), f.depth, false});
    }
    drop_sub();
  }

  void finish_section(Frame& f) {
    const std::size_t sub = lists_.size() - 1;
    const std::size_t inner = f.depth + 1;
    flush(sub, inner);
    ctx_.offscreen_run = false;
    std::vector<SnapshotLine> lines = std::move(lists_[sub]);
    drop_sub();
    // A section with nothing to show leaves no header behind.
    if (lines.empty()) return;
    const Json& node = ctx_.capture[f.child];
    const std::string role = role_of(node);
    const std::string name = clean_text(name_of(node), 80);
    const std::string header = name.empty() || role == "main" ? role : element_label(role, name);
    const std::string all = joined(lines);
    // A nested section leaves deeper or folded lines here, and folding those once more would hide
    // which section they belong to.
    const bool flat = std::all_of(lines.begin(), lines.end(),
                                  [&](const SnapshotLine& l) { return l.depth == inner && !l.compact; });
    std::vector<SnapshotLine>& out = lists_[f.out];
    if (flat && lines.size() <= 6 && utf8::count(all) <= 100 && role != "main") {
      std::string line = header + ": " + all;
      // Short neighbours share a line: folded lines of 50 and 60 characters join, while 70 and 60
      // make 130 and stay apart. The separator is not counted.
      if (!out.empty() && out.back().compact && out.back().depth == f.depth &&
          utf8::count(out.back().text) + utf8::count(line) <= 120) {
        out.back().text += " \u00B7 " + line;
      } else {
        out.push_back({std::move(line), f.depth, true});
      }
      return;
    }
    out.push_back({header, f.depth, false});
    for (SnapshotLine& l : lines) out.push_back(std::move(l));
  }

  WalkContext& ctx_;
  std::vector<Frame> stack_;
  std::vector<std::vector<SnapshotLine>> lists_;  // [0] is the caller's
  std::vector<std::string> texts_;
};

}  // namespace

void walk(WalkContext& ctx, std::size_t node, std::size_t depth, std::vector<SnapshotLine>& out,
          std::string& pending) {
  if (node >= ctx.capture.size()) return;
  Walker(ctx).run(node, depth, out, pending);
}

void flush_text(WalkContext& ctx, std::string& pending, std::vector<SnapshotLine>& out, std::size_t depth) {
  if (pending.empty()) return;
  const std::string cleaned = clean_text(pending, 200);
  // Emptied before the budget is looked at, so text that finds no budget left is dropped, not
  // carried into the next line.
  pending.clear();
  if (cleaned.empty()) return;
  if (ctx.text_left == 0) {
    ctx.text_cut = true;
    return;
  }
  // A nearly spent budget still allows 16, which avoids lines of a letter or two. With 5 left, a
  // text of 10 characters is kept and the budget goes to 0; the minimum below keeps the unsigned
  // count from wrapping.
  std::string cut = proto::truncate(cleaned, std::max<std::uint64_t>(ctx.text_left, 16));
  const std::uint64_t n = utf8::count(cut);
  ctx.text_left -= std::min(n, ctx.text_left);
  out.push_back({std::move(cut), depth, false});
}

// A node whose place is unknown counts as in view, so it is shown rather than lost.
bool in_band(const SnapshotView& view, const Json& node) {
  if (!view.layout) return true;
  std::optional<std::int64_t> id = backend_id(node);
  if (!id) return true;
  auto it = view.boxes.find(*id);
  if (it == view.boxes.end()) return true;
  const auto [top, height] = it->second;
  // Touching edges count: with a band of 0 to 900, a box at top 900 is in, and one at -50 with
  // height 40, ending at -10, is out.
  return view.top <= top + height && view.bottom >= top;
}

std::vector<std::string> indent_lines(const std::vector<SnapshotLine>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const SnapshotLine& l : lines) out.push_back(std::string(2 * l.depth, ' ') + l.text);
  return out;
}

}  // namespace snapshot
