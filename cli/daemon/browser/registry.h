// cli/daemon/browser/registry.h: the agents' browsers as the daemon keeps
// them. One process-wide registry behind one lock: each project's browser
// (BrowserEntry, keyed by the project key), each agent's browser context with
// its tabs (AgentEntry, keyed by the agent's session), and the DevTools page
// sessions that lead back to a tab. One condition variable goes with the
// lock: whatever changes a tab or an agent wakes every waiter.
//
// Locks: an agent's handle (AgentHandle::action_lock) is taken before the
// registry's, never after. The registry's lock is held only to read or
// change records: never across a DevTools wait, a launch or a file write.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/daemon/browser/snapshot/refs.h"
#include "cli/daemon/browser/takeover.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"

namespace cdp {
class Connection;
}

namespace browser {

// One frame of a console entry's or an exception's stack.
struct StackFrame {
  std::string url;
  std::string function;
  std::int32_t line = 0;    // as the browser gives them: from 0
  std::int32_t column = 0;
};

enum class ConsoleLevel : std::uint8_t { Error = 0, Warning = 1, Other = 2 };

// One line the page wrote to its console, an uncaught exception, or an
// entry of the browser's own log for the page.
struct ConsoleEntry {
  std::string text;                     // at most 2048 bytes and "…"
  std::vector<StackFrame> stack;
  std::optional<std::string> location;  // "url:line", the line from 1
  std::uint64_t seq = 0;
  std::uint32_t navigation = 0;         // the tab's generation when it came
  ConsoleLevel level = ConsoleLevel::Other;
  bool network = false;                 // the browser's own line for a failed request, not the page's
};

// One request the page made, as its DevTools events tell it.
struct RequestRecord {
  std::string request_id;
  std::string method;
  std::string url;
  std::string mime_type;
  std::optional<std::string> error_text;
  std::optional<std::uint32_t> duration_ms;
  std::optional<std::uint16_t> status;
  std::uint32_t number = 0;      // "#n", counted per tab from 1
  std::uint32_t navigation = 0;
  double started = 0;            // the browser's timestamp, seconds
  std::uint64_t sent_ms = 0;     // when it was first sent, ms since the epoch on this computer's clock
  bool relevant_type = true;     // a script, document, stylesheet or API call (not an image, a font, ...)
  bool reported = false;         // its failure was counted once
};

// The origin a navigation of the tab's main frame loaded.
struct NavigationEntry {
  std::uint32_t generation = 0;
  std::string origin;
};

// The states an agent can force on its tab's API calls to this machine, in
// the order the gallery of states numbers them.
enum class MockState : std::uint8_t { Loading, Empty, Error, Full, Slow, Offline };

// A state forced on a tab (states.h): the page it was set on (its page key),
// the match text the requests' addresses must hold, and how many requests it
// answered.
struct ForcedState {
  MockState state = MockState::Error;
  std::optional<std::string> match;
  std::string page_key;
  std::uint64_t seq = 0;
  std::uint32_t affected = 0;             // requests taken (wrapping)
  std::vector<std::string> samples;       // "GET /api/items": the first 3 distinct ones taken
  std::vector<std::string> held;          // request ids "loading" keeps unanswered, in order
  std::set<std::string> continued;        // ids "empty" and "full" let through, their responses awaited
};

// The number of an agent's capture tab (matrix/capture.h): out of the reach of
// its tools, which number tabs in 16 bits, and never one its own tabs take.
inline constexpr std::uint32_t kCaptureTab = 4294967295u;

// One tab of an agent.
struct TabRecord {
  // What the live view shows of the tab comes first, in as few cache lines
  // as it takes: the browser tick reads these of every tab of every agent.
  std::uint32_t id = 0;     // unique within the agent, what its tools name
  // The load progress the live view shows: 30 when the main frame starts
  // loading, 70 at DOMContentLoaded, 90 at load, 0 once the network is idle.
  std::uint8_t progress = 0;
  bool can_back = false;
  bool can_forward = false;
  std::uint64_t progress_at = 0;  // when it last moved, ms
  // Failed requests of the current document ("GET /api/items 404").
  std::uint32_t failed_requests = 0;
  // The console errors of the current document.
  std::uint32_t document_errors = 0;
  std::string url;
  std::string title;
  // The file input whose chooser the page opened (the browser's node id, 0
  // when it named none); the chooser stays with the page until a fill
  // attaches files or a new document replaces it.
  std::optional<std::int64_t> file_chooser;
  std::optional<proto::LiveDialog> dialog;  // an open alert, confirm or prompt

  std::string target;       // the DevTools target id
  std::string session;      // the DevTools session attached to it; empty until then
  std::string opener;       // the target id of the tab whose page opened it; empty otherwise
  std::uint32_t generation = 0;  // raised by each navigation of its main frame
  // What the waits after an action look at (settle.h): navigations of the
  // main frame asked for and loads started, and the requests in flight
  // (their ids; EventSource streams and other frames' documents do not count).
  std::uint32_t requested_navigations = 0;
  std::uint32_t started_loads = 0;
  std::uint32_t requests_in_flight = 0;
  std::set<std::string, std::less<>> counted_requests;
  // What the page did: its console (at most 500 entries and 256 KiB of
  // text), its requests (the last 500) and its last 64 navigations.
  std::deque<ConsoleEntry> console;
  std::size_t console_bytes = 0;
  std::uint64_t console_seq = 0;
  std::uint32_t console_errors = 0;
  std::deque<RequestRecord> requests;
  std::uint32_t request_numbers = 0;
  std::deque<NavigationEntry> navigations;
  std::uint64_t navigation_started_ms = 0;  // when the current document's navigation began
  bool loading = false;
  bool crashed = false;
  bool prepared = false;    // its domains and emulation were set up and it runs
  bool setup_failed = false;
  // The execution context of the daemon's own scripts on the page, out of
  // the page's reach; made on first use, forgotten at each navigation.
  std::optional<std::int64_t> isolated_world;
  // The reads of its history and title started, and the newest one applied:
  // one that ends after a newer one must not bring back an older title.
  std::uint32_t refreshes = 0;
  std::uint32_t refreshed = 0;
  // What the snapshots of the tab leave on it, changed only under the lock:
  // the numbers of its "@eN" references; the navigation generation those
  // numbers belong to (a table of an older one is emptied, keeping its next
  // number, before it is used again: see snapshot::refs_of); the index of
  // its elements; and the generation of the last snapshot stored.
  snapshot::RefTable refs;
  std::uint32_t refs_generation = 0;
  snapshot::ElementIndex elements;
  std::optional<std::uint32_t> snapshot_generation;
  // The text that names the document the tab shows now (its main frame's
  // document); empty until one is known.
  std::string document;
  // Set by the site allow-list when it answers a navigation of the tab with
  // its own permission page: that page's document text. While it equals
  // `document`, the tab stands on the permission page, not on its address.
  std::optional<std::string> permission_page;
  // The state forced on its API calls; none while its requests go through.
  std::optional<ForcedState> forced;
  // The ids of the frames attached under its main frame.
  std::set<std::string> child_frames;

  // What the agent's answers last reported of the tab (its address and its
  // newest console entry), and the status of its main document's response.
  std::string reported_url;
  std::uint64_t reported_console_seq = 0;
  std::optional<std::uint16_t> http_status;
};

// What the live view shows of one saved tab while the agent has no context.
struct SavedTab {
  std::uint32_t id = 0;
  std::string url;
  std::string title;
};

// One agent action waiting at the gate. The give back settles it under the
// registry lock and wakes it outside, so that many waiting actions resume
// side by side instead of queueing for the registry lock one after another.
struct GateWake {
  enum class End : std::uint8_t { Waiting, Back, Closed };
  std::mutex mu;
  std::condition_variable woken;
  End end = End::Waiting;
  std::optional<TakeoverReport> report;
};

// What is kept of the last live view sent to the clients: the first half of
// the SHA-256 of its wire form (see view_changed).
using ViewDigest = std::array<std::uint8_t, 16>;

// One agent's browser.
struct AgentEntry {
  proto::SessionId id;
  // What the live view is built from comes first, side by side: the browser
  // tick reads these of every changed agent, and scattered through the
  // record they cost a cache miss each once there are many agents.
  proto::LivePhase phase = proto::LivePhase::Empty;
  bool changed = false;              // the live view must be built again
  bool recording = false;            // a flow recording runs
  std::uint32_t active = 0;          // the active tab's number; 0 for none
  std::uint32_t waiters = 0;         // agent actions waiting at the gate or for a handback
  std::vector<TabRecord> tabs;       // in order; its capture tab among them (kCaptureTab)
  std::vector<SavedTab> saved_tabs;  // shown while closed or parked
  proto::Emulation emulation;
  proto::Control control;
  std::optional<std::string> login;
  std::optional<proto::LiveNote> notice;
  std::optional<proto::LiveNote> task;       // the task line the live view shows
  std::optional<proto::LivePointer> pointer; // where the agent is about to act, for the live view
  std::optional<ViewDigest> last_sent;  // none: the next view is sent whatever it holds

  std::filesystem::path project;
  std::string key;                   // its project browser's key
  std::uint32_t generation = 0;      // the start of that browser its context lives in
  std::optional<std::string> context;  // its browser context; none while it has none
  std::uint32_t captures_opening = 0;  // capture tabs asked for whose target is not known yet
  std::uint32_t next_tab = 1;
  std::vector<std::string> granted;  // allowed hosts
  std::vector<std::string> sealed;   // sealed origins
  std::uint64_t seals = 0;
  bool human = false;
  std::uint64_t nav_started_ms = 0;
  std::uint64_t last_input_ms = 0;
  std::uint64_t saved_ms = 0;        // when the parking policy last had its browser saved
  // Why the browser its pages lived in ended under it (the process gone, the
  // connection closed); kept until a new browser gives it a page again.
  std::optional<std::string> browser_ended;

  // ---- The user's takeover, the action gate and the user's input (control.h) ----
  Journal journal;                              // what the user did while holding the browser
  std::vector<std::shared_ptr<GateWake>> gate_wakes;  // the gate's waiting actions, each woken on its own
  std::uint32_t clicks_naming = 0;              // the user's clicks whose journal line is being made
  std::optional<TakeoverReport> waiting_report; // for the actions that waited
  std::optional<TakeoverReport> next_report;    // for the agent's next browser call
  bool acting = false;                          // an agent action runs
  std::uint64_t last_action_ms = 0;             // when the agent last acted
  EchoGuard echo_guard;
  bool handoff_address = false;                 // the user is on the address a handoff opened
  std::optional<PendingHandoff> handoff;
  std::optional<std::string> held_site;         // the site whose requests are held back
  std::vector<std::string> held_requests;
  bool force_text = false;                      // the next typed text goes in as text, one time
  std::vector<std::string> visited;             // outside hosts its tabs showed, each once
  std::set<std::string> opened;                 // hosts already recorded as opened
  std::vector<std::string> notes;               // notes for the agent's next answer
  std::vector<std::string> allowed_downloads;   // download addresses the guard let through

  // ---- What went wrong on its pages, for the turn reports (issues.h) ----
  std::uint64_t failed_total = 0;               // failed requests seen
  std::uint64_t console_total = 0;              // console errors seen
  std::uint64_t failed_mark = 0;                // the two counts when the turn began
  std::uint64_t console_mark = 0;
  std::deque<std::string> failed_recent;        // the latest failed requests, oldest first
  std::deque<std::string> recent_failures;      // the last 3 failure lines ("GET /api/items 404")

  // ---- The agent's action in progress (tools/answer.h) ----
  bool waiting = false;                         // an element action waits for its target
  std::vector<std::string> answer_notes;        // notes for the answer of the action in progress
  std::vector<std::string> seen_hosts;          // outside hosts this action's answer names
  std::vector<std::string> pending_page_notes;  // page-derived texts for the next answer
  std::optional<std::string> asking;            // what the user is asked about for the agent
  std::optional<std::string> refused_url;       // the last address refused to the agent
  std::uint64_t refused_ms = 0;

  // ---- The element actions (tools/element_*.h, click.h, fill.h) ----
  std::optional<std::string> action_form;        // the form of the element last waited for
  std::optional<std::string> pending_permission; // what a question about a file waits on
};

// One project's browser.
struct BrowserEntry {
  std::filesystem::path project;
  std::string key;
  std::uint32_t pid = 0;        // the browser's main process
  std::uint32_t holder_pid = 0;
  std::filesystem::path exe;    // /proc/<pid>/exe when it answered
  std::uint64_t started_at = 0; // ms since the Unix epoch
  bool no_save = false;         // its state is not written
  bool clipboard_sealed = false; // the user's input met a sealed site: the shared clipboard may hold its data
  bool closing = false;
  std::shared_ptr<cdp::Connection> connection;
  std::uint32_t generation = 0;
  // The parking policy's memory: since when nothing used the browser, and
  // the last measure of its process tree's processor time (when, ns).
  std::optional<std::uint64_t> unused_since;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_sample;
};

// The tab an agent acts on: where its commands go.
struct AgentPage {
  std::shared_ptr<cdp::Connection> connection;
  std::string session;  // the tab's DevTools session
  proto::SessionId agent;
  std::uint32_t tab = 0;
};

// The lock one agent's browser work holds from start to end, so that two
// pieces of work on one agent's browser never overlap.
struct AgentHandle {
  std::mutex action_lock;
};

struct PageRef {
  proto::SessionId agent;
  std::uint32_t tab = 0;
};

struct Registry {
  std::mutex mu;
  std::condition_variable changed;  // paired with mu
  std::map<proto::SessionId, AgentEntry> agents;
  std::map<std::string, BrowserEntry> browsers;           // by project key
  // Looked up by the session id of each event, in place.
  struct SessionHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using BySession = std::unordered_map<std::string, PageRef, SessionHash, std::equal_to<>>;
  BySession pages;  // by DevTools session id
  // The followed frames of other sites (each runs on its own session), by
  // session id: the tab whose page holds them.
  BySession frames;
  std::map<proto::SessionId, std::shared_ptr<AgentHandle>> handles;
  std::map<std::string, std::shared_ptr<std::mutex>> starts;  // one start of a project's browser at a time
  std::uint32_t generations = 0;    // the last generation given to a browser start
  std::uint64_t sequence = 0;       // raised by every change that waiters look at
  std::uint32_t tasks = 0;          // the sequence numbers of the agents' task lines
};

// The one registry of the process.
Registry& registry();

// Marks the agent's entry changed and wakes every waiter; lock held.
void touch(Registry& reg, AgentEntry& agent);

// The agent's entry, made for `project` when it has none; lock held.
AgentEntry& agent_entry(Registry& reg, const proto::SessionId& id, const std::filesystem::path& project);

// A tab of the agent by its number; none when it has no such tab.
TabRecord* find_tab(AgentEntry& agent, std::uint32_t tab);
// Whether the tab is the agent's capture tab: the tab list, the live view and
// the saved tabs leave it out.
inline bool is_capture(const TabRecord& tab) { return tab.id == kCaptureTab; }
const TabRecord* find_tab(const AgentEntry& agent, std::uint32_t tab);

// The browser of `key` when it is of `generation` and its connection is
// still open; lock held.
BrowserEntry* find_browser(Registry& reg, const std::string& key, std::uint32_t generation);

// The agent's current tab as a page handle, when its context is open in a
// running browser and the tab is attached and set up; lock held.
std::optional<AgentPage> active_page(Registry& reg, const proto::SessionId& id);

// Whether process `pid` has ended (a zombie counts as ended; 0 has).
bool process_ended(std::uint32_t pid);

// The agent's shared handle, its entry made for `project` when new.
std::shared_ptr<AgentHandle> agent_handle(const proto::SessionId& id, const std::filesystem::path& project);

}  // namespace browser
