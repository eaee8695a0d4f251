// cli/daemon/browser/duel/screens.h: the duels of the browser registry. A duel
// shows the web apps of the agents of one session group side by side, one
// screen per agent, each a page of that agent's worktree app in a browser
// context of its own in the project's browser. The user's input on one screen
// is mirrored to the others (mirror.h), and the leader's own navigations are
// carried to the others' apps (tick.h).
//
// Everything here lives in the registry (browser::Registry::duels) and is
// guarded by its lock; every function taking a Registry expects it held.
// Screens and duels live in memory only: they do not survive the daemon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "cli/daemon/browser/live.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"

namespace duel {

// A screen counts as loading this long after its page started loading.
inline constexpr std::uint64_t kLoadingMs = 5000;
// A screen without viewers is closed this long after the last one left.
inline constexpr std::uint64_t kUnwatchedMs = 5000;
// Screens of one duel that stream live; the later ones show stills.
inline constexpr std::size_t kLiveScreens = 4;
// The size of a duel whose emulation names no viewport.
inline constexpr std::uint16_t kWidth = 1280, kHeight = 800;

// One agent's screen of a duel.
struct DuelScreen {
  std::optional<std::uint64_t> navigated_at;    // its page started loading (or the duel sent it elsewhere)
  std::optional<std::uint64_t> still_at;        // parked: when the next still is due
  std::optional<std::uint64_t> unwatched_since; // the last viewer left
  browser::live::LiveView screencast;           // its viewers and the page's screencast
  std::optional<proto::LiveState> last_sent;
  std::string duel;                             // the duel key: the agents' session group
  std::filesystem::path project;                // the project whose browser holds the page
  std::string browser;                          // that browser's key
  std::uint32_t browser_generation = 0;
  std::filesystem::path folder;                 // the agent's worktree, whose app is shown
  std::string url;
  std::string title;
  std::optional<std::string> origin;            // the app's scheme, host and port, once it runs
  std::optional<std::string> context_id;
  std::optional<std::string> target_id;
  std::optional<std::string> session_id;
  std::optional<proto::LiveNote> notice;
  std::uint64_t watch_order = 0;                // when it last went from no viewer to one
  bool attached = false;                        // the page is open and prepared
  bool opening = false;                         // a "duel-open" runs for it
  bool starting = false;                        // its app or context is being made
  bool parked = false;                          // it shows stills instead of a screencast
  bool changed = true;                          // its live state must be built again
  proto::LivePhase phase = proto::LivePhase::Empty;
};

// One duel: what its screens share.
struct DuelState {
  bool mirror_pending = false;  // the leader navigated on its own; the others have not followed
  std::uint64_t mirror_since = 0;
  std::string route = "/";      // the last route carried to every screen
  proto::Emulation emulation;   // no viewport: 1280 x 800
  std::optional<proto::SessionId> leader;  // the screen the user last acted on
};

struct Table {
  std::map<proto::SessionId, DuelScreen> screens;                // by the agent shown
  std::map<std::string, DuelState> duels;                        // by duel key
  std::unordered_map<std::string, proto::SessionId> sessions;    // a page's DevTools session -> its screen
  std::uint64_t watch_order = 0;
  std::uint32_t notices = 0;                                     // wrapping
};

// The registry's duels, made on first use.
Table& table(browser::Registry& reg);
// The duels when any screen exists; none otherwise (nothing is made).
Table* table_if_any(browser::Registry& reg);

// The address under which the app on the agent's duel screen is reached;
// none when the agent has no screen or its app gave none yet. Lock held.
std::optional<std::string> screen_base(browser::Registry& reg, const proto::SessionId& agent);

// The duel of a screen; none when its record is gone.
DuelState* duel_of_screen(Table& t, const DuelScreen& screen);

// The size a duel's screens are shown at.
std::pair<std::uint16_t, std::uint16_t> viewport_of(const proto::Emulation& emulation);

// Whether the screen counts as loading at `now`.
bool loading(const DuelScreen& screen, std::uint64_t now);
// Whether the screen may be cast live: prepared, live, not parked nor
// starting, and (with `with_loading`) not loading at `now`.
bool streams(const DuelScreen& screen, std::uint64_t now, bool with_loading = true);

// The live state of a screen, the duel's emulation given (or none).
proto::LiveState screen_view(const DuelScreen& screen, const proto::Emulation* emulation, std::uint64_t now);

// Gives a screen a notice; a missing screen still uses up a number.
void set_notice(browser::Registry& reg, const proto::SessionId& id, std::string text);

// Starts or stops a screen's screencast as its record says.
void sync_screencast(browser::Registry& reg, const proto::SessionId& id, std::uint64_t now);
void sync_all_screencasts(browser::Registry& reg, std::uint64_t now);

// Parks every watched screen of the duel after the four watched longest
// without a break, and lets the others stream.
void limit_live(Table& t, const std::string& duel_key, std::uint64_t now);

// Removes what a screen already taken out of the map leaves: its page
// session, its context (when its browser is the same) and, for the last
// screen of its duel, the duel.
void close_screen(browser::Registry& reg, DuelScreen&& screen);

// A client follows the screen of agent `id` at most `width` x `height`: the
// screen (and its duel) made when missing, its app and page opened when not
// open, and the client given the screen's state at once. Nothing happens
// when the agent has no session or its session has no group.
void open_duel_screen(const vorod::StateHandle& state, const proto::SessionId& id, vorod::ConnectionId client,
                      const vorod::FrameSender& queue, std::uint16_t width, std::uint16_t height);
// The client stops following the screen.
void leave_duel_screen(const proto::SessionId& id, vorod::ConnectionId client);
// A viewer's acknowledgement of picture `seq` of the screen.
void viewer_ack(const proto::SessionId& id, vorod::ConnectionId client, std::uint32_t seq);
// Forgets the viewers of a connection that ended; lock held.
void forget_connection(browser::Registry& reg, vorod::ConnectionId client, std::uint64_t now);

}  // namespace duel
