// cli/daemon/browser/tools/element_changes.h: what an agent's click, hover,
// key press or fill made the page do, appended to the action's own line: an
// address change and the elements that appeared, changed or went away (the
// same document, each written as the snapshot writes it, with an "@eN" the
// agent can use at once), or the new page's address, status, heading and
// text. The tab keeps the element index of the document as the agent last
// saw it; each action compares a fresh capture with it and stores the new
// one.
//
// Captures, waits and renders run without the registry's lock; comparing,
// numbering and storing run under it in one holding.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/refs.h"
#include "core/result.h"

namespace tools {

using PageState = page::PageMarks;

// The tab's stored element index made to belong to its current document
// (not while a dialog is open, nor when the capture fails).
void change_baseline(const browser::AgentPage& page);

// "appeared: {}", "changed: {}{}" and "gone: {}" lines against the stored
// index, which a fresh capture then replaces; none for another document.
std::vector<std::string> page_changes(const browser::AgentPage& page);

// An element as a change line writes it; numbers an interactive element.
std::string element_label(const snapshot::ElementInfo& element, std::int64_t node, snapshot::RefTable& refs);

// The change lines of two indexes of one document, numbering into `refs`.
std::vector<std::string> compare_elements(const snapshot::ElementIndex& before, const snapshot::ElementIndex& after,
                                          snapshot::RefTable& refs);

// The page before an action; the empty state when the tab is gone.
PageState page_state(const browser::AgentPage& page);

// An Interrupted with `done` and `left` when the user holds the browser.
Status stop_if_taken_over(const proto::SessionId& id, const std::optional<std::string>& done,
                          const std::optional<std::string>& left);

// Waits for the page to settle, clears `waiting`, stops with an Interrupted
// (the text done) when the user took over, then appends what the page did.
Result<std::string> after_action_report(const browser::AgentPage& page, const PageState& before, std::string text);

// The block of change lines the report appends: at most 12 lines within
// 399 bytes ("\n…" after the last that fits), else the count.
std::string change_block(const std::vector<std::string>& lines);

}  // namespace tools
