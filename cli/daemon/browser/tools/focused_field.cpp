/*
 * Asks the page over the DevTools protocol which element has the focus and turns the answer into a
 * FocusedField. The locator script yields a remote handle to the element, a probe function run on
 * that handle gives a small JSON record, and the guard's classifier works from the type and
 * autocomplete in it. When the probed element is not itself a field, a second route through the
 * DOM and accessibility domains looks for a closed shadow root and probes the inner element
 * instead. The scripts run in an isolated world whose id is cached on the tab's record under the
 * registry lock, and remote handles are released after use.
 */
#include "cli/daemon/browser/tools/focused_field.h"

#include <chrono>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/browser_guard/fields.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

// This bounds one command, not the whole lookup. The longest route sends six such commands
// (evaluate, probe, describe, query the accessibility tree, resolve, probe again), so it may take
// about 6 s, plus up to 5 s more when the world must first be made.
constexpr auto kFieldLimit = std::chrono::seconds(1);
constexpr auto kWorldLimit = std::chrono::seconds(5);

// Walks the focus down through open shadow roots and frames: the focused
// element, "framed" for a frame whose document cannot be read, or null for
// no focus or a focus on the document itself.
constexpr const char* kFocusLocator = R"js((() => {
  let e = document.activeElement;
  for (;;) {
    if (!e) return null;
    if (e.shadowRoot && e.shadowRoot.activeElement) { e = e.shadowRoot.activeElement; continue; }
    if (e.tagName === 'IFRAME' || e.tagName === 'FRAME') {
      let d = null;
      try { d = e.contentDocument; } catch (x) { d = null; }
      if (!d) return 'framed';
      e = d.activeElement;
      continue;
    }
    break;
  }
  const d = e.ownerDocument;
  if (!d || e === d.body || e === d.documentElement) return null;
  return e;
})())js";

// Names an element: its label in typographic quotes, or its kind word.
constexpr const char* kLabelScript = R"js((e) => {
  if (!e || e.nodeType !== 1) return null;
  const hit = e.closest('a,button,input,select,textarea,label,summary,[role],[onclick],[tabindex],[contenteditable]');
  if (!hit) {
    const r = e.getBoundingClientRect();
    if (e === document.body || e === document.documentElement || r.width * r.height > innerWidth * innerHeight / 4 ||
        (e.innerText || '').trim().length > 80) return { page: true };
  }
  const el = hit || e;
  const tag = el.tagName.toLowerCase();
  const clean = (t) => String(t || '').trim().replace(/\s+/g, ' ').slice(0, 60);
  const type = String(el.type || '').toLowerCase();
  const field = ['input', 'select', 'textarea'].includes(tag) && !['button', 'submit', 'reset'].includes(type);
  const by = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
    .map((id) => { const x = document.getElementById(id); return x ? x.innerText : ''; }).join(' ');
  const names = [el.getAttribute('aria-label'), by, el.labels && el.labels[0] ? el.labels[0].innerText : '',
    field ? el.placeholder : (tag === 'input' ? el.value : el.innerText), el.getAttribute('alt'), el.getAttribute('title')];
  let name = '';
  for (const n of names) { const c = clean(n); if (c) { name = c; break; } }
  const kinds = { a: 'link', button: 'button', input: 'field', textarea: 'field', select: 'list', img: 'image' };
  const kind = kinds[tag] || el.getAttribute('role') || tag;
  return { name: name ? '\u201C' + name + '\u201D' : kind, type: field ? type : '',
           auto: field ? (el.getAttribute('autocomplete') || '') : '' };
})js";

// Wraps the label script for Runtime.callFunctionOn, which passes the element as "this". Tag, type
// and autocomplete are read from the element itself, because the label script may climb to an
// enclosing link or label and describe that instead. A password input holding text gives field
// true, type "password" and filled true; a focused div gives field false with empty type and auto.
std::string field_probe() {
  return std::string("function() { const tag = (this.tagName || '').toLowerCase(); "
                     "const field = ['input', 'textarea', 'select'].includes(tag); const n = (") +
         kLabelScript +
         ")(this) || {}; return { field, type: field ? String(this.type || '').toLowerCase() : '', "
         "auto: field ? this.getAttribute('autocomplete') || '' : '', filled: field && this.value !== '', "
         "name: n.name || null }; }";
}

// The cautious answer: filled is true although nothing was read, so a caller does not take the
// field for an empty one, and the "field" member keeps its default of false.
FocusedField unreadable() { return FocusedField{std::nullopt, true, guard::kUnreadable}; }

// Gives an empty string for a missing key, a value that is not a string, or a record that is not
// an object. The library's own value() throws on the last two, and the record comes from a page,
// so its shape is checked first.
std::string text_member(const Json& v, const char* key) {
  auto it = v.is_object() ? v.find(key) : v.end();
  return v.is_object() && it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A remote handle keeps its element alive in the page until it is released or its context ends.
// The outcome is ignored, since the answer is already known by then.
void release(const AgentPage& page, const std::string& object) {
  (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", object}});
}

// Runs a function on a remote object; the value it gives (null when none).
Result<Json> probe_field(const AgentPage& page, const std::string& function, const std::string& object) {
  Json params = Json::object();
  params["objectId"] = object;
  params["functionDeclaration"] = function;
  // The record comes back as plain JSON instead of as another remote handle, so there is nothing
  // further to release.
  params["returnByValue"] = true;
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.callFunctionOn", params, kFieldLimit);
  if (!got) return std::move(got).error();
  const Json result = got->value("result", Json::object());
  return result.value("value", Json());
}

// The probe's record behind a closed shadow root, when the focus is there.
Result<std::optional<Json>> behind_closed_root(const AgentPage& page, const std::string& object, std::int64_t world) {
  // Script stops at the host of a closed shadow root, so the protocol has to look inside. There
  // are three good outcomes: none when the element has no closed root, the string "unreadable"
  // when it has one but the focus cannot be pinned to a DOM node, and otherwise the inner
  // element's probe record.
  Json params = Json::object();
  params["objectId"] = object;
  params["depth"] = 1;
  params["pierce"] = true;
  Result<Json> node = cdp::cdp_request(page.connection, page.session, "DOM.describeNode", params, kFieldLimit);
  if (!node) return std::move(node).error();
  const Json roots = node->value("node", Json::object()).value("shadowRoots", Json::array());
  bool closed = false;
  for (const Json& root : roots) {
    if (root.is_object() && root.value("shadowRootType", "") == "closed") closed = true;
  }
  if (!closed) return std::optional<Json>();
  // No name or role is given, so the query returns the nodes of the host's whole subtree, and the
  // loop below stops at the first focused one.
  Result<Json> tree = cdp::cdp_request(page.connection, page.session, "Accessibility.queryAXTree",
                                       Json{{"objectId", object}}, kFieldLimit);
  if (!tree) return std::move(tree).error();
  std::optional<Json> focused;
  for (const Json& n : tree->value("nodes", Json::array())) {
    if ((focused = focused_ax_node(n))) break;
  }
  // Indexing a non-const object with a missing key inserts null, so an absent node id fails the
  // integer test as well and ends as unreadable.
  if (!focused || !(*focused)["backendDOMNodeId"].is_number_integer()) return std::optional<Json>(Json("unreadable"));
  Json resolve = Json::object();
  resolve["backendNodeId"] = (*focused)["backendDOMNodeId"];
  // Resolving into the daemon's own world makes the probe run there, where the page's scripts
  // cannot have replaced the built-in functions and getters it uses.
  resolve["executionContextId"] = world;
  Result<Json> inner = cdp::cdp_request(page.connection, page.session, "DOM.resolveNode", resolve, kFieldLimit);
  if (!inner) return std::move(inner).error();
  const std::string inner_id = inner->value("object", Json::object()).value("objectId", "");
  if (inner_id.empty()) return Error(i18n::translate("the field left the page"));
  Result<Json> probed = probe_field(page, field_probe(), inner_id);
  // Released before the result is tested, so a failed probe does not leave the handle behind.
  release(page, inner_id);
  if (!probed) return std::move(probed).error();
  return std::optional<Json>(std::move(*probed));
}

}  // namespace

std::optional<Json> focused_ax_node(const Json& node) {
  if (!node.is_object()) return std::nullopt;
  for (const Json& p : node.value("properties", Json::array())) {
    if (!p.is_object() || p.value("name", "") != "focused") continue;
    const Json value = p.value("value", Json::object());
    // The property arrives as {"name": "focused", "value": {"type": ..., "value": true}}, hence
    // the two levels. The boolean test must come before the index, because indexing a const object
    // requires that the key exists.
    if (value.is_object() && value.value("value", Json()).is_boolean() && value["value"].get<bool>()) return node;
  }
  return std::nullopt;
}

Result<std::int64_t> isolated_world(const AgentPage& page) {
  Registry& reg = registry();
  std::string frame;
  {
    // The lock covers just this lookup. Creating the world can wait 5 s, and holding the lock that
    // long would stall other users of the registry.
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, page.tab);
    if (!tab) return Error(i18n::translate("the page did not respond"));
    if (tab->isolated_world) return *tab->isolated_world;
    frame = tab->target;  // a page's main frame has its target's id
  }
  Json params = Json::object();
  params["frameId"] = frame;
  params["worldName"] = "voro";
  Result<Json> made = cdp::cdp_request(page.connection, page.session, "Page.createIsolatedWorld", params, kWorldLimit);
  if (!made || !made->value("executionContextId", Json()).is_number_integer()) {
    return Error(i18n::translate("the page did not respond"));
  }
  const std::int64_t world = (*made)["executionContextId"].get<std::int64_t>();
  // The record is looked up afresh because the agent or tab may have gone while the lock was free.
  // If so, the id is still returned but is not cached.
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, page.tab)) tab->isolated_world = world;
  return world;
}

// Does nothing when the agent or the tab is no longer registered.
void forget_isolated_world(const AgentPage& page) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, page.tab)) tab->isolated_world.reset();
}

Result<std::optional<FocusedField>> focused_field(const AgentPage& page) {
  Result<std::int64_t> world = isolated_world(page);
  if (!world) return std::move(world).error();
  Json params = Json::object();
  // No returnByValue here: an element must come back as a handle, which the later commands need.
  params["expression"] = kFocusLocator;
  params["contextId"] = *world;
  Result<Json> located = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, kFieldLimit);
  if (!located) {
    // A context id dies with its document, so after a navigation the cached one can make this
    // command fail. This call still fails, but the next one makes a new world.
    forget_isolated_world(page);
    return std::move(located).error();
  }
  const Json result = located->value("result", Json::object());
  // The locator's three results arrive differently: "framed" as a plain value, an element as an
  // objectId, and null with neither, which the empty id below turns into no focus.
  if (result.value("value", Json()) == "framed") return std::optional<FocusedField>(unreadable());
  const std::string object = result.value("objectId", "");
  if (object.empty()) return std::optional<FocusedField>();
  // The lambda gathers its early returns into one place, so the handle is released below on
  // success and on failure alike.
  Result<std::optional<FocusedField>> answer = [&]() -> Result<std::optional<FocusedField>> {
    Result<Json> probed = probe_field(page, field_probe(), object);
    if (!probed) return std::move(probed).error();
    Json v = std::move(*probed);
    // An input, textarea or select is taken as it is. Anything else might host a closed root; if
    // it does not, the first record stands, so a focused button is still reported by name with
    // field false.
    if (!(v.is_object() && v.value("field", false) == true)) {
      Result<std::optional<Json>> inner = behind_closed_root(page, object, *world);
      if (!inner) return std::move(inner).error();
      if (*inner && **inner == "unreadable") return std::optional<FocusedField>(unreadable());
      if (*inner) v = std::move(**inner);
    }
    FocusedField field;
    field.protection = guard::field_protection(text_member(v, "type"), text_member(v, "auto"));
    field.filled = v.is_object() && v.value("filled", Json()).is_boolean() && v["filled"].get<bool>();
    if (v.is_object() && v.value("name", Json()).is_string()) field.name = v["name"].get<std::string>();
    field.field = v.is_object() && v.value("field", Json()) == true;
    return std::optional<FocusedField>(std::move(field));
  }();
  release(page, object);
  return answer;
}

}  // namespace browser
