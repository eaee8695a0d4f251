// menubar/presence/hold.h: push-to-talk. Holding the 🌐 key, the right ⌥
// key or the quick-task shortcut past a threshold starts voice input;
// releasing it finishes the input, another key cancels it, and a short tap
// of the shortcut is a quick task. Plain data on the caller's clock.
#pragma once

#include <cstdint>
#include <optional>

#include "menubar/tap/edge.h"

namespace presence {

enum class HoldState : std::uint8_t { Pressed = 0, Engaged = 1, Released = 2 };

// What the presence does after a hold input.
enum class HoldAction : std::uint8_t {
  None,
  Finish,     // finish the voice input
  Cancel,     // cancel the voice input
  OpenQuick,  // open the quick-task panel
};

struct Hold {
  static constexpr std::uint64_t kKeyThreshold = 220;       // the 🌐 or right ⌥ key
  static constexpr std::uint64_t kShortcutThreshold = 350;  // the quick-task shortcut

  std::uint64_t pressed_at = 0;
  bool via_shortcut = false;
  HoldState state = HoldState::Released;

  // An edge of the 🌐 or right ⌥ key.
  HoldAction edge(tap::Edge edge, std::uint64_t now_ms);
  // The quick-task shortcut (hotkey 1) went down or up; `shortcut_voice`:
  // the voice key is that shortcut.
  HoldAction quick_key(bool pressed, bool shortcut_voice, std::uint64_t now_ms);
  // True once, at the first call at or after the threshold: voice input starts.
  bool engage(std::uint64_t now_ms);
  // When engage() is due while a key is held.
  std::optional<std::uint64_t> due() const;
};

}  // namespace presence
