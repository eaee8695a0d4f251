// cli/daemon/browser/tools/page_reading.h: what an agent reads of what its
// page did: the console, grouped and short, and the requests, one line each,
// with the body of one by its number. Entries recorded while the tab showed
// one of the `hidden` origins (the agent's sealed sites) are withheld.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace tools {

// At most 31 lines; repeats folded as "(×n)". Never fails.
std::string read_console(const browser::AgentPage& page, bool all, bool errors_only,
                         const std::optional<std::string>& filter, const std::vector<std::string>& hidden);

// The lines after the first `skip`, each with its repeat count when above 1.
std::vector<std::string> with_repeats(const std::vector<std::pair<std::string, std::uint32_t>>& lines,
                                      std::size_t skip);

// The request list, or with `body_of` that request's line and body. Fails
// with "there is no request #{}" or "the body of #{} is no longer available".
Result<std::string> read_network(const browser::AgentPage& page, const std::optional<std::string>& filter,
                                 bool failed, bool all, std::optional<std::uint32_t> body_of,
                                 const std::vector<std::string>& hidden);

// "#3 GET 404 /api/items 12 ms", relative to the tab's address.
std::string request_line(const browser::RequestRecord& record, const std::string& address);

// The path alone (cut to 120 characters) when `url` has the origin of
// `base`, else the whole address.
std::string relative_url(const std::string& url, const std::string& base);

// What went wrong since the last navigation: console errors grouped with
// their places, failed requests (with the body of a JSON error), hydration
// problems, and the error lines of the project's web server; at most about
// 1600 bytes, or the all-clear. Fails with "the tab closed".
Result<std::string> page_errors(const browser::AgentPage& page);
// The entries of a dev server's log view (a heading, then a time, a blank
// and a text per line) as the report shows them, each cut to 200 bytes.
std::vector<std::string> server_lines(std::string_view log);

// The console groups whose first line mentions hydration, and the others.
struct ConsoleGroup {
  std::string first_line;
  std::optional<std::string> location;
  std::uint32_t count = 1;
  std::vector<browser::StackFrame> stack;
};
std::pair<std::vector<ConsoleGroup>, std::vector<ConsoleGroup>> split_hydration(std::vector<ConsoleGroup> groups);

// "GET /api/items 404", the error text without "net::" when there is no
// status of 400 or more.
std::string request_summary(const browser::RequestRecord& record, const std::string& address);

// The user's app reading an agent's console or requests: no action frame,
// nothing hidden, never a page opened (without one: "nothing open in the
// browser"). Any other call goes to the agents' dispatcher.
Result<proto::BrowserOutput> peek_call(const vorod::StateHandle& state, const proto::SessionId& agent,
                                       const proto::BrowserCall& call);

// The agent's sealed origins; none without an entry.
std::vector<std::string> sealed_sites(const proto::SessionId& agent);

}  // namespace tools
