// cli/daemon/devices/tools/live_input.h: the user's hands on an agent's
// device through the live view. Each input is marked on the agent's device
// record (activity on every event, the user's touch on every one but a bare
// pointer move) and queued for the device's own "device-input" thread, which
// turns pointer events into gestures (taps, held touches, drags, edge swipes,
// scrolls), gathers typed text for 150 ms and types it in one go, and
// presses keys, back and the hardware buttons. The request handler never
// waits for the device; input to an agent without a running device is
// dropped.
#pragma once

#include <cstdint>

#include "cli/daemon/devices/tools/observe.h"
#include "cli/daemon/runtime/state.h"
#include "core/device/gesture/keys.h"
#include "core/device/pointer.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"

namespace live_input {

// Marks the input on the agent's device record and queues it for the
// device's input thread (started on the first input).
void to_device(const vorod::StateHandle& daemon, const proto::SessionId& agent, const proto::LiveInput& input);

// A live view's modifier bits (1 Option, 2 Control, 4 Command, 8 Shift) and
// key name as a chord, modifiers in the order Command, Control, Option, Shift.
gesture::KeyCombo key_combo(const std::string& key, std::uint8_t modifiers);

// Android's touch held between a touch down and its touch up.
struct HeldTouch {
  device::Point at;
  std::uint64_t since_ms = 0;
};

// Carries out one gesture on the device.
Status perform_gesture(const device::OnDevice& on, const device::PointerGesture& g, std::optional<HeldTouch>& held,
                       std::uint64_t now_ms);

}  // namespace live_input
