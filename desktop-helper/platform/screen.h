// desktop-helper/platform/screen.h: the desktop the window command reads and
// drives: the windows on screen, their pictures, their accessibility trees
// and input into them. Points are the window server's: origin at the main
// screen's top-left corner, y growing downward.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace screen {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// One window of the list the window command writes.
struct Listed {
  std::uint32_t id = 0;
  std::int32_t pid = 0;
  std::string app;
  std::string bundle;
  std::string title;
  Rect frame;
};

// Whether the screen can be read (a display with Composite opens) and
// whether other apps' accessibility can be read (its registry answers).
bool screen_access();
bool ax_access();

// Application windows front to back, without the processes in `excluded`.
std::vector<Listed> windows(const std::vector<std::int32_t>& excluded);
// A window's bounds; none when it is not there.
std::optional<Rect> frame(std::uint32_t id);

// 32-bit pixels, blue first, the fourth byte unused; rows of `stride` bytes.
struct Image {
  int w = 0;
  int h = 0;
  int stride = 0;
  std::vector<std::uint8_t> bgrx;
};

enum class Capture { Ok, Gone, Failed };
// The window's own contents, whatever covers it, without the pointer.
Capture shot(std::uint32_t id, Image& image);

// What the screen shows in `rect` (root points); false when it cannot be
// read or the area misses the screen.
bool screen_area(const Rect& rect, Image& image);

struct Monitor {
  std::uint32_t id = 0;
  Rect rect;
};
// The monitors (the first is the main one); one for the whole screen when
// the server does not say.
std::vector<Monitor> monitors();

// Writes a frame of the window (fitted into max_w × max_h) at start and
// after every change, at most `fps` a second, until the window goes (1) or
// the reader does (0). Returns only when the stream could not start, with
// the reason.
std::string stream(std::uint32_t id, double max_w, double max_h, int fps);

// The accessibility tree of a window as the payload of the "tree" line:
// "cut", "h", "root", "title", "w". False when the window or its
// accessibility frame is not found.
bool tree(std::int32_t pid, std::uint32_t id, nlohmann::json& payload);

// The outcome of one action: "ax" or "event", or an error code and message.
struct Acted {
  std::string how;
  std::string code;
  std::string message;
};
// None when the window or its frame is not found.
std::optional<Acted> act(std::int32_t pid, std::uint32_t id, const nlohmann::json& request);

// What the user looks at: the focused window's app and, through its
// accessibility, its title, web address, selected text and caret line.
struct Front {
  bool found = false;
  std::string app;
  std::string bundle;
  std::int32_t pid = 0;
  std::uint32_t window = 0;
  bool trusted = false;
  std::string title;
  std::string url;
  std::string selection;
  std::optional<int> line;  // from 0
};
Front front();

}  // namespace screen
