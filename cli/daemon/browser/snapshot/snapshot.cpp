/*
 * Builds the text of a page snapshot and keeps the tab's record in step with it. `render_text`
 * turns a scope reference into a node and picks the limits, then `build` captures the tree, walks
 * it into lines and returns them with a header and counts of what was left out. The registry's
 * lock is held for short reads and writes of the record, not during the browser calls or the walk,
 * so the work is done on a copy. The copy goes back just when the tab's generation is still the
 * same. Lines are cut last, to fit a byte budget.
 */
#include "cli/daemon/browser/snapshot/snapshot.h"

#include <chrono>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/element_index.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"

namespace snapshot {
namespace {

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr const char* kCutNote = "(cut; use scope=@eN to see a part)";

double number_at(const Json& v, const char* outer, const char* inner, double fallback) {
  if (!v.is_object() || !v.contains(outer) || !v[outer].is_object()) return fallback;
  const Json& o = v[outer];
  return o.contains(inner) && o[inner].is_number() ? o[inner].get<double>() : fallback;
}

double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The boxes of the page's nodes, by backend id, from DOMSnapshot's layout.
Result<void> take_layout(const browser::AgentPage& page, const Json& metrics, SnapshotView& view) {
  // Layout bounds are divided by this to get CSS pixels, the unit of the viewport band. With a
  // content width of 2000 against 1000 in CSS pixels the scale is 2, and a top of 600 becomes 300.
  // Without both widths it stays 1.
  double scale = 1.0;
  const double css_width = number_at(metrics, "cssContentSize", "width", 0);
  const double width = number_at(metrics, "contentSize", "width", 0);
  if (css_width > 0 && width > 0) scale = width / css_width;
  Json params = Json::object();
  params["computedStyles"] = Json::array();
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "DOMSnapshot.captureSnapshot", params, kReadLimit);
  if (!got) return std::move(got).error();
  // Set as soon as the reply is there, so a reply without usable documents leaves the view with a
  // layout but no boxes.
  view.layout = true;
  const Json docs = got->is_object() ? got->value("documents", Json()) : Json();
  if (!docs.is_array() || docs.empty() || !docs[0].is_object()) return {};
  const Json& doc = docs[0];
  const Json nodes = doc.value("nodes", Json::object());
  const Json layout = doc.value("layout", Json::object());
  const Json ids = nodes.is_object() ? nodes.value("backendNodeId", Json()) : Json();
  const Json at = layout.is_object() ? layout.value("nodeIndex", Json()) : Json();
  const Json bounds = layout.is_object() ? layout.value("bounds", Json()) : Json();
  if (!ids.is_array() || !at.is_array() || !bounds.is_array()) return {};
  // The two arrays run in parallel: entry i of `at` is a position in `ids`, and entry i of
  // `bounds` is that node's box. If `at[3]` is 7, `bounds[3]` belongs to `ids[7]`. The shorter
  // array sets the limit.
  const std::size_t n = std::min(at.size(), bounds.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!at[i].is_number_unsigned() || at[i].get<std::uint64_t>() >= ids.size()) continue;
    const Json& id = ids[at[i].get<std::size_t>()];
    if (!id.is_number_integer() || !bounds[i].is_array() || bounds[i].size() != 4) continue;
    // Bounds are x, y, width and height, so the pair holds top and height.
    view.boxes.emplace(id.get<std::int64_t>(),
                       std::make_pair(number_or_zero(bounds[i][1]) / scale, number_or_zero(bounds[i][3]) / scale));
  }
  return {};
}

// The viewport band and, for a page that reaches outside it, the boxes;
// `asked` is the Page.getLayoutMetrics already sent.
Result<void> take_view(const browser::AgentPage& page, cdp::ReplySlot& asked, SnapshotView& view) {
  Result<Json> metrics = cdp::cdp_reply_within(asked, kReadLimit);
  if (!metrics) return std::move(metrics).error().context("Page.getLayoutMetrics");
  const double y = number_at(*metrics, "cssVisualViewport", "pageY", 0);
  const double height = number_at(*metrics, "cssVisualViewport", "clientHeight", 800);
  const double content = number_at(*metrics, "cssContentSize", "height", 0);
  // The band takes in half a screen above the viewport and half a screen below it. With y 1000 and
  // height 800 it runs from 600 to 2200.
  view.top = y - 0.5 * height;
  view.bottom = y + 1.5 * height;
  // A page that lies wholly inside the band has nothing to leave out, which spares it the costly
  // layout call.
  if (view.top > 0 || content > view.bottom) return take_layout(page, *metrics, view);
  return {};
}

// What `build` takes from the record under the lock, so that the walk can number nodes without
// holding it. `generation` later shows whether the tab has moved on.
struct TabCopy {
  std::string url;
  std::string title;
  RefTable refs;
  std::uint32_t generation = 0;
};

std::optional<std::size_t> scope_node(const Capture& capture, std::int64_t scope) {
  for (std::size_t i = 0; i < capture.size(); ++i) {
    if (!is_ignored(capture[i]) && backend_id(capture[i]) == scope) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> root_node(const Capture& capture) {
  for (std::size_t i = 0; i < capture.size(); ++i) {
    if (role_of(capture[i]) == "RootWebArea") return i;
  }
  if (capture.empty()) return std::nullopt;
  return 0;
}

std::string plural(std::uint32_t n, const char* one, const char* many) {
  return n == 1 ? std::string("+1 ") + one : "+" + std::to_string(n) + " " + many;
}

}  // namespace

// Call it with the registry's lock held, and drop the pointer before letting go, since the record
// may change or vanish afterwards.
browser::TabRecord* tab_of(browser::Registry& reg, const browser::AgentPage& page) {
  auto it = reg.agents.find(page.agent);
  return it == reg.agents.end() ? nullptr : browser::find_tab(it->second, page.tab);
}

RefTable& refs_of(browser::TabRecord& tab) {
  // The numbers of an old document are cleared here, on first use after a navigation, so code that
  // reads `refs` directly could still see them.
  if (tab.refs_generation != tab.generation) {
    tab.refs.forget_document();
    tab.refs_generation = tab.generation;
  }
  return tab.refs;
}

Result<PageSnapshot> build(const browser::AgentPage& page, const SnapshotLimits& limits,
                           std::optional<std::int64_t> scope, bool viewport_only) {
  // The page's metrics travel while its tree is read and taken apart.
  cdp::ReplySlot metrics;
  if (viewport_only) metrics = cdp::cdp_call(page.connection, page.session, "Page.getLayoutMetrics", Json::object());
  Result<Capture> captured = capture_tree(page);
  if (!captured) return std::move(captured).error();
  const Capture& capture = *captured;
  SnapshotView view;
  view.limits = limits;
  if (viewport_only) {
    Result<void> taken = take_view(page, metrics, view);
    if (!taken) return std::move(taken).error();
  }
  browser::Registry& reg = browser::registry();
  TabCopy copy;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::TabRecord* tab = tab_of(reg, page);
    if (!tab) return Error("the tab closed");
    copy = TabCopy{tab->url, tab->title, refs_of(*tab), tab->generation};
  }
  const NodeIndex index = node_index(capture);
  WalkContext ctx(capture, index, view, copy.refs);
  std::vector<SnapshotLine> lines;
  std::string pending;
  // A scope node that is missing from the capture or ignored gives none, and the walk then starts
  // at the root as if no scope had been given.
  std::optional<std::size_t> scoped = scope ? scope_node(capture, *scope) : std::nullopt;
  if (scoped && is_hidden(capture[*scoped])) {
    // A masked field shows its own line with the value hidden. Any other hidden node adds no line
    // here, so its content is not shown by asking for it directly.
    if (is_value_role(role_of(capture[*scoped]))) {
      lines.push_back({element_line(index, capture, copy.refs, capture[*scoped]), 0, false});
    }
  } else if (std::optional<std::size_t> from = scoped ? scoped : root_node(capture)) {
    walk(ctx, *from, 0, lines, pending);
  }
  flush_text(ctx, pending, lines, 0);
  PageSnapshot snap;
  snap.lines = indent_lines(lines);
  cut_lines(snap.lines, limits.line_budget);
  // Taken from the whole capture, so elements that are out of scope, off screen or cut from the
  // lines are still in the index.
  ElementIndex elements = parse_ax_nodes(capture);
  std::string title = copy.title;
  // `root_node` may fall back to the first node of any role, so the role is tested again before
  // its name replaces the recorded title.
  if (std::optional<std::size_t> root = root_node(capture); root && role_of(capture[*root]) == "RootWebArea") {
    const Json& node = capture[*root];
    if (node.contains("name") && node["name"].is_object() && node["name"].contains("value") &&
        node["name"]["value"].is_string()) {
      title = node["name"]["value"].get<std::string>();
    }
  }
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::TabRecord* tab = tab_of(reg, page);
    // After a navigation or a closed tab the numbers and elements belong to a document that is
    // gone, so they are not stored; the snapshot is still returned.
    if (tab && tab->generation == copy.generation) {
      tab->refs = copy.refs;
      tab->refs_generation = copy.generation;
      tab->title = title;
      tab->elements = std::move(elements);
      tab->snapshot_generation = copy.generation;
    }
  }
  snap.header = (title.empty() ? std::string("(no title)") : title) + " \u2014 " + tools::display_url(copy.url);
  snap.offscreen_elements = ctx.offscreen_elements;
  snap.offscreen_text_blocks = ctx.offscreen_text_blocks;
  snap.text_cut = ctx.text_cut;
  return snap;
}

void cut_lines(std::vector<std::string>& lines, std::uint64_t budget) {
  std::uint64_t total = 0;
  std::size_t keep = 0;
  for (; keep < lines.size(); ++keep) {
    const std::uint64_t len = lines[keep].size() + 1;
    if (total + len > budget) break;
    total += len;
  }
  if (keep == lines.size()) return;
  lines.resize(keep);
  // The 35 is the length of the note, 34 bytes, plus its line break. With a budget of 100 and
  // three lines of 39 bytes, two fit at 80, but 80 + 35 is too much, so one more goes and the
  // result takes 75. A budget of 0 leaves the note alone.
  while (!lines.empty() && total + 35 > budget) {
    total -= lines.back().size() + 1;
    lines.pop_back();
  }
  lines.push_back(kCutNote);
}

std::vector<std::string> snapshot_notes(const PageSnapshot& snap, bool full) {
  std::vector<std::string> notes;
  std::string off;
  if (snap.offscreen_elements > 0) off = plural(snap.offscreen_elements, "element", "elements");
  if (snap.offscreen_text_blocks > 0) {
    if (!off.empty()) off += " and ";
    off += plural(snap.offscreen_text_blocks, "text block", "text blocks");
  }
  // Three elements and one text block give "+3 elements and +1 text block".
  if (!off.empty()) notes.push_back("(" + off + " off screen; use full=true or scope=@eN)");
  if (snap.text_cut) {
    notes.push_back(full ? "(text cut at the snapshot limit; for the rest, scroll the page with press PageDown and "
                           "take a snapshot without full)"
                         : "(text cut; use full=true to read more)");
  }
  return notes;
}

Result<std::string> render_text(const browser::AgentPage& page, bool full, const std::optional<std::string>& scope) {
  std::optional<std::int64_t> node;
  if (scope) {
    Result<std::uint32_t> number = tools::parse_ref(*scope);
    if (!number) return std::move(number).error();
    browser::Registry& reg = browser::registry();
    // The guard ends with this block, and it must, because `build` locks the same mutex and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::TabRecord* tab = tab_of(reg, page);
    if (tab) {
      // Going through `refs_of` makes a number from before a navigation unknown, so it ends in the
      // error below instead of naming a wrong node.
      RefTable& refs = refs_of(*tab);
      auto it = refs.by_number.find(*number);
      if (it != refs.by_number.end()) node = it->second.first;
    }
    if (!node) return Error("could not find @e" + std::to_string(*number) + " on this page: take another snapshot");
  }
  // Without scope or full, the view is limited to the screen band and 25 children. A scope raises
  // the children to 200 but keeps the text budget of 1500, which full raises to 6000.
  const bool plain = !scope && !full;
  SnapshotLimits limits;
  limits.max_children = plain ? 25 : 200;
  limits.text_budget = full ? 6000 : 1500;
  limits.line_budget = 16000;
  Result<PageSnapshot> snap = build(page, limits, node, plain);
  if (!snap) return std::move(snap).error();
  std::vector<std::string> notes = snapshot_notes(*snap, full);
  if (plain) {
    // Header and notes are paid for first, out of 2400 bytes: if they take 200, the lines get
    // 2200. The test for 2400 keeps the unsigned subtraction from wrapping round to a huge budget.
    // A cut note left by `build` is the last line, so a second cut removes it before adding its
    // own.
    std::uint64_t fixed = snap->header.size() + 1;
    for (const std::string& n : notes) fixed += n.size() + 1;
    cut_lines(snap->lines, fixed >= 2400 ? 0 : 2400 - fixed);
  }
  std::string text = snap->header;
  if (snap->lines.empty()) text += "\n(empty page)";
  for (const std::string& l : snap->lines) text += "\n" + l;
  for (const std::string& n : notes) text += "\n" + n;
  return text;
}

}  // namespace snapshot
