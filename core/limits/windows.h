// core/limits/windows.h: the quota windows that Codex and Claude Code report,
// turned into LimitWindow records with translated labels, and the window
// order every provider shares (shortest first, windows without a length
// last). A share that is not a finite 32-bit number gives no window, so that
// limits.json never holds a value its reader refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/limits.h"

namespace limits {

using Json = nlohmann::ordered_json;

// Stable sort by window length, windows without one after all others.
void sort_windows(std::vector<proto::LimitWindow>& windows);

// The translated label of a window of `minutes` ("Session (5h)", "Day",
// "Week", "2 days", "2h", "90 min"); "Limit" without a length.
std::string window_label(std::optional<std::uint32_t> minutes);

// One Codex rate-limit record ("limitId", "primary", "secondary", ...):
// zero to two windows. `not_allowed` (ordinary use refused) blocks the main
// limit's windows.
std::vector<proto::LimitWindow> codex_windows(const Json& record, bool not_allowed);
// The main limit ("codex") first, then the others by limit id.
std::pair<bool, std::string> codex_record_order(const Json& record);

struct FiveHour {};
struct SevenDay {};
struct Model {
  std::string name;  // the display name, as Claude Code gives it
};
using ClaudeWindowKind = std::variant<FiveHour, SevenDay, Model>;

// One Claude Code window; none when the share does not narrow to a finite
// float. Blocked at 100 % or more, or when `flag` is set.
std::optional<proto::LimitWindow> claude_window(const ClaudeWindowKind& kind, std::optional<std::uint64_t> resets_at,
                                                double used, bool flag);
// The windows of Claude Code's usage object ("five_hour", "seven_day",
// model windows, extra usage), possibly none.
std::vector<proto::LimitWindow> claude_windows(const Json& usage);

}  // namespace limits
