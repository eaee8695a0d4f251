// cli/daemon/browser/states/gallery.h: the state gallery: one page of the
// user's app loaded four times in the agent's capture tab while its API calls
// to this computer are forced to "loading", "empty", "error" and "full",
// each load captured and probed, the four captures laid out as one picture
// and a short report of what broke in each. The agent's own tab, history and
// emulation are never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/states/sheet.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace states {

inline constexpr auto kGalleryBudget = std::chrono::seconds(12);
inline constexpr auto kGalleryReserve = std::chrono::milliseconds(900);

struct GalleryState {
  std::optional<std::string> overflow;
  std::optional<std::string> console;
  std::optional<std::string> note;  // could not be loaded, or left out
  std::uint32_t count = 0;          // API calls the state took
  std::string name;
  bool is_loading = false;
  bool blank = false;
  bool busy = false;
};

struct GalleryResult {
  std::string url;
  std::string text;
  std::vector<std::string> lines;
  std::string image;
  std::uint32_t problems = 0;
};

// The report lines and the number of problems.
std::pair<std::vector<std::string>, std::uint32_t> summary_lines(const std::vector<GalleryState>& states,
                                                                 const std::vector<std::string>& samples);

// "states of {} ({})" and the lines within about 700 bytes.
std::string gallery_text(const std::string& url, double seconds, const std::vector<std::string>& lines);

// Opens `url` in the capture tab and waits within `limit` for its load and
// then for the requests of the new page to be answered (those the page
// itself keeps waiting, as a forced loading state does, end the wait at the
// limit). Fails only when the page did not open.
Status load_and_settle(const browser::AgentPage& tab, const std::string& url, std::chrono::nanoseconds limit);

// The agent's viewport width (1280 without one), theme and locale; none
// without a record.
std::optional<std::tuple<std::uint16_t, proto::Theme, std::optional<std::string>>> agent_screen(
    const proto::SessionId& agent);

// One capture of the tab at 330 pixels high: the JPEG and its width.
Result<std::pair<std::string, double>> capture_cell(const browser::AgentPage& tab, double width, double height);

// The monotonic clock of the budgets of the captures (the gallery, the
// grid, the visual probe): the steady clock, or the one a test sets.
using Now = std::function<std::chrono::steady_clock::time_point()>;
void set_budget_clock(Now now);
std::chrono::steady_clock::time_point budget_now();

// The gallery of the agent's `page` (or `url`), inside the tools' wrapper or
// the app's run. Fails with the texts the agent reads.
Result<GalleryResult> run_gallery(vorod::DaemonState& state, const proto::SessionId& agent,
                                  const browser::AgentPage& page, const std::optional<std::string>& url,
                                  const std::optional<std::string>& pattern, const Now& now = {});

}  // namespace states
