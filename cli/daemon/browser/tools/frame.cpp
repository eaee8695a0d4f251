/*
 * Wraps a page tool's step in the locking, gating and reporting that such tools share. Control
 * runs from with_agent_page through holding_agent, which takes the agent's action lock, into
 * in_frame, which decides whether the step runs at all. The step's text and the takeover lines
 * come back through variables captured by reference, since the work passed to holding_agent
 * returns nothing. The registry's own lock is taken briefly inside the action lock and is not held
 * while a step runs.
 */
#include "cli/daemon/browser/tools/frame.h"

#include <mutex>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "core/i18n.h"
#include "core/times.h"

namespace tools {
namespace {

// The notes left for the agent's next answer, taken.
std::vector<std::string> take_notes(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return {};
  // The move leaves the stored vector in an unspecified state, so it is cleared explicitly;
  // otherwise old notes might be given again.
  std::vector<std::string> notes = std::move(it->second.notes);
  it->second.notes.clear();
  return notes;
}

// Returns a copy, because the tab pointer may be used only while the registry lock is held.
std::optional<proto::LiveDialog> open_dialog(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return std::nullopt;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab ? tab->dialog : std::nullopt;
}

Result<std::string> in_frame(vorod::DaemonState& state, const proto::SessionId& id, const FrameSettings& settings,
                             const FrameStep& step, std::vector<std::string>& lines) {
  // The gate comes before any page is looked up or opened, so a refused call leaves the browser
  // alone. Its text is returned as a normal answer.
  const control::GateResult passed = control::gate(id);
  if (passed.kind == control::GateResult::Kind::Refused) return passed.text;
  FrameContext ctx;
  if (passed.kind == control::GateResult::Kind::Resumed) {
    lines = control::report_lines(passed.report);
    ctx.resumed = true;
  }
  if (settings.open_page) {
    Result<browser::AgentPage> page = browser::ensure_page(state, id);
    if (!page) return page.error();
    ctx.page = std::move(*page);
  } else if (std::optional<browser::AgentPage> page = browser::active_page_locked(id)) {
    ctx.page = std::move(*page);
  } else {
    return Error(i18n::tr("the browser is not open: open a page first"));
  }
  ctx.sealed = guard::is_sealed_page(ctx.page);
  std::optional<proto::LiveDialog> dialog = open_dialog(ctx.page);
  // Tested before the plain dialog check, so on a sealed site a dialog is answered with this fixed
  // sentence and not with dialog_note, which is given the dialog itself.
  if (settings.refuse_sealed && ctx.sealed) {
    return std::string(dialog ? "a dialog of the sealed site is open — press Enter accepts, Escape declines"
                              : snapshot::kSealedText);
  }
  if (settings.refuse_dialog && dialog) return dialog_note(*dialog);
  return step(ctx);
}

}  // namespace

// Lines "a" and "b" with text "c" give "a\nb\nc"; with an empty text the last break is dropped,
// giving "a\nb".
std::string join_lines(const std::vector<std::string>& lines, const std::string& text) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (text.empty() && !out.empty()) out.pop_back();
  return out + text;
}

Status holding_agent(vorod::DaemonState& state, const proto::SessionId& id, const std::function<void()>& work) {
  Result<vorod::SessionHandle> session = vorod::require_session(vorod::session(state, id), id);
  if (!session) return session.error();
  const proto::SessionInfo info = (*session)->info();
  // Declared before the lock guard, so the mutex is unlocked before this reference to its owner is
  // let go.
  std::shared_ptr<browser::AgentHandle> handle =
      browser::agent_handle(id, info.project.empty() ? info.cwd : info.project);
  std::lock_guard<std::mutex> acting(handle->action_lock);
  control::begin_action(id, times::now_ms());
  work();
  control::end_action(id, times::now_ms());
  return {};
}

Result<std::string> with_agent_page(vorod::DaemonState& state, const proto::SessionId& id,
                                    const FrameSettings& settings, const FrameStep& step) {
  std::vector<std::string> lines;
  // A placeholder that the work overwrites; if the session is gone, the work does not run and the
  // error from holding_agent is returned instead.
  Result<std::string> text = Error("");
  if (Status held = holding_agent(state, id, [&] { text = in_frame(state, id, settings, step, lines); }); !held) {
    return held.error();
  }
  if (!text) return text;
  // Taken after the step has succeeded, so a failed call leaves the notes in place for a later
  // answer.
  std::vector<std::string> notes = take_notes(id);
  lines.insert(lines.end(), notes.begin(), notes.end());
  return join_lines(lines, *text);
}

}  // namespace tools
