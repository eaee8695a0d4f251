// core/device/tree/target.h: an action's target text resolved against the
// current reading: the element, or the sentence the agent reads, with up to
// three similar elements on screen as suggestions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/device/tree/tree.h"
#include "core/result.h"
#include "core/window/tree.h"

namespace tree {

using ActionTarget = Target;

// The one target grammar of the device ("d") and window ("w") tools.
inline Result<ActionTarget> parse_target(std::string_view text, char prefix) { return refers_to(text, prefix); }

// The element `target` denotes; suggestions may hand out numbers.
Result<const UiElement*> find(const UiTree& tree, RefMap& refs, const ActionTarget& target);
// "; similar: @d3 \"Sign in\", …" or "".
std::string similar(const UiTree& tree, RefMap& refs, std::string_view text);

}  // namespace tree

namespace ui {

// Some on-screen element's label (or else value) holds `text`, ignoring case.
bool mentions(const std::vector<tree::UiElement>& elements, std::string_view text);

}  // namespace ui

namespace gesture {

// The argument `name` read as "x,y"; none when absent; "<name> must be x,y
// in points" otherwise.
Result<std::optional<tree::Point>> point_arg(const nlohmann::ordered_json& args, std::string_view name);

}  // namespace gesture
