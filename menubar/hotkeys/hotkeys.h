// menubar/hotkeys/hotkeys.h: the app's global shortcuts on the X server.
// Each registered id is a passive grab of its key on the root window, once
// for every Caps Lock and Num Lock state, so the shortcut works whatever
// the lock keys say; the presses and releases come back as Keys in arrival
// order. The Mac key codes and modifier masks of core/hotkey are turned
// into keysyms (x11::keysym_of) and X modifier bits (⌘ Super, ⌥ Alt,
// ⌃ Control, ⇧ Shift) here.
//
// Ids: 1 quick task, 2 ⌃⌥↵, 3 ⌃⌥⌫, 4 Esc, 5 capture, 6 look. Ids 1, 5 and 6
// follow the settings (apply_settings); the voice presence registers 2, 3
// and 4 itself.
//
// Everything runs on the main thread, but for the watcher thread, which only
// waits for the connection to have something to read and calls `wake`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/hotkey/hotkey.h"

typedef struct _XDisplay Display;

namespace platform {
class Platform;
}  // namespace platform

namespace hotkeys {

// One shortcut event.
struct Key {
  std::uint32_t id = 0;
  bool down = false;  // true for a press
  bool operator==(const Key&) const = default;
};

// Failure statuses of register_key besides the X error codes (BadAccess 10:
// another client holds the combination).
inline constexpr int kNoDisplay = -1;
inline constexpr int kNoKey = -2;  // the key code has no key on this keyboard

class Hotkeys {
 public:
  // Opens a connection of its own to $DISPLAY; without one every
  // registration fails with kNoDisplay. `wake` is called from the watcher
  // thread when the server sent something, until the next pump().
  explicit Hotkeys(std::function<void()> wake);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Grabs the combination under `id`; the same combination already held
  // under it changes nothing. 0 on success, else the failure status; after
  // a failure the id holds nothing (its old combination was let go).
  int register_key(std::uint32_t id, std::uint32_t code, std::uint32_t modifiers);
  // Lets the id's combination go; nothing when it holds none.
  void unregister(std::uint32_t id);
  // Whether the id holds a grab now.
  bool registered(std::uint32_t id) const;

  // Reads what the server sent and appends the shortcut events, in order.
  void pump(std::vector<Key>& out);

  // The connection (none without a display), for the key watch's own use.
  Display* display() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The X modifier mask (ShiftMask, ControlMask, Mod1Mask for Alt, Mod4Mask
// for Super) of a hotkey modifier mask.
unsigned x_modifiers(std::uint32_t modifiers);

// The programs that hold shortcuts, in the order macOS, Raycast, Alfred, as
// the platform's stores give them; a desktop here has none, a fixture's
// "shortcut_stores" stands for them: {"symbolic_hotkeys": {<macOS's table>},
// "running": [<bundle ids>], "raycast_hotkey": "Option-49",
// "alfred_hotkey": {"key": 49, "mod": 524288}} (Raycast and Alfred count
// only while their bundle id runs; a missing setting is an unreadable one).
std::vector<hotkey::Owner> owners(const platform::Platform& platform);

// What the voice slot needs to know of the key watch.
struct VoiceAccess {
  std::int64_t fn_usage = 0;  // what the system does with the 🌐 key itself; 0 nothing
  bool may_listen = false;    // the key watch can hear the keyboard
  bool has_fn_key = false;    // the keyboard map sends a 🌐 (XF86Fn) key
};

// Applies the shortcut settings: ids 1, 5 and 6 registered or let go by
// `quick_task`, `capture`, `look` and their keys (a shortcut an owner holds
// is let go and says who holds it; one the server refuses is `ok` false
// with no reason), the voice slot by `voice_key` ("fn" or "right-option";
// `voice` is asked only then), and hotkeys.json saved when it changed.
// `quick_registered` is set to whether the quick-task shortcut works now.
void apply_settings(Hotkeys& keys, const nlohmann::ordered_json& settings, const std::vector<hotkey::Owner>& owners,
                    const std::function<VoiceAccess()>& voice, bool& quick_registered);

}  // namespace hotkeys
