/*
 * Decides whether the agent or the user holds an agent's browser, and carries control from one to
 * the other. Live input goes through on_live_input, whose verdict says when take_over is due; from
 * then on the agent's actions wait in gate or wait_for_handback until give_back hands them a
 * report. That report is built from the journal, which the click, typing and navigation functions
 * fill while the user works. The entries live in the registry under its mutex, and requests to the
 * page, saving, publishing and audit records come after that lock is released. Functions that take
 * an AgentEntry lock nothing themselves and rely on the caller's lock.
 */
#include "cli/daemon/browser/control.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/flows/recording.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/fields.h"
#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"
#include "core/cdp/connection.h"
#include "core/keys.h"
#include "core/times.h"

namespace control {
namespace {

using browser::AgentEntry;
using browser::AgentPage;
using browser::GateWake;
using browser::Registry;
using browser::registry;
using cdp::Json;
using In = proto::LiveInput;
using Lock = std::unique_lock<std::mutex>;

// Applies to each command, not to a whole probe: the four requests of probe_click can take 1200 ms
// together, and the two tries of evaluate another 600 ms, besides getting the isolated world.
constexpr auto kProbeLimit = std::chrono::milliseconds(300);
// How long give_back waits for clicks still being named; after that it reports without them.
constexpr auto kClickNamingLimit = std::chrono::seconds(3);
// Limits count UTF-8 bytes, not characters, and the "…" added after a cut comes on top of them.
constexpr std::size_t kNoteBytes = 300;
constexpr std::size_t kPageBytes = 60;
// The route counts as one of these parts, but the closing "+n actions" does not, so a summary can
// have 13.
constexpr std::size_t kSummaryParts = 12;
// Stands for no known field. It lies above every protection level tested here, so it never counts
// as protected.
constexpr std::uint8_t kNoField = 255;

bool is_person(const AgentEntry& agent) { return agent.control.is<proto::Control::Person>(); }

bool add_once(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) != list.end()) return false;
  list.push_back(text);
  return true;
}

void add_host(Journal& journal, std::string_view address) {
  if (std::optional<std::string> host = guard::external_http_host(address)) add_once(journal.from, *host);
}

// The address of the agent's tab `tab` (its active one when 0); empty when none.
std::string address_of(const AgentEntry& agent, std::uint32_t tab) {
  // The result is a copy, so callers can go on using it after they release the registry lock.
  const browser::TabRecord* found = browser::find_tab(agent, tab == 0 ? agent.active : tab);
  return found ? found->url : std::string();
}

// Notes the page in the journal: its label opens an empty route, its
// outside host joins `from`.
void note_page(AgentEntry& agent, const std::string& address) {
  if (address.empty()) return;
  // Only opens the route, so that it starts at the page where the user's work began; later pages
  // are added by on_navigated.
  if (agent.journal.route.empty()) agent.journal.route.push_back(page_label(agent.sealed, address));
  add_host(agent.journal, address);
}

// The longest prefix of `text` of at most `max` bytes ending on a character
// boundary.
std::string_view cut_at(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Steps back over continuation bytes (10xxxxxx) so that no character is split. With "aé" (3
  // bytes) and max 2, text[2] is the second byte of "é", so end drops to 1 and "a" is left.
  // Reading text[end] is in range because the text is longer than max.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_with_dots(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(cut_at(text, max)) + "…";
}

// A page of the route, relative to the first page's origin.
std::string relative_page(std::string_view page, const std::string& base) {
  std::string shown;
  if (page == base) {
    shown = "/";
  } else if (page.size() > base.size() && page.substr(0, base.size()) == base &&
             std::string_view("/?#").find(page[base.size()]) != std::string_view::npos) {
    shown = std::string(page.substr(base.size()));
  } else {
    shown = tools::display_url(page);
  }
  return cut_with_dots(shown, kPageBytes);
}

// The search resumes at the cut, so copies that follow each other go too. `what` must not be
// empty: an empty match would be found for ever.
void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::string clock_of(std::uint64_t at) { return times::clock(at); }

TakeoverReport empty_report() { return {}; }

// The entry's project browser; lock held.
browser::BrowserEntry* browser_of(Registry& reg, const AgentEntry& agent) {
  // The pointer leads into the registry's map, so it may be used only while the lock is held.
  auto it = reg.browsers.find(agent.key);
  return it == reg.browsers.end() ? nullptr : &it->second;
}

void publish(const vorod::StateHandle& state, const proto::SessionId& id) {
  if (state) browser::publish_agent(*state, id);
}

// Runs `expression` in the page's isolated world (which the page's own
// scripts cannot reach, so that the page cannot lie about its fields) and
// gives its value; none on any failure. A world the page has since dropped
// fails once: then a new one.
std::optional<Json> evaluate(const AgentPage& page, const std::string& expression,
                             std::chrono::milliseconds limit) {
  // The limit applies to each try, so a page that does not answer can hold the caller for twice
  // that time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<std::int64_t> world = browser::isolated_world(page);
    if (!world) return std::nullopt;
    Json params = Json::object();
    params["expression"] = expression;
    params["contextId"] = *world;
    params["returnByValue"] = true;
    Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, limit);
    // A timeout lands here as well as a dropped world, since both come back as a failed request.
    if (!got) {
      browser::forget_isolated_world(page);
      continue;
    }
    // An exception thrown by the script is an answer, so it ends the call instead of using the
    // second try.
    if (!got->is_object() || got->contains("exceptionDetails")) return std::nullopt;
    const Json& result = (*got)["result"];
    // A script result of undefined has no `value` member and gives none; null does have one and
    // comes back as a JSON null, which callers must tell apart from none.
    if (!result.is_object() || !result.contains("value")) return std::nullopt;
    return result["value"];
  }
  return std::nullopt;
}

// The label of an element in the page, as the journal names it: null, a
// page mark for the page itself, or {name, type, auto}.
constexpr const char* kLabelScript =
    "(function(e){"
    "if(!e||e===document.body||e===document.documentElement)return {page:true};"
    "let t=e.closest('a,button,input,select,textarea,label,summary,[role],[contenteditable]');"
    "if(!t)return null;"
    "let q=s=>(s||'').replace(/\\s+/g,' ').trim().slice(0,80);"
    "let n=q(t.getAttribute('aria-label'));"
    "if(!n&&t.labels&&t.labels.length)n=q(t.labels[0].innerText);"
    "if(!n)n=q(t.getAttribute('placeholder'))||q(t.getAttribute('title'));"
    "if(!n&&!['INPUT','SELECT','TEXTAREA'].includes(t.tagName))n=q(t.innerText);"
    "if(!n)n=q(t.getAttribute('name'))||q(t.id);"
    "return {name:n?'\\u201c'+n+'\\u201d':(t.getAttribute('role')||t.tagName.toLowerCase()),"
    "type:(t.getAttribute('type')||'').toLowerCase(),auto:t.getAttribute('autocomplete')||''};"
    "})";

// A lower protection means a more protected field: below 4 the site gets sealed, 0 also notes the
// site as signed in, and 4 is an ordinary field.
struct Field {
  std::string name;
  std::uint8_t protection = 4;
};

// Run on the node the browser hit: the element at the point, or the node
// itself when that element only holds it (a shadow host, or an ancestor of a
// node that covers the point), named by the label script.
std::string click_probe() {
  // Climbs from the hit node through parents and shadow hosts. If that path meets the element at
  // the point, the hit node lies inside it and is the more exact target; otherwise the element
  // found at the point is named.
  return std::string("function(x, y) { let e = document.elementFromPoint(x, y); for (let n = this; n; n = "
                     "n.parentNode || n.host || null) if (n === e) { e = this; break; } return (") +
         kLabelScript + ")(e); }";
}

// The answer's `key` member; none when the command failed or gave no object.
std::optional<Json> member(const Result<Json>& answer, const char* key) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find(key);
  if (it == answer->end()) return std::nullopt;
  return *it;
}

// JSON has no form for NaN or infinity, so such a coordinate is sent as null.
Json number_or_null(float v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The label of what the browser's own hit test finds at (x, y) of the
// viewport: the node on top, inside shadow roots too. None when a step fails.
std::optional<Json> probe_click(const AgentPage& page, float x, float y) {
  const auto ask = [&](const char* method, const Json& params) {
    return cdp::cdp_request(page.connection, page.session, method, params, kProbeLimit);
  };
  // The scroll offset is needed because the click is given in viewport coordinates, while the node
  // lookup takes those of the document.
  const std::optional<Json> viewport = member(ask("Page.getLayoutMetrics", Json::object()), "cssVisualViewport");
  if (!viewport || !viewport->is_object()) return std::nullopt;
  // A missing or non-numeric offset counts as 0, as on a page that is not scrolled.
  const auto offset = [&](const char* key) {
    auto it = viewport->find(key);
    return it != viewport->end() && it->is_number() ? it->get<double>() : 0.0;
  };
  // With pageY 1200 and a click at y 30.4, the lookup asks for round(1230.4) = 1230.
  Json where = Json::object();
  where["x"] = static_cast<std::int64_t>(std::llround(offset("pageX") + x));
  where["y"] = static_cast<std::int64_t>(std::llround(offset("pageY") + y));
  where["ignorePointerEventsNone"] = true;
  const std::optional<Json> node = member(ask("DOM.getNodeForLocation", where), "backendNodeId");
  if (!node || !node->is_number_integer() || node->get<std::int64_t>() < 0) return std::nullopt;
  Json resolve = Json::object();
  resolve["backendNodeId"] = *node;
  // In the daemon's own world, where the page's scripts cannot change what
  // the label script calls.
  if (Result<std::int64_t> world = browser::isolated_world(page)) resolve["executionContextId"] = *world;
  const std::optional<Json> object = member(ask("DOM.resolveNode", resolve), "object");
  if (!object || !object->is_object() || !object->contains("objectId") || !(*object)["objectId"].is_string()) {
    return std::nullopt;
  }
  // The id keeps the node alive in the page until it is released below, whatever the call in
  // between gives.
  const std::string id = (*object)["objectId"].get<std::string>();
  Json call = Json::object();
  call["functionDeclaration"] = click_probe();
  call["objectId"] = id;
  // These are the viewport coordinates again, without the scroll offset, because elementFromPoint
  // expects them so.
  call["arguments"] = Json::array({Json{{"value", number_or_null(x)}}, Json{{"value", number_or_null(y)}}});
  call["returnByValue"] = true;
  const Result<Json> called = ask("Runtime.callFunctionOn", call);
  Json release = Json::object();
  release["objectId"] = id;
  // Sent without waiting for an answer, and before the call's result is checked, so that a failed
  // call releases the node too.
  if (page.connection) (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", release);
  if (called && called->is_object() && called->contains("exceptionDetails")) return std::nullopt;
  const std::optional<Json> result = member(called, "result");
  if (!result || !result->is_object() || !result->contains("value")) return std::nullopt;
  return (*result)["value"];
}

}  // namespace
}  // namespace control


namespace control {
namespace {

// The field that has the focus: none when it is no form field; an error
// when the page does not answer.
Result<std::optional<Field>> focused_form_field(const AgentPage& page) {
  // Callers must keep the two empty outcomes apart: before_typing seals the site on an error, but
  // not when the page answers that no form field has the focus.
  Result<std::optional<browser::FocusedField>> focused = browser::focused_field(page);
  if (!focused) return std::move(focused).error();
  if (!*focused || !(*focused)->field) return std::optional<Field>();
  Field field;
  field.name = (*focused)->name.value_or("");
  field.protection = (*focused)->protection;
  return std::optional<Field>(std::move(field));
}

// Sets the agent's entry to Agent and builds the report; lock held.
TakeoverReport hand_back_locked(AgentEntry& agent, std::optional<std::string> note, std::uint64_t now) {
  // The caller must have checked that the user holds the browser, since the pointer is used
  // untested. `person` refers into agent.control, so it has to be read before control is set to
  // Agent below.
  const auto& person = *agent.control.get_if<proto::Control::Person>();
  TakeoverReport report;
  // A clock that was set back gives 0 instead of wrapping round to a huge unsigned time.
  report.elapsed_ms = now > person.since ? now - person.since : 0;
  // Without a summary both `did` and `hosts` stay empty, and the report carries just the time and
  // the note.
  if (std::optional<std::string> summary = journal_summary(agent.journal)) {
    report.did = "Did: " + *summary + ".";
    report.hosts = agent.journal.from;
  }
  report.note = std::move(note);
  agent.control = proto::Control::Agent{};
  agent.human = false;
  agent.handoff_address = false;
  agent.echo_guard = {};
  // The journal is emptied only after the summary was taken from it; the next takeover then starts
  // with no route, actions or typed field names from this one.
  agent.journal = Journal{};
  return report;
}

// Types the note into the agent's terminal when the agent is idle.
void tell_terminal(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& note) {
  if (!state) return;
  vorod::SessionHandle found = vorod::session(*state, id);
  if (!found) return;
  // The guard is held from the idle check to the sending, so both work on the same locked session.
  vorod::Session::Guard core = found->lock();
  if (core->info.status != proto::Status::Idle) return;
  (void)core->send_input(terminal_note(note));
}

}  // namespace

std::optional<std::string> key_text(const In::Key& key) {
  // A named key is settled by the key table alone; what follows is for keys given as the character
  // itself.
  if (std::optional<keys::Key> named = keys::parse_key(key.key)) return named->text;
  if (key.key.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(key.key[0]);
  // The lead byte tells how long the character must be. "é" is C3 A9: C3 >> 5 is 6, so n is 2 and
  // matches the size. "ab" gives n 1 for 2 bytes and is refused, as is a stray continuation byte,
  // which gives 0.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n != key.key.size() || (n == 1 && b < 0x20)) return std::nullopt;
  return key.key;
}

// With Control or Command held the key is a shortcut, not text, so on_live_input does not let it
// take the browser over. Key releases are not typing either.
bool types_text(const In::Key& key) {
  return key.down && (key.modifiers & (keys::kControl | keys::kCommand)) == 0 && key_text(key).has_value();
}

bool busy(const AgentEntry& agent, std::uint64_t now) {
  // A last action later than `now` counts as no quiet time at all, which makes the agent busy.
  const std::uint64_t quiet = now > agent.last_action_ms ? now - agent.last_action_ms : 0;
  return agent.acting || quiet < kAgentQuietMs || !agent.held_requests.empty() || agent.held_site ||
         agent.handoff.has_value() || agent.waiters > 0;
}

// Gives a verdict and updates the entry, but does not change who holds the browser: that is left
// to take_over. The numbered tests go by the position of an alternative in LiveInput, so adding
// one in the middle of that type or reordering it changes what they match.
Verdict on_live_input(AgentEntry& agent, const proto::LiveInput& input, std::uint64_t now) {
  const std::size_t index = input.index();
  const In::Mouse* mouse = input.get_if<In::Mouse>();
  const In::Key* key = input.get_if<In::Key>();
  const bool press = mouse && mouse->kind == proto::MouseKind::Pressed;
  const bool release = mouse && mouse->kind == proto::MouseKind::Released;
  // Moving the mouse and copying do not mark the browser as used by the user.
  const bool counts = !(mouse && mouse->kind == proto::MouseKind::Moved) && !input.is<In::Copy>();
  // Inputs that end the handoff_address state while the user holds the browser, and that move the
  // idle clock while the agent does.
  const bool stamped = (index >= 2 && index <= 8) || index == 13 || index == 14 || index == 29 || press || release;

  // 1. The echo of the input that took the browser over.
  if (agent.echo_guard.kind == browser::EchoGuard::Kind::Release && release) {
    // The press that took the browser over was dropped, so its release must be dropped too, or the
    // page would get a release without a press. The guard is cleared because it serves once.
    agent.echo_guard = {};
    return Verdict::Drop;
  }
  // Typing "a" takes over and is dropped. Its release has the same text but does not count as
  // typing, so it matches here and is dropped as well. A second "a" pressed first does count as
  // typing, so it passes and leaves the guard in place.
  if (agent.echo_guard.kind == browser::EchoGuard::Kind::Text && key && !types_text(*key) &&
      key_text(*key) == agent.echo_guard.text) {
    agent.echo_guard = {};
    return Verdict::Drop;
  }
  // 2. The user holds the browser: everything passes and counts.
  if (auto* person = agent.control.get_if<proto::Control::Person>()) {
    // Every input moves the idle clock here, mouse moves included, so a user who only looks around
    // does not lose the browser.
    agent.last_input_ms = now;
    if (counts) agent.human = true;
    if (stamped) agent.handoff_address = false;
    // Any input cancels a running countdown; due_returns can start a new one after another idle
    // period.
    if (person->returns_at) {
      person->returns_at.reset();
      agent.changed = true;
    }
    return Verdict::Pass;
  }
  // 3. The agent holds it: what would take it over.
  std::optional<Verdict> takes;
  // Built aside and stored only when the takeover really happens: with an idle agent the press
  // passes to the page, and so must its release.
  browser::EchoGuard echo;
  if (press) {
    takes = Verdict::TakeOverDrop;
    echo.kind = browser::EchoGuard::Kind::Release;
  } else if (key && types_text(*key)) {
    takes = Verdict::TakeOverDrop;
    echo.kind = browser::EchoGuard::Kind::Text;
    echo.text = *key_text(*key);
  } else if (index == 3 || index == 4) {
    // Dropped like a press or a typed key, but with no echo to wait for, so the guard stays empty.
    takes = Verdict::TakeOverDrop;
  } else if ((index >= 5 && index <= 8) || index == 11 || index == 12 || index == 29) {
    // These take the browser over and still reach the page, so the user's request is carried out
    // at once.
    takes = Verdict::TakeOverPass;
  }
  // 4. Only a busy agent loses its browser; an idle one's page is simply used.
  if (takes && busy(agent, now)) {
    agent.echo_guard = std::move(echo);
    return *takes;
  }
  if (counts) agent.human = true;
  if (stamped) agent.last_input_ms = now;
  return Verdict::Pass;
}

// Does nothing when the user already holds the browser, so a repeated call does not restart the
// elapsed time or add a second audit record.
void take_over(const vorod::StateHandle& state, const proto::SessionId& id, proto::ControlFrom from,
               bool answer_handoff) {
  const std::uint64_t now = times::now_ms();
  Registry& reg = registry();
  // What is needed after the lock is copied out here, because the entry may change or go once the
  // lock is released.
  std::optional<std::string> open;
  std::optional<std::string> question;
  std::optional<AgentPage> page;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || is_person(it->second)) return;
    AgentEntry& agent = it->second;
    proto::Control::Person person;
    person.from = from;
    person.since = now;
    agent.control = std::move(person);
    agent.human = true;
    agent.last_input_ms = now;
    // Ends the current typing run, so that the user's first key after the takeover is written to
    // the journal.
    agent.journal.typing = false;
    // The page on show at the takeover becomes the first stop of the route, and relative_page
    // later shortens the other pages against its origin.
    const std::string address = address_of(agent, 0);
    if (!address.empty() && agent.journal.route.empty()) {
      agent.journal.route.push_back(page_label(agent.sealed, address));
      add_host(agent.journal, address);
    }
    agent.changed = true;
    if (agent.handoff && agent.handoff->address) {
      // The address is taken out of the handoff, so it is opened at most once. When the handoff is
      // kHandoffFreshMs old or more, it is dropped and the user keeps the page that is showing.
      std::string wanted = std::move(*agent.handoff->address);
      agent.handoff->address.reset();
      const std::uint64_t age = now > agent.handoff->at_ms ? now - agent.handoff->at_ms : 0;
      if (age < kHandoffFreshMs) {
        // The daemon opens the page the agent asked the user to see: that is
        // not the user's doing, and it adds no site.
        agent.handoff_address = true;
        open = std::move(wanted);
      }
    }
    // The question's id is copied, not removed: answering it is left for after the lock.
    if (agent.handoff && answer_handoff) question = agent.handoff->question;
    key = agent.key;
    page = browser::active_page(reg, id);
  }
  browser::save_state(key);
  if (open && page) {
    Json params = Json::object();
    params["url"] = *open;
    (void)cdp::cdp_send(*page->connection, page->session, "Page.navigate", params);
  }
  {
    // Wakes those who wait on the registry, once the new state was saved and the navigation sent.
    std::lock_guard<std::mutex> lock(reg.mu);
    ++reg.sequence;
    reg.changed.notify_all();
  }
  publish(state, id);
  // Answered only after control was changed, so an agent that goes on from the answer finds the
  // browser already with the user.
  if (question && state) (void)asks::answer_question(*state, *question, ask::Reply{0, std::nullopt});
  browser_audit::took_over(id, from);
}

// Takes no address of its own: the page to open is the one stored in the agent's handoff, which
// take_over sends.
void open_url(const vorod::StateHandle& state, const proto::SessionId& id, bool from_phone, bool answer_handoff) {
  take_over(state, id, from_phone ? proto::ControlFrom::Phone : proto::ControlFrom::Mac, answer_handoff);
}

namespace {

GateResult closed_gate() { return {GateResult::Kind::Refused, {}, "this agent's browser closed"}; }

// Without a stored report the agent still learns how long the user had the browser, counted from
// the `since` it saw when it began to wait.
GateResult resumed_gate(std::optional<TakeoverReport> report, std::uint64_t since) {
  if (report) return {GateResult::Kind::Resumed, std::move(*report), ""};
  const std::uint64_t now = times::now_ms();
  TakeoverReport fresh;
  fresh.elapsed_ms = now > since ? now - since : 0;
  return {GateResult::Kind::Resumed, std::move(fresh), ""};
}

// Takes a waiting action's wake out of its agent's list; false when the give
// back (or the close) settled it already.
bool withdraw_wake(AgentEntry& agent, const std::shared_ptr<GateWake>& wake) {
  // Needs the registry lock. List and counter change together, so that `waiters` stays right
  // whichever side ends the wait.
  auto it = std::find(agent.gate_wakes.begin(), agent.gate_wakes.end(), wake);
  if (it == agent.gate_wakes.end()) return false;
  agent.gate_wakes.erase(it);
  if (agent.waiters > 0) --agent.waiters;
  return true;
}

}  // namespace

// Needs the registry lock and takes each wake's mutex inside it. Code that holds a wake's mutex
// must therefore not ask for the registry lock; gate releases one before it takes the other. The
// caller then passes the result to wake_gate.
std::vector<std::shared_ptr<GateWake>> settle_gate_locked(AgentEntry& agent, GateWake::End end,
                                                          const std::optional<TakeoverReport>& report) {
  std::vector<std::shared_ptr<GateWake>> woken = std::move(agent.gate_wakes);
  agent.gate_wakes.clear();
  // `waiters` also counts calls of wait_for_handback, which have no wake. With 3 waiters and 2
  // wakes, 1 stays counted and still has to fetch its report.
  const auto served = static_cast<std::uint32_t>(woken.size());
  agent.waiters = agent.waiters > served ? agent.waiters - served : 0;
  for (std::size_t i = 0; i < woken.size(); ++i) {
    std::lock_guard<std::mutex> lock(woken[i]->mu);
    woken[i]->end = end;
    woken[i]->report = report;
  }
  return woken;
}

// Called without the registry lock, so a woken gate does not run straight into it. One
// notification per wake is enough, since each gate call waits on a wake of its own.
void wake_gate(const std::vector<std::shared_ptr<GateWake>>& woken) {
  for (const std::shared_ptr<GateWake>& wake : woken) wake->woken.notify_one();
}

// Holds an action back while the user has the browser: it returns at once when nobody took over,
// resumes with a report after a give back, and refuses when the browser closed or the limit ran
// out.
GateResult gate(const proto::SessionId& id, std::chrono::milliseconds limit) {
  if (!is_taken_over(id)) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Registry& reg = registry();
  // Shared between this call and the agent's list, so it stays valid for whichever side lets go
  // last.
  auto wake = std::make_shared<GateWake>();
  std::uint64_t since = 0;
  {
    Lock lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return closed_gate();
    // The user may have given the browser back since the first check, which had released the lock;
    // there is nothing left to wait for.
    if (!is_person(it->second)) return {GateResult::Kind::Resumed, empty_report(), ""};
    since = it->second.control.get_if<proto::Control::Person>()->since;
    // The counter and the list grow together; withdraw_wake or settle_gate_locked takes both back.
    ++it->second.waiters;
    it->second.gate_wakes.push_back(wake);
    browser::touch(reg, it->second);
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wake->mu);
      // With a limit of 2.5 s the waits last 1, 1 and about 0.5 s. Past the deadline the remaining
      // time is negative, and the wait returns at once after looking at `end`.
      const auto now = std::chrono::steady_clock::now();
      // The registry is looked at again each second, for an end that came
      // some other way than a give back or a close.
      wake->woken.wait_for(lock, std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), deadline - now),
                           [&] { return wake->end != GateWake::End::Waiting; });
      if (wake->end == GateWake::End::Closed) return closed_gate();
      // The report can be moved out because this wake belongs to this call alone.
      if (wake->end == GateWake::End::Back) return resumed_gate(std::move(wake->report), since);
    }
    Lock lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return closed_gate();
    AgentEntry& agent = it->second;
    const bool late = std::chrono::steady_clock::now() >= deadline;
    // Still with the user and time left: wait again. Otherwise this wait is over, and its wake has
    // to come off the list.
    if (is_person(agent) && !late) continue;
    if (!withdraw_wake(agent, wake)) {
      // Settled between the wait and the lock: its answer stands.
      lock.unlock();
      // The registry lock was released first; settle_gate_locked filled this wake under it, so the
      // answer is complete by now.
      std::lock_guard<std::mutex> settled(wake->mu);
      if (wake->end == GateWake::End::Closed) return closed_gate();
      return resumed_gate(std::move(wake->report), since);
    }
    // The number of waiting actions has changed, which is part of the agent's state.
    agent.changed = true;
    ++reg.sequence;
    // Reached with the user in control only when the deadline has passed, as the loop goes round
    // again before it.
    if (is_person(agent)) {
      lock.unlock();
      return {GateResult::Kind::Refused, {},
              "the user has had the browser since " + clock_of(since) +
                  "; your action did not run. Continue with another part or call voro_browser_handoff."};
    }
    // Control came back without this wake being settled. The report is copied because other
    // waiters may need it too, and the last one to leave clears it.
    std::optional<TakeoverReport> copy = agent.waiting_report;
    if (agent.waiters == 0) agent.waiting_report.reset();
    lock.unlock();
    return resumed_gate(std::move(copy), since);
  }
}

// Ends the user's turn: every waiting action gets the report, or it is kept for later when nobody
// waits. It takes the registry lock itself, so callers must not hold it.
void give_back(const vorod::StateHandle& state, const proto::SessionId& id, std::optional<std::string> given) {
  const std::optional<std::string> note = normalise_note(std::move(given));
  // Read before the wait below, so that time spent naming a click does not lengthen the user's
  // turn in the report.
  const std::uint64_t now = times::now_ms();
  Registry& reg = registry();
  std::string key;
  bool waited = false;
  std::vector<std::shared_ptr<GateWake>> woken;
  {
    // The wait releases this lock, so the entry is looked up again afterwards: it may have been
    // removed in the meantime.
    std::unique_lock<std::mutex> lock(reg.mu);
    // A click made just before is named first, so that the report has it.
    reg.changed.wait_for(lock, kClickNamingLimit, [&] {
      auto found = reg.agents.find(id);
      return found == reg.agents.end() || found->second.clicks_naming == 0;
    });
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    // A recording the user did not save is dropped, and its page stops
    // reporting to it.
    (void)flows::stop_recording(reg, id);
    AgentEntry& agent = it->second;
    // Done before the control check, so a recording ends even when the agent already holds the
    // browser.
    agent.recording = false;
    if (!is_person(agent)) return;
    // Must come before the waiters are settled, because they are woken with this report, and
    // before the journal is used again, because it empties it.
    TakeoverReport report = hand_back_locked(agent, note, now);
    // Read now, since settling lowers the counter: with two waiting gates it would be 0
    // afterwards, as if nobody had waited.
    waited = agent.waiters > 0;
    woken = settle_gate_locked(agent, GateWake::End::Back, report);
    // What is left waits for a handback.
    if (agent.waiters > 0) {
      agent.waiting_report = std::move(report);
    } else if (!waited) {
      // Nobody waited, so the report is kept on the entry. When gates took it there is nothing to
      // keep, and neither field is set.
      agent.next_report = std::move(report);
    }
    key = agent.key;
    browser::touch(reg, agent);
    reg.changed.notify_all();
  }
  // The lock is free by now. Each wake already holds its outcome, so a gate that looks before the
  // notification still finds it.
  wake_gate(woken);
  browser::save_state(key);
  publish(state, id);
  browser_audit::gave_back(id, note.has_value());
  // Waiting actions get the note within their report; it is typed into the terminal only when
  // there was none to carry it.
  if (note && !waited) tell_terminal(state, id, *note);
}

// Lets the user keep the browser: the countdown is dropped and the idle period starts afresh from
// `now`. Without a takeover it does nothing.
void keep(const vorod::StateHandle& state, const proto::SessionId& id, std::uint64_t now) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    auto* person = it->second.control.get_if<proto::Control::Person>();
    if (!person) return;
    person->returns_at.reset();
    it->second.last_input_ms = now;
    browser::touch(reg, it->second);
  }
  publish(state, id);
}

// Takes the registry lock, which is not recursive: code that already holds it must use is_person
// instead.
bool is_taken_over(const proto::SessionId& id) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  return it != reg.agents.end() && is_person(it->second);
}

// Needs the registry lock. It picks the agents to give back and starts countdowns, but gives
// nothing back itself.
std::vector<proto::SessionId> due_returns(Registry& reg, std::uint64_t now) {
  std::vector<proto::SessionId> out;
  for (auto& [id, agent] : reg.agents) {
    auto* person = agent.control.get_if<proto::Control::Person>();
    // While a recording runs the browser stays with the user, however long no input comes.
    if (!person || agent.recording) continue;
    // The first test keeps the unsigned subtraction from wrapping when the last input is later
    // than `now`.
    if (now < agent.last_input_ms || now - agent.last_input_ms < kIdleReturnMs) continue;
    // With no action waiting there is nobody to show a countdown for, so the browser goes back at
    // once. This also holds when the last waiter leaves during a countdown.
    if (agent.waiters == 0) {
      out.push_back(id);
    } else if (!person->returns_at) {
      // The first pass that finds the agent idle at time t sets the end to t + kCountdownMs; a
      // later pass at or after that moment returns the browser, unless an input or keep cleared it
      // first.
      person->returns_at = now + kCountdownMs;
      agent.changed = true;
    } else if (now >= *person->returns_at) {
      out.push_back(id);
    }
  }
  return out;
}

void return_idle(const vorod::StateHandle& state, std::uint64_t now) {
  std::vector<proto::SessionId> due;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    due = due_returns(reg, now);
  }
  // Run from a copied list without the lock, because give_back takes it and can wait for a click's
  // name.
  for (const proto::SessionId& id : due) give_back(state, id, std::nullopt);
  // A countdown that started shows in the live view.
  if (state) browser::publish_changed(*state);
}

// Waits without a deadline for the user to give the browser back, asking about once a second
// whether the caller still wants the answer. The result is Back, Gone when it does not, or Closed
// when the entry disappears.
Handback wait_for_handback(const proto::SessionId& id, const std::function<bool()>& still_asked) {
  Registry& reg = registry();
  Lock lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return {Handback::Kind::Closed, {}, "this agent's browser closed"};
  if (!is_person(it->second)) return {Handback::Kind::Back, {}, ""};
  // Counted but given no wake, so give_back leaves the report in waiting_report for this call to
  // fetch.
  ++it->second.waiters;
  browser::touch(reg, it->second);
  Handback::Kind kind = Handback::Kind::Back;
  for (;;) {
    it = reg.agents.find(id);
    // The counter went away with the entry, so there is nothing to take back.
    if (it == reg.agents.end()) return {Handback::Kind::Closed, {}, "this agent's browser closed"};
    if (!is_person(it->second)) break;
    // The callback runs without the lock, so it may be slow or use the registry itself. Iterators
    // from before do not hold after that, hence the new lookups.
    lock.unlock();
    const bool asked = still_asked();
    lock.lock();
    if (!asked) {
      kind = Handback::Kind::Gone;
      it = reg.agents.find(id);
      if (it == reg.agents.end()) return {Handback::Kind::Closed, {}, "this agent's browser closed"};
      break;
    }
    it = reg.agents.find(id);
    if (it == reg.agents.end()) return {Handback::Kind::Closed, {}, "this agent's browser closed"};
    // A give back during the callback has already sent its notification, so control is tested
    // again before sleeping; otherwise that news would wait for the one-second timeout.
    if (!is_person(it->second)) break;
    reg.changed.wait_for(lock, std::chrono::seconds(1));
  }
  AgentEntry& agent = it->second;
  // Undoes the count from the start of the wait; the Back and Gone endings both pass here.
  if (agent.waiters > 0) --agent.waiters;
  browser::touch(reg, agent);
  Handback out{kind, {}, ""};
  // Copied, as several calls may wait for the same give back; the last one out removes it.
  if (kind == Handback::Kind::Back && agent.waiting_report) out.report = *agent.waiting_report;
  if (agent.waiters == 0) agent.waiting_report.reset();
  return out;
}

// Joins the route and the latest actions with " · ". None when there are no actions and the route
// has fewer than two pages.
std::optional<std::string> journal_summary(const Journal& journal) {
  std::vector<std::string> parts;
  // A single page means the user went nowhere, so no route is shown.
  if (journal.route.size() > 1) {
    const std::string base = browser::origin(journal.route.front());
    std::vector<std::string> pages;
    for (const std::string& page : journal.route) pages.push_back(relative_page(page, base));
    // Five pages or more keep the first and the last two: "/", "/a", "/b", "/c", "/d" becomes "/ →
    // … → /c → /d". Four pages are shown in full.
    if (pages.size() >= 5) pages = {pages.front(), "…", pages[pages.size() - 2], pages.back()};
    std::string route;
    for (const std::string& p : pages) route += (route.empty() ? "" : " → ") + p;
    parts.push_back(std::move(route));
  }
  std::vector<std::string> actions;
  for (const std::string& a : journal.actions) {
    // Only neighbours are merged: a, a, b, a becomes a, b, a, which keeps the order of what was
    // done.
    if (actions.empty() || actions.back() != a) actions.push_back(a);
  }
  // With a route and 15 different actions, room is 11 and left_out is 4: the first four are
  // skipped, the last eleven shown and "+4 actions" added.
  const std::size_t room = kSummaryParts - parts.size();
  const std::size_t left_out = actions.size() > room ? actions.size() - room : 0;
  for (std::size_t i = left_out; i < actions.size(); ++i) parts.push_back(actions[i]);
  if (left_out > 0) parts.push_back("+" + std::to_string(left_out) + (left_out == 1 ? " action" : " actions"));
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " · ") + p;
  // Done on the joined text, so these brackets go whether they came from an address or from an
  // element's name.
  erase_all(out, "⟦");
  erase_all(out, "⟧");
  return out;
}

std::string page_label(const std::vector<std::string>& sealed, std::string_view address) {
  if (!sealed.empty() && address.size() >= 4 && address.substr(0, 4) == "http") {
    const std::string o = browser::origin(address);
    if (std::find(sealed.begin(), sealed.end(), o) != sealed.end()) return o + " (sealed)";
  }
  return std::string(address);
}

// None means that the site is not sealed and the caller may describe the action itself. On a
// sealed site the text names the host alone, never the element or field.
std::optional<std::string> sealed_action_text(const std::vector<std::string>& sealed, std::string_view address,
                                              std::uint8_t protection) {
  if (address.size() < 4 || address.substr(0, 4) != "http") return std::nullopt;
  const std::string o = browser::origin(address);
  if (std::find(sealed.begin(), sealed.end(), o) == sealed.end()) return std::nullopt;
  const std::string host = ::classify_url(address).host;
  // Levels 0 to 3 count as protected data; level 4 and kNoField give the neutral wording.
  return protection <= 3 ? "typed protected data in " + host + " (sealed site)"
                         : "interacted with " + host + " (sealed site)";
}

// Keeps the lines about sealed sites from piling up: a "typed" line is added once, and an
// "interacted" line only when no sealed line names that host yet, whether typed or interacted.
void log_action(AgentEntry& agent, const std::string& text, const std::string& address) {
  std::vector<std::string>& actions = agent.journal.actions;
  const std::string host = ::classify_url(address).host;
  if (text.size() > 4 && text.rfind("typed", 0) == 0) {
    if (std::find(actions.begin(), actions.end(), text) != actions.end()) return;
  } else {
    // The spaces make the host match as a whole word, so "bank.example" is not found within
    // "mybank.example".
    const std::string mark = " " + host + " ";
    for (const std::string& a : actions) {
      if (a.size() > 12 && a.ends_with("(sealed site)") && a.find(mark) != std::string::npos) return;
    }
  }
  actions.push_back(text);
  add_host(agent.journal, address);
}

// For use of the page while the agent holds the browser but is not acting. False means that
// nothing was written, as the user has taken over or the agent is at work.
bool log_user_action(AgentEntry& agent, const std::string& text) {
  if (is_person(agent) || agent.acting) return false;
  const std::string address = address_of(agent, 0);
  note_page(agent, address);
  agent.journal.actions.push_back(text);
  add_host(agent.journal, address);
  return true;
}

// Makes the note one line by turning each run of white space into a single space: "  pay \n later
// " becomes "pay later". A note of nothing but white space counts as none.
std::optional<std::string> normalise_note(std::optional<std::string> note) {
  if (!note) return std::nullopt;
  std::string out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char c : *note) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  if (out.empty()) return std::nullopt;
  // The cut falls between characters, and with the three bytes of "…" the note has at most 303
  // bytes.
  if (out.size() > kNoteBytes) out = std::string(cut_at(out, kNoteBytes)) + "…";
  return out;
}

// The text is sent as terminal input, where a control character would act as a key press or begin
// an escape sequence, so these are left out.
std::string terminal_note(std::string_view note) {
  const std::string full = "About the browser: " + std::string(note);
  std::string out;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const auto c = static_cast<unsigned char>(full[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080 to U+009F: 0xC2 followed by 0x80..0x9F.
    if (c == 0xC2 && i + 1 < full.size() && static_cast<unsigned char>(full[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(full[i + 1]) <= 0x9F) {
      // Skips the second byte as well, or half a character would be left. C2 9B is dropped whole,
      // while C2 A9 (©) is kept.
      ++i;
      continue;
    }
    out.push_back(full[i]);
  }
  return out;
}

// The first line is always there; the summary and the note follow only when the report has them.
std::vector<std::string> report_lines(const TakeoverReport& report) {
  std::vector<std::string> out;
  out.push_back("the user took over the browser for " + times::duration_short(report.elapsed_ms) +
                " and gave it back.");
  if (!report.did.empty()) out.push_back(report.did);
  if (report.note) out.push_back("Note: “" + *report.note + "”.");
  return out;
}

// Must come before the matching record_click, which counts the click down again; in between,
// give_back waits for it.
void click_started(const AgentPage& page) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (auto it = reg.agents.find(page.agent); it != reg.agents.end()) ++it->second.clicks_naming;
}

// Works in three steps: it reads the entry under the lock, asks the page for a name without it,
// then writes to the journal under it again.
void record_click(const AgentPage& page, float x, float y) {
  Registry& reg = registry();
  // However it ends, the click is no longer being named.
  struct Done {
    Registry& reg;
    const proto::SessionId& agent;
    // Takes the registry lock, so it must run when this function does not hold it. That works
    // because `done` is declared before the last lock_guard and is destroyed after it.
    ~Done() {
      std::lock_guard<std::mutex> lock(reg.mu);
      if (auto it = reg.agents.find(agent); it != reg.agents.end() && it->second.clicks_naming > 0) {
        --it->second.clicks_naming;
      }
      // Notified even when the entry is gone, since give_back may be waiting for exactly this
      // change.
      reg.changed.notify_all();
    }
  } done{reg, page.agent};
  std::string address;
  std::optional<std::string> sealed_text;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return;
    // Read before the page is asked, because the click may lead to another page while its name is
    // looked up.
    address = address_of(it->second, page.tab);
    // On a sealed site this already gives the whole text, so the element is not looked up in the
    // page at all.
    sealed_text = sealed_action_text(it->second.sealed, address, kNoField);
    // A click during the agent's own action is not written down as the user's.
    if (!is_person(it->second) && it->second.acting) return;
  }
  std::optional<std::string> text = sealed_text;
  if (!text) {
    // The hit test comes first because it sees inside shadow roots; plain elementFromPoint in
    // evaluate is the fallback when one of its steps fails.
    std::optional<Json> value = probe_click(page, x, y);
    if (!value) {
      const std::string expression = std::string(kLabelScript) + "(document.elementFromPoint(" + std::to_string(x) +
                                     ", " + std::to_string(y) + "))";
      value = evaluate(page, expression, kProbeLimit);
    }
    // A null label means that nothing nameable was hit. Then `text` stays empty, and below only
    // the page is noted.
    if (value && value->is_object()) {
      if (value->value("page", false)) {
        text = "clicked the page";
      } else if ((*value)["name"].is_string()) {
        text = "clicked " + (*value)["name"].get<std::string>();
      }
    }
  }
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return;
  AgentEntry& agent = it->second;
  // A click ends the typing run, so the next key is logged again, perhaps for another field.
  agent.journal.typing = false;
  note_page(agent, address);
  if (!text) return;
  if (sealed_text) {
    log_action(agent, *text, address);
  } else {
    // Repeated clicks are all kept here; journal_summary merges neighbours that are the same.
    agent.journal.actions.push_back(*text);
    add_host(agent.journal, address);
  }
  agent.changed = true;
}

// Has two tasks: sealing the site before protected data is typed, and noting the typing in the
// journal. The first is checked on each call until the site is sealed, the second once per typing
// run.
void before_typing(const vorod::StateHandle& state, const AgentPage& page) {
  Registry& reg = registry();
  std::string address;
  bool sealed = false;
  bool record = false;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return;
    const AgentEntry& agent = it->second;
    address = address_of(agent, page.tab);
    const std::string o = browser::origin(address);
    sealed = std::find(agent.sealed.begin(), agent.sealed.end(), o) != agent.sealed.end();
    // The typing flag stays set until a click, a takeover or a give back, so a long text gives one
    // entry, not one per key. Keys during the agent's own action are not noted unless the user
    // holds the browser.
    record = (is_person(agent) || !agent.acting) && !agent.journal.typing;
  }
  // Until the site guard judges pages, every page may have protected fields.
  const bool protected_fields = true;
  const bool seal_address = address.size() >= 4 && address.rfind("http", 0) == 0 && !sealed && protected_fields;
  if (!seal_address && !record) return;
  // Asked without the registry lock, since the page may be slow to answer; both parts below share
  // this one answer.
  Result<std::optional<Field>> field = focused_form_field(page);
  // A page that does not answer is treated as having a protected field. An answer that no field
  // has the focus does not seal.
  if (seal_address && (!field || (*field && (*field)->protection < 4))) {
    const std::string o = browser::origin(address);
    bool fresh = false;
    std::string key;
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(page.agent);
      // Checked again because the lock was released meanwhile: of two calls at the same time only
      // one adds the seal, so the save and the audit record happen once.
      if (it != reg.agents.end() && std::find(it->second.sealed.begin(), it->second.sealed.end(), o) ==
                                        it->second.sealed.end()) {
        it->second.sealed.push_back(o);
        ++it->second.seals;
        browser::touch(reg, it->second);
        // The flag is on the project's browser, not on this agent, so it concerns every agent that
        // uses the same key.
        if (browser::BrowserEntry* b = browser_of(reg, it->second)) b->clipboard_sealed = true;
        key = it->second.key;
        fresh = true;
      }
    }
    if (fresh) {
      browser::save_state(key);
      publish(state, page.agent);
      browser_audit::typed_protected(page.agent, ::classify_url(address).host);
    }
  }
  if (!record) return;
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return;
  AgentEntry& agent = it->second;
  agent.journal.typing = true;
  note_page(agent, address);
  // A failed answer and a missing field look the same from here on: no name, and kNoField as the
  // protection.
  const std::optional<Field> known = field ? *field : std::nullopt;
  const std::uint8_t protection = known ? known->protection : kNoField;
  if (protection == 0) {
    if (auto* person = agent.control.get_if<proto::Control::Person>()) {
      const std::string host = ::classify_url(address).host;
      // A local host is kept whole; other hosts are reduced to their base domain, so several hosts
      // of one site are listed once.
      const std::string site = browser_guard::is_local_host(host, guard::local_addresses()) ? host : browser_guard::base_domain(host);
      if (add_once(person->signed_in, site)) agent.changed = true;
    }
  }
  // Reads the seals after the step above, so the first key on a newly sealed site is already
  // logged without the field's name.
  if (std::optional<std::string> text = sealed_action_text(agent.sealed, address, protection)) {
    log_action(agent, *text, address);
  } else if (known && !known->name.empty() && agent.journal.typed_fields.insert(known->name).second) {
    // Each field name is logged once per journal, however often the user returns to it. The value
    // typed is never read here, and "(hidden)" marks a field with a protection other than 4.
    agent.journal.actions.push_back("typed in " + known->name + (known->protection != 4 ? " (hidden)" : ""));
    add_host(agent.journal, address);
  }
  agent.changed = true;
}

// The visit is noted whoever holds the browser, but the route grows only while the user does.
// Needs the registry lock, as note_visit does.
void on_navigated(AgentEntry& agent, const std::string& address) {
  domains::note_visit(agent, address);
  if (!is_person(agent) || address.empty()) return;
  const std::string label = page_label(agent.sealed, address);
  // A reload adds nothing. Pages of a sealed origin share one label, so moving about within it
  // shows as a single stop.
  if (agent.journal.route.empty() || agent.journal.route.back() != label) agent.journal.route.push_back(label);
  add_host(agent.journal, address);
}

// Pairs with end_action. In between, busy is true, and clicks and keys are not taken for the
// user's unless the user holds the browser.
void begin_action(const proto::SessionId& id, std::uint64_t now) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.acting = true;
  it->second.last_action_ms = now;
  browser::touch(reg, it->second);
}

void end_action(const proto::SessionId& id, std::uint64_t now) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.acting = false;
  // Stamped again at the end, so the quiet period that busy measures runs from the end of the
  // action, not from its start.
  it->second.last_action_ms = now;
  browser::touch(reg, it->second);
}

// `origin` must be written just as it was stored when the site was sealed, since it is compared as
// text. An unknown one changes nothing and leaves no record.
void unseal(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& origin) {
  Registry& reg = registry();
  std::string key;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    auto found = std::find(agent.sealed.begin(), agent.sealed.end(), origin);
    if (found == agent.sealed.end()) return;
    agent.sealed.erase(found);
    // Left on the entry as a message for the agent, which has no other sign here that the site can
    // be read again.
    agent.notes.push_back("the user released " + origin + ": you can read this site's pages again.");
    key = agent.key;
    browser::touch(reg, agent);
  }
  browser::save_state(key);
  publish(state, id);
  browser_audit::released(id, ::classify_url(origin).host);
}

}  // namespace control
