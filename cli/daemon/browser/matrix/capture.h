// cli/daemon/browser/matrix/capture.h: what every capture of an agent's pages
// for the user and the visual checks shares (the state gallery, the width
// and theme grid, the visual probe): a capture tab of the agent's browser
// context that the agent's own tab never notices, made into a device of a
// given width; the visible part of its page; and one lock per project, so
// that two captures of one project never share the browser at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace page {

// The device of a CSS width: its height and whether it is a phone or tablet.
struct Device {
  std::uint16_t height = 0;
  bool mobile = false;
};
// 375 × 812, 768 × 1024 and 1280 × 800, 1920 × 1080; other widths below 1000
// are round(W × 2.165) high and mobile, from 1000 round(W × 0.625) high,
// kept within 200..3840 (single precision, halves away from zero).
Device device_for(std::uint16_t width);

// Emulates the device of `width` on the tab (metrics, touch, scrollbars,
// user agent from `base`, locale, theme); gives its height. Only the metrics
// command's failure is an error.
Result<std::uint16_t> emulate_width(const browser::AgentPage& tab, std::uint16_t width, const nlohmann::ordered_json& base,
                                    const std::optional<std::string>& locale, proto::Theme theme);

struct Viewport {
  double x = 0, y = 0, width = 0, height = 0;
};
// After two painted frames, the visual viewport in CSS pixels; the given
// size at (0, 0) when the page cannot be measured.
Viewport visual_viewport(const browser::AgentPage& tab, double width, double height);

}  // namespace page

namespace browser {

// The one lock of `key` (a project's folder) for the daemon's life.
std::shared_ptr<std::mutex> capture_lock(const std::string& key);

// The agent's capture tab: a tab of its browser context in a window of its own, closed
// when the object goes. The agent's active tab stays the active one.
class CaptureTab {
 public:
  CaptureTab() = default;
  CaptureTab(AgentPage page, std::string target) : page_(std::move(page)), target_(std::move(target)) {}
  CaptureTab(CaptureTab&& o) noexcept : page_(std::move(o.page_)), target_(std::move(o.target_)) { o.target_.clear(); }
  CaptureTab& operator=(CaptureTab&&) = delete;
  ~CaptureTab();
  const AgentPage& page() const { return page_; }
  const std::string& target() const { return target_; }
  // Leaves the tab open.
  void release() { target_.clear(); }

 private:
  AgentPage page_;
  std::string target_;
};

// Opens a capture tab for the agent (it must have a context: ensure_page).
// Fails with "the agent has no browser context", "the browser closed", the
// DevTools error, or "the page did not become ready".
Result<CaptureTab> open_hidden_tab(const proto::SessionId& id);

// Whether `target` is a capture tab (the live view and the tab list leave
// capture tabs out).
bool is_capture_target(const std::string& target);

}  // namespace browser
