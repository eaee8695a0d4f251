/*
 * Tells an agent which React, Vue or Svelte components are behind a page, or behind one element of
 * it, and where their source is. A call enters through inspect, which has run_text_tool supply the
 * page; inspect_page then picks the component list or the single-element answer. Both run a script
 * inside the page that reads the framework's own bookkeeping and returns plain JSON, which the C++
 * side turns into short text. The page decides what that JSON holds, so values are type-checked
 * before they are used, and a missing piece shortens the answer instead of failing it.
 */
#include "cli/daemon/browser/devtools/inspect.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"

namespace devtools {

// Tries React, then Vue, then Svelte, and stops at the first one found, so a React root with
// nothing visible yields an empty list and Vue is not tried. The React root is looked for on body,
// its children and its grandchildren. React may keep two fiber trees; stateNode.current is the one
// on screen. Tags 5 and 6 are DOM elements and text, used to test visibility. A component that is
// not listed still has its children walked, at its own depth, so indentation counts listed
// ancestors only. Svelte gives one entry per source file, from its first visible element.
const char* const COMPONENTS_JS = R"js((() => {
  const out = { kind: null, items: [] };
  const body = document.body;
  if (!body) return out;
  const visible = (n) => {
    const e = n && n.nodeType === 3 ? n.parentElement : n;
    if (!e || typeof e.getBoundingClientRect !== 'function') return false;
    const r = e.getBoundingClientRect();
    return r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth && (r.width > 0 || r.height > 0);
  };
  const text = (v) => (typeof v === 'string' ? v : null);
  const int = (v) => (Number.isInteger(v) ? v : null);
  const innerOf = (t) => t.render || t.type || t;
  const reactName = (t) => {
    const inner = innerOf(t);
    return t.displayName || (typeof t === 'function' ? t.name : '') || (inner && (inner.displayName || inner.name)) || '';
  };
  const vueName = (t) => t.name || t.__name ||
    (typeof t.__file === 'string' ? t.__file.split('/').pop().replace(/\.vue$/, '') : '') || 'Anonymous';
  const piece = (file, ext) => file.split('/').pop().replace(ext, '');

  let root = null;
  const candidates = [body];
  for (const c of body.children) candidates.push(c);
  for (const c of body.children) for (const g of c.children) candidates.push(g);
  for (const el of candidates) {
    const key = Object.keys(el).find((k) => k.startsWith('__reactContainer$'));
    if (key && el[key]) { root = el[key]; break; }
  }
  if (root) {
    out.kind = 'React';
    const hostOf = (f) => {
      for (let n = f; n; n = n.child) if (n.tag === 5 || n.tag === 6) return n.stateNode;
      return null;
    };
    const walk = (first, depth) => {
      for (let f = first; f && out.items.length < 40; f = f.sibling) {
        const t = f.type;
        let listed = false;
        if (t && typeof t !== 'string') {
          const inner = innerOf(t);
          const name = reactName(t);
          if (name && (typeof t === 'function' || typeof inner === 'function') && visible(hostOf(f))) {
            const src = f._debugSource || {};
            const st = f._debugStack;
            out.items.push({ depth, name, file: text(src.fileName), line: int(src.lineNumber),
                             stack: st && typeof st.stack === 'string' ? st.stack : null });
            listed = true;
          }
        }
        walk(f.child, listed ? depth + 1 : depth);
      }
    };
    const top = (root.stateNode && root.stateNode.current) || root;
    walk(top.child, 0);
    return out;
  }
  const app = document.querySelector('[data-v-app]');
  const instance = app && app.__vue_app__ && app.__vue_app__._instance;
  if (instance) {
    out.kind = 'Vue';
    const walk = (v, depth) => {
      if (!v || typeof v !== 'object' || out.items.length >= 40) return;
      if (v.component) {
        const c = v.component;
        const t = c.type || {};
        if (visible(c.subTree && c.subTree.el)) {
          out.items.push({ depth, name: vueName(t), file: text(t.__file), line: null, stack: null });
          walk(c.subTree, depth + 1);
        } else {
          walk(c.subTree, depth);
        }
      } else if (Array.isArray(v.children)) {
        for (const child of v.children) walk(child, depth);
      }
    };
    walk(instance.vnode, 0);
    return out;
  }
  const listed = new Set();
  for (const el of body.querySelectorAll('*')) {
    if (out.items.length >= 40) break;
    const loc = el.__svelte_meta && el.__svelte_meta.loc;
    if (!loc || typeof loc.file !== 'string' || listed.has(loc.file) || !visible(el)) continue;
    listed.add(loc.file);
    out.kind = 'Svelte';
    out.items.push({ depth: 0, name: piece(loc.file, /\.svelte$/), file: loc.file, line: int(loc.line), stack: null });
  }
  return out;
})())js";

// Runs with the inspected node as `this`; a text node stands for its parent. The chain goes from
// the nearest component outwards, and props and state come from the nearest one only. An element
// may point at the fiber of the tree React is not showing; then the alternate is used, or old
// props would be reported. Hooks count as state only if they have a queue, which leaves out refs
// and effects. Previews stop at the second level: {a:{b:{c:1}}} becomes "{ a: { b: {…} } }". With
// `bare`, primitives appear as their type names.
const char* const INSPECT_JS = R"js(function(bare) {
  const el = this.nodeType === 1 ? this : this.parentElement;
  const out = { kind: null, chain: [], props: null, state: null };
  if (!el) return out;
  const text = (v) => (typeof v === 'string' ? v : null);
  const int = (v) => (Number.isInteger(v) ? v : null);
  const preview = (v, d) => {
    if (v === null) return 'null';
    if (v === undefined) return 'undefined';
    if (typeof v === 'function') return '\u0192';
    if (typeof v !== 'object') {
      if (bare) return typeof v;
      if (typeof v === 'string') return JSON.stringify(v.length > 40 ? v.slice(0, 40) + '\u2026' : v);
      return String(v);
    }
    if (v.$$typeof) {
      const t = v.type;
      const name = (t && typeof t !== 'string' && (t.displayName || t.name)) || (typeof t === 'string' ? t : 'elemento');
      return '<' + name + '/>';
    }
    if (typeof Node !== 'undefined' && v instanceof Node) return '<' + v.nodeName.toLowerCase() + '>';
    if (d >= 2) return Array.isArray(v) ? '[\u2026]' : '{\u2026}';
    if (Array.isArray(v)) {
      return '[' + v.slice(0, 5).map((x) => preview(x, d + 1)).join(', ') + (v.length > 5 ? ', \u2026' : '') + ']';
    }
    let keys;
    try { keys = Object.keys(v); } catch (e) { return '{\u2026}'; }
    return '{ ' + keys.slice(0, 6).map((k) => k + ': ' + preview(v[k], d + 1)).join(', ') +
      (keys.length > 6 ? ', \u2026' : '') + ' }';
  };
  const named = (o, keys) => keys.slice(0, 6).map((k) => k + '=' + preview(o[k], 1)).join(', ') +
    (keys.length > 6 ? ', \u2026' : '');
  const propsOf = (p) => {
    if (!p || typeof p !== 'object') return null;
    const copy = Object.assign({}, p);
    delete copy.children;
    return Object.keys(copy).length ? preview(copy, 0) : null;
  };
  const innerOf = (t) => t.render || t.type || t;
  const reactName = (t) => {
    const inner = innerOf(t);
    return t.displayName || (typeof t === 'function' ? t.name : '') || (inner && (inner.displayName || inner.name)) || '';
  };
  const vueName = (t) => t.name || t.__name ||
    (typeof t.__file === 'string' ? t.__file.split('/').pop().replace(/\.vue$/, '') : '') || 'Anonymous';

  const fiberKey = Object.keys(el).find((k) => k.startsWith('__reactFiber$') || k.startsWith('__reactInternalInstance$'));
  if (fiberKey && el[fiberKey]) {
    let fiber = el[fiberKey];
    let top = fiber;
    while (top.return) top = top.return;
    if (top.tag === 3 && top.stateNode && top.stateNode.current && top.stateNode.current !== top && fiber.alternate) {
      fiber = fiber.alternate;
    }
    for (let f = fiber; f && out.chain.length < 6; f = f.return) {
      const t = f.type;
      if (!t || typeof t === 'string') continue;
      const inner = innerOf(t);
      if (typeof t !== 'function' && typeof inner !== 'function') continue;
      const src = f._debugSource || {};
      const st = f._debugStack;
      out.chain.push({ name: reactName(t) || 'Anonymous', file: text(src.fileName), line: int(src.lineNumber),
                       stack: st && typeof st.stack === 'string' ? st.stack : null });
      if (out.chain.length === 1) {
        out.props = propsOf(f.memoizedProps);
        const own = f.stateNode && f.stateNode.state;
        if (own && typeof own === 'object') {
          out.state = named(own, Object.keys(own));
        } else {
          const hooks = [];
          for (let h = f.memoizedState; h && typeof h === 'object' && hooks.length < 5; h = h.next) {
            if (h.queue) hooks.push(preview(h.memoizedState, 1));
          }
          if (hooks.length) out.state = hooks.join(', ');
        }
      }
    }
    out.kind = 'React';
  } else if (el.__vueParentComponent) {
    for (let c = el.__vueParentComponent; c && out.chain.length < 6; c = c.parent) {
      const t = c.type || {};
      out.chain.push({ name: vueName(t), file: text(t.__file), line: null, stack: null });
      if (out.chain.length === 1) {
        out.props = propsOf(c.props);
        const setup = c.setupState || {};
        const keys = Object.keys(setup).filter((k) => typeof setup[k] !== 'function' && !k.startsWith('__'));
        if (keys.length) out.state = named(setup, keys);
      }
    }
    out.kind = 'Vue';
  } else {
    for (let e = el; e && out.chain.length < 6; e = e.parentElement) {
      const loc = e.__svelte_meta && e.__svelte_meta.loc;
      if (!loc || typeof loc.file !== 'string') continue;
      if (out.chain.length && out.chain[out.chain.length - 1].file === loc.file) continue;
      out.chain.push({ name: loc.file.split('/').pop().replace(/\.svelte$/, ''), file: loc.file, line: int(loc.line),
                       stack: null });
      out.kind = 'Svelte';
    }
  }
  const r = el.getBoundingClientRect();
  out.box = [Math.round(r.width), Math.round(r.height), Math.round(r.x), Math.round(r.y)];
  const style = getComputedStyle(el);
  out.color = style.color;
  out.bg = null;
  for (let e = el; e; e = e.parentElement) {
    const b = getComputedStyle(e).backgroundColor;
    if (b && b !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(b) && !/\/\s*0\)$/.test(b)) { out.bg = b; break; }
  }
  out.font = parseFloat(style.fontSize) + 'px/' + style.fontWeight;
  return out;
})js";

namespace {

using Json = nlohmann::ordered_json;

// Bounds the component list's script only; the call in element is not given this limit.
constexpr std::chrono::seconds kScriptLimit{30};

// An empty string counts as missing, like null or a value of another type, so a caller's fallback
// such as "Anonymous" also replaces a blank name. An item that is not an object gives the fallback
// too.
std::string text_or(const Json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return fallback;
  return it->get<std::string>();
}

// Copies the tab's address out while the registry lock is held, so the caller can go on to
// DevTools commands without the lock. Empty when the agent or the tab is no longer registered.
std::string page_address(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return "";
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab ? tab->url : "";
}

// `button "Save"` as the answers name it: `button “Save”`.
std::string described(const std::string& description) {
  const std::size_t open = description.find(" \"");
  // The size test makes sure the closing quote is not the opening one: `x "` has its blank at 1
  // and a size of 3, below 4, and is returned as it is.
  if (open == std::string::npos || !description.ends_with('"') || description.size() < open + 3) return description;
  // For `button "Save"` the size is 13 and `open` is 6, so the name is 4 bytes from offset 8. Only
  // the outer quotes are replaced; quotes inside the name stay.
  return description.substr(0, open) + " \u201C" + description.substr(open + 2, description.size() - open - 3) + "\u201D";
}

// Keeps what follows the last slash, so src/ui/Cart.tsx becomes Cart.tsx; without a slash the text
// is unchanged.
std::string file_part(const std::string& location) {
  const std::size_t slash = location.rfind('/');
  return slash == std::string::npos ? location : location.substr(slash + 1);
}

// Lists the visible components as an indented tree, with source locations when the agent's folder
// is known. Only a failed DevTools request is an error; a reply without a usable value gets the
// same answer as a page without components.
Result<std::string> overview(const browser::AgentPage& page, const std::optional<std::filesystem::path>& root) {
  Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                        Json{{"expression", COMPONENTS_JS}, {"returnByValue", true}}, kScriptLimit);
  if (!reply) return reply.error();
  // value() throws on JSON that is not an object, so each level is checked before it is read.
  const Json value = reply->is_object() ? reply->value("result", Json::object()).value("value", Json()) : Json();
  const Json kind = value.is_object() ? value.value("kind", Json()) : Json();
  const Json items = value.is_object() ? value.value("items", Json()) : Json();
  if (!kind.is_string() || !items.is_array() || items.empty()) return std::string("no React, Vue or Svelte component on screen");
  std::string out = "components on screen (" + kind.get<std::string>() + "):";
  std::size_t listed = 0;
  for (const Json& item : items) {
    // The script's limit of 40 is repeated here so that the answer's length does not depend on
    // what the page sends back.
    if (listed++ == 40) break;
    std::int64_t depth = 0;
    if (item.is_object()) {
      const Json d = item.value("depth", Json());
      // Depth is capped at 12, so a line is indented by 24 blanks at most; a negative or
      // non-integer depth counts as 0.
      if (d.is_number_integer() && d.get<std::int64_t>() >= 0) depth = std::min<std::int64_t>(d.get<std::int64_t>(), 12);
    }
    out += "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "<" + text_or(item, "name", "Anonymous") + ">";
    if (root) {
      if (std::optional<std::string> where = chain_location(page, *root, item)) out += " " + *where;
    }
  }
  return out;
}

// Builds up to four lines: the element with its components, props, state, and its box with colours
// and font. The box line is still given when no component was found, so the tool is useful on
// plain pages too.
Result<std::string> element(const browser::AgentPage& page, const std::optional<std::filesystem::path>& root,
                            const std::string& target) {
  // The target has to be resolved first: it yields the node the script runs on and the reference
  // number shown after "@e".
  Result<tools::ActionTarget> found = tools::action_target(page, target);
  if (!found) return found.error();
  const std::string address = page_address(page);
  // On an external web page values are withheld: a prop previewed as { name: "Ann" } elsewhere
  // arrives as { name: string }. The choice is passed into the script, so the values themselves
  // never leave the page.
  const bool bare = address.starts_with("http") && guard::external_http_host(address).has_value();
  Result<Json> value = tools::call_on_node(page, found->backend_node_id, INSPECT_JS, Json::array({bare}));
  if (!value) return value.error();
  const Json& v = *value;
  std::string first = described(found->description) + " @e" + std::to_string(found->ref_id);
  const Json chain = v.is_object() ? v.value("chain", Json()) : Json();
  if (!chain.is_array() || chain.empty()) {
    first += " \u00b7 no React, Vue or Svelte component in it";
  } else {
    // The script collects up to six components, but the answer names only the four nearest,
    // innermost first.
    for (std::size_t i = 0; i < chain.size() && i < 4; ++i) {
      first += " \u2190 <" + text_or(chain[i], "name", "Anonymous") + ">";
      if (!root) continue;
      if (std::optional<std::string> where = chain_location(page, *root, chain[i])) {
        // Only the nearest component gets its full location; outer ones are cut to the file name
        // to save space. With src/ui/Save.tsx inside src/ui/Form.tsx the line ends "← <Save>
        // src/ui/Save.tsx ← <Form> Form.tsx".
        first += " " + (i == 0 ? *where : file_part(*where));
      }
    }
  }
  std::vector<std::string> lines{first};
  // Tells the reader that a word such as "string" is a type here, not the value itself.
  const std::string note = bare ? " (types only: external page)" : "";
  const Json props = v.is_object() ? v.value("props", Json()) : Json();
  // The separate limits of 240 and 160 bytes keep one large object from using up the 600 bytes
  // allowed for the whole answer.
  if (props.is_string()) lines.push_back("props" + note + ": " + cdp::cut_bytes(props.get<std::string>(), 240));
  const Json state = v.is_object() ? v.value("state", Json()) : Json();
  if (state.is_string()) lines.push_back("state" + note + ": " + cdp::cut_bytes(state.get<std::string>(), 160));
  const Json box = v.is_object() ? v.value("box", Json()) : Json();
  // All four numbers must be integers, or the line is left out, since reading another JSON type as
  // an integer would throw.
  if (box.is_array() && box.size() == 4 &&
      std::all_of(box.begin(), box.end(), [](const Json& n) { return n.is_number_integer(); })) {
    const Json bg = v.value("bg", Json());
    const Json font = v.value("font", Json());
    // A box of [120, 32, 16, 480] reads "box 120×32 at (16, 480)"; the position is relative to the
    // viewport, not to the document. The part after "on" is dropped when neither the element nor
    // an ancestor has a background that shows.
    lines.push_back("box " + std::to_string(box[0].get<std::int64_t>()) + "\u00d7" +
                    std::to_string(box[1].get<std::int64_t>()) + " at (" + std::to_string(box[2].get<std::int64_t>()) +
                    ", " + std::to_string(box[3].get<std::int64_t>()) + ") \u00b7 color " +
                    color_hex(text_or(v, "color", "")) + (bg.is_string() ? " on " + color_hex(bg.get<std::string>()) : "") +
                    " \u00b7 " + (font.is_string() ? font.get<std::string>() : std::string()));
  }
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  // The limit counts bytes, not characters: each "←" takes three and each "·" two.
  return cdp::cut_bytes(out, 600);
}

}  // namespace

// An empty target means the same as none and gives the component list. Without an agent folder
// both answers still name components, but give no source locations.
Result<std::string> inspect_page(const browser::AgentPage& page, const std::optional<std::string>& target) {
  const std::optional<std::filesystem::path> root = agent_folder(page);
  if (target && !target->empty()) return element(page, root, *target);
  return overview(page, root);
}

Result<std::string> inspect(vorod::DaemonState& state, const proto::SessionId& id,
                            const std::optional<std::string>& target) {
  // The values are matched by position, so reordering the fields of ActionOptions would change
  // their meaning here without a compile error between the flags.
  static constexpr tools::ActionOptions kInspectOptions{false, false, false, true, false, 0};
  // The callback borrows `target` by reference, so it must not be kept beyond this call.
  return tools::run_text_tool(state, id, kInspectOptions,
                              [&](const browser::AgentPage& page) { return inspect_page(page, target); });
}

}  // namespace devtools
