// core/audit/domains.h: the visited-domain log beside the black box: per
// local day, which hosts each agent session's browser reached, how often,
// and on whose initiative. The agent browser counts visits in memory
// (record_visit); a flush merges them into one JSON file per day in the
// home folder's `audit-domains`, and files older than 90 days go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/browser.h"
#include "core/result.h"

namespace vault {
struct SecretIndex;
}

namespace domains {

using std::filesystem::path;
using proto::AgentDomains;
using proto::SessionId;
using proto::Visit;

// Who caused a visit.
enum class Cause { Agent, Person, Page };

// Visits not yet written: per session, per host.
using Pending = std::map<SessionId, std::map<std::string, Visit>>;

// What a flush fills in for a session it has no name for yet.
struct SessionLabels {
  std::string agent;  // the display name, not yet masked
  std::string cli;
  std::optional<std::string> project;
};
// The labels of a session that still exists; none once it is gone.
using LookUp = std::function<std::optional<SessionLabels>(const SessionId&)>;

// The home folder joined with "audit-domains".
path dir();

// The host to count for a page at `address`: its host in lower case for an
// http, https, ws or wss address; none for any other scheme or no host.
std::optional<std::string> visit_host(std::string_view address);

// What the agent's browser says of who acts in it.
struct Initiative {
  bool user_holds = false;    // the user took the browser over
  bool agent_acting = false;  // an agent's action runs now
  std::optional<std::uint64_t> user_input_ms;  // the user's last input in the live view
  bool agent_acted = false;   // the agent acted on the page lately
};
// Whose visit it is at `now`: the person while the user holds the browser,
// the agent while its action runs, the person within 1000 ms of the user's
// input, the agent after its recent action, else the page by itself.
Cause initiative(const Initiative& browser, std::uint64_t now);

// Adds the visit of `session`'s browser to `host` at `now` to the process's
// pending counts.
void record_visit(const SessionId& session, const std::string& host, Cause cause, bool opened, std::uint64_t now);
// Takes the pending counts out, leaving none.
Pending take_pending();

// Adds `visit` into `record`: merged with the same host, appended when there
// is room for it among 300 hosts, counted in `other` when there is not.
void merge_visit(AgentDomains& record, const Visit& visit);
// The day's records; empty when the file is missing, none when it does not
// read or is not such a list (a key given twice included).
std::optional<std::vector<AgentDomains>> read_day_file(const path& folder, const std::string& day);
// The day's records; empty when the file is missing or not such a list.
std::vector<AgentDomains> read_day(const path& folder, const std::string& day);
// The records as a compact JSON array.
Result<std::string> write_list(const std::vector<AgentDomains>& records);
// Merges `pending` into the day files (by the day of each visit's first
// time), naming sessions through `look_up` (names masked with `index`), then
// removes day files older than 90 days before `now`. A day file that does
// not read is set aside as "<day>.json.bad-<ms>" first (one log line), so
// that its records are not written over. Stops at the first day that cannot
// be written.
Status write_days(const path& folder, Pending pending, const vault::SecretIndex& index, std::uint64_t now,
                  const LookUp& look_up);
// One merged record per session over the day files from `first_day` on
// (all when none), sessions in the order first met.
std::vector<AgentDomains> query(const path& folder, const std::optional<std::string>& first_day);

// Writes the pending counts (under the flush lock); a failure goes to
// standard error in the daemon's log form.
void flush(const LookUp& look_up);
// The session's visits over every day, pending ones written first; an empty
// record with its id when it has none.
AgentDomains for_agent(const SessionId& session, const LookUp& look_up);

// Blocks until visits wait to be written.
void wait_for_visits();
// One round of the flusher: waits for visits, lets `pause` pass so that a
// burst of visits is written once, then calls `write`. The visits' lock is
// held only while waiting, so visits go on being recorded meanwhile.
void flusher_turn(const std::function<void()>& pause, const std::function<void()>& write);
// The flusher: rounds for ever, writing about 3 seconds after the first
// visit of each burst.
[[noreturn]] void flusher_loop(LookUp look_up);
// Starts the flusher's thread, once per process; later calls do nothing.
// The browser starts it with its first recorded visit.
void start_flusher(LookUp look_up);

}  // namespace domains
