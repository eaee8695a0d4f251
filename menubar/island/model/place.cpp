// menubar/island/model/place.cpp: where the island hangs, what a screen
// reader says for it and whether two views share a subject.
#include "menubar/island/model/place.h"

#include <cmath>
#include <filesystem>

#include "menubar/app/text.h"
#include "menubar/island/model/view.h"

namespace island {

using model::View;

// Computes positions and labels from values passed in and keeps no state. place_for picks a screen
// by the kind of view, place_on turns that screen into a housing place or a flat one, and
// room_beside then refines housing places. describe and same_subject branch on the view's kind,
// and in both the last branch takes whatever kind is not named before it, so a new kind of view
// needs a look at both.
Place place_on(const Screen& screen) {
  const Frame& f = screen.frame;
  if (screen.top_inset > 0) {
    // The housing is what the two free areas leave of the width: a frame 1500 wide with 650 free
    // on each side gives 200, centred at f.x + 750. If nothing is left, the screen is treated as
    // flat.
    double housing = f.w - screen.aux_left - screen.aux_right;
    if (housing > 0) {
      return Place{false, true, housing, screen.top_inset, f.x + screen.aux_left + housing / 2, f.y + f.h};
    }
  }
  // The menu bar's height is the gap between the tops of the frame and the visible area: 900 less
  // 875 gives 25. Without a gap, 24 is assumed, so a flat island still hangs below the top edge.
  double bar = (f.y + f.h) - (screen.visible.y + screen.visible.h);
  if (bar <= 0) bar = 24;
  return Place{true, true, 0, 0, f.x + f.w / 2, (f.y + f.h) - bar};
}

bool room_beside(const Place& place, const Desktop& desktop) {
  // With no window list there is nothing to measure against, and room is assumed.
  if (place.flat || desktop.screens.empty() || !desktop.windows) return true;
  // Status windows measure y downwards from the primary screen's top, while place.top counts
  // upwards from its bottom. The first screen's height converts between them: with a height of
  // 900, a top of 900 becomes y 0.
  const double h0 = desktop.screens.front().frame.h;
  const double half = place.width / 2;
  for (const auto& w : *desktop.windows) {
    if (w.layer != 25 || !w.x || !w.y || !w.width) continue;
    if (std::abs(*w.y - (h0 - place.top)) >= 1) continue;  // on another screen's top edge
    double l = *w.x, r = *w.x + *w.width;
    // For a housing from 650 to 850, a window is harmless if it starts at 908 or later, ends at
    // 592 or earlier, or lies wholly within the housing's span. One starting at 860 takes the room
    // away.
    bool harmless = l >= place.center_x + half + 58 || r <= place.center_x - half - 58 ||
                    (r <= place.center_x + half && l >= place.center_x - half);
    if (!harmless) return false;
  }
  return true;
}

std::optional<Place> notch_screen(const Desktop& desktop) {
  for (const auto& screen : desktop.screens) {
    Place p = place_on(screen);
    if (!p.flat) return p;
  }
  return std::nullopt;
}

std::optional<Place> place_for(const View& view, const Desktop& desktop) {
  if (view.is<View::Hidden>()) return std::nullopt;
  std::optional<Place> place;
  // These four need a housing and have no flat fallback; the other views go to the screen under
  // the pointer.
  if (view.is<View::Rest>() || view.is<View::Dots>() || view.is<View::List>() || view.is<View::Drop>()) {
    place = notch_screen(desktop);
  } else {
    const Screen* under = nullptr;
    for (const auto& screen : desktop.screens) {
      const Frame& f = screen.frame;
      const Point& p = desktop.pointer;
      // Both edges are inclusive, so a pointer on the border of two screens belongs to the one
      // listed first.
      if (p.x >= f.x && p.x <= f.x + f.w && p.y >= f.y && p.y <= f.y + f.h) {
        under = &screen;
        break;
      }
    }
    // The main screen's index is checked against the list, since the list may be shorter.
    if (!under && desktop.main && *desktop.main < desktop.screens.size()) under = &desktop.screens[*desktop.main];
    if (!under) return std::nullopt;
    place = place_on(*under);
  }
  if (place && !place->flat) place->room = room_beside(*place, desktop);
  return place;
}

std::string describe(const View& view) {
  using mac::tr;
  // Each kind of view compiles just its own branch, so a branch may name fields that the other
  // kinds lack.
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, View::Hidden>) {
          return "";
        } else if constexpr (std::is_same_v<V, View::Rest>) {
          return tr("Voro");
        } else if constexpr (std::is_same_v<V, View::Dots>) {
          auto count = std::to_string(v.total);
          return v.attention ? tr("Voro: someone needs you; %{count} in progress", {{"count", count}})
                             : tr("Voro: %{count} in progress", {{"count", count}});
        } else if constexpr (std::is_same_v<V, View::Card>) {
          std::string body;
          if (const auto* p = std::get_if<model::CardBody::Permission>(&v.body.value)) {
            body = p->lead + " " + p->code.value_or("");
          } else {
            body = std::get<model::CardBody::Waiting>(v.body.value).text;
          }
          std::string out = v.title + ", " + body;
          if (v.keys) out += tr(". Allow: Control Option Return. Deny: Control Option Delete");
          return out;
        } else if constexpr (std::is_same_v<V, View::Arrived>) {
          return v.title;
        } else if constexpr (std::is_same_v<V, View::Asked>) {
          return v.title + ": " + v.text;
        } else if constexpr (std::is_same_v<V, View::List>) {
          return tr("%{n} agents", {{"n", std::to_string(v.rows.size())}});
        } else if constexpr (std::is_same_v<V, View::Drop>) {
          return tr("Drop %{n} files: a new task, or an agent", {{"n", std::to_string(v.files)}});
        } else if constexpr (std::is_same_v<V, View::Voice>) {
          return v.title;
        } else if constexpr (std::is_same_v<V, View::Access>) {
          return tr("%{title}. %{text} Buttons: Not now, Continue", {{"title", v.title}, {"text", v.text}});
        } else if constexpr (std::is_same_v<V, View::Recording>) {
          return v.processing ? tr("Putting the recording's task together")
                              : tr("Recording the screen, %{elapsed}", {{"elapsed", v.clock}});
        } else if constexpr (std::is_same_v<V, View::Look>) {
          return tr("Task ready: %{title}, %{target}. Buttons: Discard, Review in Voro, Send",
                    {{"title", v.headline}, {"target", v.to}});
        } else {
          return v.text;
        }
      },
      view.value);
}

bool same_subject(const View& a, const View& b) {
  // Two hidden views share no subject, although their kinds match.
  if (a.index() != b.index() || a.is<View::Hidden>()) return false;
  if (const auto* x = a.get_if<View::Card>()) {
    // The kinds were found equal above, so this pointer is not null.
    const auto* y = b.get_if<View::Card>();
    // A card carries a question when it offers answers (a permission body).
    return x->id == y->id && x->body.value.index() == y->body.value.index();
  }
  if (const auto* x = a.get_if<View::Arrived>()) return x->ids == b.get_if<View::Arrived>()->ids;
  if (const auto* x = a.get_if<View::Asked>()) return x->id == b.get_if<View::Asked>()->id;
  // A list keeps its subject while rows come and go; only a change between empty and filled starts
  // a new one.
  if (const auto* x = a.get_if<View::List>()) return x->rows.empty() == b.get_if<View::List>()->rows.empty();
  if (const auto* x = a.get_if<View::Voice>()) return x->phase == b.get_if<View::Voice>()->phase;
  if (const auto* x = a.get_if<View::Recording>()) return x->processing == b.get_if<View::Recording>()->processing;
  if (const auto* x = a.get_if<View::Access>()) return x->title == b.get_if<View::Access>()->title;
  return true;  // Rest, Dots, Drop, Look, Note
}

bool voro_in_front(const std::optional<FrontApp>& front, std::string_view own_executable) {
  if (!front) return false;
  if (front->bundle == "com.voro.app") return true;
  if (!front->executable || own_executable.empty()) return false;
  std::filesystem::path own(own_executable);
  // A bare file name has no folder in which to look for the neighbour.
  if (!own.has_parent_path()) return false;
  // The paths are compared as plain text: /opt/v/island matches /opt/v/voro-app and no other
  // spelling of it.
  return *front->executable == (own.parent_path() / "voro-app").string();
}

}  // namespace island
