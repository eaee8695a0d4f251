// cli/daemon/browser/devtools/inspect.h: the agent's question which piece of
// its code drew an element. Without a target: the UI components (React, Vue,
// Svelte) visible on its page as an indented tree with their files; with
// one: the chain of components that own the element, each with its file and
// line in the agent's project, the first one's props and state, and the
// element's box, colours and font. Everything is read from the live page by
// two page scripts; locations come from the framework's debug records or
// the components' stacks through the page's source maps (locations.h).
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace devtools {

// The overview script: an expression whose value is {kind, items}.
extern const char* const COMPONENTS_JS;
// The element script: a function called on the element with `bare` (types
// instead of values); its value {kind, chain, props, state, box, color, bg,
// font}. Pointing calls it too.
extern const char* const INSPECT_JS;

// The answer on the page, `target` an "@eN" reference or a selector.
Result<std::string> inspect_page(const browser::AgentPage& page, const std::optional<std::string>& target);

// The inspect action in the browser tools' wrapper.
Result<std::string> inspect(vorod::DaemonState& state, const proto::SessionId& id,
                            const std::optional<std::string>& target);

}  // namespace devtools
