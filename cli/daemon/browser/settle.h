// cli/daemon/browser/settle.h: waiting for an agent's page to settle after
// an action, before the page is read again and the agent answered.
//
//   wait_loaded   after an action meant to navigate: a new document has
//                 committed and the main frame stopped loading;
//   wait_settled  after an element action: did it start a navigation within
//                 50 ms, and if so, wait for that navigation to load;
//   wait_quiet    after an element action that did not navigate: the
//                 document stops changing and no request is in flight.
//
// None of them fails: each ends when its condition holds or its time is
// spent, and the caller reads the page as it then is. A user takeover ends
// them early; while a site waits for the user's decision their clocks stop
// (for at most 605 s). They look at the registry under its lock only, wake
// on its condition variable, and re-check every 100 ms at the latest.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "core/result.h"

namespace page {

using WaitTime = std::chrono::steady_clock::time_point;

// How the waits tell the time and block. The real one is the steady clock
// and the registry's condition variable; tests give one whose time moves
// only as a scripted feed of events is played into the registry.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual WaitTime now() = 0;
  // Blocks with `lock` (the registry's) released until woken or `until`.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, WaitTime until) = 0;
};
WaitClock& real_clock();

// What an element action notes of its tab before it acts.
struct PageMarks {
  std::string url;
  std::uint32_t requested = 0;  // requested navigations
  std::uint32_t started = 0;    // started loads
  std::uint32_t generation = 0;
};
// The marks of the page's tab now; none when the tab is gone.
std::optional<PageMarks> page_marks(const browser::AgentPage& page);

// True when loaded, a dialog opened or the tab crashed; false when the
// limit passed or the user took the browser over.
bool wait_loaded(const browser::AgentPage& page, std::uint32_t generation_before, std::string url_before,
                 std::chrono::seconds limit, WaitClock& clock = real_clock());
void wait_settled(const browser::AgentPage& page, const PageMarks& marks, WaitClock& clock = real_clock());
void wait_quiet(const browser::AgentPage& page, WaitClock& clock = real_clock());
// The network phase of wait_quiet alone, with `limit` for it.
void wait_network_quiet(const browser::AgentPage& page, std::chrono::milliseconds limit, WaitClock& clock = real_clock());

// The quiet script, as sent: quiet after 150 ms without a change, given up
// after 1500 ms.
std::string quiet_script();

// Sends a command on the tab's session and waits for its reply in slices of
// 25 ms; ends early without a reply (none, not an error) when the tab is gone
// or shows a dialog; while a site is held, the deadline stays at least 1 s
// ahead. Errors: "the browser closed", "{method}: the browser did not
// respond", or "{method}: " and the browser's error.
Result<std::optional<nlohmann::ordered_json>> cdp_wait_reply(const browser::AgentPage& page, std::string_view method,
                                                     const nlohmann::ordered_json& params,
                                                     std::chrono::nanoseconds limit);

// Opens `url` in the tab and waits, within `limit`, for a new main-frame
// document to load (a dialog meanwhile is declined), then for the page's
// fonts. Fails with the DevTools error or "{} did not open: {}".
Status navigate_and_settle(const browser::AgentPage& page, const std::string& url, std::chrono::nanoseconds limit,
                           WaitClock& clock = real_clock());
// navigate_and_settle, then waits the rest of `limit` for no request in
// flight on the agent's main tab.
Status wait_frames(const browser::AgentPage& page, const std::string& url, std::chrono::nanoseconds limit,
                   WaitClock& clock = real_clock());

}  // namespace page
