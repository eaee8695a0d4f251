// menubar/island/controller/events.h: the island's pointer events and the
// per-thread records the island window and the controller share. The window
// (GTK, or the headless platform's control lines) only records what the
// pointer did; the presence controller drains the queue on the main loop and
// decides what it means.
//
// Coordinates of every event: origin at the top left of the island window,
// x to the right, y downwards, in points. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace island {

struct UiEvent {
  // The pointer moved over the window, left it, or moved near the island.
  struct Move {
    double x = 0, y = 0;
    bool operator==(const Move&) const = default;
  };
  // Left button pressed on the window.
  struct Press {
    double x = 0, y = 0;
    bool operator==(const Press&) const = default;
  };
  // Left button released on the window.
  struct Release {
    double x = 0, y = 0;
    bool operator==(const Release&) const = default;
  };
  // Left button pressed anywhere outside the app.
  struct Outside {
    bool operator==(const Outside&) const = default;
  };
  // Right button pressed on the window.
  struct Menu {
    double x = 0, y = 0;
    bool operator==(const Menu&) const = default;
  };
  // A drag carrying files came within 70 points of the island.
  struct FilesNear {
    bool operator==(const FilesNear&) const = default;
  };
  // The button went up after FilesNear.
  struct FilesGone {
    bool operator==(const FilesGone&) const = default;
  };
  // A drag entered or moved over the window; `count` items may be dropped.
  struct DragOver {
    double x = 0, y = 0;
    std::uint32_t count = 0;
    bool operator==(const DragOver&) const = default;
  };
  // Files were dropped on the window.
  struct Dropped {
    std::vector<std::string> paths;
    double x = 0, y = 0;
    bool operator==(const Dropped&) const = default;
  };

  std::variant<Move, Press, Release, Outside, Menu, FilesNear, FilesGone, DragOver, Dropped> value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const UiEvent&) const = default;
};

// "Move", "Press", ... for logs and dumps.
const char* name(const UiEvent& event);

// The queue, in arrival order. Producers `push`; the controller `take_events`
// the whole list, leaving it empty. Pushing does not wake the main loop.
extern thread_local std::vector<UiEvent> EVENTS;
void push(UiEvent event);
std::vector<UiEvent> take_events();

// Where the island is: `panel` the window's frame on screen (points, origin
// bottom left, y up), `area` the drawn island inside it (window coordinates,
// from its top left). Written after every present; all zeros while hidden (an
// `area` width of 0: no island drawn).
struct Zone {
  struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
  };
  Box panel;
  Box area;
  bool operator==(const Zone&) const = default;
};
extern thread_local Zone ZONE;

// The pointer is within the hover margin of the island.
extern thread_local bool NEARBY;

// The drag under way, as the global watcher saw it.
struct DragState {
  std::int64_t change_count = 0;
  bool files = false;      // the drag carries files
  bool announced = false;  // FilesNear was recorded for it
};
extern thread_local DragState DRAG;

// The global watcher's handling of one pointer event outside the window:
// the left button going down or up, the pointer moving, or moving with the
// left button held. `pointer` is in screen points (origin bottom left, y up).
// `drag` identifies the drag data on offer now (it changes with every new
// drag); `has_files(drag)` tells whether the drag under way carries files and
// is asked only near the island. Records Outside, Move near the island (16
// points around it, then one last Move on leaving), FilesNear (70 points)
// and FilesGone. True when something was recorded (the caller wakes the loop).
enum class Global : std::uint8_t { Down, Up, Moved, Dragged };
bool on_global(Global kind, double pointer_x, double pointer_y, std::int64_t drag,
               const std::function<bool(std::int64_t)>& has_files);

}  // namespace island
