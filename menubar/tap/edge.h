// menubar/tap/edge.h: the voice key's edge rule. Voice input is held down
// on a lone modifier, the 🌐 (Fn) key or the right ⌥ key; for every key
// event the rule says whether that key went down alone (Down), came up
// (Up) or was interrupted by another key or modifier (Cancel). A chord
// such as ⌘ with the key is no hold.
//
// Events come in the Mac's terms, whatever the source: a type (key down 10,
// flags changed 12), a virtual key code and the event flags of the
// modifiers held after the event (the listener turns X raw keys into them).
#pragma once

#include <cstdint>
#include <optional>

#include "core/hotkey/hotkey.h"

namespace tap {

enum class Edge : std::uint8_t { Down = 0, Up = 1, Cancel = 2 };

// The edge detector of one watched key.
struct Watch {
  bool held = false;  // the key is down and counts as a hold
  hotkey::VoiceKey key = hotkey::VoiceKey::Fn;  // Fn or RightOption
};

inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kFlagsChanged = 12;

inline constexpr std::uint32_t kFnCode = 63;
inline constexpr std::uint32_t kRightOptionCode = 61;
inline constexpr std::uint64_t kFnFlag = 0x800000;
inline constexpr std::uint64_t kRightOptionFlag = 0x40;  // the device bit of the right ⌥
inline constexpr std::uint64_t kShiftFlag = 0x20000, kControlFlag = 0x40000, kOptionFlag = 0x80000,
                               kCommandFlag = 0x100000;

// The rule for one event; `watch` none: nothing is watched, no edge.
std::optional<Edge> edge(std::optional<Watch>& watch, std::uint32_t type, std::uint32_t code, std::uint64_t flags);

}  // namespace tap
