/*
 * Fills a list of fields in order and reports the outcome as one sentence. For each field the
 * target is resolved, a page script tells what kind of control it is, and the protection class is
 * settled before anything is written; the kind then selects clicking, choosing options, attaching
 * files or typing. Each handler returns a verb and a text, which are joined at the end. Fields
 * already filled stay filled when a later one fails. The registry lock is taken for short reads
 * and writes only, not while the page or the user is being waited for.
 */
#include "cli/daemon/browser/tools/fill.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/click.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/element_input.h"
#include "cli/daemon/browser/tools/element_ready.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "cli/daemon/browser/tools/tabs.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser_guard/fields.h"
#include "core/browser_guard/refusal.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/keys.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/permission/workspace.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kReadLimit = std::chrono::seconds(30);
// Running out of this time is not reported as an error: described_protection then keeps its
// strictest default, and a frame whose address was not found counts as unreadable.
constexpr auto kDescribeLimit = std::chrono::seconds(3);
constexpr auto kInputLimit = std::chrono::seconds(10);

// Tells the control from its tag and type first and from its ARIA role second, so a div with role
// "switch" and aria-checked "true" yields kind "check" and checked true. The checked value stays
// null for other kinds. The type and autocomplete values come from the page's own objects, which
// its scripts can alter, so fill_fields uses them only to make the protection stricter.
constexpr const char* kKindScript = R"js(function() {
  const tag = (this.tagName || '').toLowerCase();
  const type = String(this.type || '').toLowerCase();
  const role = this.getAttribute ? this.getAttribute('role') || '' : '';
  let kind = 'text';
  if (tag === 'select') kind = 'select';
  else if (tag === 'input' && type === 'file') kind = 'file';
  else if ((tag === 'input' && (type === 'checkbox' || type === 'radio')) ||
           ['checkbox', 'switch', 'radio', 'menuitemcheckbox', 'menuitemradio'].includes(role)) kind = 'check';
  let checked = null;
  if (kind === 'check') {
    checked = tag === 'input' && typeof this.checked === 'boolean' ? this.checked : this.getAttribute('aria-checked') === 'true';
  }
  return { kind, type, auto: (this.getAttribute && this.getAttribute('autocomplete')) || '', checked,
           radio: type === 'radio' || role === 'radio' || role === 'menuitemradio' };
})js";

// Reads the state straight after the click, in the same call, so fill_check can compare it with
// the wanted one. An ARIA control that updates its attribute later still shows the old state here.
constexpr const char* kCheckClick =
    "function() { this.click(); return this.tagName === 'INPUT' ? this.checked : this.getAttribute('aria-checked') "
    "=== 'true'; }";

// An option matches by value, label or trimmed text: one with value "br" and text "Brazil" is
// found by either. A multiple list is set to exactly the matching options, so earlier choices are
// dropped; a single list takes the first match in page order. The input and change events are sent
// by hand because assigning a selection from a script fires none, and the page would not notice
// the choice.
constexpr const char* kSelectScript = R"js(function(vals) {
  if (this.tagName !== 'SELECT') return { error: 'not a list of options (<select>)' };
  const picked = [];
  let first = true;
  for (const o of Array.from(this.options)) {
    const hit = vals.includes(o.value) || vals.includes(o.label) || vals.includes(o.textContent.trim());
    if (this.multiple) { o.selected = hit; if (hit) picked.push(o.label || o.value); }
    else if (hit && first) { this.value = o.value; first = false; picked.push(o.label || o.value); }
  }
  if (!picked.length) return { error: 'no option matches ' + JSON.stringify(vals) };
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return { picked };
})js";

// Inputs and text areas have their own select method; an editable element has none and is selected
// through a document range. With the old content selected, what is typed next replaces it instead
// of being added.
constexpr const char* kSelectAll = R"js(function() {
  if (typeof this.select === 'function') { this.select(); return true; }
  const r = document.createRange(); r.selectNodeContents(this);
  const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true;
})js";

// A field as the fill's answers name it: “Email” @e3 (the bare role when
// it has no name).
std::string label_of(const std::string& description, std::uint32_t ref) {
  return quoted_name(description) + " @e" + std::to_string(ref);
}

// Copies the address under the lock. It is empty when the tab is gone or its address does not
// count.
std::string tab_address(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::TabRecord* tab = snapshot::tab_of(reg, page);
  return tab && address_counts(*tab) ? tab->url : "";
}

// DevTools lists attributes flat, as name, value, name, value. In ["type", "password",
// "autocomplete", "off"] the name "autocomplete" is found at index 2 and its value at 3. The bound
// i + 1 keeps a list of odd length from being read past its end. A missing attribute and an empty
// one both give "".
std::string attribute(const Json& attributes, std::string_view name) {
  if (!attributes.is_array()) return "";
  for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
    if (attributes[i].is_string() && attributes[i].get<std::string>() == name && attributes[i + 1].is_string()) {
      return attributes[i + 1].get<std::string>();
    }
  }
  return "";
}

// The address a frame element shows: its document's when the browser runs
// the frame in the page's own process, else the frame tree's entry for it;
// none when neither tells.
std::optional<std::string> frame_address(const browser::AgentPage& page, const Json& node) {
  const Json document = node.value("contentDocument", Json());
  if (document.is_object()) {
    const Json url = document.value("documentURL", Json());
    if (url.is_string()) return url.get<std::string>();
  }
  const Json id = node.value("frameId", Json());
  if (!id.is_string()) return std::nullopt;
  Result<Json> tree = cdp::cdp_request(page.connection, page.session, "Page.getFrameTree", Json::object(),
                                       kDescribeLimit);
  if (!tree || !tree->is_object()) return std::nullopt;
  // The frame tree is walked with an explicit stack. Each entry is moved out before the pop, so
  // pushing its children cannot invalidate the one being read.
  std::vector<Json> pending{tree->value("frameTree", Json::object())};
  while (!pending.empty()) {
    const Json entry = std::move(pending.back());
    pending.pop_back();
    if (!entry.is_object()) continue;
    const Json frame = entry.value("frame", Json::object());
    if (frame.is_object() && frame.value("id", Json()) == id && frame.value("url", Json()).is_string()) {
      return frame["url"].get<std::string>();
    }
    for (const Json& child : entry.value("childFrames", Json::array())) pending.push_back(child);
  }
  return std::nullopt;
}

// Whether a frame that shows `frame` sits in a page of `page`'s site. A frame
// of "about:" or "data:" inherits the page's site.
bool same_site_frame(std::string_view page, std::string_view frame) {
  if (frame.starts_with("about:") || frame.starts_with("data:")) return true;
  // A frame address without a host is never of the same site; otherwise two missing hosts would
  // compare equal.
  const std::string frame_host = browser_guard::host(frame);
  return !frame_host.empty() &&
         browser_guard::base_domain(frame_host) == browser_guard::base_domain(browser_guard::host(page));
}

// The field's class from its own attributes as the browser describes them;
// a field the browser does not describe counts as a password. A frame
// element as the target is a field Voro cannot read unless its document is of
// the page's own site.
struct Described {
  // The default members are the answer for failure: every early return of an empty Described reads
  // as a password field outside a frame.
  std::uint8_t protection = guard::kPassword;
  bool frame = false;
};
Described described_protection(const browser::AgentPage& page, std::string_view address, std::int64_t node) {
  Result<Json> described = cdp::cdp_request(page.connection, page.session, "DOM.describeNode",
                                            Json{{"backendNodeId", node}}, kDescribeLimit);
  if (!described || !described->is_object()) return {};
  const Json n = described->value("node", Json::object());
  if (!n.is_object()) return {};
  const std::string name = n.value("nodeName", "");
  if (name == "IFRAME" || name == "FRAME" || name == "OBJECT" || name == "EMBED") {
    const std::optional<std::string> shown = frame_address(page, n);
    // A frame whose address could not be learned is treated like one of another site.
    return {shown && same_site_frame(address, *shown) ? guard::kNotProtected : guard::kUnreadable, true};
  }
  const Json attributes = n.value("attributes", Json::array());
  return {guard::field_protection(attribute(attributes, "type"), attribute(attributes, "autocomplete")), false};
}

// Splits at line feeds, trims each line and drops the empty ones: "a\n\n b " gives "a" and "b",
// and an empty value gives no lines. A select list reads the lines as options, a file field as
// paths.
std::vector<std::string> value_lines(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find('\n', start);
    // For "ab\ncd" the first round has start 0 and end 2, a length of 2; the second has start 3
    // and no line feed, so npos is passed on as the length and takes the rest.
    const std::string_view line = proto::trim(value.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Builds the answer for a fill the user took over: the finished steps are listed as done, and the
// fields from index `at` onwards, that one included, as not done.
Status interrupted_at(const browser::AgentPage& page, const FillRequest& request, std::size_t at,
                      const std::vector<FillStep>& steps) {
  DoneLists lists;
  for (const FillStep& s : steps) lists.done.push_back(s.verb.empty() ? s.text : s.verb + " " + s.text);
  for (std::size_t i = at; i < request.fields.size(); ++i) {
    lists.not_done.push_back(describe_target(page, request.fields[i].target));
  }
  return interrupted(lists);
}

// Records what the agent is waiting to be allowed, or clears it when given none. ask_for_files
// calls it on both sides of the question.
void set_pending_permission(const proto::SessionId& id, std::optional<std::string> subject) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.pending_permission = std::move(subject);
  browser::touch(reg, it->second);
}

// Asks the user before each file leaves for the page where the guard says
// so; fails with the refusal's words, nothing attached.
Status ask_for_files(vorod::DaemonState& state, const browser::AgentPage& page, const std::string& address,
                     const std::vector<std::filesystem::path>& paths) {
  // Files are asked about one by one, and the first refusal ends the loop. Since attaching starts
  // only after this function succeeds, a refusal of the second file also holds back the first,
  // though it was allowed.
  for (const std::filesystem::path& path : paths) {
    std::optional<browser_guard::SiteAsk> ask;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(page.agent);
      if (it == reg.agents.end()) continue;
      const browser_guard::SiteVerdict verdict = browser_guard::describe_browser_risk(
          browser_guard::OpenFile{address, path}, guard::guard_context(it->second));
      // The guard's own question takes precedence; the name of the file is examined only when the
      // guard asked nothing.
      if (const auto* a = std::get_if<browser_guard::SiteAsk>(&verdict)) {
        ask = *a;
      } else if (permission::may_hold_passwords(path.string()) && guard::is_external_address(it->second, address)) {
        // A file that may hold secrets is asked about even from inside the project.
        ask = browser_guard::SiteAsk::make(
            browser_guard::SiteAsk::Kind::OpenFile, "",
            i18n::translate("Will send %{shown} to the page %{page}",
                            {{"shown", paths::tildify(path)}, {"page", ::short_url(address)}}),
            path.string(), permission::Risk::High, std::nullopt);
      }
    }
    if (!ask) continue;
    std::string subject = ask->request.subject && !ask->request.subject->empty() ? *ask->request.subject : i18n::tr("a file");
    set_pending_permission(page.agent, subject);
    // The lock is not held here: the question stays open until the user answers, and the registry
    // must remain usable meanwhile. The decision was therefore copied into `ask`, and the agent is
    // looked up again afterwards.
    const std::uint8_t answer = guard::ask_user(state, page.agent, "", ask->request);
    set_pending_permission(page.agent, std::nullopt);
    if (answer != 0) return Error(permission_answer(1, "", answer));
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(page.agent); it != reg.agents.end()) {
      add_notice(it->second, permission_answer(3, "", 0));
    }
  }
  return {};
}

// Brings a checkbox, switch or radio to the wanted state. The value is trimmed and its ASCII
// letters lowered, so " Yes " counts as checked; words outside the two lists are an error rather
// than a guess.
Result<FillStep> fill_check(const browser::AgentPage& page, const std::string& label, const Json& facts,
                            const std::string& value, std::int64_t node) {
  std::string wanted_text(proto::trim(value));
  for (char& c : wanted_text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  bool wanted = false;
  if (wanted_text == "1" || wanted_text == "on" || wanted_text == "sim" || wanted_text == "yes" ||
      wanted_text == "true") {
    wanted = true;
  } else if (!(wanted_text == "0" || wanted_text == "no" || wanted_text == "off" || wanted_text == "false")) {
    return Error(label + " is checked or unchecked: value \"true\" or \"false\", not \"" + wanted_text + "\"");
  }
  // A radio option cannot be switched off by clicking it. This is tested before the current state,
  // so "false" is refused even for an option that is not selected.
  if (!wanted && facts.value("radio", false) == true) return Error(label + " is an option: to uncheck it, check another");
  const char* state = wanted ? "checked" : "unchecked";
  const Json checked = facts.value("checked", Json());
  // Clicking toggles, so a control already in the wanted state is left alone. The empty verb makes
  // the summary print the text as it stands.
  if (checked.is_boolean() && checked.get<bool>() == wanted) return FillStep{"", label + " was already " + state};
  // The click is confirmed by the state it returns; a page that cancels or reverts it produces an
  // error, not a step that claims success.
  Result<Json> clicked = call_on_node(page, node, kCheckClick);
  if (!clicked) return clicked.error();
  if (!clicked->is_boolean() || clicked->get<bool>() != wanted) return Error(label + " did not change when clicked");
  return FillStep{state, label};
}

// Each non-empty line of the value names one option. An empty value gives an empty list, which
// matches nothing and ends in the script's error. The list is wrapped in a further array because
// the elements of the outer one become separate arguments, and the script expects a single array.
Result<FillStep> fill_select(const browser::AgentPage& page, const std::string& label, const std::string& value,
                             std::int64_t node) {
  Json values = Json::array();
  for (std::string& line : value_lines(value)) values.push_back(std::move(line));
  Result<Json> chosen = call_on_node(page, node, kSelectScript, Json::array({values}));
  if (!chosen) return chosen.error();
  if (chosen->is_object() && chosen->contains("error") && (*chosen)["error"].is_string()) {
    return Error(label + ": " + (*chosen)["error"].get<std::string>());
  }
  std::vector<std::string> picked;
  const Json list = chosen->is_object() ? chosen->value("picked", Json::array()) : Json::array();
  for (const Json& p : list.is_array() ? list : Json::array()) {
    if (p.is_string()) picked.push_back(p.get<std::string>());
  }
  std::string joined;
  for (const std::string& p : picked) joined += (joined.empty() ? "" : ", ") + p;
  return FillStep{"chose", joined + " in " + label};
}

// The page's open file chooser is answered by the files just attached.
void clear_file_chooser(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return;
  if (browser::TabRecord* tab = browser::find_tab(it->second, page.tab)) tab->file_chooser.reset();
}

// The paths are resolved and the user is asked before the browser hears of any file. An empty
// value resolves to no paths: nothing is asked and the field is emptied instead.
Result<FillStep> fill_file(vorod::DaemonState& state, const browser::AgentPage& page, const std::string& label,
                           const std::string& value, std::int64_t node, const FillRequest& request,
                           const std::string& address) {
  Result<std::vector<std::filesystem::path>> paths = file_field_paths(value, request.project);
  if (!paths) return paths.error();
  if (Status asked = ask_for_files(state, page, address, *paths); !asked) return asked.error();
  Json files = Json::array();
  for (const std::filesystem::path& p : *paths) files.push_back(p.string());
  Json params = Json::object();
  params["files"] = files;
  params["backendNodeId"] = node;
  Result<Json> set = cdp::cdp_request(page.connection, page.session, "DOM.setFileInputFiles", params, kReadLimit);
  if (!set) return Error("could not attach to " + label + ": " + set.error().text());
  // The browser keeps the files it had for an empty list: the input is emptied as a person would.
  if (paths->empty()) {
    Result<Json> emptied = call_on_node(page, node,
                                        "function() { this.value = ''; this.dispatchEvent(new Event('input', "
                                        "{ bubbles: true })); this.dispatchEvent(new Event('change', { bubbles: true "
                                        "})); }");
    if (!emptied) return Error("could not attach to " + label + ": " + emptied.error().text());
  }
  clear_file_chooser(page);
  const std::size_t n = paths->size();
  return FillStep{"attached", std::to_string(n) + " file" + (n == 1 ? "" : "s") + " to " + label};
}

// Types into whatever has the focus and replaces whatever is selected, so fill_text must focus the
// field and select its content first. An empty value becomes one Backspace, which deletes that
// selection; inserting an empty text would not do the work of a key.
Status type_value(const browser::AgentPage& page, const std::string& value, bool slowly) {
  if (value.empty()) {
    const std::optional<keys::Key> back = keys::parse_key("Backspace");
    return press_key_on_page(page, parsed_key(back->key, back->code, back->key_code, back->text), 0);
  }
  // Only a failed command counts as failure. A missing reply, as when the input made the page open
  // a dialog, is accepted.
  auto insert = [&](const std::string& text) -> Status {
    Result<std::optional<Json>> sent = page::cdp_wait_reply(page, "Input.insertText", Json{{"text", text}}, kInputLimit);
    if (!sent) return sent.error();
    return {};
  };
  if (!slowly) return insert(value);
  Status failed;
  bool stop = false;
  // Goes by code point, with `at` as the byte offset: in "é\n" the first step takes two bytes and
  // the second starts at 2. After the first failure the callback returns at once, so the remaining
  // characters are not sent.
  utf8::for_each(value, [&](const utf8::Decoded& d, std::size_t at) {
    if (stop) return;
    const std::string one = value.substr(at, d.size);
    Status done;
    if (d.value == '\n') {
      const std::optional<keys::Key> enter = keys::parse_key("Enter");
      done = press_key_on_page(page, parsed_key(enter->key, enter->code, enter->key_code, enter->text), 0);
    } else if (d.value >= 0x20 && d.value <= 0x7E) {
      // Printable ASCII is sent as key presses, which the page's key handlers can observe. Other
      // characters, accented letters and tabs among them, are inserted as text, and a line feed is
      // pressed as Enter.
      const keys::Key k = input::key_code(one);
      done = press_key_on_page(page, parsed_key(k.key, k.code, k.key_code, k.text), 0);
    } else {
      done = insert(one);
    }
    if (!done) {
      failed = done;
      stop = true;
    }
  });
  return failed;
}

// Waits for the element a second time, now also for a point on it, and by its reference number, so
// that a CSS selector is not resolved anew. The label and node come from this second result, which
// may carry another number than the one passed in.
Result<FillStep> fill_text(const browser::AgentPage& page, const proto::FillField& field, std::uint32_t ref,
                           bool slowly) {
  Result<ReadyTarget> ready = wait_actionable(page, "@e" + std::to_string(ref), ActionCheck::Point);
  if (!ready) return ready.error();
  const std::string label = label_of(ready->target.description, ready->target.ref_id);
  if (ready->point) show_pointer(page, proto::PointerKind::Type, *ready->point, quoted_name(ready->target.description));
  // The order is fixed: the typing commands name no element and reach the focused one, and the
  // selection has to exist before the first character replaces it. A failure to focus therefore
  // ends the step with nothing typed.
  Result<Json> focused = cdp::cdp_request(page.connection, page.session, "DOM.focus",
                                          Json{{"backendNodeId", ready->target.backend_node_id}}, kReadLimit);
  if (!focused) return Error("cannot type into " + label);
  Result<Json> selected = call_on_node(page, ready->target.backend_node_id, kSelectAll);
  if (!selected) return selected.error();
  if (Status typed = type_value(page, field.value, slowly); !typed) return typed.error();
  return FillStep{"filled", label};
}

}  // namespace

// Joins neighbouring steps of the same verb: filled A, filled B, checked C reads "filled A and B,
// checked C". Steps of one verb with another between them stay apart, which keeps the order in
// which things happened. The inner loop takes at least the step at i, so the list is not empty and
// the outer loop advances.
std::string fill_summary(const std::vector<FillStep>& steps) {
  std::string out;
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t j = i;
    std::vector<std::string> texts;
    while (j < steps.size() && steps[j].verb == steps[i].verb) texts.push_back(steps[j++].text);
    std::string list = texts.back();
    if (texts.size() > 1) {
      list.clear();
      for (std::size_t k = 0; k + 1 < texts.size(); ++k) list += (k ? ", " : "") + texts[k];
      list += " and " + texts.back();
    }
    if (!out.empty()) out += ", ";
    out += steps[i].verb.empty() ? list : steps[i].verb + " " + list;
    i = j;
  }
  return out;
}

// Gives the refusal text for a protected field on an outside site, or none when the action may go
// on. Classes are ordered by number, and those below kNotProtected are protected. The label comes
// from the page and is fenced as page text, apart from the refusal's own words.
std::optional<std::string> check_protected_field(const browser::AgentPage& page, std::string_view address,
                                                 std::uint8_t protection, const std::optional<std::string>& label,
                                                 bool copy) {
  if (protection >= guard::kNotProtected) return std::nullopt;
  std::filesystem::path project;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return std::nullopt;
    if (!guard::is_external_address(it->second, address)) return std::nullopt;
    // The project path is copied so that its logins can be read after the lock is released.
    project = it->second.project;
  }
  std::string text;
  if (copy) {
    text = "protected field on an external site: agents do not copy or cut what the user typed there.";
  } else {
    text = browser_guard::blocked_reason(
        browser_guard::BlockReason{browser_guard::BlockReason::Kind::ProtectedField, "", protection},
        logins::project_logins(project));
  }
  if (!label) return text;
  return text + "\n" + fence_page_text(page.agent, "field " + *label);
}

// Relative lines are taken from the project folder. One path that is missing or is not a regular
// file, such as a directory, fails the whole list before anything is asked or attached.
Result<std::vector<std::filesystem::path>> file_field_paths(std::string_view value,
                                                            const std::filesystem::path& project) {
  std::vector<std::filesystem::path> out;
  for (const std::string& line : value_lines(value)) {
    std::filesystem::path path(line);
    if (!path.is_absolute()) path = project / path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Error("file not found: " + line);
    out.push_back(path);
  }
  // Links and ".." are resolved so that ask_for_files judges the file that will really be read,
  // not the name of a link to it. If resolving fails, the path stays as it was.
  for (std::filesystem::path& path : out) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (!ec) path = std::move(canonical);
  }
  return out;
}

Result<std::string> fill_fields(vorod::DaemonState& state, const FillRequest& request,
                                const browser::AgentPage& page) {
  const std::string address = tab_address(page);
  std::vector<FillStep> steps;
  std::int64_t last_node = 0;
  for (std::size_t i = 0; i < request.fields.size(); ++i) {
    const proto::FillField& field = request.fields[i];
    // Checked before each field, because the user can take over the browser while an earlier one
    // is being filled.
    if (control::is_taken_over(page.agent)) return interrupted_at(page, request, i, steps).error();
    Result<ReadyTarget> ready = wait_actionable(page, field.target, ActionCheck::Plain);
    if (!ready) return ready.error();
    const ActionTarget& target = ready->target;
    last_node = target.backend_node_id;
    Result<Json> facts = call_on_node(page, target.backend_node_id, kKindScript);
    if (!facts) return facts.error();
    if (!facts->is_object()) *facts = Json::object();
    const std::string label = label_of(target.description, target.ref_id);
    // The page's script may tell the kind, but only the field's own
    // attributes can lower its class.
    const Described described = described_protection(page, address, target.backend_node_id);
    // A smaller number is a stricter class, so keeping the lower of the two lets the script's
    // facts tighten the verdict but not relax it.
    std::uint8_t protection = described.protection;
    const std::uint8_t scripted = guard::field_protection(facts->value("type", ""), facts->value("auto", ""));
    if (scripted < protection) protection = scripted;
    if (std::optional<std::string> refused = check_protected_field(
            page, address, protection, label, false)) {
      // Our own words with the page's label fenced already: not fenced again.
      return failed_answer(*refused);
    }
    // Typing into a frame of the page's own site would reach whichever of its
    // fields has the focus, unchecked: its fields have references of their own.
    if (described.frame && protection == guard::kNotProtected) {
      return Error(label + " is a frame: fill the field inside it by its own reference");
    }
    const Json kind = facts->value("kind", Json());
    const std::string k = kind.is_string() ? kind.get<std::string>() : "text";
    // Only a starting value: each of the four branches below assigns the real outcome.
    Result<FillStep> step = Error("");
    if (k == "check") {
      step = fill_check(page, label, *facts, field.value, target.backend_node_id);
    } else if (k == "select") {
      step = fill_select(page, label, field.value, target.backend_node_id);
    } else if (k == "file") {
      step = fill_file(state, page, label, field.value, target.backend_node_id, request, address);
    } else {
      step = fill_text(page, field, target.ref_id, request.slowly);
    }
    if (!step) return step.error();
    steps.push_back(std::move(*step));
  }
  // Reached only when no field failed, so the count of requested fields is also the count of
  // filled ones.
  const std::size_t n = request.fields.size();
  set_last_action(page.agent, n == 1 ? i18n::tr("filled in 1 field")
                                     : i18n::tr("filled in %{n} fields", {{"n", std::to_string(n)}}));
  std::string summary = fill_summary(steps);
  // Enter goes to the focused element, and ticking a box or choosing an option does not move the
  // focus by itself. The last field is therefore focused first, and a failure to do so does not
  // stop the key press.
  if (request.submit) {
    (void)cdp::cdp_request(page.connection, page.session, "DOM.focus", Json{{"backendNodeId", last_node}}, kReadLimit);
    const std::optional<keys::Key> enter = keys::parse_key("Enter");
    if (Status pressed = press_key_on_page(page, parsed_key(enter->key, enter->code, enter->key_code, enter->text), 0);
        !pressed) {
      return pressed.error();
    }
    summary += " and pressed Enter";
    summary += unsent_form_note(page, last_node, true);
  }
  return summary;
}

// Handles an open dialog first, because it blocks the page's scripts and the fields behind it
// cannot be worked on. Only a request for the single target "dialog" answers it; any other gets
// the dialog's description as its error.
Result<std::string> fill_on_page(vorod::DaemonState& state, const browser::AgentPage& page,
                                 const FillRequest& request) {
  std::optional<proto::LiveDialog> dialog;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) dialog = tab->dialog;
  }
  if (dialog) {
    if (request.fields.size() == 1 && request.fields.front().target == "dialog") {
      return answer_dialog(page, *dialog, true, request.fields.front().value);
    }
    return Error(dialog_note(*dialog));
  }
  // The whole list is searched before the first field is touched, so a request that mixes fields
  // with a dialog that is not there changes nothing.
  for (const proto::FillField& field : request.fields) {
    if (field.target == "dialog") return Error("no dialog open");
  }
  // The baseline and the page state must be taken before filling, since the closing report
  // compares the page with them.
  change_baseline(page);
  const PageState before = page_state(page);
  set_waiting(page.agent);
  Result<std::string> summary = fill_fields(state, request, page);
  if (!summary) {
    // A failed fill returns without the closing report, so the waiting mark is removed here.
    clear_waiting(page.agent);
    return summary.error();
  }
  return after_action_report(page, before, std::move(*summary));
}

// The project folder is looked up before the tool wrapper starts, so an unknown session fails
// without touching a page. The lambda holds the request by reference, which is valid because the
// wrapper's result is returned from this same call.
Result<std::string> fill_action(vorod::DaemonState& state, const proto::SessionId& id,
                                const std::vector<proto::FillField>& fields, bool submit, bool slowly) {
  Result<std::filesystem::path> project = agent_session(state, id);
  if (!project) return project.error();
  const FillRequest request{fields, *project, submit, slowly};
  return run_text_tool(state, id, kFillOptions,
                       [&](const browser::AgentPage& page) { return fill_on_page(state, page, request); });
}

}  // namespace tools
