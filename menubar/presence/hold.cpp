/*
 * A small state machine for push-to-talk: a press moves Released to Pressed, engage() moves
 * Pressed to Engaged once the threshold has passed, and a release or cancel leads back to
 * Released. The caller polls engage(), at the time due() gives, and carries out the returned
 * action.
 */
#include "menubar/presence/hold.h"

namespace presence {

HoldAction Hold::edge(tap::Edge edge, std::uint64_t now_ms) {
  const HoldState was = state;
  switch (edge) {
    case tap::Edge::Down:
      // A second press during a hold is ignored, so it cannot restart the clock or change which
      // key's threshold applies.
      if (was == HoldState::Released) *this = Hold{now_ms, false, HoldState::Pressed};
      return HoldAction::None;
    case tap::Edge::Up:
      state = HoldState::Released;
      return was == HoldState::Engaged ? HoldAction::Finish : HoldAction::None;
    case tap::Edge::Cancel:
      state = HoldState::Released;
      return was == HoldState::Engaged ? HoldAction::Cancel : HoldAction::None;
  }
  return HoldAction::None;
}

HoldAction Hold::quick_key(bool pressed, bool shortcut_voice, std::uint64_t now_ms) {
  if (pressed) {
    if (!shortcut_voice) return HoldAction::OpenQuick;
    if (state == HoldState::Released) *this = Hold{now_ms, true, HoldState::Pressed};
    return HoldAction::None;
  }
  const HoldState was = state;
  if (was == HoldState::Released) return HoldAction::None;
  state = HoldState::Released;
  if (was == HoldState::Engaged) return HoldAction::Finish;
  // A tap shorter than the threshold is a quick task; a release of the
  // shortcut during a 🌐 or right ⌥ hold only ends that hold.
  return via_shortcut ? HoldAction::OpenQuick : HoldAction::None;
}

bool Hold::engage(std::uint64_t now_ms) {
  const std::optional<std::uint64_t> at = due();
  // due() is empty once engaged, so later calls return false.
  if (!at || now_ms < *at) return false;
  state = HoldState::Engaged;
  return true;
}

std::optional<std::uint64_t> Hold::due() const {
  if (state != HoldState::Pressed) return std::nullopt;
  // A shortcut pressed at 1000 is due at 1350, a key at 1220.
  return pressed_at + (via_shortcut ? kShortcutThreshold : kKeyThreshold);
}

}  // namespace presence
