/*
 * Runs a recorded flow against an agent's live browser and reports what came of it as text.
 * run_flow finds the flow by name, settles its parameters and login, then takes the steps in
 * order: run_action performs one, and the expect functions wait for the address or text recorded
 * with it. The Replay value carries a private copy of the flow, which find_target edits when an
 * element was renamed, and that copy reaches the disk only after the last step succeeded. The
 * first error ends the run, and the registry lock is released before each tool call.
 */
#include "cli/daemon/browser/flows/replay.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/flows/audit.h"
#include "cli/daemon/browser/tools/handoff.h"
#include "cli/daemon/browser/tools/press.h"
#include "cli/daemon/browser/tools/use_login.h"
#include "cli/daemon/browser/guard/wide.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/click.h"
#include "cli/daemon/browser/tools/fill.h"
#include "cli/daemon/browser/tools/navigate.h"
#include "cli/daemon/browser/tools/step_target.h"
#include "cli/daemon/browser/tools/wait.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/url.h"
#include "core/flow/catalogue.h"
#include "core/flow/match.h"
#include "core/flow/params.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace flows {
namespace {

namespace fs = std::filesystem;
using flow::Action;

constexpr std::chrono::milliseconds kFindLimit{8000};
// Shorter than kFindLimit because here a missing password field is the good outcome, and waiting
// the full time for it would slow down sign-in steps that are already done.
constexpr std::chrono::milliseconds kPasswordLook{1500};
constexpr std::chrono::milliseconds kExpectLimit{10000};
// Counted in bytes. A longer last answer is left out whole, not cut.
constexpr std::size_t kLastAnswerMax = 800;

// What the helpers share during one run. `flow` is a copy of the listed entry, so changes to its
// targets stay in memory until run_flow writes them to `path`.
struct Replay {
  vorod::StateHandle state;
  std::optional<vorod::ConnectionId> client;
  proto::SessionId agent;
  std::string name;  // the flow's listed name
  fs::path path;
  flow::Flow flow;
  Resolved params;
};

// `line` becomes the step's numbered entry in the report, while `answer` is the tool's own text,
// of which run_flow keeps only the latest. `adjusted` says that the step's target was replaced.
struct StepResult {
  std::string line;
  std::string answer;
  bool adjusted = false;
};

// The tools report a takeover as a successful answer, so callers must test the text as well as the
// Result, or an interrupted step would count as done. The prefix has to match the tools' wording.
bool took_over(const std::string& answer) { return answer.starts_with("the user took over"); }

// Cuts at whichever of ? and # comes first, so "/orders?page=2#top" gives "/orders". With neither
// present, find_first_of gives npos and the whole address is kept.
std::string before_query(std::string_view address) { return std::string(address.substr(0, address.find_first_of("?#"))); }

// Recorded addresses may be relative to the flow's site. One that starts with a slash gets the
// site put before it, and others, or those of a flow without a site, pass through unchanged.
std::string on_site(const Replay& r, const std::string& address) {
  if (address.starts_with("/") && r.flow.site) return *r.flow.site + address;
  return address;
}

// The active page's address and its main document's status.
std::pair<std::string, std::optional<std::uint16_t>> page_state(const proto::SessionId& agent) {
  browser::Registry& reg = browser::registry();
  // Address and status are copied out under one lock, so they describe the same tab at the same
  // moment. An unknown agent or a missing active tab gives an empty address and no status.
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  if (it == reg.agents.end()) return {};
  const browser::TabRecord* tab = browser::find_tab(it->second, it->second.active);
  if (!tab) return {};
  return {tab->url, tab->http_status};
}

std::string page_url(const Replay& r) { return page_state(r.agent).first; }

// Empty both for an agent without a login and for one that is not in the registry; run_flow tries
// to switch the login in either case.
std::optional<std::string> login_in_use(const proto::SessionId& agent) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  return it == reg.agents.end() ? std::nullopt : it->second.login;
}

// Folds only A to Z, independent of the locale: "Anna" equals "ANNA", while accented letters must
// match byte for byte.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Opening is not enough: the page must also have landed where the recording says. A redirect
// elsewhere or an HTTP error becomes an Error, even though the tool itself succeeded.
Result<std::string> open_step(Replay& r, const std::string& address) {
  Result<std::string> opened = tools::open_page(*r.state, r.agent, on_site(r, address), false);
  if (!opened) return Error(opened.error().text());
  if (took_over(*opened)) return Error(*opened);
  const auto [url, status] = page_state(r.agent);
  const std::string expected = before_query(address);
  // An address that is empty before its query or fragment gives nothing to compare, so the landing
  // check is skipped.
  if (!expected.empty()) {
    const std::string origin = origin_of(url);
    // A relative address is compared with the page's address without its origin. For a recorded
    // "/orders?page=2", landing on "/orders/12" passes because only the prefix counts, while
    // "/login" fails.
    const std::string_view from = address.starts_with("/") ? std::string_view(url).substr(origin.size()) : url;
    if (!from.starts_with(expected)) return Error("opened " + address + " and the page went to " + short_url(url));
  }
  // Tested after the landing check, so a redirect is reported as a redirect even when its target
  // also failed. A 399 passes, a 404 stops the flow, and a page without a known status passes.
  if (status && *status >= 400) return Error(address + " answered " + std::to_string(*status));
  return opened;
}

struct Found {
  std::string ref;
  std::string note;  // the renaming note; "" for the element as recorded
};

// Waits for the recorded element and gives the reference the click and fill tools need. When only
// a similar element is found, the step goes on with that one and the caller's `target` is changed
// to it.
Result<Found> find_target(Replay& r, flow::Target& target, bool& adjusted) {
  Result<FoundTarget> found = find_step_target(*r.state, r.agent, target, kFindLimit);
  if (!found) return Error(found.error().text());
  Found out{found->ref, ""};
  if (found->similar) {
    // `target` refers into the Replay's flow, so this assignment is what write_flow later saves.
    // `adjusted` must be set with it, or the change would be lost at the end of the run.
    target = *found->similar;
    adjusted = true;
    const std::string url = page_url(r);
    // For a page on a non-local web host the note leaves out the element's new name, so text
    // chosen by that page does not enter the report. Local pages get the new description.
    const bool outside = url.starts_with("http") && !guard::is_local_url(url) && !classify_url(url).host.empty();
    out.note = outside ? " (renamed on the page)" : " (now " + describe_target(target) + ")";
  }
  return out;
}

// Whether the sign-in page has been left: not while the page is still on the
// sign-in address, nor while its password field is there.
bool signed_in(Replay& r, const std::string& sign_in_address, bool has_then, const flow::Target& password) {
  // The address tells something only when the step has a `then`. Without one the sign-in address
  // itself was opened, so still being there proves nothing and the password field alone decides.
  if (has_then && before_query(page_url(r)) == before_query(sign_in_address)) return false;
  return !find_step_target(*r.state, r.agent, password, kPasswordLook);
}

// The waits of a step's expectations, through the agent's own wait tool: the
// active page's address holding the expected one, the page's text holding
// the expected text.
Status expect_address(Replay& r, const std::string& expected) {
  const proto::WaitFor what{proto::WaitFor::Url{on_site(r, expected)}};
  // The tool refuses every read of a sealed page (the user signed in there
  // during a handoff); the address is no text of the page, so there the
  // wait runs on the page itself.
  std::optional<browser::AgentPage> page = browser::active_page_locked(r.agent);
  if (page && guard::is_sealed_page(*page)) {
    if (tools::wait_for(what, kExpectLimit, *page)) return {};
  } else if (tools::wait_action(*r.state, r.agent, what, kExpectLimit)) {
    return {};
  }
  // Both ways of waiting end here when they fail; the message gives the page's present address
  // instead of the wait's own error.
  return Error("expected to reach " + expected + ", but the page is at " + short_url(page_url(r)));
}

// Unlike expect_address this has no direct wait for a sealed page, because it reads the page's
// text. The tool's refusal there becomes part of the error and stops the flow.
Status expect_text(Replay& r, const std::string& expected) {
  const proto::WaitFor what{proto::WaitFor::Text{{expected}}};
  Result<std::string> met = tools::wait_action(*r.state, r.agent, what, kExpectLimit);
  if (met) return {};
  return Error("expected to see \u201c" + expected + "\u201d: " + met.error().text());
}

// A handoff that did not end with the user's work done stops the flow.
Result<std::string> ask_user(Replay& r, const std::string& reason, const std::optional<std::string>& url) {
  Result<std::string> answer = tools::handoff(r.state, r.client, r.agent, reason, url, std::nullopt);
  if (!answer) return Error(answer.error().text());
  // A declined or unanswered handoff also comes back as a successful answer, so these phrases in
  // its text are what tells it from a finished one.
  if (answer->find("the user cannot right now") != std::string::npos ||
      answer->find("nobody took over") != std::string::npos) {
    return Error(*answer);
  }
  return answer;
}

// Performs one step according to its action's kind. The step is not const because find_target may
// replace its target. Expectations are left to run_flow, which checks them only after this
// succeeded.
Result<StepResult> run_action(Replay& r, flow::Step& step) {
  StepResult out;
  if (auto* open = step.action.get_if<Action::Open>()) {
    Result<std::string> opened = open_step(r, open->url);
    if (!opened) return std::move(opened).error();
    out.line = "opened " + open->url;
    out.answer = std::move(*opened);
  } else if (auto* press = step.action.get_if<Action::Press>()) {
    Result<std::string> pressed = tools::press_action(*r.state, r.agent, press->key);
    if (!pressed) return Error(pressed.error().text());
    if (took_over(*pressed)) return Error(*pressed);
    out.line = "pressed " + press->key;
    out.answer = std::move(*pressed);
  } else if (auto* click = step.action.get_if<Action::Click>()) {
    // Described before the search, which may overwrite the target. The report thus names the
    // recorded element first and the renamed one in the note after it.
    const std::string described = describe_target(click->target);
    Result<Found> found = find_target(r, click->target, out.adjusted);
    if (!found) return std::move(found).error();
    Result<std::string> clicked = tools::click_action(*r.state, r.agent, found->ref, false);
    if (!clicked) return Error(clicked.error().text());
    if (took_over(*clicked)) return Error(*clicked);
    out.line = "clicked " + described + found->note;
    out.answer = std::move(*clicked);
  } else if (auto* fill = step.action.get_if<Action::Fill>()) {
    const Filled value = fill_params(fill->value, r.params);
    const std::string described = describe_target(fill->target);
    // The value has to come from the user, so it is never filled in here: the browser is handed
    // over, and the flow goes on once it is given back.
    if (value.needs_user) {
      const std::string reason = i18n::tr("Fill in %{field} so the flow \u201c%{name}\u201d can continue, then give the browser back.",
                                          {{"field", described}, {"name", r.name}});
      Result<std::string> asked = ask_user(r, reason, std::nullopt);
      if (!asked) return std::move(asked).error();
      // The user only fills the field in. The click puts the focus back into it, so that the Enter
      // which follows submits from there. The element is looked up now, since the page may have
      // changed during the handoff.
      if (fill->submit) {
        Result<Found> found = find_target(r, fill->target, out.adjusted);
        if (!found) return std::move(found).error();
        if (Result<std::string> c = tools::click_action(*r.state, r.agent, found->ref, false); !c) return Error(c.error().text());
        if (Result<std::string> p = tools::press_action(*r.state, r.agent, "Enter"); !p) return Error(p.error().text());
      }
      out.line = "the user filled in " + described;
      out.answer = std::move(*asked);
    } else {
      Result<Found> found = find_target(r, fill->target, out.adjusted);
      if (!found) return std::move(found).error();
      Result<std::string> filled =
          tools::fill_action(*r.state, r.agent, {proto::FillField{found->ref, value.text}}, fill->submit, false);
      if (!filled) return Error(filled.error().text());
      if (took_over(*filled)) return Error(*filled);
      out.line = "filled " + described + found->note;
      out.answer = std::move(*filled);
    }
  } else if (auto* sign_in = step.action.get_if<Action::SignIn>()) {
    // Opening the page behind the sign-in first shows whether a session already exists, which
    // spares the user a needless handoff.
    const std::string first = sign_in->then.value_or(sign_in->at);
    Result<std::string> opened = open_step(r, first);
    // With a `then`, a failed opening is expected: a signed-out user is usually redirected, which
    // open_step reports as an error. signed_in then decides. Without one, the sign-in page itself
    // must open.
    if (!opened && !sign_in->then) return std::move(opened).error();
    const std::string address = on_site(r, sign_in->at);
    if (signed_in(r, address, sign_in->then.has_value(), sign_in->password)) {
      const std::optional<std::string> login = login_in_use(r.agent);
      out.line = "signed in" + (login ? " (login \u201c" + *login + "\u201d)" : std::string());
    } else {
      const std::string reason = i18n::tr("Sign in to %{host} so the flow \u201c%{name}\u201d can continue, then give the browser back.",
                                          {{"host", classify_url(address).host}, {"name", r.name}});
      Result<std::string> asked = ask_user(r, reason, address);
      if (!asked) return std::move(asked).error();
      // After the handoff the opening must succeed, with or without a `then`. The user is asked
      // only once per step; a second failed check stops the flow.
      if (Result<std::string> again = open_step(r, first); !again) return std::move(again).error();
      if (!signed_in(r, address, sign_in->then.has_value(), sign_in->password)) {
        return Error("the sign-in did not get past " + sign_in->at);
      }
      out.line = "the user signed in";
    }
    // This is the first opening's answer. If that opening failed and the user signed in
    // afterwards, the step leaves an empty answer.
    if (opened) out.answer = std::move(*opened);
  }
  return out;
}

// Where the file is, for the answer: inside the project, else inside the
// repository, else in full.
std::string shown_path(const fs::path& path, const proto::SessionInfo& info) {
  for (const fs::path& base : {info.project, paths::project_root(info.cwd)}) {
    if (base.empty()) continue;
    // The comparison is purely textual and does not touch the disk. With base /work/app,
    // /work/app/flows/a becomes flows/a; with base /work/app/web it would begin with "..", so the
    // next base is tried.
    const fs::path rel = path.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
  }
  return path.string();
}

}  // namespace

Result<std::string> run_flow(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                             const proto::SessionId& agent, const std::string& name,
                             const std::map<std::string, std::string>& params) {
  vorod::SessionHandle session = vorod::session(*state, agent);
  if (!session) return Error("session " + agent.short_id() + " does not exist");
  const proto::SessionInfo info = session->info();
  const std::vector<Entry> listed = list_flows({paths::project_root(info.cwd), info.project});
  // The name asked for is turned into its slug before comparing, so it need not be typed exactly
  // as listed. If several entries share the name, the last one listed wins.
  const std::string stem = slug(name);
  const Entry* entry = nullptr;
  for (const Entry& e : listed) {
    if (e.name == stem) entry = &e;
  }
  if (!entry) {
    if (listed.empty()) {
      return Error("there are no recorded flows in this project: ask the user to record one (browser panel \u203a \u22ef \u203a "
                   "Record a flow)");
    }
    std::string names;
    for (const Entry& e : listed) names += (names.empty() ? "" : ", ") + e.name;
    return Error("there is no flow \u201c" + name + "\u201d; the recorded ones: " + names);
  }
  Replay r{state, client, agent, entry->name, entry->path, entry->flow, {}};
  // Resolved before the login is switched or a page opened, so a parameter error leaves the
  // browser as it was.
  Result<Resolved> resolved = resolve_params(r.flow, params);
  if (!resolved) return std::move(resolved).error();
  r.params = std::move(*resolved);

  std::vector<std::string> lines;
  if (r.flow.login) {
    const std::optional<std::string> in_use = login_in_use(agent);
    if (!in_use || !same_ascii_case(*in_use, *r.flow.login)) {
      // A login that cannot be used does not stop the flow. The report says so and the steps still
      // run; a sign-in step can then ask the user.
      Result<std::string> switched = tools::use_login(*state, agent, r.flow.login);
      lines.push_back(switched ? "signed in as \u201c" + *r.flow.login + "\u201d"
                               : "the login \u201c" + *r.flow.login + "\u201d is no longer saved");
    }
  }
  const std::size_t total = r.flow.steps.size();
  std::string latest;
  bool adjusted = false;
  for (std::size_t n = 1; n <= total; ++n) {
    flow::Step& step = r.flow.steps[n - 1];
    // The error stands unless the step runs. The takeover is checked anew before each step,
    // because the user can take the browser at any time between two of them.
    Result<StepResult> done = Error("the user has the browser");
    if (!control::is_taken_over(agent)) done = run_action(r, step);
    // The address is awaited before the text, and either failure turns the finished step into an
    // error. A step that fails here is not listed under "Done:", although its action took place.
    if (done && step.expect_url) {
      const Filled url = fill_params(*step.expect_url, r.params);
      if (Status met = expect_address(r, url.text); !met) {
        done = std::move(met).error();
      } else {
        done->line += " \u2192 " + url.text;
      }
    }
    if (done && step.expect_text) {
      const Filled text = fill_params(*step.expect_text, r.params);
      if (Status met = expect_text(r, text.text); !met) {
        done = std::move(met).error();
      } else {
        done->line += " \u00b7 saw \u201c" + text.text + "\u201d";
      }
    }
    if (!done) {
      std::string stopped = "Flow \u201c" + r.name + "\u201d stopped at step " + std::to_string(n) + " of " +
                            std::to_string(total) + ": " + done.error().text();
      if (!lines.empty()) {
        stopped += "\nDone: ";
        for (std::size_t i = 0; i < lines.size(); ++i) stopped += (i ? "\n" : "") + lines[i];
      }
      stopped += "\nThe page would not let it continue: carry on by hand from here (take a snapshot) or ask the user to "
                 "record the flow again.";
      return Error(std::move(stopped));
    }
    lines.push_back(std::to_string(n) + ". " + done->line);
    // Replaced even by an empty answer, so the report never ends with the answer of an earlier
    // step.
    latest = std::move(done->answer);
    adjusted = adjusted || done->adjusted;
  }
  std::string answer = "Flow \u201c" + r.name + "\u201d ran (" + std::to_string(total) + " steps):";
  for (const std::string& line : lines) answer += "\n" + line;
  // Only a complete run gets here; replacements found before a failing step are dropped with the
  // Replay. A failed write is only mentioned, as the steps themselves have succeeded.
  if (adjusted) {
    if (Status written = write_flow(r.path, r.flow); written) {
      answer += "\nThe page changed and the flow was adjusted (" + shown_path(r.path, info) + ").";
    } else {
      answer += "\nThe page changed, but the flow could not be adjusted: " + written.error().text();
    }
  }
  if (!latest.empty() && latest.size() <= kLastAnswerMax) answer += "\n" + latest;
  audit_flow_ran(agent, r.name);
  return answer;
}

}  // namespace flows
