/*
 * Words an open JavaScript dialog for the agent and answers it through DevTools. answer_dialog
 * sends the reply, then waits for the registry to show the dialog gone, so that what follows does
 * not report it as still open. The wording comes from the dialog passed in, not from the
 * registry's copy, which disappears during the wait.
 */
#include "cli/daemon/browser/tools/dialog.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/settle.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"

namespace tools {
namespace {

// The return after the switch covers a value outside the enumeration.
const char* kind_name(proto::DialogKind kind) {
  switch (kind) {
    case proto::DialogKind::Alert: return "alert";
    case proto::DialogKind::Confirm: return "confirm";
    case proto::DialogKind::Prompt: return "prompt";
    case proto::DialogKind::BeforeUnload: return "beforeunload";
  }
  return "alert";
}

}  // namespace

std::string dialog_call_text(const proto::LiveDialog& dialog) {
  return std::string(kind_name(dialog.kind)) + "(\"" + cdp::cut_bytes(dialog.message, 200) + "\")";
}

// Confirm and beforeunload share the last hint, as both take a plain yes or no.
std::string dialog_note(const proto::LiveDialog& dialog) {
  const char* hint = dialog.kind == proto::DialogKind::Alert    ? "press Enter closes it"
                     : dialog.kind == proto::DialogKind::Prompt ? "fill with target \"dialog\" answers, press Escape declines"
                                                                : "press Enter accepts, Escape declines";
  return "dialog open: " + dialog_call_text(dialog) + " — " + hint;
}

Result<std::string> answer_dialog(const browser::AgentPage& page, const proto::LiveDialog& dialog, bool accept,
                                  const std::optional<std::string>& text) {
  // Accepting a prompt without a text of one's own submits the page's default, as pressing OK
  // would.
  const std::string prompt_text = text ? *text : dialog.default_text;
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["accept"] = accept;
  params["promptText"] = prompt_text;
  Result<nlohmann::ordered_json> sent =
      cdp::cdp_request(page.connection, page.session, "Page.handleJavaScriptDialog", params, std::chrono::seconds(30));
  if (!sent) return sent.error();
  {
    browser::Registry& reg = browser::registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    page::WaitClock& clock = page::real_clock();
    const page::WaitTime deadline = clock.now() + std::chrono::seconds(2);
    for (;;) {
      // Looked up afresh each round, since the entry may change while the wait gives up the lock.
      // A missing agent or tab does not end the loop early; the deadline does.
      auto it = reg.agents.find(page.agent);
      const browser::TabRecord* tab = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, page.tab);
      if (tab && !tab->dialog) break;
      const page::WaitTime now = clock.now();
      // Running out of time is not an error: the command itself succeeded, so the report is still
      // returned.
      if (now >= deadline) break;
      // Sleeps at most 100 ms and never past the deadline: with 50 ms left it waits 50.
      clock.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
  }
  std::string report = std::string(accept ? "accepted" : "declined") + " " + dialog_call_text(dialog);
  if (accept && dialog.kind == proto::DialogKind::Prompt) {
    report += " with \"" + cdp::cut_bytes(prompt_text, 80) + "\"";
  }
  return report;
}

}  // namespace tools
