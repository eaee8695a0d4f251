/*
 * Keeps running totals of an agent's failed requests and console errors, and turns them into
 * session activity and culprit reports. Page events raise the totals under the registry lock; a
 * turn's issues are the distance between a total and the mark set at the last turn boundary. A
 * console error from a local page also goes through a bounded queue to one long-lived thread,
 * which maps its places to project files and reports them. The slow or lock-taking steps, such as
 * source map lookups and writing to a session, run on threads of their own, because the callers
 * already hold a lock.
 */
#include "cli/daemon/browser/issues.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/members.h"
#include "core/gathering_queue.h"
#include "core/times.h"
#include "core/url/url.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

// Limits only the texts: failed_total goes on counting past it, so a turn with 150 failures still
// reports the newest 100.
constexpr std::size_t kFailedKept = 100;
constexpr std::size_t kQueueRoom = 256;
constexpr std::size_t kThreadStack = 256 * 1024;


// Searches from the newest record back, so when an id occurs twice the latest one wins. The
// pointer leads into the tab's own list and is good only while the registry lock is held.
const RequestRecord* request_of(const TabRecord& tab, std::string_view id) {
  for (auto it = tab.requests.rbegin(); it != tab.requests.rend(); ++it) {
    if (it->request_id == id) return &*it;
  }
  return nullptr;
}

// The total and the list move together: the last n texts belong to the last n counts, and
// take_turn_issues relies on that to cut out one turn's failures.
void note_failed(AgentEntry& agent, std::string text) {
  ++agent.failed_total;
  agent.failed_recent.push_back(std::move(text));
  while (agent.failed_recent.size() > kFailedKept) agent.failed_recent.pop_front();
}

// "404 127.0.0.1:3000/api/items": the status first, as the activity line
// groups failures by it.
std::string failed_text(const std::string& status, const std::string& url) {
  return status + " " + tools::display_url(url);
}

// The "http" prefix lets https through as well. Both page addresses and single script addresses
// are tested with this.
bool local_http_page(std::string_view url) {
  return url.size() >= 4 && url.starts_with("http") && url.find("/node_modules/") == std::string_view::npos &&
         guard::is_on_this_machine(url);
}

// The page errors on their way to the "browser-culprit" thread. A page can
// log hundreds of errors a second: gathered, so the reader of the page's
// events does not wake another core for each.
constexpr auto kGather = std::chrono::milliseconds(20);

struct ErrorQueue {
  GatheringQueue<PageErrors> errors{kQueueRoom, kGather};
  bool running = false;
};

std::mutex queue_mu;
std::shared_ptr<ErrorQueue> queue_cell;  // guarded by queue_mu; made on first use

// Never returns. The daemon state is fetched anew for each batch and let go after it, so the
// thread does not hold it while waiting; a batch taken when there is no state is dropped.
void errors_loop(const std::shared_ptr<ErrorQueue>& q) {
  for (;;) {
    const std::deque<PageErrors> taken = q->errors.take();
    if (vorod::StateHandle state = browser_audit::current()) {
      for (const PageErrors& errors : taken) route_page_errors(*state, errors);
    }
  }
}

// Tries to start the thread once. A failed start is remembered as a cell with `running` false, so
// later calls return null at once instead of trying and logging again. It runs with the registry
// lock held, so nothing done under queue_mu may take that lock.
std::shared_ptr<ErrorQueue> error_queue() {
  std::lock_guard<std::mutex> lock(queue_mu);
  if (!queue_cell) {
    auto q = std::make_shared<ErrorQueue>();
    if (Status started = vorod::start_detached("browser-culprit", [q] { errors_loop(q); }, kThreadStack); !started) {
      vorod::log("browser errors: " + started.error().text());
    } else {
      q->running = true;
    }
    queue_cell = q;
  }
  return queue_cell->running ? queue_cell : nullptr;
}

// Queues the error without waiting: the caller holds the registry lock, so
// an error beyond the 256 waiting is dropped rather than held.
void queue_page_errors(PageErrors errors) {
  if (std::shared_ptr<ErrorQueue> q = error_queue()) (void)q->errors.push(std::move(errors));
}

std::uint32_t position(std::int32_t value) { return value < 0 ? 0 : static_cast<std::uint32_t>(value); }

// The places of a console error: its stack, else the place it names
// ("url:line", the line from 1).
std::vector<PageErrorItem> places_of(const ConsoleEntry& entry) {
  std::vector<PageErrorItem> items;
  for (const StackFrame& frame : entry.stack) {
    std::optional<std::string> function;
    if (!frame.function.empty()) function.emplace(frame.function);
    items.push_back(PageErrorItem{frame.url, std::move(function), position(frame.line), position(frame.column)});
  }
  if (items.empty() && entry.location) {
    const std::size_t colon = entry.location->rfind(':');
    if (colon != std::string::npos && colon + 1 < entry.location->size()) {
      const std::string digits = entry.location->substr(colon + 1);
      // At most nine digits, so the value is below 1000000000: std::stoul cannot throw and the
      // cast to 32 bits loses nothing.
      if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10) {
        const std::uint32_t line = static_cast<std::uint32_t>(std::stoul(digits));
        // A line of 0 stays 0; subtracting from it would wrap to 4294967295.
        items.push_back({entry.location->substr(0, colon), std::nullopt, line == 0 ? 0 : line - 1, 0});
      }
    }
  }
  return items;
}

// The project file an address of this computer names: its path, read from
// the session's folder, when that is a file inside the folder.
std::optional<std::pair<std::filesystem::path, std::string>> project_file(const std::string& address,
                                                                          const std::filesystem::path& folder) {
  std::optional<url::Url> parsed = url::parse(address);
  if (!parsed || parsed->path.size() < 2 || parsed->path.front() != '/') return std::nullopt;
  const std::string path = url::percent_decode(std::string_view(parsed->path).substr(1));
  // Tested after decoding, since "%00" and "%5C" show only then. A NUL would end the path early in
  // the system calls.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  const std::filesystem::path relative = std::filesystem::path(path).lexically_normal();
  // Normalizing has folded inner steps ("a/../b.js" is "b.js"), so a path that climbs out can only
  // do so at its start, and the first component is enough to test.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
  std::error_code ec;
  // Both sides are made canonical before they are compared: a folder that is itself reached
  // through a link would otherwise not match its own files. A file that does not exist fails here
  // as well.
  const std::filesystem::path base = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path file = std::filesystem::canonical(base / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // A link inside the folder that leads out of it is not the project's file.
  const std::filesystem::path inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  // The path has its links resolved, while the relative name stays as the address spelled it.
  return std::make_pair(file, relative.generic_string());
}

}  // namespace

void count_errors(AgentEntry& agent, const TabRecord& tab, std::string_view method, const Json& params,
                  std::uint32_t errors_before) {
  // A raised count marks this event as a console error; it is then dealt with here and never
  // reaches the request branches below.
  if (tab.console_errors != errors_before) {
    // The browser's own line for a failed request is that request, counted
    // with the requests.
    if (method == "Log.entryAdded" && cdp::text_view(params.value("entry", Json::object()), "source") == "network") return;
    // Counted before the checks below, so errors of remote pages and sealed tabs still show in the
    // turn's number, though their text goes no further.
    agent.console_total += tab.console_errors - errors_before;
    if (tab.console.empty() || tab.console.back().level != ConsoleLevel::Error) return;
    // The newest entry is this event's own only because the call comes right after the page log
    // took it, under the same lock.
    const ConsoleEntry& entry = tab.console.back();
    if (!local_http_page(tab.url) || tools::tab_sealed(agent, tab)) return;
    // While the user holds the browser the agent did not see the error
    // itself, so it may be told even when it is the culprit.
    const std::uint8_t user_holds = agent.control.is<proto::Control::Person>() ? 1 : 0;
    PageErrors errors{agent.id, entry.text, tab.url, user_holds, places_of(entry), tab.id};
    // One local place is enough to queue the error with its whole stack; page_error_event leaves
    // out the other places later.
    const bool any = std::any_of(errors.items.begin(), errors.items.end(),
                                 [](const PageErrorItem& item) { return local_http_page(item.url); });
    if (any) queue_page_errors(std::move(errors));
    return;
  }
  if (method == "Network.responseReceived") {
    const RequestRecord* r = request_of(tab, cdp::text_view(params, "requestId"));
    if (r && r->relevant_type && r->status && *r->status >= 400) note_failed(agent, failed_text(std::to_string(*r->status), r->url));
  } else if (method == "Network.loadingFailed") {
    // A cancelled load is not a failure.
    if (auto canceled = params.find("canceled"); canceled != params.end() && canceled->is_boolean() && *canceled) {
      return;
    }
    const RequestRecord* r = request_of(tab, cdp::text_view(params, "requestId"));
    if (!r || !r->relevant_type || (r->status && *r->status >= 400)) return;  // counted with its response
    note_failed(agent, failed_text(r->error_text && !r->error_text->empty() ? *r->error_text : "failed", r->url));
  }
}

std::optional<TurnIssues> take_turn_issues(AgentEntry& agent) {
  const std::uint64_t failed_mark = agent.failed_mark;
  const std::uint64_t console_mark = agent.console_mark;
  // The marks move before the early return, so the same problem is not told in two turns.
  agent.failed_mark = agent.failed_total;
  agent.console_mark = agent.console_total;
  if (agent.failed_total <= failed_mark && agent.console_total <= console_mark) return std::nullopt;
  TurnIssues issues;
  const std::uint64_t console = agent.console_total > console_mark ? agent.console_total - console_mark : 0;
  // Held at the 32-bit maximum instead of wrapping to a small number.
  issues.console = static_cast<std::uint32_t>(std::min<std::uint64_t>(console, UINT32_MAX));
  const std::uint64_t failed = agent.failed_total > failed_mark ? agent.failed_total - failed_mark : 0;
  // With a mark of 40 and a total of 190, 150 failures are new, but only the 100 texts kept can be
  // given. With 3 new ones, the last 3 are taken and older turns' texts stay out.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(failed, agent.failed_recent.size()));
  issues.failed.assign(agent.failed_recent.end() - static_cast<std::ptrdiff_t>(kept), agent.failed_recent.end());
  return issues;
}

// Moving the marks up to the totals leaves out whatever the pages did between turns.
void turn_started(const proto::SessionId& id) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.failed_mark = it->second.failed_total;
  it->second.console_mark = it->second.console_total;
}

void turn_ended(const proto::SessionId& id) {
  std::optional<TurnIssues> issues;
  {
    // The inner block frees the registry lock before the thread is started; the thread gets its
    // own copies of the id and the issues.
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    issues = take_turn_issues(it->second);
  }
  if (!issues) return;
  // The caller holds the session's lock: the entry is written on a thread
  // of its own, and is lost when that cannot start.
  (void)vorod::start_detached(
      "browser-turn",
      [id, issues = std::move(*issues)] {
        if (vorod::StateHandle state = browser_audit::current()) log_turn_issues(*state, id, issues);
      },
      kThreadStack);
}

void log_turn_issues(vorod::DaemonState& state, const proto::SessionId& id, const TurnIssues& issues) {
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return;
  {
    vorod::Session::Guard core = session->lock();
    // Read under the same lock as the push below, so the session's status cannot change between
    // the two.
    if (core->info.status == proto::Status::Exited || core->info.status == proto::Status::Lost) return;
    vorod::push_activity(*core, state, proto::ActivityKind::BrowserIssues{issues.console, issues.failed});
  }
  vorod::save_soon(state);
}

std::optional<vorod::culprit::CulpritEvent> page_error_event(const PageErrors& errors,
                                                             const std::filesystem::path& folder,
                                                             std::uint64_t now, const PlaceMapper& map) {
  // Frames keep the order of the places, innermost first.
  vorod::culprit::CulpritEvent event;
  for (const PageErrorItem& item : errors.items) {
    if (!local_http_page(item.url)) continue;
    std::optional<MappedPlace> place = map ? map(item) : std::nullopt;
    // A bundle served from an ordinary address can map back to a package's source. Such a place is
    // dropped here and does not fall back to the bundle's own file.
    if (place && place->relative.find("node_modules") != std::string::npos) continue;
    if (!place) {
      std::optional<std::pair<std::filesystem::path, std::string>> file = project_file(item.url, folder);
      if (!file) continue;
      // Without a source map the served line is taken as the file's line, moved from counting from
      // 0 to counting from 1: 11 becomes 12.
      place = MappedPlace{file->first, file->second, item.line + 1};
    }
    // Different places of a bundle can map to one source line. The function name is not compared,
    // so the innermost one is kept.
    const bool seen = std::any_of(event.frames.begin(), event.frames.end(), [&](const vorod::culprit::ErrorFrame& f) {
      return f.line == place->line && std::filesystem::path(f.path) == place->path;
    });
    if (seen) continue;
    event.frames.push_back({place->path.string(), place->relative, item.function, place->line});
  }
  if (event.frames.empty()) return std::nullopt;
  event.text = errors.text;
  event.origin = vorod::culprit::PageOrigin{errors.flag != 0, errors.agent, errors.page};
  event.time = now;
  return event;
}

// The registry lock is held only while the page's details are copied. The returned function works
// on those copies, and it is what waits for the browser, after the lock is gone.
PlaceMapper source_mapper(const PageErrors& errors, const std::filesystem::path& folder) {
  std::optional<AgentPage> page;
  if (errors.tab) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(errors.agent);
    const TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, errors.tab);
    BrowserEntry* browser = tab ? find_browser(reg, it->second.key, it->second.generation) : nullptr;
    if (browser && !tab->session.empty()) page = AgentPage{browser->connection, tab->session, errors.agent, tab->id};
  }
  // An empty function, which page_error_event tests for before calling; places are then found by
  // their path alone.
  if (!page) return {};
  return [page = *page, folder](const PageErrorItem& item) -> std::optional<MappedPlace> {
    std::optional<devtools::Location> at = devtools::map_location(page, folder, item.url, item.line, item.column);
    if (!at) return std::nullopt;
    return MappedPlace{at->source.path, at->source.relative, at->line};
  };
}

void route_page_errors(vorod::DaemonState& state, const PageErrors& errors) {
  vorod::SessionHandle session = vorod::session(state, errors.agent);
  if (!session) return;
  const std::filesystem::path folder = session->info().cwd;
  const PlaceMapper map = source_mapper(errors, folder);
  // The time is when the error is handled, a little after the page raised it, as it has waited in
  // the queue.
  if (std::optional<vorod::culprit::CulpritEvent> event = page_error_event(errors, folder, times::now_ms(), map)) {
    (void)vorod::culprit::report(std::move(*event));
  }
}

}  // namespace browser
