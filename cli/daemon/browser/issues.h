// cli/daemon/browser/issues.h: what went wrong in an agent's browser while
// nobody asked. The event handling counts each agent's failed requests and
// console errors; at the end of each of the agent's turns the counts are
// compared with their values when the turn began, and new problems become one
// entry of the session's activity. Errors raised by pages this computer
// serves (the user's app under development) are traced to files of the
// session's folder on the "browser-culprit" thread and handed to the culprit
// finder, which asks the user whether to send them to the agent that most
// likely caused them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace browser {

struct AgentEntry;
struct TabRecord;

// One place of a page error: the script or page that raised it, and the
// line and column there (from 0, as DevTools gives them).
struct PageErrorItem {
  std::string url;
  std::optional<std::string> function;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// One error of a page on this computer, innermost place first.
struct PageErrors {
  proto::SessionId agent;
  std::string text;  // the error as the console shows it
  std::string page;  // the page's address
  std::uint8_t flag = 0;  // 1: the user held the browser, so the agent did not see it
  std::vector<PageErrorItem> items;
  std::uint32_t tab = 0;  // the agent's tab that showed it; 0 when unknown
};

// A place of a page error traced to a file: through the script's source map
// when it has one. `line` from 1.
struct MappedPlace {
  std::filesystem::path path;
  std::string relative;
  std::uint32_t line = 0;
};
using PlaceMapper = std::function<std::optional<MappedPlace>(const PageErrorItem&)>;

// What a turn of the agent left in its browser: the console errors that came
// and the failed requests ("404 127.0.0.1:3000/api/items"), newest last.
struct TurnIssues {
  std::uint32_t console = 0;
  std::vector<std::string> failed;
};

// Counts what one page event of the tab added (called right after the page
// log took it, registry lock held): a console error the page log counted
// (`errors_before` is the tab's count before the event; the browser's own
// line for a failed request is not one), and for the page's documents,
// scripts, stylesheets and API calls (not its images, fonts or icon) a
// response of status 400 or more or a failure without cancelling. An
// error of a page this computer serves is queued for the culprit finder.
void count_errors(AgentEntry& agent, const TabRecord& tab, std::string_view method,
                  const nlohmann::ordered_json& params, std::uint32_t errors_before);

// Sets the turn marks of the agent's browser; nothing without a browser.
void turn_started(const proto::SessionId& agent);
// Compares the counts with the marks and sets the marks again; new problems
// are written to the session's activity on a "browser-turn" thread.
void turn_ended(const proto::SessionId& agent);
// The comparison itself (registry lock held): none when nothing came.
std::optional<TurnIssues> take_turn_issues(AgentEntry& agent);

// Adds the BrowserIssues entry to the session's activity; nothing when the
// session has ended.
void log_turn_issues(vorod::DaemonState& state, const proto::SessionId& agent, const TurnIssues& issues);

// The culprit finder's event for one page error, whose places are resolved
// against `folder`: only http pages of this computer outside "/node_modules/"
// count, traced by `map` when it is given and finds the place, else when
// their path names a file inside the folder; each file and line once. None
// when no place counts.
std::optional<vorod::culprit::CulpritEvent> page_error_event(const PageErrors& errors,
                                                             const std::filesystem::path& folder,
                                                             std::uint64_t now, const PlaceMapper& map = {});
// The places of a page error traced through the source maps of the scripts
// its tab loaded (fetched by that tab, from this computer only); empty when
// the tab no longer shows a page. Waits for the browser: never under the
// registry's lock.
PlaceMapper source_mapper(const PageErrors& errors, const std::filesystem::path& folder);
// Resolves a page error against its session's folder and hands it to the
// culprit finder; dropped when the session has ended or no place counts.
void route_page_errors(vorod::DaemonState& state, const PageErrors& errors);

}  // namespace browser
