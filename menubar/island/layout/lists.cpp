// menubar/island/layout/lists.cpp: the two views that open the island into a
// wide list of sessions: the overview (with its empty state and the large
// mascot) and the drop zone for dragged files. Both fill the hover rows.
#include <string>
#include <utility>
#include <vector>

#include "menubar/app/text.h"
#include "menubar/island/layout/recipes.h"

namespace island::layout::recipe {
namespace {

// 496 wide: the text column runs from x = 26 to 470, row backgrounds from 16 to 480.
void list_frame(Builder& b) {
  b.width = 496;
  b.radius = 24;
  b.lifted = true;
}

// Call order matters, since regions are kept in creation order: add a small region before the
// larger one that covers it.
void add_hit(Builder& b, Rect rect, Hit hit) { b.hits.push_back(HitRegion{rect, std::move(hit)}); }

// The group must be the index of the row's rect in b.rows, as that is how an item finds the row it
// reacts to.
Item hover(Item inner, std::size_t group, bool show) { return Item{Item::Hover{std::move(inner), group, show}}; }

std::string list_title(const View::List& view) {
  if (view.at_sea >= 2) return mac::tr("%{n} at sea", {{"n", view.at_sea}});
  if (view.at_sea == 1) return mac::tr("1 at sea");
  if (!view.rows.empty()) return mac::tr("in port");
  return "Voro";  // the product's name, never translated
}

// Attention outranks activity: three or more waiting rows give 5, one or two give 2, and only with
// none waiting does at_sea choose between 1 and 0. Sessions counted in view.more but not listed in
// rows have no say.
std::uint8_t list_pose(const View::List& view) {
  std::size_t waiting = 0;
  for (const model::Row& row : view.rows) waiting += row.attention ? 1 : 0;
  if (waiting >= 3) return 5;
  if (waiting >= 1) return 2;
  return view.at_sea > 0 ? 1 : 0;
}

void empty_state(Builder& b, const View::List& view, double band, const Measure& measure) {
  // Puts the point 49% down the 82.35 perch at band + 39, so r is about band - 1.35. The hit
  // region below is smaller than the perch: it runs from band + 7 to band + 71, and both are
  // centred on x = 248, the middle of the island.
  const double r = band + 39 - 40.35294117647058;
  add_hit(b, Rect{213.1176470588235, r + 12.352941176470583 - 4, 69.76470588235293, 64}, Hit{Hit::Nothing{}});
  b.perch = Perch{Rect{206.8235294117647, r, 82.35294117647058, 82.35294117647058}, 0, true};
  b.text(Rect{26, band + 78, 444, 20}, mac::tr("All quiet at sea"), Font::Title, Ink::Primary, Align::Center);
  b.text(Rect{26, band + 102, 444, 16}, mac::tr("Start a task, or drop files on the notch to hand them over."),
         Font::Body, Ink::Secondary, Align::Center);

  const std::string fresh = mac::tr("New task");
  const std::string open = mac::tr("Open Voro");
  std::optional<std::string_view> key;
  if (view.quick_key) key = *view.quick_key;
  const double nw = button_width(fresh, key, measure);
  const double ow = button_width(open, std::nullopt, measure);
  // Centres the pair with its gap of 10 in the text column. With widths 100 and 90, x = 244 / 2 +
  // 26 = 148 and the second button ends at 348, leaving 148 on either side.
  const double x = (444 - nw - 10 - ow) / 2 + 26;
  const double y = band + 136;
  // Builder::button returns the rect it drew, so the hit region matches the pill exactly.
  add_hit(b, b.button(fresh, key, true, false, x, y, measure), Hit{Hit::Quick{}});
  add_hit(b, b.button(open, std::nullopt, false, false, x + nw + 10, y, measure), Hit{Hit::App{}});
}

// One session row at y; returns its height.
double session_row(Builder& b, const model::Row& row, std::size_t i, double y, const Measure& measure) {
  // The height returned is the step to the next row. The background is 2 shorter, which leaves the
  // gap between rows, and mid is the centre of that background: y = 100 and rh = 52 give 100 to
  // 150 with mid = 125.
  const double rh = row.detail ? 52 : 42;
  // Pushed once per session and in order, so that its index equals the i given to hover() below.
  b.rows.push_back(Rect{16, y, 464, rh - 2});
  const double mid = y + rh / 2 - 1;

  double tx = 26;
  if (row.agent) {
    const double ty = mid - 13;
    if (row.busy || row.progress || row.attention) {
      std::optional<float> progress;
      if (row.progress) {
        const auto [done, all] = *row.progress;
        // A total below 2 divides by 1, so a total of zero cannot cause a division by zero; 3 of 4
        // gives 0.75.
        progress = static_cast<float>(done) / static_cast<float>(all < 2 ? 1 : all);
      }
      // The ring reaches 3.5 beyond the 26-point tile on each side. Known progress turns spinning
      // off, and a row that is neither busy, in progress nor waiting gets no ring.
      b.items.push_back(Item{Item::Ring{progress, Rect{22.5, ty - 3.5, 33, 33}, !progress && row.busy, row.attention}});
    }
    b.items.push_back(Item{Item::Agent{Rect{26, ty, 26, 26}, *row.agent, false}});
    tx = 66;
  }

  // Right edge of the title and detail; each branch below moves it left past what it places. A row
  // without an id keeps the full column and gets no controls, even if approve is set.
  double re = 470;
  if (row.id && row.approve) {
    // The buttons' hits come before the row's own, so a press on one acts on it.
    const std::string allow = mac::tr("Allow");
    const std::string deny = mac::tr("Deny");
    // Laid out from the right edge inward. With Allow 60 wide and Deny 50, ax = 410, dx = 354 and
    // the text ends at 344.
    const double ax = 470 - button_width(allow, std::nullopt, measure);
    add_hit(b, b.button(allow, std::nullopt, true, false, ax, mid - 14, measure), Hit{Hit::Answer{true, *row.id}});
    const double dx = ax - 6 - button_width(deny, std::nullopt, measure);
    add_hit(b, b.button(deny, std::nullopt, false, false, dx, mid - 14, measure), Hit{Hit::Answer{false, *row.id}});
    re = dx - 10;
  } else if (row.id) {
    const Rect open{444, mid - 13, 26, 26};
    // The arrow needs no hit region of its own, because the row's Open region already covers it.
    b.items.push_back(hover(Item{Item::Symbol{"arrow.up.forward", open, Ink::Primary}}, i, true));
    double reserve = 26;
    if (row.stop) {
      const Rect stop{412, mid - 13, 26, 26};
      b.items.push_back(hover(Item{Item::Symbol{"stop.fill", stop, Ink::Primary}}, i, true));
      // Not tied to hover, unlike its symbol: a pointer inside this rect is already over the row,
      // so the symbol is showing.
      add_hit(b, stop, Hit{Hit::Stop{*row.id}});
      reserve = 58;
    }
    if (row.time) {
      // The time gives way to the symbols while the pointer is over the row.
      const double tw = measure(*row.time, Font::Caption) + 4;
      b.items.push_back(
          hover(Item{Item::Text{*row.time, Rect{470 - tw, mid - 8, tw, 16}, Align::Right, Font::Caption, Ink::Faint}},
                i, false));
      // Room is kept for the wider of the two states, so the title doesn't change width on hover.
      // With a stop symbol and tw = 30 the reserve stays 58 and the text ends at 402; tw = 70
      // moves that to 390.
      reserve = larger(reserve, tw);
    }
    re = 470 - (reserve + 10);
  }

  b.text(Rect{tx, row.detail ? mid - 17 : mid - 9, re - tx, 18}, row.title, Font::Heading,
         row.attention ? Ink::Amber : Ink::Primary, Align::Left);
  if (row.detail) b.text(Rect{tx, mid + 2, re - tx, 16}, *row.detail, Font::Body, Ink::Secondary, Align::Left);
  // Added after the Stop and Answer regions, which lie inside it. Without an id there is no
  // region, and a press falls through to the whole-island hit.
  if (row.id) add_hit(b, Rect{16, y, 464, rh - 2}, Hit{Hit::Open{*row.id}});
  return rh;
}

}  // namespace

Layout list(const View::List& view, const Place& place, const Measure& measure) {
  Builder b;
  list_frame(b);
  const std::string title = list_title(view);
  const bool named = view.at_sea > 0 || !view.rows.empty();
  std::optional<std::uint8_t> pose;
  // With nothing to list and nothing at sea the header gets no pose; empty_state seats the large
  // mascot in the body instead.
  if (named) pose = list_pose(view);
  const std::vector<std::pair<std::string_view, Hit>> buttons{{"plus", Hit{Hit::Quick{}}},
                                                              {"arrow.up.forward.app", Hit{Hit::App{}}}};
  const double band = b.header(place, title, std::nullopt, buttons, pose, measure);

  double body = 0;
  if (view.rows.empty()) {
    empty_state(b, view, band, measure);
    body = 196;
  } else {
    double y = band;
    for (std::size_t i = 0; i < view.rows.size(); ++i) y += session_row(b, view.rows[i], i, y, measure);
    // Rows of 42 and 52 give 94, and the closing margin makes 102; the line for further sessions
    // adds 26, making 128.
    body = y - band;
    if (view.more > 0) {
      b.text(Rect{26, y + 5, 444, 16}, mac::tr("+%{more} in Voro", {{"more", view.more}}), Font::Body, Ink::Faint,
             Align::Left);
      body += 26;
    }
    body += 8;
  }
  b.height = band + body;
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout drop(const View::Drop& view, const Place& place, const Measure& measure) {
  Builder b;
  list_frame(b);
  std::optional<std::string> subtitle;
  if (view.files == 1) subtitle = mac::tr("1 file");
  else if (view.files > 1) subtitle = mac::tr("%{n} files", {{"n", view.files}});
  // Only a view into subtitle, which therefore has to live until the header call is done. Zero
  // files leave both empty.
  std::optional<std::string_view> sub;
  if (subtitle) sub = *subtitle;
  const double band = b.header(place, mac::tr("Drop to hand over"), sub, {}, std::nullopt, measure);

  const double z = band + 2;
  const Rect zone{26, z, 444, 58};
  // The zone is hover row 0, so the session rows below start at index 1.
  b.rows.push_back(zone);
  b.items.push_back(Item{Item::Dashed{zone}});
  const std::string fresh = mac::tr("New task with them");
  const double tw = measure(fresh, Font::Title);
  // Centres mascot and label as one block, 38 being the offset from its left edge to the text.
  // With tw = 130, cx = 164 and the label runs from 202 to 332.
  const double cx = (444 - tw - 38) / 2 + 26;
  // Uses the same 49% point as the empty state, here placed at z + 29, the middle of the zone's
  // height.
  b.perch = Perch{Rect{cx + 12 - 18.38235294117647, z + 29 - 18.014705882352942, 36.76470588235294, 36.76470588235294},
                  4, false};
  b.text(Rect{cx + 38, z + 19, tw + 2, 20}, fresh, Font::Title, Ink::Primary, Align::Left);
  add_hit(b, zone, Hit{Hit::Quick{}});

  double y = band + 70;
  if (!view.rows.empty()) {
    b.text(Rect{26, y, 444, 16}, mac::tr("Or into an agent's prompt"), Font::Caption, Ink::Faint, Align::Left);
    y += 20;
    for (const model::Row& row : view.rows) {
      b.rows.push_back(Rect{16, y, 464, 38});
      if (row.agent) {
        // Ring and tile share the centre (36, y + 19). Only busy is shown here, not progress or
        // attention.
        if (row.busy) b.items.push_back(Item{Item::Ring{std::nullopt, Rect{23, y + 6, 26, 26}, true, false}});
        b.items.push_back(Item{Item::Agent{Rect{26, y + 9, 20, 20}, *row.agent, false}});
      }
      b.text(Rect{58, y + 10, 412, 18}, row.title, Font::Heading, Ink::Primary, Align::Left);
      if (row.id) add_hit(b, Rect{16, y, 464, 38}, Hit{Hit::Open{*row.id}});
      y += 40;
    }
  }
  // Without sessions the island ends at band + 80; two of them give 70 + 20 + 2 * 40 + 10, so band
  // + 180.
  b.height = y + 10;
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

}  // namespace island::layout::recipe
