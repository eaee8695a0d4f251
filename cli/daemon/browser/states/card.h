// cli/daemon/browser/states/card.h: where a state gallery goes: a card with
// its picture in the agent's conversation, and the run the user starts from
// the app, which reports on the agent's browser panel and leaves the agent a
// note when something broke.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "cli/daemon/browser/states/gallery.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace states {

// Saves the gallery's picture and card in the session's "shows" folder; the
// card id and the picture's path.
Result<std::pair<std::string, std::filesystem::path>> save_gallery_card(vorod::DaemonState& state,
                                                                        const proto::SessionId& agent,
                                                                        const GalleryResult& result);

// The gallery of the agent's active page from the app, on this thread.
void gallery_for_app(vorod::DaemonState& state, const proto::SessionId& agent);

// gallery_for_app on a detached "browser-states" thread; at once.
void start_gallery_for_app(const vorod::StateHandle& state, const proto::SessionId& agent);

// The mock tool without a state: the gallery and its card;
// "{report}\ncard {id} in the conversation".
Result<std::string> gallery_tool(vorod::DaemonState& state, const proto::SessionId& agent,
                                 const browser::AgentPage& page, const std::optional<std::string>& url,
                                 const std::optional<std::string>& pattern);

}  // namespace states
