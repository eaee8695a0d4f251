// core/browser_guard/refusal.h: the agent's answer when the browser rules
// refuse an action: what was refused and what to do instead, always in
// English, naming voro_browser_handoff and, where a saved login of the
// project could do the job, up to three of them by name.
#pragma once

#include <string>
#include <vector>

#include "core/browser_guard/verdict.h"

namespace browser_guard {

// The refusal text of `reason`; `logins` are the project's saved login
// names in their order (only the first three are offered).
std::string blocked_reason(const BlockReason& reason, const std::vector<std::string>& logins);

}  // namespace browser_guard
