// cli/daemon/browser/tools/click.h: an agent's click, double click and hover
// on an element of its page, as a person does them: the element waited for
// until it can take the action, the real mouse moved to a point inside it,
// and the answer saying what the page did in return (a navigation, the
// elements that appeared, changed or went away, a form that refused to
// submit). Both run in the common wrapper of the browser tools (wrapper.h)
// on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace tools {

inline constexpr ActionOptions kClickOptions{true, true, false, true, false, 1};

// "; the form was not submitted, invalid fields: {}" when the control's form
// refuses to be sent (a submit control clicked, or Enter pressed in a field
// of it); "" otherwise.
std::string unsent_form_note(const browser::AgentPage& page, std::int64_t node, bool enter);

// The steps on the page, inside page_step: the answer line with what the
// page did, or the failure.
Result<std::string> click_on_page(const browser::AgentPage& page, const std::string& target, bool twice);
Result<std::string> hover_on_page(const browser::AgentPage& page, const std::string& target);

// The whole tool: the answer, or an error that is the agent's answer.
Result<std::string> click_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& target,
                                 bool twice);
Result<std::string> hover_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& target);

}  // namespace tools
