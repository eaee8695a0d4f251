// cli/daemon/session/session.h: the live session, the daemon's runtime object of one
// agent session: its SessionInfo with the terminal screen model, the link to
// its terminal holder (the way to type into the agent), the activity and
// status history, and the small state that the feed, the ticker and the
// request arms keep about it.
//
// One lock guards everything but the id. Hold it through Session::lock(); a
// SessionCore method that says "Requires: the lock" is called on the core
// reached through that guard. Lock order (state.h): the state lock is never
// taken while a session is locked, and no code holds two session locks.
//
// A change that clients must see follows one pattern: lock, change, broadcast
// ServerMsg::Changed with a copy of the info (broadcast_session), unlock,
// save_soon.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/holder/holder_link.h"
#include "cli/daemon/launch/launch_kinds.h"
#include "cli/daemon/recording/recording.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/term/events.h"
#include "cli/daemon/term/notice.h"
#include "cli/daemon/term/terminal.h"
#include "core/proto/activity.h"
#include "core/proto/messages_fwd.h"
#include "core/graphics/graphics.h"
#include "core/proto/session.h"

namespace journal {
class Journal;
}
namespace transcript {
struct TranscriptTail;
}

namespace vorod {

class SecretMask;

// Lines of scrollback above every session's screen.
inline constexpr std::size_t kScrollback = 10000;
// Entries kept in the activity ring, the status history and the typed-input ring.
inline constexpr std::size_t kActivityLimit = 400;
inline constexpr std::size_t kStatusHistoryLimit = 6000;
inline constexpr std::size_t kTypedLimit = 16;

// Who typed a text into the terminal, as the typed-input ring records it:
// 3 the daemon itself, 2 the user at the terminal, 0 unknown.
inline constexpr std::uint8_t kTypedByVoro = 3;
inline constexpr std::uint8_t kTypedByUser = 2;
inline constexpr std::uint8_t kTypedUnknown = 0;

// One text that the daemon (or an agent through it) typed into the terminal,
// so that the prompt, when the agent reports it, is not taken for the user's.
struct TypedInput {
  std::uint64_t fingerprint = 0;  // memory::fingerprint of the text
  // ... and of the text with stored secrets masked, as a hook reports it
  std::uint64_t masked = 0;
  std::uint8_t source = kTypedByVoro;
  std::optional<proto::Typist> origin;
};

// A client attached to the session's output.
struct Viewer {
  ConnectionId connection = 0;
  FrameSender queue;
};

// An image the program showed inline, by the name its screen cells link to.
// No encoding: the bytes are kept but cannot be sent as an image.
struct InlineImage {
  std::optional<graphics::ImageEncoding> encoding;
  std::shared_ptr<const std::string> bytes;
};

// A desktop notification held while the agent works (its due time in ms).
struct PendingNotice {
  std::uint64_t due = 0;
  std::string text;
};

// A provider's usage limit seen on the screen, and when it lifts.
struct UsageLimit {
  bool pending = false;
  std::uint64_t reset_at = 0;
  std::uint64_t seen_at = 0;
  std::uint64_t last_handled = 0;  // the reset time handled last, 0 for none
};

// The newest picture of the agent's browser page for the session's live
// status: JPEG bytes (shared, never changed), the page's viewport size, and
// when it was taken (ms since the Unix epoch).
struct BrowserFrame {
  std::shared_ptr<const std::string> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t at = 0;
};

// A tool call that the agent asked permission for through its hook and that
// waits on the agent's own prompt: a later "PostToolUse" of the same call
// means the user allowed it there. `tool_use_id` when both sides carry one,
// else `tool` and `input` ("tool_name", and "tool_input" as compact JSON with
// its keys sorted, so that key order does not matter) identify the call;
// `shown` is the request as the session showed it.
struct PendingHookRequest {
  std::string tool;
  std::string input;
  std::optional<std::string> tool_use_id;
  permission::Request shown;
};

// A question that the session's agent put to the user and that waits for
// the answer; the status the session goes back to once it comes.
struct OpenQuestion {
  std::string text;
  proto::Status returns_to = proto::Status::Working;
};

// A retry of a failed turn that the hook handling scheduled: `pending` with
// its due time and the time of the failure, and `attempt`, the retries made
// since the last normal turn end.
struct Retry {
  bool pending = false;
  std::uint64_t due = 0;
  std::uint64_t failed_turn_at = 0;
  std::uint32_t attempt = 0;
};
inline constexpr std::uint32_t kMaxRetries = 3;

// How hooks report a session's turns: 0 hooks report prompts and turn ends,
// 2 nothing is reported (the screen decides); any other non-zero value means
// prompts are not reported.
inline constexpr std::uint8_t kTurnsByHooks = 0;
inline constexpr std::uint8_t kTurnEndsByHooks = 1;
inline constexpr std::uint8_t kTurnsByScreen = 2;

// Whether a session in `s` is in the middle of a turn (working, or asking
// on the way).
inline bool in_turn(proto::Status s) { return s == proto::Status::Working || s == proto::Status::NeedsInput; }

// Everything of a session under its lock. Times are wall-clock milliseconds
// since the Unix epoch; 0 stands for "never" where a field is not optional.
struct SessionCore {
  explicit SessionCore(proto::SessionInfo saved);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  proto::SessionInfo info;

  // The screen model (cols x rows of the info, at least 2 x 1) and the events
  // it raised during the current feed, drained by the feed.
  term::Terminal terminal;
  std::vector<term::Event> events;

  std::deque<proto::ActivityEntry> activity;                        // oldest first, at most kActivityLimit
  std::deque<std::pair<std::uint64_t, proto::Status>> status_history;  // oldest first

  // The terminal link while a program runs: the input channel. Its pid is the
  // program's process group (the holder starts it in a session of its own).
  std::unique_ptr<holder::TerminalLink> link;
  std::uint32_t process_group = 0;
  std::optional<std::uint32_t> stop_marker;  // the group this daemon is ending
  launch::HookStyle hooks = launch::HookStyle::None;
  // The transcript file that the agent's latest hook event reported, or that
  // the chat view found from the record before one did (after a restart).
  // The chat view prefers it to a path of its own making.
  std::optional<std::filesystem::path> transcript_path;
  // The reader of the agent's transcript at an accepted path (token use and
  // the last reply at each turn end); none until a hook named one.
  std::shared_ptr<transcript::TranscriptTail> transcript_tail;
  // Descriptions of subagent calls not yet matched to a starting subagent,
  // oldest first, at most 12.
  std::deque<std::string> subagent_titles;
  std::uint8_t turn_tracking = kTurnsByScreen;
  std::unique_ptr<record::Recorder> recording;
  std::vector<Viewer> viewers;
  // The inline images the screen may show, by name.
  std::unordered_map<std::string, InlineImage> images;
  // Drawn images so far: each block's links carry its own number.
  std::uint64_t images_drawn = 0;
  // The output journal (journal/journal.h), shared with the terminal's
  // reader, which reads into its landing; none until a program first runs
  // under this daemon or one is brought back. The feed appends the masked
  // output to it. `journal_fed`: the position in the masked output up to
  // which the feed took it.
  std::shared_ptr<journal::Journal> journal;
  std::uint64_t journal_fed = 0;

  // Output.
  std::optional<std::uint64_t> last_output;   // unset until the terminal printed something
  std::optional<std::uint64_t> output_since;  // start of the current run of output
  bool screen_dirty = false;
  std::uint64_t last_screen_save = 0;
  // The mask the screen was last searched with, since output last came: a
  // screen searched with the same secrets needs no second search.
  std::shared_ptr<const SecretMask> screen_masked_with;
  // The scrollback as the last search of it left it: with the same secrets,
  // only the lines pushed since, and a margin for a value begun before them,
  // can hold something new.
  std::shared_ptr<const SecretMask> history_masked_with;
  term::History::Change history_masked_at;
  term::OscScan osc_scan;
  std::optional<PendingNotice> pending_notice;

  // Input.
  std::uint64_t last_input_at = 0;               // last input typed by a client
  std::optional<std::uint64_t> last_keystroke;   // cleared by set_status, except on the move to Idle
  bool user_typed = false;                       // a user pressed Enter since the last prompt
  std::deque<TypedInput> typed;                  // oldest first, at most kTypedLimit
  std::optional<std::uint64_t> pasted_at;
  std::optional<std::uint64_t> pending_since;    // a message waits for the paste pause to pass
  std::optional<std::string> deferred_paste;     // typed once the agent has been quiet for 900 ms

  // What the ticker keeps.
  bool screen_prompt = false;   // a question or trust prompt is on screen
  bool prompt_in_turn = false;  // that prompt stopped a turn, which goes on once it is answered
  // A question on screen that waits for its request (see kUnreadQuestionWait).
  std::optional<std::uint64_t> unread_question_since;
  bool fresh_start = true;      // set at creation; cleared once the agent has settled
  std::optional<std::uint64_t> pending_delivery;  // due time of the next queued prompt
  bool was_working = false;     // the holder died in the middle of a turn
  UsageLimit limit;
  Retry retry;
  std::optional<PendingHookRequest> pending_hook;
  // Codex's id of the last turn whose end was applied: its Stop hook and its
  // notify command both report the end of one turn, and the second report
  // must not end another.
  std::optional<std::string> ended_turn;
  // The status before the current ask of a daemon feature (NeedsInput kept
  // as Working); none when no ask is open. While it is open, set_status
  // keeps the session in NeedsInput and remembers the status asked for here.
  std::optional<proto::Status> status_before_ask;
  // The agent's question to the user, kept the same way.
  std::optional<OpenQuestion> open_question;
  // When the current turn began (the move into Working from outside
  // Working and NeedsInput); none between turns.
  std::optional<std::uint64_t> turn_started_at;
  // The latest frame of the agent's browser page (browser/live_frame.h);
  // none until its browser showed a page.
  std::optional<BrowserFrame> browser_frame;

  // Whether a program runs in the terminal.
  bool has_input() const { return link != nullptr; }

  // The one way to change the status, at `now`. An open question or ask
  // keeps the session in NeedsInput (and remembers the status asked for);
  // the same status again changes nothing. Otherwise it marks where agent
  // turns start and end (not for Shell and Custom sessions; `live` false
  // for a turn end replayed from the hook's spool), adds up the working
  // time, keeps attention and permission only in NeedsInput, and records
  // the change in the history ring and status.jsonl (a failed append is
  // logged). Requires: the lock.
  void set_status(proto::Status status, std::uint64_t now, bool live = true);

  // The bookkeeping of a turn that ended normally (the caller has set the
  // status): the retries are reset, the activity log gets TurnDone with
  // `message`, and a live turn end lets the next queued prompt follow 1 s
  // later. Requires: the lock.
  void turn_done(DaemonState& state, std::optional<std::string> message, bool live, std::uint64_t now);

  // Shows `request` on the session: stored secrets in its sentence, subject
  // and rule are masked first, and `attention` gets the masked sentence, so
  // that no client ever sees a value. Requires: the lock.
  void set_permission(permission::Request request);

  // Pastes `text` as Submit: bracketed (ESC bytes removed) when the program
  // asked for bracketed paste, else with line feeds turned into carriage
  // returns, and counts it in `info.sends`. False when no program runs.
  // Requires: the lock.
  bool paste(std::string_view text);

  // Types a message when the agent is ready for it: Idle, no question on
  // screen, and 6 s after the last paste (else pending_since is set). True
  // when typed now. Requires: the lock.
  bool send_input(std::string_view text);
  // send_input, else `text` joins the queue and is typed once the agent can
  // take it: after the turn under way, or, when idle but just pasted into (no
  // turn end is coming to hand it over), a moment later. True when typed now.
  // Requires: the lock.
  bool send_or_queue(const std::string& text);

  // Records that the daemon typed `text` (its fingerprint, source and origin). Requires: the lock.
  void note_typed(std::string_view text, std::uint8_t source, std::optional<proto::Typist> origin = std::nullopt);

  // Resizes the terminal link, the screen model (when the size differs) and
  // the recording. Requires: the lock.
  void resize(std::uint16_t cols, std::uint16_t rows);
};


// One chunk of a program's output taken apart and masked (the first half
// of Session::feed), for the rest of the feed: the masked texts and the
// images, replies and deletions between them, in the order of the output.
struct PreparedOutput {
  using Piece = std::variant<std::string, graphics::ImageEvent, graphics::ReplyEvent, graphics::DeleteEvent>;
  std::vector<Piece> pieces;
  std::shared_ptr<const SecretMask> mask;  // none without stored secrets
  std::uint64_t taken = 0;                 // the bytes as read that are out
  bool held = false;                       // the masker kept bytes back
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The session with this info. `saved_output` (a saved screen) is replayed
  // into the screen model, and the events of the replay are dropped.
  // `activity` and `status_history` are kept as given, cut to their limits.
  Session(proto::SessionInfo info, std::string_view saved_output = {},
          std::vector<proto::ActivityEntry> activity = {},
          std::vector<std::pair<std::uint64_t, proto::Status>> status_history = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const proto::SessionId& id() const { return id_; }

  // The core under the lock, for as long as the guard lives.
  class Guard {
   public:
    explicit Guard(Session& s) : lock_(s.mu_), core_(&s.core_) {}
    SessionCore* operator->() const { return core_; }
    SessionCore& operator*() const { return *core_; }
    // Lets go of the lock for a moment (around a slow call) and takes it again.
    void unlock() { lock_.unlock(); }
    void relock() { lock_.lock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    SessionCore* core_;
  };
  Guard lock() { return Guard(*this); }

  // A copy of the info, taken under the lock.
  proto::SessionInfo info() const;
  // A copy of the activity log, oldest first.
  std::vector<proto::ActivityEntry> activity() const;

  // Takes one chunk of the program's output (none: release what the masker
  // kept back). Masks stored secrets, records, runs the screen model, sends
  // Output to the viewers, answers the program's queries, follows the title,
  // the bell and desktop notifications, and for agents without hooks moves
  // the status to Working on sustained output. True when the masker kept
  // bytes back and wants a call without bytes soon. Runs on the reader.
  bool feed(DaemonState& state, std::string_view bytes);
  // The two halves of feed, for a reader that masks one chunk while the
  // one before it goes into the screen: each half one call at a time, and
  // the second in the order of the first.
  PreparedOutput prepare_output(std::string_view bytes);
  void apply_output(DaemonState& state, PreparedOutput prepared);
  // The image sequences of a new program's output start anew.
  void restart_graphics();

  // Writes the screen (secrets masked) to screen.bin in the session's
  // folder, through screen.bin.tmp; failures are ignored. Takes the lock
  // for a copy of the screen model and takes the snapshot from the copy
  // after releasing it. With a journal, marks the output position the
  // screen shows first and trims the journal once screen.bin is in place.
  // One save at a time. `flush_recording` false leaves the recording to its
  // writer (a save that only keeps the journal short under a flood of
  // output).
  void save_screen(DaemonState& state, bool flush_recording = true);

  // The screen as text, secrets masked, with or without the scrollback.
  std::string screen_lines(DaemonState& state, bool with_scrollback);

 private:
  void save_screen_masked(const std::shared_ptr<const SecretMask>& mask, bool flush_recording);
  // The save a flood of output makes due, on a thread of its own so that
  // the feed goes on meanwhile; none when one still runs (its trim puts the
  // next one off anyway). Inline when no thread can be started.
  void save_in_background(std::shared_ptr<const SecretMask> mask);

  const proto::SessionId id_;
  std::mutex save_mu_;  // held through a whole save_screen, before mu_
  std::atomic<bool> background_save_{false};
  mutable std::mutex mu_;
  SessionCore core_;  // guarded by mu_
  std::mutex prep_mu_;  // taken alone, or after mu_
  // The image sequences of the program's output, taken out before the
  // screen sees it; fresh for each holder, whose bytes start anew.
  graphics::GraphicsState graphics_;  // guarded by prep_mu_
  record::MaskState mask_state_;      // guarded by prep_mu_
};

// Appends one entry to the session's activity log: the prompt's typist is
// found in the typed-input ring, its texts are masked, it goes to
// activity.jsonl, into the ring of kActivityLimit entries, and out to every
// client as ServerMsg::Activity. Requires: the session's lock.
void push_activity(SessionCore& core, DaemonState& state, proto::ActivityKind kind);

// Sends ServerMsg::Changed with `info` to every client but hook connections.
void broadcast_session(DaemonState& state, const proto::SessionInfo& info);

// Queues `msg` (encoded once) on every viewer of the session; viewers whose
// connection is gone are dropped. Requires: the session's lock.
void send_to_viewers(SessionCore& core, const proto::ServerMsg& msg);

// Overwrites stored secret values shown on the screen with bullets; true when
// some were found. `mask` none, or the screen searched with the same secrets
// since output last came: nothing to do. `with_history` false: only the rows
// and what may reach them are searched, for a view without the scrollback.
// Requires: the session's lock.
bool mask_screen(SessionCore& core, const std::shared_ptr<const SecretMask>& mask, bool with_history = true);

// `text` without the spinner and status glyphs that agents put before their
// titles: leading characters that are white space, "*", "·" or anything but
// a letter, a digit or ASCII punctuation.
std::string strip_title_glyphs(std::string_view text);
// The session title a program's title gives: trimmed, without leading
// glyphs and the " — Claude Code" suffix, cut to 120 characters; none for an
// empty title, a shell's or agent's bare name, or a path.
std::optional<std::string> clean_title(std::string_view raw);

}  // namespace vorod
