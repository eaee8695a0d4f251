// cli/daemon/browser/guard/blocked_page.h: the page the guard puts in place
// of a document it refuses: static HTML without scripts, never cached. A
// site that was not allowed gets "<host> has not been allowed" with a link
// the user may click in the live view; a third-party sign-in or a real
// payment gets "This page stays with you", without a link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/registry.h"

namespace guard {

// "&", "<", ">" and "\"" as entities, in that order; "'" stays.
std::string escape_html(std::string_view text);

// The document: title twice (title and h1), the message, and the link
// (target, text) when given; every value escaped.
std::string blocked_page_html(std::string_view title, std::string_view message,
                              const std::optional<std::pair<std::string, std::string>>& link);

// The Fetch.fulfillRequest params that answer `request_id` with `html`.
nlohmann::ordered_json blocked_page_response(const std::string& request_id, const std::string& html);

// Answers the paused document of the agent's tab `target` with the page
// (`stays_with_user` for a sign-in or a payment). A popup another tab of
// the agent opened is closed instead; an unknown tab's request is failed.
// Registry lock held.
void serve_blocked_page(cdp::Connection& connection, const PausedRequest& request, browser::AgentEntry& agent,
                        const std::string& target, bool stays_with_user);

}  // namespace guard

namespace browser {

// Closes the agent's tab `target` when another tab of the agent, still
// open, opened it; that opener becomes the active tab. False (nothing
// done) for any other tab. Registry lock held.
bool close_tab(cdp::Connection& connection, AgentEntry& agent, const std::string& target);

}  // namespace browser
