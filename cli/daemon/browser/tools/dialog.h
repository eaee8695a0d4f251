// cli/daemon/browser/tools/dialog.h: a JavaScript dialog open on an agent's
// tab, as the agent's answers name it, and the agent's answer to it (Enter
// accepts, Escape declines, filling the target "dialog" answers a prompt).
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace tools {

// type("message"): alert, confirm, prompt or beforeunload, the message cut
// to 200 bytes with "…".
std::string dialog_call_text(const proto::LiveDialog& dialog);

// "dialog open: {type(\"message\")} — {how to answer it}".
std::string dialog_note(const proto::LiveDialog& dialog);

// Sends the answer, waits at most 2 s for the dialog to go, and reports
// "accepted confirm("Sure?")", "declined prompt(…)" or, for an accepted
// prompt, "accepted prompt("Name?") with "Ana"". A prompt gets `text`, else
// its default text. Fails with the DevTools error only.
Result<std::string> answer_dialog(const browser::AgentPage& page, const proto::LiveDialog& dialog, bool accept,
                                  const std::optional<std::string>& text);

}  // namespace tools
