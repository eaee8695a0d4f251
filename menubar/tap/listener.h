// menubar/tap/listener.h: the voice key watch on the X server. A listen-only
// XInput2 selection of raw key presses and releases on the root window of a
// connection of its own: every key the keyboard sends is heard, whichever
// window has the focus, and nothing is taken from the apps. One table maps
// the modifier keysyms to the Mac's key codes and event flags (Alt_R 61 with
// the option flag and the right ⌥ device bit, XF86Fn 63 with the Fn flag,
// ...), so the edge rule of edge.h runs unchanged; its edges are queued in
// arrival order.
//
// The voice presence starts the watch for its key and stops it; the loop
// takes the edges at every pass. Main thread only (a watcher thread only
// wakes the loop).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "menubar/tap/edge.h"

namespace tap {

// The Mac's code and event flags of a modifier keysym; none for other keys.
struct Modifier {
  std::uint32_t code = 0;
  std::uint64_t flags = 0;
};
std::optional<Modifier> modifier_of(unsigned long keysym);

class Listener {
 public:
  // Opens a connection of its own to $DISPLAY; without one, or without
  // XInput2 2.0, nothing may be listened to and start() does nothing.
  // `wake` is called from the watcher thread when the server sent something.
  explicit Listener(std::function<void()> wake);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether the keyboard can be listened to: XInput2 2.0 or later answers.
  bool may_listen() const;
  // Whether the keyboard map has a key that sends 🌐 (XF86Fn).
  bool has_fn_key() const;

  // Watches `key` (Fn or RightOption) from now, not held; another watch
  // goes. Other keys stop the watch.
  void start(hotkey::VoiceKey key);
  // Forgets the watch and stops listening; harmless when nothing listens.
  void stop();
  // Whether a watch for `key` runs.
  bool watching(hotkey::VoiceKey key) const;

  // Reads what the server sent and appends the watched key's edges.
  void pump(std::vector<Edge>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tap
