// cli/daemon/browser/tools/wait.h: an agent's wait for something on its
// page: a text that turns up (one of several), a text that goes away, a CSS
// selector that matches, an address that reaches a text, a network that
// goes idle, or a plain pause. The answer says what happened and how long it
// took; a timeout is an error that also says what the page shows then
// (alerts and dialogs, new console errors, failed requests).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace tools {

// The duration in seconds with one decimal, halves rounded away from zero:
// "5.0 s", "0.4 s" for 350 ms, "0.3 s" for 349 ms.
std::string format_seconds(std::chrono::nanoseconds duration);

// The time limit a wait runs with: zero is 5 s, more than 60 s is 60 s.
std::chrono::nanoseconds wait_limit(std::chrono::nanoseconds limit);

// The expression the text, gone and selector waits evaluate in the page.
std::string wait_expression(const std::string& kind, const std::vector<std::string>& needles,
                            std::int64_t remaining_ms);

// The notes of a timeout joined with " · " and cut to 300 bytes; "no
// warnings" for none.
std::string page_notes_text(const std::vector<std::string>& notes);

// The wait itself on the page, with the texts of its success or failure.
// The page is evaluated at least once, even when the limit has run out.
Result<std::string> wait_for(const proto::WaitFor& what, std::chrono::nanoseconds limit,
                             const browser::AgentPage& page, page::WaitClock& clock = page::real_clock());

// The whole tool for the agent, in the common wrapper.
Result<std::string> wait_action(vorod::DaemonState& state, const proto::SessionId& id, const proto::WaitFor& what,
                                std::chrono::nanoseconds limit);

}  // namespace tools
