// cli/daemon/browser/tools/actions.h: the dispatcher of an agent's browser
// calls. Each call runs in the page tools' frame (frame.h) on the caller's
// thread; the calls whose tools have not landed answer "not available yet".
#pragma once

#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace browser {

// One action of the agent, run on the caller's thread; the failures are the
// agent's answer (wrapper.h). The actions not built yet answer "{action} is
// not available yet".
Result<proto::BrowserOutput> run_browser_action(const vorod::StateHandle& state, const proto::SessionId& id,
                                                const proto::BrowserCall& call);
// The same (the older name).
Result<proto::BrowserOutput> run_browser_actions(const vorod::StateHandle& state, const proto::SessionId& id,
                                                 const proto::BrowserCall& call);

}  // namespace browser
