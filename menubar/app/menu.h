// menubar/app/menu.h: the status menu built as data from one snapshot of
// the shared state: the summary header, the session rows, the next
// routines, the keep-awake item with its submenu and the app's commands.
// Pure: the present is an argument, texts come in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/awake.h"
#include "core/proto/limits.h"
#include "core/proto/queue.h"
#include "core/proto/session.h"
#include "menubar/platform/platform.h"

namespace mac {

// The tags of the menu's items; session rows carry their index (0 and up).
namespace tag {
inline constexpr std::int64_t kOpen = -1, kHide = -2, kRoutine = -3, kMute = -4, kIslandSettings = -5,
                              kBoard = -6, kQuit = -7, kNothing = -8, kInfo = -9, kAlways = -10,
                              kAgents = -11, kNever = -12, kOneHour = -13, kThreeHours = -14,
                              kUntilEight = -15, kEndNow = -16, kAwakeSettings = -17;
}  // namespace tag

struct Snapshot {
  std::vector<proto::SessionInfo> sessions;
  std::vector<proto::Schedule> schedules;
  std::vector<proto::ProviderLimits> limits;
  std::uint64_t limits_version = 0;
  std::uint8_t badge_mode = 0;
  std::optional<awake::AwakeState> awake;
  bool connected = false;
};

struct Built {
  platform::Menu menu;
  std::vector<proto::SessionId> rows;  // the session of each row tag
  std::string title;                   // " <needs>", " <working>" or ""
  std::uint8_t glyph_state = 0;        // 0 at rest, 1 working, 2 needs the user
  bool holding = false;                // keep-awake holds
  std::optional<std::string> badge;    // the usage-limits badge, "74%"
  std::string badge_detail;            // its tool tip
};

// Builds the menu at `now_ms` (Unix milliseconds).
Built rebuild(const Snapshot& snapshot, std::uint64_t now_ms);

// The keep-awake parent item with its submenu.
platform::MenuItem awake_item(const awake::AwakeState& state, std::uint64_t now_ms);
// The usage-limits rows of a menu: one disabled row per visible window,
// or one with the provider's message.
std::vector<platform::MenuItem> limits_rows(const std::vector<proto::ProviderLimits>& limits, std::uint64_t now_ms);

}  // namespace mac
