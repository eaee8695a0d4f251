// cli/daemon/browser/tools/answer.h: how an answer of an agent's browser
// action is put together. It opens with what happened on the agent's page
// since its last call (a takeover, a navigation, an open dialog, new console
// errors, queued notes), keeps text that comes from an outside page apart
// and fenced as data, and says what becomes of the action when a site got
// sealed while it ran. Everything reported is consumed: the next answer
// reports only what happens after this one.
//
// Every function takes the registry lock only to copy or take fields, never
// across a DevTools command; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"

namespace tools {

// How one tool runs in the common wrapper (wrapper.h) and how its answer is
// worded.
struct ActionOptions {
  bool open_page = true;          // open a page when the agent has none; else the current one only
  bool takeover_first = false;    // after waiting out a takeover, answer with its report instead
  bool dialogs_allowed = false;   // run while a JavaScript dialog is open
  bool report_navigation = true;  // the change report names a navigation since the last call
  bool text_apart = false;        // the step's text stays outside the fence of page lines
  // 0 a read (refused on a sealed page), 1 an action on the page, 2 opening
  // or reloading a page, 3 none.
  std::uint8_t sealed_policy = 0;
};

inline constexpr ActionOptions kReadOptions{true, false, false, true, false, 0};      // snapshot, find
inline constexpr ActionOptions kLogOptions{false, false, true, true, false, 0};       // console, network, errors
inline constexpr ActionOptions kOpenOptions{true, true, false, false, false, 2};      // open, reload, back, forward
inline constexpr ActionOptions kFinishOptions{false, false, true, false, false, 0};  // finish_answer's report
inline constexpr ActionOptions kShotOptions{true, false, false, true, false, 0};      // screenshot
inline constexpr ActionOptions kTabOptions{false, false, true, true, false, 3};       // switching and closing tabs

// The seal count of the agent (how many sites were sealed for it); 0 without
// an entry.
std::uint64_t agent_mark(const proto::SessionId& id);

// Whether the tab's address counts for the site tests: not while the tab
// stands on the site permission page in place of its address.
bool address_counts(const browser::TabRecord& tab);
// The agent's current tab: the active one; none when it has none. Lock held.
const browser::TabRecord* current_tab(const browser::AgentEntry& agent);
// Whether the tab shows a page of a site sealed for the agent. Lock held.
bool tab_sealed(const browser::AgentEntry& agent, const browser::TabRecord& tab);

// What becomes of the action's text when a site is or got sealed.
struct SealOutcome {
  enum class Kind : std::uint8_t { Unchanged, Replace, Refuse };
  Kind kind = Kind::Unchanged;
  std::string text;
};
SealOutcome seal_outcome(const browser::AgentPage& page, const ActionOptions& options, bool was_sealed,
                         std::uint64_t mark_before);

// The sealed-site notice for the page, and the sealed dialog note on the
// next line when the tab shows a dialog.
std::string sealed_page_text(const browser::AgentPage& page);

// What changed on the page since the agent's last call: the daemon's own
// sentences (at most 3) and the lines that come from the page (those that
// must be fenced first, then at most 3 about the page).
struct ChangeReport {
  std::vector<std::string> plain;
  std::vector<std::string> page_lines;
};
ChangeReport changes_report(const browser::AgentPage& page, const ActionOptions& options);

// A finished takeover as an answer words it: the sentence and the note, and
// apart, when outside sites were involved, what the user did there.
struct TakeoverLines {
  std::string text;
  std::optional<std::string> page_text;
};
TakeoverLines takeover_report(const proto::SessionId& id, const browser::TakeoverReport& report,
                              const std::optional<std::string>& action = std::nullopt);

// The notes queued for the answer of the action in progress, taken.
std::vector<std::string> take_answer_notes(const proto::SessionId& id);
// Queues a note for the agent: into this answer while it acts, else into
// the next one; a text already queued is not added again.
void add_notice(browser::AgentEntry& agent, const std::string& text);

// `text` fenced as outside-page data when the current tab is an outside
// site or the action saw outside hosts (those are taken).
std::string fence_page_text(const proto::SessionId& id, const std::string& text);

// The full answer: the takeover text, the queued notes, the change report's
// sentences, the page lines fenced, then `text`.
std::string preamble(const browser::AgentPage& page, const ActionOptions& options,
                     const std::optional<browser::TakeoverReport>& report, const std::string& text);

// The end of an answer on a page: the text, what changed, then the sealed
// notice, or the page's snapshot when it has at most 1600 bytes (" Take
// another snapshot." else), `extra` and the page lines, fenced.
std::string finish_answer(const browser::AgentPage& page, const std::string& text,
                          const std::optional<std::string>& extra = std::nullopt);

}  // namespace tools
