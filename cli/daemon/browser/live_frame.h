// cli/daemon/browser/live_frame.h: the small picture of an agent's page that
// the session's live status shows: a JPEG of the page at the size of its
// emulated device (1280×800 without one), scaled down to fit a box of
// device pixels. The periodic browser work takes the history refreshes of
// the tabs first and the frames after them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cdp/connection.h"
#include "core/proto/ids.h"

namespace tools {

using FrameBox = std::pair<std::uint16_t, std::uint16_t>;  // the most width and height

// 1 without a box; else the smaller of box width ÷ (2 × width) and box
// height ÷ (2 × height), never above 1.
double frame_scale(std::uint32_t width, std::uint32_t height, const std::optional<FrameBox>& box);

// Reads the tab's history again: its back and forward flags and, when the
// current entry has one, its title. A failure changes nothing.
void refresh_history_state(const proto::SessionId& agent, std::uint32_t tab,
                           const std::shared_ptr<cdp::Connection>& connection, const std::string& session);

// Captures the agent's page (JPEG quality 85) and hands it to the session's
// live status while the agent's browser context is open. A failed capture
// delivers nothing.
void capture_live_frame(const proto::SessionId& agent, const std::shared_ptr<cdp::Connection>& connection,
                        const std::string& session, const std::optional<FrameBox>& box);

}  // namespace tools

namespace live {

// The newest frame of an agent's page, with its viewport's size.
struct BrowserFrame {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t at_ms = 0;
};

void set_browser_frame(const proto::SessionId& session, std::string jpeg, std::uint32_t width, std::uint32_t height);
std::optional<BrowserFrame> browser_frame(const proto::SessionId& session);
// Forgets the session's frame (its session ended).
void drop_browser_frame(const proto::SessionId& session);

}  // namespace live

namespace browser {

// One tab whose history and title are read again.
struct HistoryRefresh {
  std::shared_ptr<cdp::Connection> connection;
  proto::SessionId agent;
  std::uint32_t tab = 0;
  std::string session;
};
// One agent whose preview frame is taken.
struct FrameRequest {
  std::string session;
  std::shared_ptr<cdp::Connection> connection;
  proto::SessionId agent;
  std::optional<tools::FrameBox> box;
};

// The body of the "browser-tick" worker: every history refresh, then every
// frame.
void tick_work(std::vector<HistoryRefresh> refreshes, std::vector<FrameRequest> frames);

}  // namespace browser
