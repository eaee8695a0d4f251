/*
 * Carries out clicks and hovers by waiting for an element, sending mouse events to a point in it
 * and reporting what the page did. The action functions hand the page functions to run_text_tool,
 * which supplies the page. Both page functions go through approach, which records the page's state
 * before anything is sent; after_action_report needs that state for its comparison. The waiting
 * mark set there has to be cleared on each failing path.
 */
#include "cli/daemon/browser/tools/click.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/element_input.h"
#include "cli/daemon/browser/tools/element_ready.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/i18n.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

// Runs with the target as `this`; a text node is replaced by its parent. A form or control that
// opts out of validation yields nothing. With `enter` any control of a form qualifies, otherwise
// only submit and image controls, and a button without a type reports "submit". Of five invalid
// fields the first three are returned.
constexpr const char* kFormCheckScript = R"js(function(enter) {
  const e = this.nodeType === 1 ? this : this.parentElement;
  const c = e && e.closest ? e.closest('button,input,select,textarea') : null;
  const f = c && c.form;
  if (!c || !f || f.noValidate || c.formNoValidate) return [];
  if (!enter && c.type !== 'submit' && c.type !== 'image') return [];
  return Array.from(f.elements).filter(x => x.willValidate && x.matches(':invalid')).slice(0, 3);
})js";

// The steps both share: the page noted, the element waited for, the pointer
// shown. Fails with the wait's error; `waiting` is then cleared.
Result<ReadyTarget> approach(const browser::AgentPage& page, const std::string& target, ActionCheck check,
                             proto::PointerKind kind, PageState& before) {
  // Baseline and state are taken before the wait, so changes the page makes while the element is
  // awaited are part of the comparison too.
  change_baseline(page);
  before = page_state(page);
  set_waiting(page.agent);
  Result<ReadyTarget> ready = wait_actionable(page, target, check);
  if (!ready) {
    clear_waiting(page.agent);
    return ready.error();
  }
  // The wait can succeed without yielding a point. The callers dereference it unchecked, so that
  // case has to end here.
  if (!ready->point) {
    clear_waiting(page.agent);
    return Error(target_label(ready->target) + " is not visible");
  }
  show_pointer(page, kind, *ready->point, quoted_name(ready->target.description));
  return ready;
}

}  // namespace

// Asks the page for its invalid fields after the input was sent; `enter` is passed on as the
// script's only argument. Two fields a and b end the note with "a, b".
std::string unsent_form_note(const browser::AgentPage& page, std::int64_t node, bool enter) {
  std::string list;
  for (const std::string& field : invalid_fields(page, node, kFormCheckScript, Json::array({enter}))) {
    list += (list.empty() ? "" : ", ") + field;
  }
  return list.empty() ? "" : "; the form was not submitted, invalid fields: " + list;
}

Result<std::string> click_on_page(const browser::AgentPage& page, const std::string& target, bool twice) {
  PageState before;
  Result<ReadyTarget> ready = approach(page, target, ActionCheck::Click, proto::PointerKind::Click, before);
  if (!ready) return ready.error();
  const double x = ready->point->point_x, y = ready->point->point_y;
  // On failure clears the waiting mark, which approach leaves set when it succeeds.
  auto mouse = [&](const char* type, std::uint8_t count) -> Status {
    Status sent = input::dispatch_mouse(page, type, count, x, y);
    if (!sent) clear_waiting(page.agent);
    return sent;
  };
  if (Status s = mouse("mouseMoved", 0); !s) return s.error();
  // The count rises with each press: a double click sends pressed 1, released 1, pressed 2,
  // released 2, and the 2 is what makes the browser fire dblclick.
  for (std::uint8_t n = 1; n <= (twice ? 2 : 1); ++n) {
    if (Status s = mouse("mousePressed", n); !s) return s.error();
    if (Status s = mouse("mouseReleased", n); !s) return s.error();
  }
  const ActionTarget& t = ready->target;
  set_last_action(page.agent, i18n::tr("clicked %{name}", {{"name", quoted_name(t.description)}}));
  // Fetched before the report is built, because it becomes part of the action text given to
  // after_action_report.
  const std::string note = unsent_form_note(page, t.backend_node_id, false);
  return after_action_report(page, before, std::string(twice ? "double-clicked " : "clicked ") + target_label(t) +
                                               t.note + note);
}

// Sends a single move with click count 0 and no press, so no form can be submitted by it and no
// form note is needed.
Result<std::string> hover_on_page(const browser::AgentPage& page, const std::string& target) {
  PageState before;
  Result<ReadyTarget> ready = approach(page, target, ActionCheck::Hover, proto::PointerKind::Hover, before);
  if (!ready) return ready.error();
  if (Status s = input::dispatch_mouse(page, "mouseMoved", 0, ready->point->point_x, ready->point->point_y); !s) {
    clear_waiting(page.agent);
    return s.error();
  }
  const ActionTarget& t = ready->target;
  set_last_action(page.agent, i18n::tr("hovered over %{name}", {{"name", quoted_name(t.description)}}));
  return after_action_report(page, before, "hovered over " + target_label(t) + t.note);
}

// The lambda holds references to the parameters, which works because run_text_tool runs it before
// returning.
Result<std::string> click_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& target,
                                 bool twice) {
  return run_text_tool(state, id, kClickOptions,
                       [&](const browser::AgentPage& page) { return click_on_page(page, target, twice); });
}

// Uses the click options, so a hover on a sealed page is worded as an action that was done, not
// refused like a read.
Result<std::string> hover_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& target) {
  return run_text_tool(state, id, kClickOptions,
                       [&](const browser::AgentPage& page) { return hover_on_page(page, target); });
}

}  // namespace tools
