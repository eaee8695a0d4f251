/*
 * Presses keys one after another on an agent's page and checks them against the clipboard and
 * protected fields. The text is split at blanks and every piece is parsed before anything is sent,
 * so an unknown last key means that none is pressed. An open dialog is answered instead, by a
 * single Enter or Escape. Otherwise each key goes through the same steps: has the user taken over,
 * which class is it, may it be pressed here, press it. A copy or cut that had a selection then
 * clears the clipboard marks that block pasting.
 */
#include "cli/daemon/browser/tools/press.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/browser/tools/element_box.h"
#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/element_input.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/fill.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser_guard/fields.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/keys.h"
#include "core/proto/text.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

// Gives null when nothing but the page itself has the focus, else seven values: centre x and y,
// left, top, width, height and name. point_at_focus reads them by position, so the order must stay
// the same in both.
constexpr const char* kFocusScript = R"js((() => {
  const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const r = e.getBoundingClientRect();
  const name = (e.getAttribute('aria-label') || e.placeholder || (e.labels && e.labels[0] && e.labels[0].innerText) || e.innerText || e.name || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  return [r.x + r.width / 2, r.y + r.height / 2, r.x, r.y, r.width, r.height, name];
})())js";

// Goes down through open shadow roots and readable frames to the element that really has the
// focus. A frame it cannot look into counts as no selection, and so does a password field. Text
// fields are judged by their selection range, anything else by the document's selection.
constexpr const char* kSelectionScript = R"js((() => {
  let d = document, e = d.activeElement;
  for (;;) {
    if (e && e.shadowRoot && e.shadowRoot.activeElement) { e = e.shadowRoot.activeElement; continue; }
    if (e && (e.tagName === 'IFRAME' || e.tagName === 'FRAME')) {
      let inner = null;
      try { inner = e.contentDocument; } catch (x) { return false; }
      if (!inner) return false;
      d = inner; e = d.activeElement; continue;
    }
    break;
  }
  if (e && typeof e.selectionStart === 'number' && typeof e.value === 'string')
    return e.type !== 'password' && e.selectionEnd > e.selectionStart;
  return String(d.getSelection ? d.getSelection() : '') !== '';
})())js";

// Changes A to Z only, whatever the locale; bytes of other characters pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes the pieces from `from` up to but not including `to`: for "a", "b", "c" with 0 and 2 it
// gives "a b". A `to` past the end is harmless.
std::string joined_pieces(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < pieces.size(); ++i) out += (out.empty() ? "" : " ") + pieces[i];
  return out;
}

double focus_number(const Json& array, std::size_t i) {
  if (i >= array.size() || !array[i].is_number()) return 0;
  return array[i].get<double>();
}

// The live pointer on the focused element before the first key.
void point_at_focus(const browser::AgentPage& page) {
  Json params = Json::object();
  params["expression"] = kFocusScript;
  params["returnByValue"] = true;
  Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params,
                                        std::chrono::seconds(30));
  // The pointer is only for show: when the focus cannot be read the function returns quietly, and
  // the keys are pressed all the same.
  if (!reply || !reply->is_object()) return;
  const Json* value = nullptr;
  if (auto r = reply->find("result"); r != reply->end() && r->is_object()) {
    if (auto v = r->find("value"); v != r->end()) value = &*v;
  }
  if (!value || !value->is_array()) return;
  std::string label = "the field";
  // An element without a usable name keeps the general label.
  if (value->size() >= 7 && (*value)[6].is_string() && !(*value)[6].get<std::string>().empty()) {
    label = "“" + (*value)[6].get<std::string>() + "”";
  }
  page::ElementBox box;
  box.point_x = focus_number(*value, 0);
  box.point_y = focus_number(*value, 1);
  box.x = static_cast<float>(focus_number(*value, 2));
  box.y = static_cast<float>(focus_number(*value, 3));
  box.width = static_cast<float>(focus_number(*value, 4));
  box.height = static_cast<float>(focus_number(*value, 5));
  Result<Json> metrics = cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(),
                                          std::chrono::seconds(30));
  if (metrics) box.viewport = page::visual_viewport(*metrics);
  show_pointer(page, proto::PointerKind::Type, box, std::move(label));
}

// Copies taken under one lock, so that they can be used across DevTools calls. `entry` and `tab`
// are separate because check_key goes on without a tab record but not without an entry.
struct TabFacts {
  bool entry = false;
  bool tab = false;
  std::optional<proto::LiveDialog> dialog;
  std::string url;
  bool clipboard_sealed = false;  // the user's input met a sealed site
};

TabFacts tab_facts(const browser::AgentPage& page) {
  TabFacts facts;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  facts.entry = it != reg.agents.end();
  if (facts.entry) {
    if (const browser::BrowserEntry* b = browser::find_browser(reg, it->second.key, it->second.generation)) {
      facts.clipboard_sealed = b->clipboard_sealed;
    }
  }
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
    facts.tab = true;
    facts.dialog = tab->dialog;
    facts.url = tab->url;
  }
  return facts;
}

// The clipboard and protected-field checks before a key of class `cls`.
// Sets `selection` when a copy or cut found something selected.
Status check_key(const browser::AgentPage& page, InputClass cls, bool& selection) {
  selection = false;
  const TabFacts facts = tab_facts(page);
  // Without an entry nothing is guarded; an open dialog takes the key itself.
  // A missing tab record is no reason to let typing into a protected field
  // through: the checks go on with no address.
  if (!facts.entry || facts.dialog) return {};
  const bool sealed = guard::is_sealed_page(page);
  if (cls == InputClass::CopyOrCut && sealed) return Error("sealed site: copy and cut do not work here.");
  // Either mark is enough to refuse: the one on the browser's entry or the one on this page's
  // connection.
  if (cls == InputClass::Paste &&
      (facts.clipboard_sealed || (page.connection && page.connection->clipboard_from_sealed))) {
    return Error("the clipboard may hold something from a sealed site: copy something else before pasting.");
  }
  Result<std::optional<browser::FocusedField>> focused = browser::focused_field(page);
  // When the focused field cannot be learned the key is refused, not let through unchecked.
  if (!focused) return focused.error();
  // With no field in focus there is nothing to protect, but a copy may still take a selection from
  // the page.
  if (!*focused) {
    selection = has_selection(page, cls);
    return {};
  }
  const browser::FocusedField& field = **focused;
  std::optional<std::string> label;
  // The opening typographic quote takes three bytes in UTF-8. A name without it is not used as a
  // label, and on a sealed page no name is.
  if (field.name && field.name->size() >= 3 && field.name->rfind("“", 0) == 0 && !sealed) label = field.name;
  if (cls == InputClass::Erase) {
    // All three must hold. An empty protected field, or one on a site that is not external, may be
    // erased.
    if (field.protection != guard::kNotProtected && field.filled && guard::is_external_page(page)) {
      std::string text = "protected field on an external site, already filled: agents do not erase what is in it.";
      if (!label) return failed_answer(std::move(text));
      // The label comes from the page, so it is passed through fence_page_text and not mixed into
      // the tool's own sentence.
      return failed_answer(text + "\n" + fence_page_text(page.agent, "field " + *label));
    }
    return {};
  }
  // A field whose protection could not be read is not named in the refusal either.
  if (field.protection == guard::kUnreadable) label.reset();
  if (std::optional<std::string> refused =
          check_protected_field(page, facts.url, field.protection, label, cls == InputClass::CopyOrCut)) {
    return failed_answer(*refused);
  }
  // Asked last, once no check has refused the key, and before it is pressed, because a cut removes
  // the selection.
  selection = has_selection(page, cls);
  return {};
}

// A copy of a selection on a page that is not sealed replaces what the
// clipboard held: neither mark holds any more.
void clear_clipboard_marks(const browser::AgentPage& page) {
  // Both marks have to go, since check_key refuses a paste when either is set.
  if (page.connection) page.connection->clipboard_from_sealed = false;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return;
  if (browser::BrowserEntry* b = browser::find_browser(reg, it->second.key, it->second.generation)) {
    b->clipboard_sealed = false;
  }
}

}  // namespace

// The order decides: editing commands of the Mac key bindings first, then Ctrl and Shift
// shortcuts, then what the key types. Shift+Insert is Paste, Shift+Delete is CopyOrCut, a plain
// Delete is Erase and "a" is Typing.
InputClass input_class(const input::ParsedKey& key) {
  for (const std::string& command : keys::mac_commands(key.key, key.modifiers)) {
    if (command == "paste") return InputClass::Paste;
    if (command == "copy" || command == "cut") return InputClass::CopyOrCut;
  }
  const std::string name = ascii_lower(key.key);
  const bool alt = key.modifiers & 1, ctrl = key.modifiers & 2, meta = key.modifiers & 4, shift = key.modifiers & 8;
  // Shift is not looked at here: Ctrl+Shift+V has modifiers 2 + 8 = 10 and its name is lowered to
  // "v", so it counts as Paste.
  if (ctrl && !alt && !meta) {
    if (name == "c" || name == "insert" || name == "x") return InputClass::CopyOrCut;
    if (name == "v") return InputClass::Paste;
  }
  if (!ctrl && !alt && !meta && shift) {
    if (name == "delete") return InputClass::CopyOrCut;
    if (name == "insert") return InputClass::Paste;
  }
  // Keys that type nothing, and Enter with its "\r", are not typing. Apart from the two erasing
  // keys they go unchecked.
  if (!key.text || key.text->empty() || *key.text == "\r") {
    if (key.key == "Delete" || key.key == "Backspace") return InputClass::Erase;
    return InputClass::Unchecked;
  }
  return InputClass::Typing;
}

// Empty pieces are dropped, so leading, trailing and doubled blanks do not matter: " Tab  Enter "
// gives "Tab" and "Enter".
std::vector<std::string> key_pieces(std::string_view keys) {
  std::vector<std::string> out;
  for (std::string_view piece : proto::split_on_space(keys)) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// All or nothing: the first unknown piece fails the whole list, and the result has one key for
// each piece, in the same order.
Result<std::vector<input::ParsedKey>> parse_keys(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return Error("no key");
  std::vector<input::ParsedKey> out;
  for (const std::string& piece : pieces) {
    std::optional<input::ParsedKey> key = input::parse_key(piece);
    if (!key) return Error("unknown key " + piece);
    out.push_back(std::move(*key));
  }
  return out;
}

// False for other classes without asking the page, and false when the page gives no answer within
// a second. The clipboard marks then stay set, which is the cautious side.
bool has_selection(const browser::AgentPage& page, InputClass cls) {
  if (cls != InputClass::CopyOrCut) return false;
  Result<std::int64_t> world = browser::isolated_world(page);
  if (!world) return false;
  Json params = Json::object();
  params["expression"] = kSelectionScript;
  // The isolated world shares the DOM with the page but not its script globals, so a page that
  // replaces such a global does not change the answer.
  params["contextId"] = *world;
  params["returnByValue"] = true;
  Result<Json> reply =
      cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, std::chrono::seconds(1));
  if (!reply || !reply->is_object()) return false;
  auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) return false;
  auto value = result->find("value");
  return value != result->end() && value->is_boolean() && value->get<bool>();
}

// `keys` and `pieces` run in parallel: pieces[k] is the text of keys[k] and is used to report what
// was pressed and what is left.
Result<std::string> press_keys(const browser::AgentPage& page, const std::vector<input::ParsedKey>& keys,
                               const std::vector<std::string>& pieces, const std::string& keys_text) {
  // The baseline and the state are taken before the first key, so that the report at the end can
  // compare against the page as it was.
  change_baseline(page);
  const PageState before = page_state(page);
  set_waiting(page.agent);
  point_at_focus(page);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::optional<std::string> done;
    if (k > 0) done = "pressed " + joined_pieces(pieces, 0, k);
    // Asked before each key, as the user may step in between two. In "Tab Tab Enter" at k = 2 the
    // done part is "pressed Tab Tab" and the rest "Enter".
    if (Status stop = stop_if_taken_over(page.agent, done, joined_pieces(pieces, k, pieces.size())); !stop) {
      // Every early return in this loop has to clear the waiting state set above.
      clear_waiting(page.agent);
      return stop.error();
    }
    const InputClass cls = input_class(keys[k]);
    bool selection = false;
    if (cls != InputClass::Unchecked) {
      // Checked key by key and not once for the list, because an earlier key such as Tab can move
      // the focus to another field.
      if (Status checked = check_key(page, cls, selection); !checked) {
        clear_waiting(page.agent);
        return checked.error();
      }
    }
    if (Status pressed = press_key_on_page(page, keys[k], keys[k].modifiers); !pressed) {
      clear_waiting(page.agent);
      return pressed.error();
    }
    // Only after the key went through: a copy that was refused or failed has not replaced what the
    // clipboard held.
    if (selection) clear_clipboard_marks(page);
  }
  set_last_action(page.agent, i18n::tr("pressed %{keys}", {{"keys", keys_text}}));
  return after_action_report(page, before, "keys: " + keys_text);
}

Result<std::string> press_on_page(const browser::AgentPage& page, const std::string& keys) {
  const std::vector<std::string> pieces = key_pieces(keys);
  // Parsed before the dialog is looked at, so an unknown key gives its own error even while a
  // dialog is open.
  Result<std::vector<input::ParsedKey>> parsed = parse_keys(pieces);
  if (!parsed) return parsed.error();
  const TabFacts facts = tab_facts(page);
  if (facts.entry && facts.dialog) {
    const std::string trimmed = joined_pieces(key_pieces(keys), 0, pieces.size());
    // Exactly one key may answer a dialog; "Enter Enter" is refused, so no second key can land on
    // the page behind it.
    const bool whole = pieces.size() == 1;
    if (whole && trimmed == "Enter") return answer_dialog(page, *facts.dialog, true, std::nullopt);
    if (whole && trimmed == "Escape") return answer_dialog(page, *facts.dialog, false, std::nullopt);
    // On a sealed page the dialog is not described, as the message below would do.
    if (guard::is_sealed_page(page)) return Error(sealed_dialog_note());
    return Error("with " + dialog_call_text(*facts.dialog) + " open, only Enter (accepts) or Escape (declines)");
  }
  return press_keys(page, *parsed, pieces, joined_pieces(pieces, 0, pieces.size()));
}

// The whole press runs inside run_text_tool, which hands the page to the function given here.
Result<std::string> press_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& keys) {
  return run_text_tool(state, id, kPressOptions,
                       [&](const browser::AgentPage& page) { return press_on_page(page, keys); });
}

}  // namespace tools
