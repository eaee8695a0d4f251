// cli/daemon/browser/matrix/matrix.h: the width and theme grid: one page
// loaded in the agent's capture tab once per width, captured in each theme,
// laid out as one picture (a row per theme) saved under the project's
// browser folder, with a short list of what went wrong at each width.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace matrix {

inline constexpr auto kBudget = std::chrono::seconds(8);
inline constexpr auto kReserve = std::chrono::milliseconds(900);

// "claro" or "escuro": never translated.
std::string theme_label(proto::Theme theme);

// The answer text: "grid of {} ({} screens, {})" and the notes within 600
// bytes, each cut at 240; the notes fenced as outside text naming `hosts`
// (the outside sites the capture tab was sent to or landed on) when any.
std::string grid_text(const std::string& url, std::size_t screens, double seconds, std::vector<std::string> notes,
                      const std::vector<std::uint16_t>& missing, const std::vector<std::string>& hosts = {});

// The grid of the agent's page (or the request's url), inside the wrapper.
Result<proto::BrowserOutput> run_matrix(vorod::DaemonState& state, const proto::SessionId& agent,
                                        const browser::AgentPage& page, const proto::BrowserCall::Matrix& request);

}  // namespace matrix
