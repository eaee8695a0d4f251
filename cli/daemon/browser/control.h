// cli/daemon/browser/control.h: who drives an agent's browser. The user can
// take it over from the live view at any moment (explicitly, or by input
// that reaches a busy agent's page); the agent's actions then wait at the
// gate until the user gives it back, by hand with an optional note or by
// itself after three minutes without input. Meanwhile the journal keeps
// what the user did, and the report built from it reaches the agent with
// the answer of its waiting action or of its next browser call. Typing into
// a protected field of an outside site seals that site for the agent until
// the user releases it.
//
// Every record lives on the agent's registry entry under the registry's
// lock; nothing here holds that lock across a DevTools command, a file write
// (browser.json is saved after the lock) or a client write. Taking over,
// giving back and sealing wake every waiter of the registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/proto/live_input.h"
#include "core/result.h"

namespace control {

using browser::AgentEntry;
using browser::Journal;
using browser::TakeoverReport;

// How long an action waits at the gate; how long the user may idle.
inline constexpr std::chrono::seconds kGateLimit{900};
inline constexpr std::uint64_t kIdleReturnMs = 180000;
inline constexpr std::uint64_t kCountdownMs = 10000;
inline constexpr std::uint64_t kAgentQuietMs = 10000;
inline constexpr std::uint64_t kHandoffFreshMs = 300000;

// What becomes of one live-view input.
enum class Verdict : std::uint8_t { TakeOverDrop = 0, TakeOverPass = 1, Pass = 2, Drop = 3 };

// What a key types, when it types (a single character, or Enter's "\r");
// none for keys that type nothing.
std::optional<std::string> key_text(const proto::LiveInput::Key& key);
// Whether a key event produces text: pressed, typing, without Ctrl or Meta.
bool types_text(const proto::LiveInput::Key& key);

// Whether the agent is busy: acting, acted within 10 s, requests held by the
// site guard, a pending handoff, or actions at the gate.
bool busy(const AgentEntry& agent, std::uint64_t now);

// Decides one input at `now` (ms) and stamps the entry; lock held.
Verdict on_live_input(AgentEntry& agent, const proto::LiveInput& input, std::uint64_t now);

// The user takes the agent's browser over: from then on `control` is Person
// and the agent's actions wait. Nothing happens when the agent has no entry
// or the user holds it already. `state` may be empty (no publishing, no
// question answered).
void take_over(const vorod::StateHandle& state, const proto::SessionId& id, proto::ControlFrom from,
               bool answer_handoff);
// Opening the agent's page for the user: the takeover.
void open_url(const vorod::StateHandle& state, const proto::SessionId& id, bool from_phone, bool answer_handoff);

struct GateResult {
  enum class Kind : std::uint8_t { Proceed, Resumed, Refused };
  Kind kind = Kind::Proceed;
  TakeoverReport report;  // Resumed
  std::string text;       // Refused: the action's answer
};

// Passed by every agent browser action before it touches the page: at once
// when the agent holds its browser, else after waiting (up to `limit`) for
// the user to give it back.
GateResult gate(const proto::SessionId& id, std::chrono::milliseconds limit = kGateLimit);
// Settles every action waiting at the agent's gate with `end` (and the
// report of a give back) under the registry lock; wake_gate, called after
// the lock is released, wakes them.
std::vector<std::shared_ptr<browser::GateWake>> settle_gate_locked(browser::AgentEntry& agent, browser::GateWake::End end,
                                                                   const std::optional<browser::TakeoverReport>& report);
void wake_gate(const std::vector<std::shared_ptr<browser::GateWake>>& woken);

// The user gives the browser back, with an optional note. The waiting
// actions get the report, else the agent's next call; a note also goes to
// an idle agent's terminal when no action waited.
void give_back(const vorod::StateHandle& state, const proto::SessionId& id, std::optional<std::string> note);

// The user keeps the browser: the return countdown stops.
void keep(const vorod::StateHandle& state, const proto::SessionId& id, std::uint64_t now);

// Whether the user holds the agent's browser.
bool is_taken_over(const proto::SessionId& id);

// The automatic return at `now`: the agents whose browser goes back now
// (idle for 3 minutes with no action waiting, or a countdown run out);
// starts a 10 s countdown where actions wait. Lock held.
std::vector<proto::SessionId> due_returns(browser::Registry& reg, std::uint64_t now);
// due_returns, then give_back to each.
void return_idle(const vorod::StateHandle& state, std::uint64_t now);

// How the handoff tool's wait for the browser ended.
struct Handback {
  enum class Kind : std::uint8_t { Back, Closed, Gone };
  Kind kind = Kind::Back;
  TakeoverReport report;  // Back
  std::string text;       // Closed: "this agent's browser closed"
};
// Waits, counted among the gate's waiters, until the browser is back, the
// entry goes, or `still_asked` says the asking agent is gone (checked every
// second). No deadline.
Handback wait_for_handback(const proto::SessionId& id, const std::function<bool()>& still_asked);

// The journal in one line ("/ → /cart · clicked “Buy” · typed in “Card”
// (hidden)"); none when it holds nothing.
std::optional<std::string> journal_summary(const Journal& journal);
// "{origin} (sealed)" for a page of a sealed site, else the address.
std::string page_label(const std::vector<std::string>& sealed, std::string_view address);
// Appends an action unless it repeats what is there; lock held.
void log_action(AgentEntry& agent, const std::string& text, const std::string& address);
// Logs a tab switch, a closed tab, a dialog answer or chosen files while the
// agent neither holds the browser nor acts; lock held.
bool log_user_action(AgentEntry& agent, const std::string& text);
// "typed protected data in {} (sealed site)" or "interacted with {}
// (sealed site)" when the address's origin is sealed; protection 255 is no
// field.
std::optional<std::string> sealed_action_text(const std::vector<std::string>& sealed, std::string_view address,
                                              std::uint8_t protection);

// A note as the report carries it: words joined by one blank, cut to 300
// bytes with "…"; none when blank.
std::optional<std::string> normalise_note(std::optional<std::string> note);
// What an idle agent's terminal is given: "About the browser: {}" with every
// C0 and C1 control removed.
std::string terminal_note(std::string_view note);
// The lines a report adds to the agent's answer.
std::vector<std::string> report_lines(const TakeoverReport& report);

// A left-button release of the user reached the page: its record_click is
// on its way, and a give-back waits for it (at most 3 s).
void click_started(const browser::AgentPage& page);
// After a left-button release at (x, y) CSS pixels: what was clicked goes
// into the journal. Waits for the page (300 ms a command). Ends the click
// that click_started counted.
void record_click(const browser::AgentPage& page, float x, float y);
// Before the user's text or a typing key reaches the page: seals an outside
// site whose protected field is typed into, remembers where the user signed
// in, and logs the field typed in.
void before_typing(const vorod::StateHandle& state, const browser::AgentPage& page);

// A tab of the agent navigated to `address`: the visit is noted (the first
// visit of an outside host is recorded), and while the user holds the
// browser the page joins the journal's route. Lock held.
void on_navigated(AgentEntry& agent, const std::string& address);

// The agent's action begins (acting, its time stamped) and ends.
void begin_action(const proto::SessionId& id, std::uint64_t now);
void end_action(const proto::SessionId& id, std::uint64_t now);

// Lets the agent see `origin` again. Nothing when it is not sealed.
void unseal(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& origin);

}  // namespace control

