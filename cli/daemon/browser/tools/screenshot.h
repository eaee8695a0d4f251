// cli/daemon/browser/tools/screenshot.h: an agent's picture of its page: the
// screen, the whole page (its first 4000 CSS pixels) or one element, as a
// JPEG at most 1280 pixels wide, taken with the page's protected fields
// hidden and saved in the agent's shots folder (the newest 50 kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace page {

// The rectangle to capture, in CSS pixels of the document.
struct CaptureClip {
  double x = 0, y = 0, width = 0, height = 0;
};

// Page.captureScreenshot as a JPEG; fails with the DevTools error or
// "unreadable capture: {}".
Result<std::string> capture_screenshot(const browser::AgentPage& page, const CaptureClip& clip, std::uint8_t quality,
                                       bool beyond_viewport, double scale);

}  // namespace page

namespace guard {

// The capture with the page's protected fields shown as discs and its
// embedded frames blanked; the JPEG and the number of visible frames that
// were blanked. Refuses a sealed page with the sealed-site text.
Result<std::pair<std::string, std::uint32_t>> mask_protected_fields(const browser::AgentPage& page,
                                                                     const page::CaptureClip& clip,
                                                                     std::uint8_t quality, bool beyond_viewport,
                                                                     double scale);

}  // namespace guard

namespace tools {

struct ResolvedTarget {
  std::string description;  // `button "Save"`
  std::uint32_t ref = 0;
  std::int64_t backend_node_id = 0;
};

// An "@eN" of the tab's last snapshot or a CSS selector. Fails with "could
// not find @e{} on this page: take another snapshot", "@e{} ({}) left the
// page: take another snapshot", "no element matches {}" or "invalid
// selector: {}".
Result<ResolvedTarget> resolve_target(const browser::AgentPage& page, const std::string& target);

// Keeps the 50 newest "*.jpg" files of `folder`; other files stay.
void prune_folder(const std::filesystem::path& folder);

// The screenshot tool in the common wrapper.
Result<proto::BrowserOutput> screenshot(vorod::DaemonState& state, const proto::SessionId& id,
                                        const std::optional<std::string>& target, bool full_page);

}  // namespace tools
