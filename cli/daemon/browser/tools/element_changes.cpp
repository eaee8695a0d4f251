/*
 * Works out what an action did to the page and words it for the agent. Before an action
 * change_baseline brings the tab's stored element index up to its document; afterwards
 * after_action_report waits for the page, then either compares a fresh capture with that index or,
 * for a new document, renders the page. The registry's tab record is the shared state, and its
 * lock is dropped around captures and waits, so the tab is looked up anew after each. A stored
 * index is comparable only while snapshot_generation equals generation.
 */
#include "cli/daemon/browser/tools/element_changes.h"

#include <algorithm>
#include <mutex>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/element_index.h"
#include "cli/daemon/browser/snapshot/nodes.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/element_input.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"

namespace tools {
namespace {

std::optional<snapshot::ElementIndex> capture_index(const browser::AgentPage& page) {
  Result<snapshot::Capture> captured = snapshot::capture_tree(page);
  if (!captured) return std::nullopt;
  return snapshot::parse_ax_nodes(*captured);
}

}  // namespace

// The lock is taken twice with the capture between, because the capture talks to the browser. The
// tab may vanish meanwhile, hence the second lookup.
void change_baseline(const browser::AgentPage& page) {
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::TabRecord* tab = snapshot::tab_of(reg, page);
    // An index that already matches the document is kept: it is what the agent last saw, and
    // replacing it would swallow changes not yet reported.
    if (!tab || tab->snapshot_generation == tab->generation || tab->dialog) return;
  }
  std::optional<snapshot::ElementIndex> fresh = capture_index(page);
  if (!fresh) return;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
    tab->elements = std::move(*fresh);
    tab->snapshot_generation = tab->generation;
  }
}

// A button named Save that gets number 3 becomes: button "Save" @e3, then its states. The states
// follow without a separator and stay out of the text handed to refs.assign.
std::string element_label(const snapshot::ElementInfo& element, std::int64_t node, snapshot::RefTable& refs) {
  const std::string base = element.name.empty() ? element.role : element.role + " \"" + element.name + "\"";
  if (snapshot::is_interactive_role(element.role)) {
    return base + " @e" + std::to_string(refs.assign(node, base)) + element.states;
  }
  return base + element.states;
}

std::vector<std::string> compare_elements(const snapshot::ElementIndex& before, const snapshot::ElementIndex& after,
                                          snapshot::RefTable& refs) {
  std::vector<std::int64_t> ids;
  ids.reserve(before.size() + after.size());
  for (const auto& [id, _] : before) ids.push_back(id);
  for (const auto& [id, _] : after) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  // A node in both indexes is visited once. Numbers are handed out in ascending node id, whichever
  // of the three groups the line ends up in.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> appeared, changed, gone;
  for (std::int64_t id : ids) {
    auto old_it = before.find(id);
    auto new_it = after.find(id);
    if (old_it == before.end()) {
      appeared.push_back("appeared: " + element_label(new_it->second, id, refs));
    } else if (new_it == after.end()) {
      gone.push_back("gone: " + element_label(old_it->second, id, refs));
    } else if (!(old_it->second == new_it->second)) {
      const snapshot::ElementInfo& was = old_it->second;
      std::string suffix;
      // One suffix at most: a changed name wins over changed states. An element that had no states
      // before and keeps its name gets no suffix, so only its new form shows.
      if (was.name != new_it->second.name) {
        suffix = " (was \"" + was.name + "\")";
      } else if (!was.states.empty()) {
        suffix = " (was" + was.states + ")";
      }
      changed.push_back("changed: " + element_label(new_it->second, id, refs) + suffix);
    }
  }
  std::vector<std::string> out = std::move(appeared);
  out.insert(out.end(), changed.begin(), changed.end());
  out.insert(out.end(), gone.begin(), gone.end());
  return out;
}

std::vector<std::string> page_changes(const browser::AgentPage& page) {
  std::optional<snapshot::ElementIndex> fresh = capture_index(page);
  if (!fresh) return {};
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::TabRecord* tab = snapshot::tab_of(reg, page);
  if (!tab) return {};
  std::vector<std::string> lines;
  // The comparison has to come before the move below, which replaces the old index. If that index
  // belongs to another document there are no lines, but the fresh one is still stored for the next
  // action.
  if (tab->snapshot_generation == tab->generation) lines = compare_elements(tab->elements, *fresh, snapshot::refs_of(*tab));
  tab->elements = std::move(*fresh);
  tab->snapshot_generation = tab->generation;
  return lines;
}

PageState page_state(const browser::AgentPage& page) { return page::page_marks(page).value_or(PageState{}); }

Status stop_if_taken_over(const proto::SessionId& id, const std::optional<std::string>& done,
                          const std::optional<std::string>& left) {
  if (!control::is_taken_over(id)) return {};
  DoneLists lists;
  if (done) lists.done.push_back(*done);
  if (left) lists.not_done.push_back(*left);
  return interrupted(lists);
}

std::string change_block(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  if (lines.size() > 12) {
    return "\nthe page changed a lot (" + std::to_string(lines.size()) + " elements): take a snapshot";
  }
  std::string block;
  for (const std::string& line : lines) {
    // The sum counts the newlines of lines already added, not the one this line brings. With 300
    // bytes in the block, a line of 99 still fits and one of 100 ends the block.
    if (block.size() + line.size() > 399) {
      block += "\n…";
      break;
    }
    block += "\n" + line;
  }
  return block;
}

// The order matters: settle, look at the tab, wait for quiet, clear `waiting`, check for a
// takeover, and only then capture. A takeover or an open dialog thus ends the report before any
// capture is asked for.
Result<std::string> after_action_report(const browser::AgentPage& page, const PageState& before, std::string text) {
  page::wait_settled(page, before);
  struct Seen {
    std::uint32_t generation = 0;
    std::string url;
    bool dialog = false;
    bool notice = false;
  };
  // Copies the fields under a short lock so that the decisions below work on one consistent view.
  // A tab that is gone leaves the defaults: generation 0 and an empty address.
  auto look = [&] {
    Seen seen;
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
      seen.generation = tab->generation;
      seen.url = tab->url;
      seen.dialog = tab->dialog.has_value();
      seen.notice = !address_counts(*tab);
    }
    return seen;
  };
  const Seen seen = look();
  // Waiting for quiet is for changes within the same document; a new document or an open dialog
  // goes straight on.
  if (!seen.dialog && seen.generation == before.generation) page::wait_quiet(page);
  clear_waiting(page.agent);
  if (Status stopped = stop_if_taken_over(page.agent, text, std::nullopt); !stopped) return stopped.error();
  // The second look catches a dialog that opened during the quiet wait, after `seen` was taken.
  if (seen.dialog || look().dialog) return text;
  // Either the document is the same, or it is new but its address does not count; the latter only
  // records the address and returns the action's text unchanged.
  if (seen.generation == before.generation || seen.notice) {
    if (seen.generation != before.generation) {
      set_reported_url(page, seen.url);
      return text;
    }
    // Same document, different address, as when a script changes the history entry: the address is
    // reported together with the element changes.
    if (seen.url != before.url) {
      set_reported_url(page, seen.url);
      text += "\nnavigated to " + relative_url(seen.url, before.url);
    }
    text += change_block(page_changes(page));
    return text;
  }
  std::string title;
  std::optional<std::uint16_t> status;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
      title = tab->title;
      status = tab->http_status;
      // Stores the address that the text below names, even if the tab has moved on since `seen`
      // was taken.
      tab->reported_url = seen.url;
    }
  }
  text += "\nnavigated to " + relative_url(seen.url, before.url) + (status ? " (" + std::to_string(*status) + ")" : "");
  Result<std::string> rendered = snapshot::render_text(page, false, std::nullopt);
  if (!rendered) return text + " — take a snapshot";
  // With no newline, substr(0, npos) takes the whole text as the first line and the rest is empty.
  const std::size_t line_end = rendered->find('\n');
  const std::string first = rendered->substr(0, line_end);
  const std::string rest = line_end == std::string::npos ? "" : rendered->substr(line_end + 1);
  // The snapshot's first line is "{title} — {address}": its heading is the title.
  const std::size_t dash = first.find(" \u2014 ");
  text += " \u2014 " + (dash == std::string::npos ? title : first.substr(0, dash));
  // The limit is 1600 bytes without the first line; longer text is replaced by the hint, not cut.
  text += rest.size() > 1600 ? "\n(large page: take a snapshot)" : "\n" + rest;
  return text;
}

}  // namespace tools
