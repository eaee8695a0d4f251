// cli/daemon/browser/duel/events.h: the DevTools events of duel screens' pages,
// as the event router hands them over with the registry's lock held. They keep
// a screen's record in step with its page (loads, navigations, address,
// title, live picture) and hold the duel's two refusals: a screen never
// leaves this machine's app, and it never answers a page's question for the
// user. Nothing here waits for a browser reply; the title is read on a
// "duel-title" thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"

namespace browser {
struct Registry;
}
namespace cdp {
class Connection;
}

namespace duel {

// The screen whose page has the DevTools session `session`; none for
// another page. Lock held.
const proto::SessionId* screen_of_session(browser::Registry& reg, std::string_view session);

// Reads the title of the screen's page on a "duel-title" thread (once set
// up, in case the page loaded before its events were followed).
void read_title(const std::shared_ptr<cdp::Connection>& connection, const proto::SessionId& screen_id,
                std::string_view session);

// One event of a screen's page, from the browser `key` of `generation`.
void on_screen_event(browser::Registry& reg, const proto::SessionId& screen_id, std::uint64_t now,
                     std::string_view method, std::string_view session, const nlohmann::ordered_json& params,
                     const std::string& key, std::uint32_t generation);

// A target of the browser `key` went away or crashed: the screen showing
// it, if any, is closed (or crashed) and forgets its page. Lock held.
void on_target_gone(browser::Registry& reg, const std::string& key, std::uint32_t generation,
                    std::string_view method, const nlohmann::ordered_json& params);

// The browser `key` of `generation` ended: its screens lose their pages.
void on_browser_closed(browser::Registry& reg, const std::string& key, std::uint32_t generation);

}  // namespace duel
