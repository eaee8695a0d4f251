/*
 * Polls one element of a page over the DevTools protocol until it can take an action, and
 * otherwise turns the last attempt into a sentence on what blocks it. wait_actionable drives each
 * round: it reads kStateScript, compares two measurements of the point and, for a click, asks
 * hit_test what lies there. The failure reports look for causes with further page functions, whose
 * returned elements nodes_from_call turns into numbered descriptions. The registry is shared with
 * other code, so its mutex is taken only for short lookups and is not held across a DevTools
 * request.
 */
#include "cli/daemon/browser/tools/element_ready.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/texts.h"
#include "core/cdp/connection.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kCallLimit = std::chrono::seconds(10);
constexpr auto kWait = std::chrono::seconds(5);
constexpr auto kDialogWait = std::chrono::milliseconds(500);

// Runs with the node as `this`; a text node stands for its parent element. A control counts as
// disabled through its own property, aria-disabled or an enclosing disabled fieldset. A form with
// no label of any kind gives '' while no form gives null, and note_form depends on that
// difference. A form whose only mark is the id "login" gives "login".
constexpr const char* kStateScript = R"js(function() {
  const e = this.nodeType === 1 ? this : this.parentElement;
  if (!e || !e.isConnected) return { connected: false };
  const disabled = !!e.disabled || e.getAttribute('aria-disabled') === 'true' || !!(e.closest && e.closest('fieldset[disabled]'));
  const shown = typeof e.checkVisibility !== 'function' ? true : e.checkVisibility({ visibilityProperty: true });
  const f = e.form || (e.closest && e.closest('form'));
  let form = null;
  if (f) {
    const head = f.querySelector('legend,h1,h2,h3');
    form = f.getAttribute('aria-label') || f.getAttribute('title') || (head && head.textContent.trim()) ||
      f.getAttribute('name') || f.id || '';
  }
  return { connected: true, disabled, shown, form };
})js";

// Returns null when the point belongs to the element: the hit is the element, its descendant or
// ancestor, its shadow host, or part of one of its labels. elementFromPoint stops at a shadow
// host, so `deep`, the node found by the protocol, replaces the hit when climbing from it through
// parents and hosts reaches that hit. Otherwise the result is a short text: a div of class "mask
// dark" holding "Loading" gives div.mask "Loading".
constexpr const char* kObstructionScript = R"js(function(x, y, deep) {
  let hit = document.elementFromPoint(x, y);
  if (hit && deep) {
    for (let n = deep; n; n = n.parentNode || n.host) { if (n === hit) { hit = deep; break; } }
  }
  if (!hit || hit === this || this.contains(hit) || hit.contains(this)) return null;
  if (hit.shadowRoot && hit.shadowRoot.contains(this)) return null;
  if (this.labels) { for (const l of this.labels) if (l.contains(hit)) return null; }
  let text = hit.tagName.toLowerCase();
  if (typeof hit.className === 'string' && hit.className.trim()) text += '.' + hit.className.trim().split(/\s+/)[0];
  const words = String(hit.innerText || hit.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  if (words) text += ' "' + words + '"';
  return text;
})js";

// Returns the node itself, not text, so that hit_test gets an object it can describe and number.
// The nearest enclosing dialog is preferred, which makes the report name the dialog and not some
// paragraph inside it.
constexpr const char* kCoverScript =
    "function(x, y) { const h = document.elementFromPoint(x, y); return h && "
    "(h.closest('dialog,[role=dialog],[role=alertdialog],[aria-modal=true]') || h); }";

// Must return an array, as nodes_from_call reads its elements by index. willValidate leaves out
// fields the browser does not validate, and three fields are enough for one sentence.
constexpr const char* kDisabledFields =
    "function() { const f = this.form || (this.closest && this.closest('form')); return f ? "
    "Array.from(f.elements).filter(e => e.willValidate && e.matches(':invalid')).slice(0, 3) : []; }";

// Climbs from the parent, so the innermost closed container wins, and returns at most one element:
// the one to click. That is the summary of a closed details, the control whose aria-controls names
// the ancestor, or the collapsed ancestor itself. Quotes and backslashes in the id are escaped
// because it is placed inside a quoted attribute selector; ~= matches one id in a space-separated
// list.
constexpr const char* kClosedMenu = R"js(function() {
  const start = this.nodeType === 1 ? this : this.parentElement;
  for (let a = start && start.parentElement; a; a = a.parentElement) {
    if (a.tagName === 'DETAILS' && !a.open) return [a.querySelector(':scope > summary') || a];
    if (a.id) {
      const id = a.id.replace(/["\\]/g, '\\$&');
      for (const c of document.querySelectorAll('[aria-controls~="' + id + '"]')) {
        if (c.getAttribute('aria-expanded') === 'false') return [c];
      }
    }
    if (a.getAttribute('aria-expanded') === 'false') return [a];
  }
  return [];
})js";

constexpr const char* kValidation =
    "function() { return typeof this.validationMessage === 'string' ? this.validationMessage : ''; }";

std::string named(const ActionTarget& t) { return target_label(t); }

// An object id keeps its object alive in the page until released. The send result is ignored, and
// an empty id is accepted, so callers need not check first.
void release(const browser::AgentPage& page, const std::string& object) {
  if (page.connection && !object.empty()) {
    (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", object}});
  }
}

// Any unexpected shape gives an empty string. A script result that is null or a primitive carries
// no objectId and ends up the same way, which callers read as "no element".
std::string object_in(const Json& reply, const char* key) {
  if (!reply.is_object()) return "";
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_object()) return "";
  auto id = it->find("objectId");
  return id != it->end() && id->is_string() ? id->get<std::string>() : "";
}

// The shortest decimal that reads back as `v`, without exponent.
std::string decimal(double v) {
  if (!std::isfinite(v)) return "0";
  // Fixed notation of a double can need more than 300 characters, for very large and very small
  // values alike; 400 leaves room for them.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Overwrites the label in every round that finds the element connected. Without the reset, the
// form of an earlier element would stay on the entry after an action outside any form.
void note_form(const browser::AgentPage& page, const Json& state) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return;
  const Json form = state.is_object() ? state.value("form", Json()) : Json();
  if (form.is_string()) {
    it->second.action_form = form.get<std::string>();
  } else {
    it->second.action_form.reset();
  }
}

std::optional<page::ElementBox> still_point(const browser::AgentPage& page, std::int64_t node) {
  std::optional<page::ElementBox> first = page::element_box(page, node);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::optional<page::ElementBox> second = page::element_box(page, node);
  if (!first || !second) return std::nullopt;
  // Written as a negated "less than" so that a NaN coordinate, for which every comparison is
  // false, counts as moving. A shift from 100.0 to 100.6 is still; one from 100 to 101 is not.
  if (!(std::fabs(first->point_x - second->point_x) < 1.0 && std::fabs(first->point_y - second->point_y) < 1.0)) {
    return std::nullopt;
  }
  return second;
}

// The target id of the tab is what hit_test compares with the frameId of a hit. It is returned as
// a copy because the record may change once the lock is gone.
std::string frame_of(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::TabRecord* tab = snapshot::tab_of(reg, page);
  return tab ? tab->target : "";
}

struct Cover {
  std::string text;
  // Makes wait_actionable give up after kDialogWait instead of using up the whole wait.
  bool dialog = false;
};

// What lies on top of the element at its point; none when nothing does.
Result<std::optional<Cover>> hit_test(const browser::AgentPage& page, const ActionTarget& target,
                                      const page::ElementBox& box) {
  // The protocol gets page offset plus point in whole pixels, while the scripts below get the
  // point alone, since elementFromPoint counts from the viewport. With page_y 800 and point_y
  // 120.4 the request carries 920 and the script 120.4.
  Json where = Json::object();
  where["x"] = whole_pixel(box.page_x + box.point_x);
  where["y"] = whole_pixel(box.page_y + box.point_y);
  where["ignorePointerEventsNone"] = true;
  std::string deep;
  Result<Json> located = cdp::cdp_request(page.connection, page.session, "DOM.getNodeForLocation", where, kReadLimit);
  if (located && located->is_object()) {
    const Json frame = located->value("frameId", Json());
    const Json node = located->value("backendNodeId", Json());
    // A node of another frame is of no use: climbing its parents ends at its own document and
    // never meets the hit of this one.
    if (frame.is_string() && frame.get<std::string>() == frame_of(page) && node.is_number_integer()) {
      Result<Json> resolved = cdp::cdp_request(page.connection, page.session, "DOM.resolveNode",
                                               Json{{"backendNodeId", node}}, kReadLimit);
      if (resolved) deep = object_in(*resolved, "object");
    }
  }
  Json args = point_args(box.point_x, box.point_y);
  Result<Json> covered = Error("");
  if (!deep.empty()) {
    Json with_deep = args;
    with_deep.push_back(Json{{"objectId", deep}});
    covered = call_on_node_args(page, target.backend_node_id, kObstructionScript, with_deep);
    release(page, deep);
  }
  // Also the second chance when the call with `deep` failed, for example because that node has
  // gone. Only an error of this plain call is reported.
  if (deep.empty() || !covered) covered = call_on_node_args(page, target.backend_node_id, kObstructionScript, args);
  if (!covered) return covered.error();
  if (!covered->is_string()) return std::optional<Cover>();
  Cover cover{covered->get<std::string>(), false};
  // Runtime.evaluate takes no arguments, so the coordinates are written into the source; decimal
  // keeps them plain number literals.
  Json ask = Json::object();
  ask["expression"] = std::string("(") + kCoverScript + ")(" + decimal(box.point_x) + ", " + decimal(box.point_y) + ")";
  Result<Json> top = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", ask, kReadLimit);
  if (!top) return top.error();
  const std::string object = object_in(*top, "result");
  if (!object.empty()) {
    std::optional<DescribedObject> described = describe_object(page, object);
    release(page, object);
    // If the covering node cannot be described, the text from kObstructionScript stays and the
    // cover is not treated as a dialog.
    if (described) {
      const NodeDescription d = describe_node(page, described->backend_node_id, described->local_name);
      cover.text = d.text + " @e" + std::to_string(d.ref);
      // The role is the first word of the description: dialog "Cookies" gives dialog. Without a
      // space the whole text is compared.
      const std::string role = d.text.substr(0, d.text.find(' '));
      cover.dialog = role == "dialog" || role == "alertdialog";
    }
  }
  return std::optional<Cover>(std::move(cover));
}

// Gives, for example: button "Pay" @e7 is disabled; invalid fields: textbox "Email" @e4 (Enter an
// address).
std::string disabled_report(const browser::AgentPage& page, const ActionTarget& target) {
  std::string list;
  for (const std::string& field : invalid_fields(page, target.backend_node_id, kDisabledFields)) {
    list += (list.empty() ? "" : ", ") + field;
  }
  return named(target) + " is disabled" + (list.empty() ? "" : "; invalid fields: " + list);
}

std::string visibility_report(const browser::AgentPage& page, const ActionTarget& target) {
  std::string name = named(target);
  if (target.description.find('"') == std::string::npos) {
    const NodeDescription d = describe_node(page, target.backend_node_id, target.description);
    name = d.text + " @e" + std::to_string(d.ref);
  }
  std::vector<NodeDescription> menu = nodes_from_call(page, target.backend_node_id, kClosedMenu);
  if (!menu.empty()) {
    return name + " is in a closed menu: click " + menu.front().text + " @e" + std::to_string(menu.front().ref) +
           " first";
  }
  return name + " is not visible";
}

}  // namespace

std::int64_t whole_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // half away from zero
  // Saturates before the cast, because converting a double outside the int64 range is undefined
  // behaviour. Infinities end here too.
  if (r >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

Json point_args(double x, double y) {
  // Each coordinate takes the protocol's argument form, {"value": 12.5}, which lets hit_test
  // append an {"objectId": ...} entry to the same array.
  auto value = [](double v) { return std::isfinite(v) ? Json{{"value", v}} : Json{{"value", nullptr}}; };
  return Json::array({value(x), value(y)});
}

// Findings that outlive a round (target, cover, enabled) are declared outside the loop, as the
// sentence after it is built from the last round. Errors from resolving the target or from a
// script end the wait at once and are not retried.
Result<ReadyTarget> wait_actionable(const browser::AgentPage& page, std::string_view text, ActionCheck check) {
  const Clock::time_point deadline = Clock::now() + kWait;
  Result<ActionTarget> target = action_target(page, text);
  if (!target) return target.error();
  std::optional<Cover> cover;
  std::optional<Clock::time_point> dialog_since;
  bool enabled = true;
  for (;;) {
    Result<Json> state = call_on_node(page, target->backend_node_id, kStateScript);
    if (!state) return state.error();
    const bool connected = state->is_object() && state->value("connected", Json()) == Json(true);
    // Resolving the text again can find the replacement when the page has rebuilt the element, so
    // a lost node is an error only once the time is spent.
    if (!connected) {
      if (Clock::now() >= deadline) return Error(named(*target) + " left the page: take another snapshot");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      target = action_target(page, text);
      if (!target) return target.error();
      continue;
    }
    note_form(page, *state);
    enabled = !(state->value("disabled", Json()) == Json(true) && check != ActionCheck::Hover);
    std::optional<page::ElementBox> point;
    bool still = true;
    if (check != ActionCheck::Plain) {
      point = still_point(page, target->backend_node_id);
      still = point.has_value();
    }
    // Only an explicit false hides the element; a missing value counts as shown.
    const bool shown = state->value("shown", Json()) != Json(false);
    cover.reset();
    bool ready = false;
    // For a click, `still` means that the point has a value, so dereferencing it below depends on
    // this condition.
    if (check == ActionCheck::Click && enabled && still && shown) {
      Result<std::optional<Cover>> hit = hit_test(page, *target, *point);
      if (!hit) return hit.error();
      cover = std::move(*hit);
      ready = !cover;
    } else if (check != ActionCheck::Click) {
      ready = enabled && shown && still;
    }
    if (ready) return ReadyTarget{*target, check == ActionCheck::Plain ? std::nullopt : point};
    const Clock::time_point now = Clock::now();
    // The dialog must be there in each round of the 500 ms; a round without one restarts the
    // count. A dialog first seen after 0.2 s ends the wait in the first round from 0.7 s on.
    if (cover && cover->dialog) {
      if (!dialog_since) dialog_since = now;
    } else {
      dialog_since.reset();
    }
    const bool dialog_done = dialog_since && now - *dialog_since >= kDialogWait;
    if (now >= deadline || dialog_done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    target = action_target(page, text);
    if (!target) return target.error();
  }
  // The order matters: a cover is only ever found on an enabled, visible element, and a disabled
  // one is reported as such before its visibility is looked into.
  if (cover) return Error(named(*target) + " is covered by " + cover->text + ": close it first");
  if (!enabled) return Error(disabled_report(page, *target));
  return Error(visibility_report(page, *target));
}

// The call leaves out returnByValue, so the array stays in the page and its elements keep object
// ids; call_on_node would turn them into plain JSON.
std::vector<NodeDescription> nodes_from_call(const browser::AgentPage& page, std::int64_t node,
                                             const std::string& function) {
  std::vector<NodeDescription> out;
  Result<std::optional<Json>> resolved =
      page::cdp_wait_reply(page, "DOM.resolveNode", Json{{"backendNodeId", node}}, kCallLimit);
  if (!resolved || !*resolved) return out;
  const std::string element = object_in(**resolved, "object");
  if (element.empty()) return out;
  Json call = Json::object();
  call["objectId"] = element;
  call["functionDeclaration"] = function;
  Result<std::optional<Json>> array = page::cdp_wait_reply(page, "Runtime.callFunctionOn", call, kCallLimit);
  release(page, element);
  const std::string list = array && *array ? object_in(**array, "result") : "";
  if (list.empty()) return out;
  Json ask = Json::object();
  ask["objectId"] = list;
  ask["ownProperties"] = true;
  Result<std::optional<Json>> props = page::cdp_wait_reply(page, "Runtime.getProperties", ask, kCallLimit);
  if (props && *props && (**props).is_object()) {
    const Json items = (**props).value("result", Json::array());
    for (const Json& p : items.is_array() ? items : Json::array()) {
      const Json name = p.is_object() ? p.value("name", Json()) : Json();
      if (!name.is_string()) continue;
      const std::string n = name.get<std::string>();
      // An array's own properties include "length" besides its indexes, so only names made of
      // digits are elements.
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string object = object_in(p, "value");
      if (object.empty()) continue;
      if (std::optional<DescribedObject> d = describe_object(page, object)) {
        out.push_back(describe_node(page, d->backend_node_id, d->local_name));
      }
    }
  }
  release(page, list);
  return out;
}

std::vector<std::string> invalid_fields(const browser::AgentPage& page, std::int64_t node,
                                        const std::string& function, const Json& arguments) {
  std::string source = function;
  // nodes_from_call passes no arguments, so they are written into the source. With ["a",3] the
  // page runs function() { return (F).apply(this, ["a",3]); }, where apply keeps the element as
  // `this`.
  if (arguments.is_array() && !arguments.empty()) {
    source = "function() { return (" + function + ").apply(this, " + arguments.dump() + "); }";
  }
  std::vector<std::string> out;
  for (const NodeDescription& field : nodes_from_call(page, node, source)) {
    std::string text = field.text + " @e" + std::to_string(field.ref);
    Result<Json> message = call_on_node(page, field.backend_node_id, kValidation);
    // A failed call or an empty message leaves the field in the list without parentheses.
    if (message && message->is_string() && !message->get<std::string>().empty()) {
      text += " (" + cut_text(message->get<std::string>(), 60) + ")";
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace tools
