// cli/daemon/browser/tools/frame.h: the common frame of an agent's page
// tools. Around each tool's own step it holds the agent's browser handle
// (one action of an agent at a time), marks the action, passes the takeover
// gate, finds or opens the page, refuses a sealed site or an open dialog
// when the tool says so, and puts together the answer: the takeover report,
// the notes left for the agent, then the step's text.
#pragma once

#include <functional>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace tools {

struct FrameSettings {
  bool open_page = true;      // open a page when the agent has none; else only the current one
  bool refuse_sealed = true;  // answer the sealed-site text on a sealed site, without a step
  bool refuse_dialog = true;  // answer the dialog's note while one is open, without a step
};

// What the step learns of the frame.
struct FrameContext {
  browser::AgentPage page;
  bool sealed = false;
  bool resumed = false;  // the user held the browser while the call waited and gave it back
};

using FrameStep = std::function<Result<std::string>(FrameContext&)>;

// Runs `work` holding the agent's browser handle, the action marked from
// start to end. Fails (without running it) when the session is gone.
Status holding_agent(vorod::DaemonState& state, const proto::SessionId& id, const std::function<void()>& work);

// Runs `step` in the frame. Fails with the step's error, or when the agent
// has no page ("the browser is not open: open a page first" without
// open_page); a refusal is an answer, not a failure.
Result<std::string> with_agent_page(vorod::DaemonState& state, const proto::SessionId& id,
                                    const FrameSettings& settings, const FrameStep& step);

// The lines, a line break and the text; the text alone without lines, the
// lines alone without text.
std::string join_lines(const std::vector<std::string>& lines, const std::string& text);

}  // namespace tools
