/*
 * Runs one step of an agent's browser tool and turns what comes of it into an answer. run_tool
 * leads the way: prelude checks the session, passes the gate and notes the seal mark; page_step
 * takes the agent's action lock, finds the page, runs the step and composes the text; a failure
 * goes on to error_answer with the StepFacts page_step filled in. By then the action lock is free
 * again, which error_answer needs, because its interrupted branch takes that lock through
 * with_agent_page. Error codes tell an error that is already an answer from one still to be
 * worded.
 */
#include "cli/daemon/browser/tools/wrapper.h"

#include <chrono>
#include <mutex>

#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "core/times.h"

namespace tools {
namespace {

using Out = Result<proto::BrowserOutput>;

constexpr char kListSeparator = '\x1f';

// Joins the items into one text so that a list can travel inside an Error; unpack reverses it.
// {"a", "b"} becomes a, the separator, b. An item must not contain the separator, or unpack would
// split it.
std::string pack(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += kListSeparator;
    out += item;
  }
  return out;
}

std::vector<std::string> unpack(const std::string& text) {
  std::vector<std::string> out;
  // An empty list packs to an empty text, so empty text must give no items; the loop below would
  // give one empty item.
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(kListSeparator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

// The lines, then the text; the text alone without lines.
std::string lines_then(const std::vector<std::string>& lines, const std::string& text) {
  return lines.empty() ? text : joined_lines(lines) + "\n" + text;
}

// Why the agent has no page to act on, by its browser's phase.
std::string no_page_message(const proto::SessionId& id) {
  proto::LivePhase phase = proto::LivePhase::Empty;
  std::optional<std::string> ended;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      phase = it->second.phase;
      ended = it->second.browser_ended;
    }
  }
  // A recorded cause replaces the general Closed sentence; in any other phase it is ignored and
  // the phase alone picks the text.
  if (ended && phase == proto::LivePhase::Closed) return browser::page_events::browser_ended_text(*ended);
  switch (phase) {
    case proto::LivePhase::Empty: return "nothing open in the browser yet: open a page first";
    case proto::LivePhase::Parked: return "this agent's browser was saved to spare memory; the next action reopens it";
    case proto::LivePhase::Crashed: return "the page crashed; the next action reloads it";
    case proto::LivePhase::Closed: return "the browser closed; the next action reopens it";
    case proto::LivePhase::Missing:
      return "For the Voro browser to work, install Google Chrome (or Chromium, Brave or Edge).";
    default: return "the page is still opening; try again in a moment";
  }
}

std::optional<proto::LiveDialog> tab_dialog(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return std::nullopt;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  // The dialog is copied into the return value before the lock is released, since the tab record
  // belongs to the registry.
  return tab ? tab->dialog : std::nullopt;
}

// Whether the agent's current tab is on a sealed site now.
bool sealed_now(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return false;
  const browser::TabRecord* tab = current_tab(it->second);
  return tab && tab_sealed(it->second, *tab);
}

// The answer of a step: before-lines (takeover, notes, report sentences),
// then the page lines fenced with the text inside or after them.
std::string compose(const browser::AgentPage& page, const ActionOptions& options, const Prelude& prelude,
                    const std::string& text, bool apart) {
  ChangeReport report = changes_report(page, options);
  std::vector<std::string> before;
  std::vector<std::string> page_lines;
  if (prelude.takeover) {
    TakeoverLines took = takeover_report(page.agent, *prelude.takeover);
    if (!took.text.empty()) before.push_back(took.text);
    if (took.page_text) page_lines.push_back(*took.page_text);
  }
  for (std::string& note : take_answer_notes(page.agent)) before.push_back(std::move(note));
  before.insert(before.end(), report.plain.begin(), report.plain.end());
  page_lines.insert(page_lines.end(), report.page_lines.begin(), report.page_lines.end());
  // With apart set only the page lines go inside the fence, and without page lines no fence is
  // written. Otherwise the text is fenced as page content, even when it stands alone.
  if (apart) {
    if (page_lines.empty()) return lines_then(before, text);
    return lines_then(before, fence_page_text(page.agent, joined_lines(page_lines)) + "\n" + text);
  }
  return lines_then(before, fence_page_text(page.agent, lines_then(page_lines, text)));
}

// The answer of a step whose browser ended under it, once the registry has
// heard (the connection's reader tells it right after the connection
// closed); none while the connection lasts or when the daemon ended the
// browser itself.
std::optional<Error> ended_under(const browser::AgentPage& page) {
  if (!page.connection || !page.connection->closed()) return std::nullopt;
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  std::optional<std::string> cause;
  // The wait releases the registry's lock, so another thread can record the cause meanwhile. It
  // stops early when the cause is there, when the entry or its context is gone, or when the
  // generation has moved on, as with a page of generation 4 and an entry at 5. If a second passes
  // without a cause, the step's own error stands.
  reg.changed.wait_for(lock, std::chrono::seconds(1), [&] {
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return true;
    cause = it->second.browser_ended;
    return cause || !it->second.context || it->second.generation != page.connection->generation;
  });
  if (!cause) return std::nullopt;
  return failed_answer(browser::page_events::browser_ended_text(*cause));
}

}  // namespace

Error finished_answer(std::string text) { return Error(std::move(text)).with_code(kFinishedAnswer); }
Error failed_answer(std::string text) { return Error(std::move(text)).with_code(kFailedAnswer); }

// The steps not done become the error's message and the done ones its context, each list packed
// into one text; interrupted_lists takes them back out of the chain.
Error interrupted(const DoneLists& lists) {
  return Error(pack(lists.not_done)).context(pack(lists.done)).with_code(kInterrupted);
}

std::optional<DoneLists> interrupted_lists(const Error& error) {
  // The chain is indexed at 0 and 1 below, so an error with the right code but a shorter chain
  // must give no lists.
  if (error.code() != kInterrupted || error.chain().size() < 2) return std::nullopt;
  return DoneLists{unpack(error.chain()[0]), unpack(error.chain()[1])};
}

bool is_answer(const Error& error) { return error.code() == kFinishedAnswer || error.code() == kFailedAnswer; }

Result<std::filesystem::path> agent_session(vorod::DaemonState& state, const proto::SessionId& id) {
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return Error("session " + id.short_id() + " does not exist");
  const proto::SessionInfo info = session->info();
  return info.project.empty() ? std::filesystem::path(info.cwd) : std::filesystem::path(info.project);
}

// Notes and hosts left by an earlier action are dropped so that they do not show up in this one's
// answer. An agent without an entry has nothing to clear.
void begin_action(const proto::SessionId& id) {
  control::begin_action(id, times::now_ms());
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.answer_notes.clear();
  it->second.seen_hosts.clear();
}

void end_action(const proto::SessionId& id) {
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) it->second.waiting = false;
  }
  control::end_action(id, times::now_ms());
}

Result<Prelude> prelude(vorod::DaemonState& state, const proto::SessionId& id) {
  Result<std::filesystem::path> project = agent_session(state, id);
  if (!project) return project.error();
  Prelude out;
  out.project = std::move(*project);
  control::GateResult passed = control::gate(id);
  if (passed.kind == control::GateResult::Kind::Refused) return finished_answer(passed.text);
  if (passed.kind == control::GateResult::Kind::Resumed) out.takeover = std::move(passed.report);
  // Read after the gate, so that seals counted while the user was driving are not put down to the
  // step.
  out.mark = agent_mark(id);
  return out;
}

Out page_step(vorod::DaemonState& state, const proto::SessionId& id, const ActionOptions& options,
              const Prelude& prelude, const PageStepFn& step, StepFacts& facts) {
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(id, prelude.project);
  std::lock_guard<std::mutex> acting(handle->action_lock);
  begin_action(id);
  // Ends the action on every way out of this function. Being declared after the lock guard, it is
  // destroyed first, so end_action runs while the action lock is still held and cannot clear the
  // marks of the next action.
  struct Ender {
    const proto::SessionId& id;
    ~Ender() { end_action(id); }
  } ender{id};

  browser::AgentPage page;
  if (options.open_page) {
    Result<browser::AgentPage> opened = browser::ensure_page(state, id);
    if (!opened) return opened.error();
    page = std::move(*opened);
  } else if (std::optional<browser::AgentPage> current = browser::active_page_locked(id)) {
    page = std::move(*current);
  } else {
    return Error(no_page_message(id));
  }

  // With takeover_first the answer tells only of the takeover, as a success, and the step is not
  // run.
  if (options.takeover_first && prelude.takeover) {
    TakeoverLines took = takeover_report(id, *prelude.takeover);
    return proto::BrowserOutput{proto::BrowserOutput::Text{finish_answer(page, took.text, took.page_text)}};
  }

  facts.sealed_at_start = guard::is_sealed_page(page);
  if (facts.sealed_at_start) {
    // Policy 0 refuses a sealed page before the step. preamble_given tells error_answer that the
    // takeover was already handed to this text, so that it is not told twice.
    if (options.sealed_policy == 0) {
      facts.preamble_given = true;
      return finished_answer(preamble(page, options, prelude.takeover, sealed_page_text(page)));
    }
    // Policy 1 lets the step act on a sealed page, but the connection remembers that the clipboard
    // may now hold text from it.
    if (options.sealed_policy == 1 && page.connection) page.connection->clipboard_from_sealed = true;
  }

  if (!options.dialogs_allowed) {
    if (std::optional<proto::LiveDialog> dialog = tab_dialog(page)) {
      // The sealed note takes nothing from the dialog, whose words may come from the page the
      // agent cannot read.
      if (facts.sealed_at_start) return finished_answer(sealed_dialog_note());
      return Error(dialog_note(*dialog));
    }
  }

  Out out = step(page);
  if (!out) {
    if (std::optional<Error> ended = ended_under(page)) return *ended;
    return out;
  }
  // A picture's line is composed like a text answer; a seal during the step
  // drops the picture with the text it replaces.
  std::string* text = nullptr;
  if (auto* plain = out->get_if<proto::BrowserOutput::Text>()) text = &plain->text;
  if (auto* shot = out->get_if<proto::BrowserOutput::Shot>()) text = &shot->text;
  if (!text) return out;

  bool apart = options.text_apart;
  // Asked after the step, because the page may have become sealed while it ran; the start flag and
  // the mark from prelude describe the state before.
  SealOutcome sealed = seal_outcome(page, options, facts.sealed_at_start, prelude.mark);
  if (sealed.kind == SealOutcome::Kind::Refuse) {
    facts.preamble_given = true;
    return finished_answer(preamble(page, options, prelude.takeover, sealed.text));
  }
  if (sealed.kind == SealOutcome::Kind::Replace) {
    if (out->get_if<proto::BrowserOutput::Shot>()) {
      // Assigning a new output destroys the Shot that text points into, so the pointer must be
      // taken again before anything is written through it.
      out = proto::BrowserOutput{proto::BrowserOutput::Text{}};
      text = &out->get_if<proto::BrowserOutput::Text>()->text;
    }
    *text = std::move(sealed.text);
    // The replacing text is not page content, so it stays outside the fence.
    apart = true;
  }
  *text = compose(page, options, prelude, *text, apart);
  return out;
}

Out error_answer(vorod::DaemonState& state, const proto::SessionId& id, const ActionOptions& options,
                 const Prelude& prelude, const Error& error, const StepFacts& facts) {
  if (std::optional<DoneLists> lists = interrupted_lists(error)) {
    // The gate is asked again because a takeover stopped the step and the user may still hold the
    // browser. It can wait, so the action lock must be free here; page_step released it on return.
    control::GateResult again = control::gate(id);
    if (again.kind == control::GateResult::Kind::Refused) return finished_answer(again.text);
    std::optional<browser::TakeoverReport> record;
    if (again.kind == control::GateResult::Kind::Resumed) record = std::move(again.report);
    return proto::BrowserOutput{
        proto::BrowserOutput::Text{with_agent_page(state, id, record, done_text(*lists))}};
  }
  const bool now_sealed = sealed_now(id);
  bool touched = options.sealed_policy != 3;
  // Decides whether the error's own text might quote a sealed page. When the tab was sealed
  // neither at the start nor now, only a moved seal count shows that a seal came and went: mark 5
  // before and 5 now keeps the text, 6 now replaces it. Policy 2 gets the same test when a page
  // sealed at the start no longer is. Otherwise a tab sealed then or now counts as touched, except
  // under policy 3.
  if (touched && ((!facts.sealed_at_start && !now_sealed) ||
                  (facts.sealed_at_start && !now_sealed && options.sealed_policy == 2))) {
    touched = agent_mark(id) != prelude.mark;
  }
  std::string text;
  if (is_answer(error)) {
    text = error.message();
  } else if (!touched) {
    text = fence_page_text(id, error.text());
  } else if (options.sealed_policy == 1) {
    text = "failed; sealed site (you cannot read this page)";
  } else {
    text = kSealedPageText;
  }
  std::vector<std::string> lines;
  std::optional<std::string> page_text;
  if (!facts.preamble_given && prelude.takeover && !options.takeover_first) {
    TakeoverLines took = takeover_report(id, *prelude.takeover);
    if (!took.text.empty()) lines.push_back(took.text);
    page_text = took.page_text;
  }
  for (std::string& note : take_answer_notes(id)) lines.push_back(std::move(note));
  // Drops lines the text already contains, so that a note is not said twice. This must run before
  // the text is moved into the list, and before the fenced page text is added, which is kept in
  // any case.
  std::erase_if(lines, [&](const std::string& line) { return line.empty() || text.find(line) != std::string::npos; });
  if (page_text) lines.push_back(fence_page_text(id, *page_text));
  lines.push_back(std::move(text));
  return failed_answer(joined_lines(lines));
}

Out run_tool(vorod::DaemonState& state, const proto::SessionId& id, const ActionOptions& options,
             const PageStepFn& step) {
  Result<Prelude> before = prelude(state, id);
  if (!before) return before.error();
  StepFacts facts;
  Out out = page_step(state, id, options, *before, step, facts);
  if (out) return out;
  return error_answer(state, id, options, *before, out.error(), facts);
}

Result<std::string> run_text_tool(vorod::DaemonState& state, const proto::SessionId& id,
                                  const ActionOptions& options,
                                  const std::function<Result<std::string>(const browser::AgentPage&)>& step) {
  // Wrapping the text step as an ordinary one gives it the same gate, lock, seal checks and
  // composing.
  Out out = run_tool(state, id, options, [&](const browser::AgentPage& page) -> Out {
    Result<std::string> text = step(page);
    if (!text) return text.error();
    return proto::BrowserOutput{proto::BrowserOutput::Text{std::move(*text)}};
  });
  if (!out) return out.error();
  if (const auto* text = out->get_if<proto::BrowserOutput::Text>()) return text->text;
  return std::string();
}

std::string with_agent_page(vorod::DaemonState& state, const proto::SessionId& id,
                            const std::optional<browser::TakeoverReport>& record, const std::string& text) {
  auto fallback = [&] {
    if (!record) return text;
    TakeoverLines took = takeover_report(id, *record, text);
    return took.page_text ? took.text + "\n" + fence_page_text(id, *took.page_text) : took.text;
  };
  Result<std::filesystem::path> project = agent_session(state, id);
  if (!project) return fallback();
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(id, *project);
  // A caller must not hold the agent's action lock: std::mutex is not recursive, so locking it
  // again on the same thread would block.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  begin_action(id);
  std::string answer;
  // No return stands between begin_action and end_action, so a plain call ends the action; an
  // early return added here would leave it marked as running.
  if (std::optional<browser::AgentPage> page = browser::active_page_locked(id)) {
    if (record) {
      TakeoverLines took = takeover_report(id, *record, text);
      answer = finish_answer(*page, took.text, took.page_text);
    } else {
      answer = finish_answer(*page, text);
    }
  } else {
    answer = fallback();
  }
  end_action(id);
  return answer;
}

}  // namespace tools

namespace browser {

void set_last_action(const proto::SessionId& id, std::string text) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  // One counter serves all agents of the registry and is raised under its lock, so two agents'
  // notes do not share a number.
  const std::uint32_t seq = ++reg.tasks;
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  proto::LiveNote note;
  note.seq = seq;
  note.text = std::move(text);
  it->second.task = std::move(note);
  touch(reg, it->second);
}

}  // namespace browser
