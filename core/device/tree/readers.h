// core/device/tree/readers.h: the platforms' screen dumps read into the
// common nodes of tree.h: Android's uiautomator XML (pixels turned into
// points), the AXe helper's JSON of an iOS simulator, and a desktop window's
// nodes, so that one builder serves all three.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/device/tree/tree.h"
#include "core/result.h"

namespace window {
struct WindowNode;
}

namespace tree {

// The "node" elements under the dump's root; `scale` is pixels per point
// (1 when not above 0). Fails with "uiautomator did not return the screen"
// or "the Android screen came back unreadable: <parser's message>".
Result<std::vector<UiNode>> parse_uiautomator_tree(std::string_view text, float scale);
// The same dump built into a reading on a screen of `width` x `height`
// points, straight from the parsed document (as `build` of the nodes above).
Result<UiTree> read_uiautomator_tree(std::string_view text, float scale, float width, float height);

// One node per element of an array, the one of an object, else none.
std::vector<UiNode> ax_nodes(const nlohmann::json& json);
UiNode ax_node(const nlohmann::json& json);
// A trimmed non-empty string, "true"/"false", a number's decimal text; else none.
std::optional<std::string> json_text(const nlohmann::json& value);

// A window's node and its subtree in the common form.
UiNode from_window(const window::WindowNode& node);

}  // namespace tree
