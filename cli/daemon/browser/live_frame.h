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

// Captures the agent's page (JPEG quality 85) and hands it to the session's
// live status while the agent's browser context is open. A failed capture
// delivers nothing.
void capture_live_frame(const proto::SessionId& agent, const std::shared_ptr<cdp::Connection>& connection,
                        const std::string& session, const std::optional<FrameBox>& box);

}  // namespace tools

namespace vorod {
class Session;
struct DaemonState;
}  // namespace vorod

namespace live {

// The frame of `agent`'s page for its session's live status: while the
// session `record` (the agent's own) runs, neither ended nor lost, it
// replaces the session's latest browser frame with the viewport's size;
// otherwise nothing happens.
void set_browser_frame(vorod::Session& record, const proto::SessionId& agent, std::string jpeg, std::uint32_t width,
                       std::uint32_t height);

}  // namespace live

namespace browser {

struct AgentEntry;
struct TabRecord;

// One tab whose history and title are read again.
struct HistoryRefresh {
  std::shared_ptr<cdp::Connection> connection;
  proto::SessionId agent;
  std::uint32_t tab = 0;
  std::string session;
  std::uint32_t seq = 0;  // its number among the tab's reads (0: none, it changes nothing)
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

// What a frame of the agent's active tab would show, as far as the daemon
// sees it: the tab and its document, its load, its title and dialog, the
// requests and console lines it made, the agent's actions and the user's
// input, and the emulated device. Two frames of equal marks show the same.
struct FrameMark {
  std::uint32_t tab = 0;
  std::uint32_t generation = 0;
  std::string url;
  std::string title;
  std::uint8_t progress = 0;
  bool loading = false;
  bool dialog = false;
  std::uint32_t requests = 0;
  std::uint64_t console = 0;
  bool acting = false;
  std::uint64_t last_action_ms = 0;
  std::uint64_t last_input_ms = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const FrameMark&) const = default;
};
FrameMark frame_mark(const AgentEntry& agent, const TabRecord& tab);

struct TickWork {
  std::vector<HistoryRefresh> refreshes;
  std::vector<FrameRequest> frames;
};
// The agents due for a frame now, with their tabs' history refreshes: each
// agent whose context is open, whose active tab runs and whose session runs,
// when a live view follows its page, when an agent action runs on it, or
// when its page's mark moved since its last frame (a page left alone costs
// its browser nothing). Each frame within kFrameBox; the marks of the agents
// listed are remembered as their last frames'.
TickWork due_tick_work(vorod::DaemonState& state);

// The frames' part of the browser tick, every kFrameRounds rounds: what
// due_tick_work lists, handed to one "browser-tick" worker (none when
// nothing is due or the last one still runs).
inline constexpr std::uint64_t kFrameRounds = 10;  // 2 s of 200 ms rounds
inline constexpr tools::FrameBox kFrameBox{640, 400};
void start_tick_work(vorod::DaemonState& state, std::uint64_t round);

}  // namespace browser
