// desktop-helper/editor_window.h: the capture editor's own window on the
// desktop: placed on the monitor under the pointer, floating above the
// others, taking the keys at once; it runs the window's events until the
// editor has its outcome, then takes the window away.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "desktop-helper/editor.h"
#include "desktop-helper/geometry.h"

namespace editor_window {

// Work handed to the window's thread from others (the spoken comment's
// texts); the window runs it between its events and draws again.
class Inbox {
 public:
  Inbox();
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  void post(std::function<void()> work);
  // Runs what was posted; the descriptor to wait on for more.
  void drain();
  int fd() const { return fd_; }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  int fd_ = -1;
};

// The monitor under the pointer (top-left points); none without a display
// or when no monitor holds the pointer.
std::optional<geometry::Rect> pointer_monitor();

// Shows `e` in a window of the frame editor::window_frame gives on
// `monitor`, and returns once the editor finished (or the display went).
// False when no window could be opened.
bool run(editor::Editor& e, const std::optional<geometry::Rect>& monitor, Inbox& inbox);

}  // namespace editor_window
