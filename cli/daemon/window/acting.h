// cli/daemon/window/acting.h: the window tools that read and act on a
// granted window: snapshot, click, fill, scroll, press and screenshot. Each
// acting tool reads the tree, finds the element the agent named, acts, and
// tells what changed once the window is still again.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/daemon/window/helper.h"
#include "cli/daemon/window/table.h"
#include "cli/daemon/window/ui_tree.h"
#include "core/proto/ids.h"
#include "core/proto/window.h"
#include "core/window/action.h"

namespace windows {

// One call's view of the granted window, taken once per call.
struct WindowContext {
  window::WindowInfo window;
  proto::SessionId agent;
  std::string keys;  // a press's keys as the agent wrote them
};

struct ImageAnswer {
  std::string text;
  std::string jpeg;
};
using ToolOutcome = std::variant<std::string, WindowFailure, ImageAnswer>;

// Finds the granted window again: the same one with a fresh title and
// frame, or the one window of the same app and title once its process is
// gone; else the slot is Closed and the failure says the window is gone.
HelperResult<window::WindowInfo> refresh(const proto::SessionId& agent);
// The window's tree; a gone window is looked for again once.
HelperResult<UiTree> capture_tree(WindowContext& context);
// One action, after checking the slot still holds this window and the user
// has not taken it over.
HelperResult<std::string> run_action(WindowContext& context, const Json& action);

// The element the target names once it is enabled and visible, waiting up
// to 3 s; `tree` is replaced by each new capture.
HelperResult<UiNode> resolve_window_target(WindowContext& context, UiTree& tree, WindowRefs& refs,
                                           const tree::Target& target);
// role "label" @wN, or role @wN without a label.
std::string describe_element(const UiNode& node, WindowRefs& refs);
// The tree once two captures 120 ms apart agree, or after 1.5 s (5 s while
// the app shows it is busy).
HelperResult<UiTree> settle_window_tree(WindowContext& context);
// What changed since `before`, as lines for the agent.
HelperResult<std::vector<std::string>> observe_window_change(WindowContext& context, const UiTree& before,
                                                             WindowRefs& refs);

// Runs one of the six tools other than the list.
ToolOutcome dispatch_window_tool(WindowContext& context, const window::WindowToolAction& call);

// The snapshot text: the header and the fenced tree lines.
std::string render_window_snapshot(const window::WindowInfo& window, const UiTree& tree,
                                   const std::vector<std::string>& lines);
// capturas/YYYY-MM-DD/janela-HHMMSS.jpg for this local time; an existing
// file gets "-2", "-3" and so on.
std::filesystem::path screenshot_path(const std::filesystem::path& captures, std::time_t when);
// The JPEG cut to the rectangle (pixels); none when it cannot be decoded.
std::optional<std::string> crop_jpeg(const std::string& jpeg, int x, int y, int w, int h);

}  // namespace windows
