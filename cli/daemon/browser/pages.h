// cli/daemon/browser/pages.h: the operations on the agents' browsers: a
// project's browser started when an agent first needs a page, one browser
// context per agent, its tabs, and what the daemon does with them at its
// start, at a session's removal and at its stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace browser {

// How long a new page has to be attached and set up.
inline constexpr std::chrono::seconds kPageReady{10};

struct OpenBrowser {
  std::shared_ptr<cdp::Connection> connection;
  std::string key;
  std::uint32_t generation = 0;
};

// The running browser of `project`, started (and its targets followed) when
// none runs; one start of a project's browser at a time. Fails with the
// launch's error (the install text when there is no browser program).
Result<OpenBrowser> open_browser(const std::filesystem::path& project);

// Makes sure the agent of session `id` has a page to act on: its project's
// browser, its browser context and a tab, set up; gives the active tab.
// Fails with the session's error, the browser's, or "the page did not become
// ready" after kPageReady. The agent's live view follows (Starting, then
// Live, or Missing or Closed with the cause as its notice).
Result<AgentPage> ensure_page(vorod::DaemonState& state, const proto::SessionId& id);

// Opens `url` in a new tab of the agent, which becomes the active one (a
// single blank tab is used instead); gives its number. The agent must have a
// context (ensure_page).
Result<std::uint32_t> open_tab(vorod::DaemonState& state, const proto::SessionId& id, const std::string& url);

// The agent's active page, under the registry's lock.
std::optional<AgentPage> active_page_locked(const proto::SessionId& id);

// Forgets the agent of a removed session and closes its browser context.
void release_for(const proto::SessionId& id);

// At the daemon's start: the daemon that page events report to.
void start_or_reattach_browser(const vorod::StateHandle& state);

// At the daemon's full stop: ends every project's browser (its holder, then
// the browser, killed when they outlast the grace).
void shutdown();

// Closes the project browser `key` for the parking policy: its agents are
// parked first, then the browser ends and its saved state goes.
void close_browser(const std::string& key);

}  // namespace browser
