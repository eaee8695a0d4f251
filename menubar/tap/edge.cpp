/*
 * Judges one key event at a time; the watch's held flag is the only state carried between calls.
 * Down leaves it set, Up and Cancel clear it, so a hold that was cancelled gives no Up when its
 * key is released later.
 */
#include "menubar/tap/edge.h"

namespace tap {

std::optional<Edge> edge(std::optional<Watch>& watch, std::uint32_t type, std::uint32_t code, std::uint64_t flags) {
  if (!watch) return std::nullopt;
  if (type == kKeyDown) {
    if (!watch->held) return std::nullopt;
    watch->held = false;
    return Edge::Cancel;
  }
  if (type != kFlagsChanged) return std::nullopt;
  const bool fn = watch->key == hotkey::VoiceKey::Fn;
  const std::uint32_t own_code = fn ? kFnCode : kRightOptionCode;
  const std::uint64_t own = fn ? kFnFlag : kRightOptionFlag;
  // The right ⌥ key sets the option flag itself: only the others spoil it.
  const std::uint64_t others =
      fn ? (kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag) : (kShiftFlag | kControlFlag | kCommandFlag);
  if (code == own_code) {
    const bool down = (flags & own) != 0;
    // Repeated presses end here, and so does the release of a key whose press was refused as a
    // chord.
    if (down == watch->held) return std::nullopt;
    watch->held = down;
    if (!down) return Edge::Up;
    if ((flags & others) == 0) return Edge::Down;
    watch->held = false;  // a chord is no hold
    return std::nullopt;
  }
  if ((flags & others) != 0 && watch->held) {
    watch->held = false;
    return Edge::Cancel;
  }
  return std::nullopt;
}

}  // namespace tap
