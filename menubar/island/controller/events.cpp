// The island's event queue and the global pointer watcher's rules.
#include "menubar/island/controller/events.h"

#include <utility>

namespace island {

thread_local std::vector<UiEvent> EVENTS;
thread_local Zone ZONE;
thread_local bool NEARBY = false;
thread_local DragState DRAG;

const char* name(const UiEvent& event) {
  static constexpr const char* NAMES[] = {"Move",      "Press",     "Release",  "Outside", "Menu",
                                          "FilesNear", "FilesGone", "DragOver", "Dropped"};
  // The names must stay in the order of the variant's alternatives, because index() selects the
  // entry.
  return NAMES[event.value.index()];
}

void push(UiEvent event) { EVENTS.push_back(std::move(event)); }

std::vector<UiEvent> take_events() {
  std::vector<UiEvent> taken;
  // The swap empties the queue at once, so events pushed while the caller works through the list
  // wait for the next take.
  taken.swap(EVENTS);
  return taken;
}

namespace {

bool near_area(double x, double y, double margin) {
  const Zone::Box& a = ZONE.area;
  // A zero width means no island, so nothing is near. Edges count: x 100, width 200 and margin 16
  // accept 84 to 316.
  return a.width > 0 && x >= a.x - margin && x <= a.x + a.width + margin && y >= a.y - margin &&
         y <= a.y + a.height + margin;
}

}  // namespace

bool on_global(Global kind, double pointer_x, double pointer_y, std::int64_t drag,
               const std::function<bool(std::int64_t)>& has_files) {
  if (kind == Global::Down) {
    // Remembers which drag data was on offer at the press; only a different number later marks a
    // new drag.
    DRAG = {.change_count = drag, .files = false, .announced = false};
    push({UiEvent::Outside{}});
    return true;
  }
  if (kind == Global::Up) {
    const bool announced = DRAG.announced;
    DRAG.files = false;
    DRAG.announced = false;
    if (!announced) return false;
    push({UiEvent::FilesGone{}});
    return true;
  }
  const double lx = pointer_x - ZONE.panel.x;
  // Turns y around: a panel at y 800, 100 high, with the pointer at 850 gives 50 below the top.
  const double ly = ZONE.panel.y + ZONE.panel.height - pointer_y;
  bool recorded = false;
  if (kind == Global::Dragged && near_area(lx, ly, 70)) {
    // A drag from before the last press (same data on offer) never counts.
    bool files = DRAG.files || (drag != DRAG.change_count && has_files && has_files(drag));
    if (!files) {
      DRAG.files = false;
      DRAG.announced = false;
    } else {
      const bool before = DRAG.announced;
      DRAG.files = true;
      DRAG.announced = true;
      // One FilesNear per drag, until the button goes up or down again.
      if (!before) {
        push({UiEvent::FilesNear{}});
        recorded = true;
      }
    }
  }
  if (near_area(lx, ly, 16)) {
    NEARBY = true;
    push({UiEvent::Move{lx, ly}});
    return true;
  }
  // The first event beyond the margin still sends its position, so the controller can see the
  // pointer leave.
  if (NEARBY) {
    NEARBY = false;
    push({UiEvent::Move{lx, ly}});
    return true;
  }
  return recorded;
}

}  // namespace island
