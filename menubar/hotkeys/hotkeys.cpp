// Global shortcuts as passive key grabs on the root window of a connection
// of our own, so that they work the same under the tray and headless.
#include "menubar/hotkeys/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <optional>

#include "menubar/hotkeys/x_errors.h"
#include "menubar/hotkeys/x_watch.h"
#include "x11/keys.h"

namespace hotkeys {
namespace {

// One grab: what the app asked for and what the server was given.
struct Grab {
  std::uint32_t code = 0, modifiers = 0;
  unsigned keycode = 0;
  unsigned xmods = 0;
  bool down = false;  // pressed and not yet released
};

// The modifier bit that Num Lock sets on this server (none: 0).
unsigned num_lock_mask(Display* dpy) {
  const KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  unsigned mask = 0;
  if (map && num != 0) {
    for (int mod = 0; mod < 8 && mask == 0; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == num) {
          mask = 1u << mod;
          break;
        }
  }
  if (map) XFreeModifiermap(map);
  return mask;
}

}  // namespace

unsigned x_modifiers(std::uint32_t modifiers) {
  // The one table of the Mac's modifiers on an X keyboard.
  struct Row {
    std::uint32_t mac;
    unsigned x;
  };
  static constexpr Row kRows[] = {
      {hotkey::kCommand, Mod4Mask},  // ⌘ Super
      {hotkey::kOption, Mod1Mask},   // ⌥ Alt
      {hotkey::kControl, ControlMask},
      {hotkey::kShift, ShiftMask},
  };
  unsigned x = 0;
  for (const Row& row : kRows)
    if (modifiers & row.mac) x |= row.x;
  return x;
}

struct Hotkeys::State {
  Display* dpy = nullptr;
  unsigned num_lock = 0;
  std::map<std::uint32_t, Grab> keys;
  std::optional<XWatch> watch;

  // The four lock states a grab is made in.
  std::array<unsigned, 4> locks() const { return {0u, LockMask, num_lock, LockMask | num_lock}; }

  void ungrab(const Grab& grab) {
    const Window root = DefaultRootWindow(dpy);
    for (unsigned lock : locks()) XUngrabKey(dpy, static_cast<int>(grab.keycode), grab.xmods | lock, root);
  }
};

Hotkeys::Hotkeys(std::function<void()> wake) : state_(std::make_unique<State>()) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  State& s = *state_;
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) return;
  s.num_lock = num_lock_mask(s.dpy);
  // A held shortcut repeats as presses alone, not as release-press pairs.
  XkbSetDetectableAutoRepeat(s.dpy, True, nullptr);
  XFlush(s.dpy);
  s.watch.emplace(s.dpy, std::move(wake));
}

Hotkeys::~Hotkeys() {
  State& s = *state_;
  if (!s.dpy) return;
  s.watch.reset();
  XCloseDisplay(s.dpy);  // lets every grab go
}

int Hotkeys::register_key(std::uint32_t id, std::uint32_t code, std::uint32_t modifiers) {
  State& s = *state_;
  if (auto it = s.keys.find(id); it != s.keys.end()) {
    if (it->second.code == code && it->second.modifiers == modifiers) return 0;
    ErrorTrap trap(s.dpy);
    s.ungrab(it->second);
    s.keys.erase(it);
    trap.finish();
  }
  if (!s.dpy) return kNoDisplay;
  const unsigned long sym = x11::keysym_of(code);
  const KeyCode keycode = sym ? XKeysymToKeycode(s.dpy, sym) : 0;
  if (keycode == 0) return kNoKey;
  Grab grab{code, modifiers, keycode, x_modifiers(modifiers)};
  const Window root = DefaultRootWindow(s.dpy);
  ErrorTrap trap(s.dpy);
  for (unsigned lock : s.locks()) XGrabKey(s.dpy, keycode, grab.xmods | lock, root, False, GrabModeAsync, GrabModeAsync);
  if (const int error = trap.finish(); error != 0) {
    // Another client holds the combination in some lock state (BadAccess):
    // the variants that were granted go too.
    ErrorTrap undo(s.dpy);
    s.ungrab(grab);
    undo.finish();
    return error;
  }
  s.keys.emplace(id, grab);
  return 0;
}

void Hotkeys::unregister(std::uint32_t id) {
  State& s = *state_;
  auto it = s.keys.find(id);
  if (it == s.keys.end()) return;
  ErrorTrap trap(s.dpy);
  s.ungrab(it->second);
  trap.finish();
  s.keys.erase(it);
}

bool Hotkeys::registered(std::uint32_t id) const { return state_->keys.count(id) != 0; }

void Hotkeys::pump(std::vector<Key>& out) {
  State& s = *state_;
  if (!s.dpy) return;
  const unsigned locks = LockMask | s.num_lock;
  while (XPending(s.dpy) > 0) {
    XEvent event;
    XNextEvent(s.dpy, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const XKeyEvent& key = event.xkey;
    const bool down = event.type == KeyPress;
    for (auto& [id, grab] : s.keys) {
      if (grab.keycode != key.keycode) continue;
      // A release counts for the pressed grab whatever modifiers are still
      // held; a press only with exactly the grab's modifiers.
      if (down ? (key.state & ~locks & 0xff) != grab.xmods || grab.down : !grab.down) continue;
      grab.down = down;
      out.push_back({id, down});
      break;
    }
  }
  s.watch->read_all();
}

Display* Hotkeys::display() const { return state_->dpy; }

}  // namespace hotkeys
