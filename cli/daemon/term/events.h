// cli/daemon/term/events.h: what the screen model reports while it parses.
// Events go to the sink given to Terminal::set_event_sink, in order, from
// inside Terminal::feed. Replies that need the owner's knowledge (theme
// colours, pixel sizes) come as requests with a builder for the reply bytes.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/term/cell.h"
#include "cli/daemon/term/parser.h"

namespace term {

enum class EventKind : std::uint8_t {
  Title,           // text: the new window title (OSC 0 or 2, or a title popped from the stack)
  TitleReset,      // the title went back to none (full reset, or an empty stack entry popped)
  ClipboardStore,  // index: the clipboard selector ('c', 'p', 's', ...); text: the decoded text
  ClipboardLoad,   // index: the clipboard selector; the program asks to read the clipboard
  ColourRequest,   // index: 0-255 palette, 256 foreground, 257 background, 258 cursor
  Reply,           // text: bytes to write back to the program (status reports, mode reports)
  SizeRequest,     // index: a SizeQuery; answer with size_reply
  CursorBlinking,  // the program turned cursor blinking on or off
  MouseCursor,     // mouse reporting changed, so the mouse pointer may change shape
  Bell,
};

// What a size request asks (CSI 14 t, CSI 16 t, CSI 18 t).
enum class SizeQuery : std::uint8_t { TextAreaPixels, CellPixels, TextAreaCells };

struct Event {
  EventKind kind = EventKind::Bell;
  std::string text;
  int index = 0;
  Terminator terminator = Terminator::Bel;  // how a colour request ended; its reply ends the same way

  bool operator==(const Event&) const = default;
};

// The reply to a ColourRequest with the colour to report, as
// "ESC ] 4;{index};rgb:rrrr/gggg/bbbb" (or "ESC ] 10;..." for 256-258) and the
// request's own terminator.
std::string colour_reply(const Event& request, Rgb colour);

// The reply to a SizeRequest for a screen of `columns` x `rows` cells, each
// `cell_width` x `cell_height` pixels.
std::string size_reply(const Event& request, int columns, int rows, int cell_width, int cell_height);

}  // namespace term
