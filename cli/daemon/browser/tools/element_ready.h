// cli/daemon/browser/tools/element_ready.h: waiting, at most five seconds,
// until the element of an agent's click, hover or fill can take the action:
// still in the page, enabled, shown, holding still on the screen and, for a
// click, with nothing on top of it. When the time is spent the agent reads
// one sentence naming what stood in the way: the covering element or dialog
// with its own reference, the invalid fields of a disabled element's form,
// the closed menu that hides it, or plain invisibility.
//
// Runs on the caller's thread and sleeps on it (50 ms and 100 ms steps); the
// registry's lock is taken only to note the element's form on the entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/element_box.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "core/result.h"

namespace tools {

// What the action needs of its element: Plain (connected, enabled, shown:
// a fill), Point (and a stable point), Click (and nothing on top), Hover (a
// stable point; a disabled element is accepted).
enum class ActionCheck : std::uint8_t { Plain = 0, Point = 1, Click = 2, Hover = 3 };

struct ReadyTarget {
  ActionTarget target;
  std::optional<page::ElementBox> point;  // for Point, Click and Hover
};

// The target text resolved again in every attempt, until ready. Fails with
// the resolution's errors, "{} left the page: take another snapshot", "{} is
// covered by {}: close it first" (a dialog ends the wait after 500 ms),
// "{} is disabled{}", "{} is in a closed menu: click {} first", "{} is not
// visible", or a script's or DevTools error.
Result<ReadyTarget> wait_actionable(const browser::AgentPage& page, std::string_view target, ActionCheck check);

// The elements of the array a page function returns, each described and
// numbered; empty on any failure.
std::vector<NodeDescription> nodes_from_call(const browser::AgentPage& page, std::int64_t node,
                                             const std::string& function);

// The form fields a page function returns, as "{} @e{}" with their
// validation message (cut to 60 bytes) in parentheses.
std::vector<std::string> invalid_fields(const browser::AgentPage& page, std::int64_t node, const std::string& function,
                                        const nlohmann::ordered_json& arguments = nlohmann::ordered_json::array());

// The two call arguments of a point; a coordinate that is no finite number
// is sent as null.
nlohmann::ordered_json point_args(double x, double y);

// A coordinate as the hit test sends it: rounded half away from zero,
// saturated, 0 for no number.
std::int64_t whole_pixel(double v);

}  // namespace tools
