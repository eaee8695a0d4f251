// cli/daemon/browser/page_events.h: the DevTools events of the agents'
// browsers, as the reader of each browser connection hands them over. They
// keep the registry's tabs current (targets attached, set up, renamed,
// navigated, loading, closed, crashed; dialogs) and wake every waiter; the
// changed live views are then sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace cdp {
class Connection;
}

namespace browser {
struct PageRef;
}

namespace browser::page_events {

// Handles one event of the browser `key` of `generation` (an event of an
// older start of that browser is dropped): `session` is "" for the browser's
// own events. Runs on the connection's reader: it never waits for a reply.
void route(const std::string& key, std::uint32_t generation, std::string_view method, std::string_view session,
           const nlohmann::ordered_json& params);

// Reads the tab's history (its back and forward flags) and its title: the
// document's, else its current entry's. It waits for the replies, so it
// runs on a thread of its own. `seq` is the tab's refresh number taken when
// the read was asked for (TabRecord::refreshes): a read asked for before
// the one last stored changes nothing, nor does a failure.
void refresh_history(const std::shared_ptr<cdp::Connection>& connection, const std::string& session, PageRef page,
                     std::uint32_t seq);

// The browser's connection of `generation` ended: its agents lose their
// contexts and show Closed. When the daemon did not end it itself, each
// agent keeps why (AgentEntry::browser_ended), the view shows
// browser_ended_text and the log says "browser of <project> ended: <cause>".
void browser_closed(const std::string& key, std::uint32_t generation);

// What an agent's browser call hears when its browser ended under it:
// "the browser ended: <cause>; the next browser call opens a new one".
std::string browser_ended_text(const std::string& cause);
// The note of the call that opens the next browser for such an agent.
std::string browser_reopened_note(const std::string& cause);

}  // namespace browser::page_events
