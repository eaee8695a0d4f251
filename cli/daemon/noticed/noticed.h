// cli/daemon/noticed/noticed.h: the noticed feed, the cards of what the
// daemon noticed about the user's projects, as the main desktop app shows
// them. The thread "noticed" builds the feed's own cards in rounds about two
// seconds apart; the culprit and duplicate-work cards are appended when the
// list is sent, which happens whenever it differs from the one sent last.
//
// The feed's state lives behind its own lock (never the daemon's), is built
// at its first use from the signals store's saved record, and is saved back
// there whenever a round changes the cards or the user answers one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session_views.h"
#include "core/proto/conflicts.h"
#include "core/proto/ids.h"
#include "core/proto/messages_fwd.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace services {
struct Service;
}

namespace vorod::noticed {

// One card as the feed keeps it; the fields in this order are its JSON keys
// in signals.json.
struct NoticedCard {
  intel::Suggestion card;
  std::filesystem::path tree;  // the folder tree the card belongs to
  std::string label;           // the service's label, for service cards
  std::optional<proto::SessionId> service;
  std::optional<proto::SessionId> agent;  // whose browser reported the error
  bool crashed = false;                   // goes when the service runs again

  VORO_RECORD(NoticedCard) {
    v("card", card);
    v("tree", tree);
    v("label", label);
    v("service", service);
    v("agent", agent);
    v("crashed", crashed);
  }
};

// Follows one error until it is worth a card.
struct ErrorTracker {
  std::string tag;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;  // where it was seen
  std::uint64_t first_at = 0;  // Unix ms
  std::uint64_t last_at = 0;
  std::uint64_t counted_at = 0;
  std::uint32_t counted = 1;
  std::uint32_t hits = 1;
};

struct Gates {
  std::uint64_t gap = 0;     // ms between two sightings that count
  std::uint64_t window = 0;  // ms after the first sighting before starting over
  std::uint32_t threshold = 0;
};

// 30 s, 10 min and 2 at step 0; 2 min, 20 min and 4 once raised.
Gates gates_of(std::uint8_t step);

// One comment line of a commit found by the TODO scan.
struct TodoItem {
  std::string file;  // as git reports it
  std::uint32_t line = 0;
  std::string text;
};

struct TodoFinding {
  std::filesystem::path project;
  std::string commit;  // the full hash
  std::string subject;
  std::uint64_t at = 0;  // author time, Unix ms
  std::vector<TodoItem> items;
};

// One console error of a page in an agent's browser.
struct PageErrorEvent {
  std::string url;
  std::string text;  // the console message, as sent (not checked as UTF-8)
  std::optional<std::string> location;
  proto::SessionId agent;
  std::uint64_t at = 0;  // Unix ms
  std::uint32_t tab = 0;
  std::uint32_t entry = 0;  // the same (agent, tab, entry) within 1 s is one occurrence
};

inline constexpr std::size_t kPageChannelRoom = 256;

enum class ServiceState : std::uint8_t { Stopped, Starting, Running, Crashed };

// A copy of one dev service's record, taken under its lock.
struct ServiceSnapshot {
  std::filesystem::path folder;
  std::string name;
  std::string command;
  std::vector<std::pair<std::uint64_t, std::string>> new_errors;  // (time, line) since the last copy
  std::vector<std::string> last_lines;                            // at most 30, oldest first
  std::optional<std::int32_t> exit_code;
  proto::SessionId id;
  std::uint64_t since = 0;  // last change of state; for a crash, when it crashed
  std::uint64_t started_at = 0;
  ServiceState state = ServiceState::Stopped;
  std::string slug;
  std::filesystem::path project;
  std::optional<proto::SessionId> started_by;  // the agent that started it
};

// What the round under way worked out once for all its cards: the forecast,
// read at its first card, and the folders of the session views.
struct RoundMemo;

struct NoticedState {
  std::vector<NoticedCard> cards;                // saved
  std::map<std::string, ErrorTracker> trackers;  // card key -> tracker
  // (agent, tab) -> (entry, time): the one-second repeat filter of page errors.
  std::map<std::pair<proto::SessionId, std::uint32_t>, std::pair<std::uint32_t, std::uint64_t>> recent;
  std::map<proto::SessionId, std::uint64_t> down_services;  // service -> seen stopped at
  std::map<std::string, signals::SourceGate> sources;       // saved
  std::map<std::string, std::string> todo_heads;            // saved: project -> HEAD last seen
  std::map<std::string, std::uint64_t> todo_visits;         // project folder -> last look (Unix ms)
  std::optional<std::uint64_t> todo_scanned;                // monotonic ms
  std::vector<intel::Suggestion> sent;
  bool sent_invite = false;
  std::optional<intel::Suggestion> invitation;
  std::shared_ptr<RoundMemo> round;  // none outside a round
};

// The state under the feed's lock; the state is loaded at the first call.
struct Locked {
  std::unique_lock<std::mutex> lock;
  NoticedState& state;
};
Locked lock();

// The lower-case name of a source ("service", "console", ...), used in keys.
std::string_view source_name(intel::Source source);
// The English label of a source ("Dev server", "Page error", ...).
std::string_view source_label(intel::Source source);

// "noticed:" + project key + ":" + source name + ":" + the 64-bit FNV-1a of
// `text` as 16 lower-case hexadecimal digits.
std::string card_key(const std::filesystem::path& project, intel::Source source, std::string_view text);
// card_key in two pieces, for callers that make many keys of one project:
// the text before the hash, and a hash as its 16 digits.
std::string card_key_prefix(const std::filesystem::path& project, intel::Source source);
std::string hash_text(std::uint64_t hash);

// Counts one more sighting of the tracker's error at `now` (Unix ms), adding
// `pair` to the places seen when `add`; true once the error earned a card.
bool track(ErrorTracker& tracker, std::uint64_t now, bool add, std::pair<std::uint32_t, std::uint32_t> pair,
           const Gates& gates);

// The expected minutes of an agent's first turn in `project`, for the agent
// kind of the `default_agent` setting.
std::optional<std::pair<std::uint32_t, std::uint32_t>> estimate_minutes(const std::filesystem::path& project);
// The same within a round, which reads the setting and the forecast log once
// however many cards it makes; estimate_minutes outside a round.
std::optional<std::pair<std::uint32_t, std::uint32_t>> round_minutes(NoticedState& state,
                                                                     const std::filesystem::path& project);

// The text of the first TODO (else FIXME) marker that stands alone in an
// added line, from the marker on, without a closing comment mark.
std::optional<std::string> todo_text(std::string_view added);
// Generated, vendored, minified, lock and snapshot files are never read.
bool todo_path_skipped(std::string_view path);
// The commits of `git log` output (the scan's format) that are worth a card:
// not Voro's own, not co-authored, with 1 to 10 markers, authored at `since`
// or later; newest first.
std::vector<TodoFinding> read_todo_log(const std::filesystem::path& repo, std::string_view log, std::uint64_t since);
// Looks at each project's HEAD, and at the user's new commits there when it
// moved while no agent was busy in it. `mono` is the monotonic time in ms.
// Runs git without the feed's lock.
std::vector<TodoFinding> scan_todos(const std::vector<culprit::SessionView>& views, std::uint64_t now,
                                    std::uint64_t mono);

// Untrusted text fit to quote in a request typed into an agent: without ESC,
// DEL and the C0 and C1 controls but line feed and tab, and with each run of
// three or more backticks made two, so that it cannot close the quote.
std::string quoted_text(std::string_view text);

// Whether the `noticed` setting was on at the last round.
bool feed_on();
// Makes the page-error channel once; false when it was made before.
bool open_page_channel();
// The browser side's send: never waits; false, dropping the event, while the
// feed is off, before the channel exists, or with 256 events waiting.
bool send_page_error(PageErrorEvent event);
// The events that arrive within `within`, in arrival order.
std::vector<PageErrorEvent> collect_page_errors(std::chrono::milliseconds within);
// The page's path for titles ("/settings/profile"), or the translated "home".
std::string page_label(std::string_view url);
// The request typed into the agent about a page error (English).
std::string page_request(std::string_view url, std::string_view block, std::uint32_t count, std::uint64_t first_at);
// Turns a batch of page errors into trackers and Console cards; the feed's
// lock is held.
void handle_page_errors(NoticedState& st, const std::vector<PageErrorEvent>& events,
                        const std::vector<culprit::SessionView>& views, std::uint64_t now);
// The same in two steps, so that what the events say by themselves (their
// texts, keys, titles and busy folders) is read without the lock: `folders`
// are the views' in folder_text form.
struct PageBatch;
std::shared_ptr<const PageBatch> read_page_errors(const std::vector<PageErrorEvent>& events,
                                                  const std::vector<culprit::SessionView>& views,
                                                  const std::vector<std::string>& folders, std::uint64_t now);
void handle_page_errors(NoticedState& st, const std::vector<PageErrorEvent>& events,
                        const std::vector<culprit::SessionView>& views, const PageBatch& batch);

// A log line without its leading date and time tokens.
std::string strip_log_prefix(std::string_view line);
// The watcher's copies of the given dev services, each taken under its
// lock; the error lines each recorded are moved into its copy.
std::vector<ServiceSnapshot> service_snapshots(const std::vector<std::shared_ptr<::services::Service>>& services);
// Turns repeating error lines and crashes of the services into Service cards;
// with the feed off, returns the first crash card instead of adding it. The
// feed's lock is held.
std::optional<NoticedCard> watch_services(NoticedState& st, const std::vector<culprit::SessionView>& views,
                                          std::uint64_t now, const std::vector<ServiceSnapshot>& services, bool on);

// A folder as text for quick comparisons: normal form, "/" separators, no
// trailing "/".
std::string folder_text(const std::filesystem::path& folder);
// Whether `inner` is `outer` or lies below it, both in folder_text form.
bool folder_within(std::string_view inner, std::string_view outer);
// The views' folders in folder_text form, made once a round (in `own`
// outside a round).
const std::vector<std::string>& view_folders(NoticedState& state, const std::vector<culprit::SessionView>& views,
                                             std::vector<std::string>& own);

// What one round works on. The loop gathers it; tests hand it in.
struct RoundInput {
  bool on = false;       // the `noticed` setting
  bool invited = false;  // the `noticed_invited` setting
  std::uint64_t now = 0;   // Unix ms
  std::uint64_t mono = 0;  // monotonic ms
  std::vector<culprit::SessionView> views;
  std::vector<TodoFinding> findings;
  std::vector<PageErrorEvent> events;
  std::vector<ServiceSnapshot> services;
  // An invitation candidate besides the service watcher's own (tests).
  std::optional<NoticedCard> candidate;
  bool app_following = false;  // a main desktop app follows the events
};

struct RoundReport {
  bool saved = false;
  bool sent = false;
  std::chrono::steady_clock::duration held{};  // how long the round held the feed's lock
};

// One round of the feed over `in`.
RoundReport noticed_loop(DaemonState& daemon, const RoundInput& in);

// One card as the signals store keeps it (its JSON text, the keys in the
// card's field order); none when it does not convert.
std::optional<std::string> item_json(const NoticedCard& item);

// Hands the saved part of the state to the signals store; the feed's lock is held.
void save(const NoticedState& state);
// The state built from the signals store's saved record.
NoticedState load(const signals::Noticed& saved);

// The watchers that keep cards of their own, the culprit finder and the
// duplicate-work detector: they build on the feed and publish through it
// (broadcast), and it appends their cards to its list. Set once as the
// daemon starts (wire_features, cli/daemon/features.h); until then the list
// holds only the feed's own cards.
struct Points {
  std::function<std::vector<intel::Suggestion>()> culprit_cards;
  std::function<std::vector<intel::Suggestion>()> duplicate_cards;
};
Points& points();

// The cards as clients see them: the invitation alone, or the feed's own
// cards, then the culprit and the duplicate-work cards.
std::vector<intel::Suggestion> build_list(const NoticedState& state);
std::vector<intel::Suggestion> build_list();

// Sends the list to the following clients of kind 0 when it differs from the
// one sent last; the feed's lock is held. True when it sent.
bool publish(DaemonState& daemon, NoticedState& state);
// Takes the lock and publishes; for the watchers that keep their own cards.
void broadcast(DaemonState& state);
// The first Suggestions of a new connection of kind 0: the list last sent,
// after sending the current one to the others when it changed.
proto::ServerMsg initial_reply(DaemonState& daemon);

// The user's answer to a "noticed:" card; false, doing nothing, for any other key.
bool act(const StateHandle& daemon, std::string_view key, intel::SignalAct act);

// <home>/morning: the time of the last morning summary attempt, in ms.
std::filesystem::path morning_path();
// The first three names joined by ", ", then "and 2 more" for five.
std::string name_list(const std::vector<std::string>& names);
// Once a morning, between 08:00 and 10:00 local time at `now` (Unix ms): a
// "Good morning" notice of the agents that finished a turn since 20:00 the
// evening before and of those that wait for the user.
void morning_summary(DaemonState& daemon, std::uint64_t now);

// Seeds the feed and starts the thread "noticed"; a failed start is logged.
void start(const StateHandle& daemon);

inline constexpr std::uint64_t kRoundMs = 2000;
inline constexpr std::uint64_t kInvitationLifeMs = 1'800'000;
inline constexpr std::uint64_t kTrackerLifeMs = 1'200'000;
inline constexpr std::uint64_t kRecentLifeMs = 60'000;
inline constexpr std::uint64_t kLaterMs = 86'400'000;
inline constexpr std::size_t kCardsPerProject = 3;
inline constexpr std::uint64_t kScanEveryMs = 60'000;

}  // namespace vorod::noticed
