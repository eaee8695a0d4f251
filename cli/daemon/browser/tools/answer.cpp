/*
 * Builds the texts that surround a browser tool's result from the fields the registry keeps per
 * agent and tab. A tool's text passes through seal_outcome, which may swap or refuse it, and then
 * through preamble or finish_answer, which both draw on changes_report for what happened since the
 * last answer. Text that stems from a page is gathered apart from the daemon's own sentences and
 * goes through fence_page_text once, last, because that call uses up the hosts the earlier steps
 * put into seen_hosts. The registry mutex is not recursive, so the functions that lock it must not
 * be called while it is held.
 */
#include "cli/daemon/browser/tools/answer.h"

#include <algorithm>
#include <mutex>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/visual/audit.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/times.h"

namespace tools {
namespace {

using browser::AgentEntry;
using browser::TabRecord;

// Appends only when no equal string is present, so the first occurrence keeps its place. The
// search is linear, which suits the short lists of hosts and notes kept here.
void add_unique(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// The outside host of the tab's address, or none while address_counts rejects that address. The
// caller must hold the registry lock, since the tab belongs to the registry.
std::optional<std::string> outside_host(const TabRecord& tab) {
  if (!address_counts(tab)) return std::nullopt;
  return guard::external_http_host(tab.url);
}

// "59 s", "1 min", "1 min 1 s": at least one second.
std::string duration_words(std::uint64_t ms) {
  // Whole seconds, rounded down: 400 ms becomes 1 s through the lower bound, 59999 ms stays "59
  // s", 61500 ms gives 61 s and so "1 min 1 s". There is no hour unit, so 3600000 ms reads "60
  // min".
  const std::uint64_t seconds = std::max<std::uint64_t>(ms / 1000, 1);
  if (ms < 60000) return std::to_string(seconds) + " s";
  const std::uint64_t minutes = seconds / 60;
  const std::uint64_t rest = seconds % 60;
  return rest == 0 ? std::to_string(minutes) + " min" : std::to_string(minutes) + " min " + std::to_string(rest) + " s";
}

// Without a newline find returns npos and substr takes the whole text. A carriage return left by a
// CRLF ending is dropped before cut_text applies the limit of 160.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return cut_text(line, 160);
}

// The separator depends on the output so far, not on the index: leading empty strings vanish,
// while one in the middle leaves a blank line, as {"a", "", "b"} gives "a", an empty line and "b".
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

}  // namespace

// Callers read this before an action and compare it afterwards in seal_outcome. An entry that
// disappears in between turns a nonzero count into 0, which also counts as a change.
std::uint64_t agent_mark(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  return it == reg.agents.end() ? 0 : it->second.seals;
}

// The permission page is tied to one document: once the tab's document differs from the recorded
// one, the address counts again. An empty record never matches, even when the tab's document is
// empty too.
bool address_counts(const TabRecord& tab) {
  return !(tab.permission_page && !tab.permission_page->empty() && *tab.permission_page == tab.document);
}

// The pointer leads into the registry entry and must not outlive the lock.
const TabRecord* current_tab(const AgentEntry& agent) { return browser::find_tab(agent, agent.active); }

// Compares whole origins, so the entries of agent.sealed have to be in the form browser::origin
// returns. Addresses that do not begin with "http" are never sealed; the prefix covers https as
// well.
bool tab_sealed(const AgentEntry& agent, const TabRecord& tab) {
  if (!address_counts(tab) || agent.sealed.empty()) return false;
  if (tab.url.size() < 4 || tab.url.rfind("http", 0) != 0) return false;
  return std::find(agent.sealed.begin(), agent.sealed.end(), browser::origin(tab.url)) != agent.sealed.end();
}

// Looks at both the tab the action ran on and the tab active now, because an action can leave the
// agent on another one. The present state is tested before was_sealed and the count, so the most
// specific answer wins.
SealOutcome seal_outcome(const browser::AgentPage& page, const ActionOptions& options, bool was_sealed,
                         std::uint64_t mark_before) {
  bool page_sealed = false;
  bool current_sealed = false;
  std::string host;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const TabRecord* tab = browser::find_tab(it->second, page.tab)) page_sealed = tab_sealed(it->second, *tab);
      if (const TabRecord* tab = current_tab(it->second)) {
        current_sealed = tab_sealed(it->second, *tab);
        host = browser::url_host_part(tab->url);
      }
    }
  }
  // Read after the block above because agent_mark takes the same mutex. A seal that lands between
  // the two reads still shows up here as a changed count.
  const bool sealed_meanwhile = agent_mark(page.agent) != mark_before;
  using Kind = SealOutcome::Kind;
  switch (options.sealed_policy) {
    case 0:
      // A read is refused outright, since its text would carry page content; the policies below
      // replace the text instead, because their action has already been carried out.
      if (page_sealed || current_sealed) return {Kind::Refuse, sealed_page_text(page)};
      if (sealed_meanwhile) return {Kind::Refuse, "a site was sealed during the read: read again"};
      return {};
    case 1:
      if (page_sealed || current_sealed) return {Kind::Replace, "done; sealed site"};
      if (was_sealed) return {Kind::Replace, "done; left the sealed site: take a snapshot"};
      if (sealed_meanwhile) return {Kind::Replace, "done; a site was sealed during the action: take a snapshot"};
      return {};
    case 2:
      // Only the active tab matters for an opening. The host was filled in together with
      // current_sealed, so it is set whenever this branch is taken.
      if (current_sealed) return {Kind::Replace, "opened " + host + ". " + kSealedPageText};
      if (sealed_meanwhile) return {Kind::Replace, "opened; a site was sealed on the way: take a snapshot"};
      return {};
    default:
      return {};
  }
}

// The dialog is only noted as present: sealed_dialog_note gets no dialog to quote from, so the
// sealed site's message stays out of the answer.
std::string sealed_page_text(const browser::AgentPage& page) {
  bool dialog = false;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const TabRecord* tab = browser::find_tab(it->second, page.tab)) dialog = tab->dialog.has_value();
    }
  }
  return dialog ? std::string(kSealedPageText) + "\n" + sealed_dialog_note() : std::string(kSealedPageText);
}

// Words the report in one of two shapes. Without outside hosts everything goes into one sentence
// group; with them, what the user did and the interrupted action move to page_text, and the hosts
// are left in seen_hosts for the fence. The lock is held to the end because the entry is read and
// then changed.
TakeoverLines takeover_report(const proto::SessionId& id, const browser::TakeoverReport& report,
                              const std::optional<std::string>& action) {
  std::vector<std::string> hosts = report.hosts;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it != reg.agents.end() && action) {
    // An interrupted action is described in terms of the page it ran on, so the current tab's
    // outside host counts as well as the report's own.
    if (const TabRecord* tab = current_tab(it->second)) {
      if (std::optional<std::string> host = outside_host(*tab)) add_unique(hosts, *host);
    }
  }
  const std::string took = duration_words(report.elapsed_ms);
  const std::string note = report.note ? "Note: “" + *report.note + "”." : "";
  auto joined = [](std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
      if (piece.empty()) continue;
      if (!out.empty()) out += " ";
      out += piece;
    }
    return cut_text(out, 400);
  };
  if (hosts.empty() || it == reg.agents.end()) {
    const std::string first = action ? "the user took over during your action (" + *action + ") and gave it back after " + took + "."
                                     : "the user took over the browser for " + took + " and gave it back.";
    return {joined({first, report.did, note}), std::nullopt};
  }
  // Without this the later fence_page_text would know only the current tab, which may have left
  // these sites since.
  for (const std::string& host : hosts) add_unique(it->second.seen_hosts, host);
  const std::string first = action ? "the user took over during your action and gave it back after " + took + "."
                                   : "the user took over the browser for " + took + " and gave it back.";
  TakeoverLines lines{joined({first, note}), std::nullopt};
  std::string apart = joined({action ? "Of your action: " + *action + "." : "", report.did});
  if (!apart.empty()) lines.page_text = std::move(apart);
  return lines;
}

std::vector<std::string> take_answer_notes(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return {};
  std::vector<std::string> notes = std::move(it->second.answer_notes);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly to keep a note from
  // being delivered twice.
  it->second.answer_notes.clear();
  return notes;
}

// Takes no lock, so the caller must hold it. Duplicates are sought only in the chosen queue; once
// that queue has been delivered, the same text can be queued again.
void add_notice(AgentEntry& agent, const std::string& text) {
  add_unique(agent.acting ? agent.answer_notes : agent.notes, text);
}

// Takes seen_hosts, so an answer must join all its page text and call this once; a second call
// would name only the current tab's host.
std::string fence_page_text(const proto::SessionId& id, const std::string& text) {
  std::vector<std::string> hosts;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return text;
    if (const TabRecord* tab = current_tab(it->second)) {
      if (std::optional<std::string> host = outside_host(*tab)) hosts.push_back(*host);
    }
    for (const std::string& host : it->second.seen_hosts) add_unique(hosts, host);
    it->second.seen_hosts.clear();
  }
  return fence_text(hosts, text);
}

// Reports on the agent's active tab, which need not be page.tab, and moves the markers forward so
// nothing is told twice. Lines cut by the limits are consumed too and do not return in a later
// answer.
ChangeReport changes_report(const browser::AgentPage& page, const ActionOptions& options) {
  ChangeReport report;
  std::vector<std::string> fenced_first;
  std::vector<std::string> lines;
  std::optional<std::string> console_line;
  std::size_t console_at = 0;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return report;
    AgentEntry& agent = it->second;
    if (TabRecord* tab = browser::find_tab(agent, agent.active)) {
      const bool sealed = tab_sealed(agent, *tab);
      // An empty reported_url means no address was reported before, so the first page is not
      // announced as a navigation.
      if (options.report_navigation && !tab->reported_url.empty() && !tab->url.empty() &&
          tab->reported_url != tab->url) {
        if (sealed) {
          lines.push_back("navigated to " + browser::url_host_part(tab->url) + " (sealed)");
        } else {
          std::string line = "navigated to " + relative_url(tab->url, tab->reported_url);
          if (tab->http_status) line += " (" + std::to_string(*tab->http_status) + ")";
          lines.push_back(std::move(line));
        }
      }
      if (tab->dialog) lines.push_back(sealed ? sealed_dialog_note() : dialog_note(*tab->dialog));
      if (!sealed) {
        const browser::ConsoleEntry* oldest = nullptr;
        std::size_t count = 0;
        for (const browser::ConsoleEntry& entry : tab->console) {
          // Counts only errors newer than the last report and logged under the tab's present
          // generation; those of an earlier page are passed over.
          if (entry.seq <= tab->reported_console_seq || entry.navigation != tab->generation) continue;
          if (entry.level != browser::ConsoleLevel::Error) continue;
          if (!oldest) oldest = &entry;
          ++count;
        }
        if (oldest) {
          console_line = (count == 1 ? std::string("1 new error") : std::to_string(count) + " new errors") +
                         " in the console: " + first_line(oldest->text);
          if (oldest->location) *console_line += " (" + *oldest->location + ")";
          // Remembers the place after the navigation and dialog lines. The console line is
          // inserted there later, ahead of the pending notes, so it survives the cut to three
          // lines.
          console_at = lines.size();
        }
      }
      // The markers advance even when the page is sealed or navigation is not to be reported;
      // otherwise a later answer would bring up what this one left out.
      tab->reported_url = tab->url;
      tab->reported_console_seq = tab->console_seq;
    }
    for (std::string& note : agent.pending_page_notes) lines.push_back(std::move(note));
    agent.pending_page_notes.clear();
    // takeover_report locks the registry itself and would deadlock here, so the same wording is
    // built in place.
    if (agent.next_report) {
      TakeoverLines took;
      {
        // Worded without the lock's help: the record is copied out first.
        const browser::TakeoverReport record = std::move(*agent.next_report);
        agent.next_report.reset();
        const std::string took_words = duration_words(record.elapsed_ms);
        const std::string note = record.note ? " Note: “" + *record.note + "”." : "";
        const std::string first = "the user took over the browser for " + took_words + " and gave it back.";
        if (record.hosts.empty()) {
          took.text = cut_text(first + (record.did.empty() ? "" : " " + record.did) + note, 400);
        } else {
          took.text = cut_text(first + note, 400);
          if (!record.did.empty()) took.page_text = record.did;
          for (const std::string& host : record.hosts) add_unique(agent.seen_hosts, host);
        }
      }
      report.plain.push_back(took.text);
      // Kept out of `lines`, so the limit of three does not touch it.
      if (took.page_text) fenced_first.push_back(*took.page_text);
    }
    for (std::string& note : agent.notes) report.plain.push_back(std::move(note));
    agent.notes.clear();
    // The takeover sentence was added first and survives the cut. With it and four queued notes,
    // two notes are delivered and two dropped.
    if (report.plain.size() > 3) report.plain.resize(3);
  }
  // The visual audit's note on the agent's last turn, once, when there is room.
  if (report.plain.size() <= 2) {
    if (std::optional<std::string> note = vorod::visual::take_note(page.agent)) report.plain.push_back(std::move(*note));
  }
  if (console_line) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(console_at), *console_line);
  if (lines.size() > 3) lines.resize(3);
  report.page_lines = std::move(fenced_first);
  report.page_lines.insert(report.page_lines.end(), lines.begin(), lines.end());
  return report;
}

// The takeover passed in `record` comes before one still stored in the entry. `text` is appended
// last exactly as given, outside the fence made here.
std::string preamble(const browser::AgentPage& page, const ActionOptions& options,
                     const std::optional<browser::TakeoverReport>& record, const std::string& text) {
  ChangeReport report = changes_report(page, options);
  std::vector<std::string> out;
  std::vector<std::string> page_part;
  if (record) {
    TakeoverLines took = takeover_report(page.agent, *record);
    if (!took.text.empty()) out.push_back(took.text);
    if (took.page_text) page_part.push_back(*took.page_text);
  }
  for (std::string& note : take_answer_notes(page.agent)) out.push_back(std::move(note));
  out.insert(out.end(), report.plain.begin(), report.plain.end());
  page_part.insert(page_part.end(), report.page_lines.begin(), report.page_lines.end());
  // Runs after takeover_report and changes_report, which both may add to seen_hosts. Without page
  // lines it is skipped and the hosts stay for a later call.
  if (!page_part.empty()) out.push_back(fence_page_text(page.agent, join(page_part)));
  out.push_back(text);
  return join(out);
}

std::string finish_answer(const browser::AgentPage& page, const std::string& text,
                          const std::optional<std::string>& extra) {
  ChangeReport report = changes_report(page, kFinishOptions);
  std::string head = text;
  for (const std::string& line : report.plain) head += "\n" + line;
  std::vector<std::string> content;
  bool sealed = false;
  // Starts as true so that a tab that has gone gets no snapshot attempt.
  bool dialog = true;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const TabRecord* tab = browser::find_tab(it->second, page.tab)) {
        sealed = tab_sealed(it->second, *tab);
        dialog = tab->dialog.has_value();
      }
    }
  }
  if (sealed) {
    head += "\n";
    head += kSealedPageText;
  } else {
    // The error merely stands for "no snapshot". An open dialog, a failed rendering and a text of
    // 1601 bytes all end in the same request to take another one.
    Result<std::string> snap = dialog ? Result<std::string>(Error("")) : snapshot::render_text(page, false, std::nullopt);
    if (snap && snap->size() <= 1600) {
      content.push_back(std::move(*snap));
    } else {
      head += " Take another snapshot.";
    }
  }
  if (extra) content.push_back(*extra);
  content.insert(content.end(), report.page_lines.begin(), report.page_lines.end());
  if (content.empty()) return head;
  // Snapshot, `extra` and page lines share a single fence, since the hosts can be taken only once.
  return head + "\n" + fence_page_text(page.agent, join(content));
}

}  // namespace tools
