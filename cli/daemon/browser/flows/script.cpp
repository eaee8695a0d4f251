/*
 * Supplies, as one string, the JavaScript function that turns a user's actions into small JSON
 * events of the kinds fill, enter, click and notice. Typing only marks a field as pending; its
 * value is sent once the field changes, loses focus, gets Enter, or a click or page exit follows.
 * Pending fills are sent before the enter or click that ends them, which keeps the events in the
 * order a replay needs. The state for this, namely the pending fields, the values already
 * reported, the time of the last action and the last notice, lives as long as the document.
 */
#include "cli/daemon/browser/flows/recording.h"

namespace flows {

// Runs in an isolated world of the recorded page, once per document and only
// in the top window. It reports through the binding, which exists in that
// world alone: clicks on buttons and links, each field's final value (never
// a secret one's), Enter in a field, and what a live region announced soon
// after the user acted. Only the user's own events count.
std::string recording_script() {
  // Typing "ab" and leaving the field gives one fill: input marks it pending, change reports "ab",
  // and focusout finds nothing pending. A repeated value is skipped; a secret field sends null and
  // is remembered as HIDDEN, so retyping it sends nothing new. Clicks on fields and labels are
  // dropped because the field's own change reports them, a checkbox as "true" or "false". Enter in
  // a textarea or editable text is ignored, as it only adds a line there. Notices count for 5000
  // ms after the last action, cut to 200 characters, and the same text twice in a row is sent
  // once.
  return R"JS(function (binding) {
  if (window.__voroRec || window.top !== window) return;
  window.__voroRec = true;
  const send = (event) => { try { window[binding](JSON.stringify(event)); } catch (e) {} };
  const clean = (text, n) => String(text || '').replace(/\s+/g, ' ').trim().slice(0, n || 80);
  const NOT_FIELDS = ['button', 'submit', 'reset', 'image', 'hidden', 'file'];
  const isField = (el) => !!el && el.nodeType === 1 && (
      (el.tagName === 'INPUT' && NOT_FIELDS.indexOf((el.type || '').toLowerCase()) < 0) ||
      el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
  const fieldOf = (node) => {
    let el = node && node.nodeType === 3 ? node.parentElement : node;
    if (!isField(el)) return null;
    if (el.isContentEditable && el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA') {
      const top = el.closest('[contenteditable]');
      if (top) el = top;
    }
    return el;
  };
  const roleOf = (el) => {
    const given = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (given) return given;
    const tag = el.tagName.toLowerCase();
    if (tag === 'a') return 'link';
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'input') {
      const type = (el.type || 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].indexOf(type) >= 0) return 'button';
      if (type === 'checkbox' || type === 'radio') return type;
      if (type === 'range') return 'slider';
      if (type === 'number') return 'spinbutton';
      if (el.hasAttribute('list')) return 'combobox';
      if (type === 'search') return 'searchbox';
      return 'textbox';
    }
    return el.isContentEditable ? 'textbox' : tag;
  };
  const textWithout = (el) => {
    const copy = el.cloneNode(true);
    copy.querySelectorAll('input,select,textarea,button').forEach((x) => x.remove());
    return copy.textContent;
  };
  const nameOf = (el) => {
    const tries = [() => el.getAttribute('aria-label'),
      () => (el.getAttribute('aria-labelledby') || '').split(/\s+/).map((id) => {
        const x = id && document.getElementById(id); return x ? clean(x.innerText || x.textContent) : ''; }).join(' '),
      () => el.labels ? Array.from(el.labels).map((l) => clean(textWithout(l))).join(' ') : '',
      () => isField(el) ? el.getAttribute('placeholder') : '',
      () => el.tagName === 'INPUT' ? el.value : '',
      () => !isField(el) ? (el.innerText || el.textContent) : '',
      () => el.getAttribute('alt'), () => el.getAttribute('title')];
    for (const t of tries) { const v = clean(t()); if (v) return v; }
    return '';
  };
  const describe = (el) => ({ role: roleOf(el), name: nameOf(el),
    type: el.tagName === 'INPUT' ? (el.type || '') : '', auto: el.getAttribute('autocomplete') || '' });
  const isSecret = (el) => {
    if (el.tagName === 'INPUT' && (el.type || '').toLowerCase() === 'password') return true;
    const words = (el.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
    return words.some((w) => w === 'current-password' || w === 'new-password' || w === 'one-time-code' || w.indexOf('cc-') === 0);
  };
  const valueOf = (el) => {
    if (el.tagName === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio')) return el.checked ? 'true' : 'false';
    if (el.tagName === 'SELECT') { const o = el.selectedOptions[0]; return o ? clean(o.label || o.text, 200) : ''; }
    if (el.isContentEditable && el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA') return el.innerText;
    return el.value;
  };
  const HIDDEN = {};
  const pending = new Set();
  const reported = new WeakMap();
  let acted = 0;
  const report = (el, forced) => {
    if (!el || (!pending.has(el) && !forced)) return;
    pending.delete(el);
    const secret = isSecret(el);
    const value = secret ? null : valueOf(el);
    const remembered = secret ? HIDDEN : value;
    if (reported.has(el) && reported.get(el) === remembered) return;
    reported.set(el, remembered);
    send(Object.assign({ k: 'fill', value: value }, describe(el)));
  };
  const reportPending = () => Array.from(pending).forEach((el) => report(el, false));
  const on = (type, fn, target) => (target || document).addEventListener(type, fn, true);
  on('input', (e) => { if (!e.isTrusted) return; const f = fieldOf(e.composedPath()[0] || e.target); if (f) pending.add(f); acted = Date.now(); });
  on('change', (e) => { if (!e.isTrusted) return; acted = Date.now(); report(fieldOf(e.composedPath()[0] || e.target), true); });
  on('focusout', (e) => report(fieldOf(e.target), false));
  on('keydown', (e) => {
    if (!e.isTrusted || e.key !== 'Enter' || e.isComposing) return;
    const f = fieldOf(e.composedPath()[0] || e.target);
    if (!f || f.tagName === 'TEXTAREA' || f.tagName === 'SELECT' || (f.isContentEditable && f.tagName !== 'INPUT')) return;
    report(f, false);
    acted = Date.now();
    send(Object.assign({ k: 'enter' }, describe(f)));
  });
  const ROLES = ['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'checkbox', 'switch', 'radio',
    'option', 'treeitem'];
  on('click', (e) => {
    if (!e.isTrusted || e.button !== 0) return;
    let hit = null;
    for (const el of e.composedPath()) {
      if (!el || el.nodeType !== 1) continue;
      const tag = el.tagName;
      if ((tag === 'A' && el.hasAttribute('href')) || tag === 'BUTTON' || tag === 'SUMMARY' || tag === 'INPUT' ||
          tag === 'SELECT' || tag === 'TEXTAREA' || ROLES.indexOf((el.getAttribute('role') || '').split(/\s+/)[0]) >= 0 ||
          (tag === 'LABEL' && el.control)) { hit = el; break; }
    }
    if (!hit || isField(hit) || hit.tagName === 'LABEL') return;
    reportPending();
    acted = Date.now();
    send(Object.assign({ k: 'click' }, describe(hit)));
  });
  window.addEventListener('pagehide', reportPending, true);
  const LIVE = '[role=status],[role=alert],[aria-live=polite],[aria-live=assertive],output';
  let lastNotice = '';
  const look = (el) => {
    if (!el || el.nodeType !== 1) return;
    const region = el.closest(LIVE) || el.querySelector(LIVE);
    if (!region) return;
    const text = clean(region.innerText || region.textContent, 200);
    if (!text || text === lastNotice) return;
    lastNotice = text;
    send({ k: 'notice', text: text });
  };
  new MutationObserver((changes) => {
    if (Date.now() - acted > 5000) return;
    for (const c of changes) {
      look(c.target.nodeType === 3 ? c.target.parentElement : c.target);
      c.addedNodes.forEach(look);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
})JS";
}

}  // namespace flows
