// cli/daemon/window/cdp_drive.h: a granted window of a desktop app that Voro
// reopened with a DevTools port, read and driven from the inside: the page's
// accessibility tree instead of the desktop's, and DevTools input events
// instead of the desktop helper's. The window tools choose this path when
// the slot's drive is Cdp; when the app's port does not answer they fall back
// to the desktop helper.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/window/helper.h"
#include "core/proto/ids.h"
#include "core/window/node.h"

namespace electron {
class AppLink;
}

namespace windows {

// A node's box in CSS pixels of the page's viewport.
struct PageBox {
  float x = 0, y = 0, w = 0, h = 0;
};

// The window's element tree made of the page's accessibility nodes (as
// Accessibility.getFullAXTree gives them): ignored nodes give their children
// to their parent, roles become the helper's short roles, `boxes` (by backend
// node id) place them, and `passwords` (backend node ids) are secure fields.
// None without a root node.
std::optional<window::WindowNode> tree_from_ax(const std::vector<nlohmann::ordered_json>& nodes,
                                               const std::map<std::int64_t, PageBox>& boxes,
                                               const std::vector<std::int64_t>& passwords, float width,
                                               float height);

// The app's link for the window's process, or none when the app's port does
// not answer (the caller takes the desktop helper path).
std::shared_ptr<electron::AppLink> cdp_link(std::int32_t pid);

// The page's tree and size. A page of a site sealed for `agent` is refused.
HelperResult<TreeReply> cdp_tree(electron::AppLink& link, const proto::SessionId& agent);
// One window action as DevTools input on the app's page (electron_input):
// "devtools", or the failure as a message.
HelperResult<std::string> cdp_act(electron::AppLink& link, const proto::SessionId& agent, const Json& action);

}  // namespace windows
