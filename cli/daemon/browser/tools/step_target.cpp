/*
 * Finds the element a recorded step means by capturing the page's tree again and again and
 * comparing role and name. find_step_target checks the session and who has the browser, then runs
 * search under the agent's lock. Each round, search reduces the capture with target_candidates,
 * lets match_target judge it, and returns, fails or sleeps. Only the element chosen goes through
 * candidate_ref, which gets it the number that later actions use.
 */
#include "cli/daemon/browser/tools/step_target.h"

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/frame.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "core/browser_guard/page_address.h"
#include "core/i18n.h"
#include "core/times.h"

namespace flows {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kBetween{250};
// How long an element that is only similar must wait, giving a slow page time to show the exact
// one.
constexpr std::chrono::milliseconds kGrace{1500};

// Role and name come as objects that hold the text in "value", as in {"value": "button"}. Any
// other shape counts as empty.
std::string text_member(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return "";
  auto value = it->find("value");
  return value != it->end() && value->is_string() ? value->get<std::string>() : "";
}

// A blank is only noted when met and written before the next visible character, so blanks at
// either end vanish: "  Save \n all " becomes "Save all". Only ASCII white space counts; bytes of
// longer UTF-8 characters pass unchanged.
std::string single_blanks(const std::string& text) {
  std::string out;
  bool blank = false;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string tab_url(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return "";
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab ? tab->url : "";
}

// The search itself, with the action lock held and the action marked.
Result<FoundTarget> search(vorod::DaemonState& state, const proto::SessionId& id, const flow::Target& step,
                           std::chrono::milliseconds limit) {
  Result<browser::AgentPage> page = browser::ensure_page(state, id);
  if (!page) return page.error();
  // The clock starts once the page is ready, so the time ensure_page takes is not charged to the
  // limit.
  const Clock::time_point start = Clock::now();
  for (;;) {
    Result<snapshot::Capture> captured = snapshot::capture_tree(*page);
    if (!captured) return captured.error();
    const std::vector<TargetCandidate> candidates = target_candidates(*captured);
    // Same order and length as candidates, so an index from match_target is valid in both lists.
    std::vector<Candidate> plain;
    plain.reserve(candidates.size());
    for (const TargetCandidate& c : candidates) plain.push_back({c.role, c.name});
    const TargetMatch match = match_target(step, plain);
    // Measured after the capture, so even a limit of zero gets one full look at the page, and an
    // exact match is accepted although the time is over.
    const Clock::duration spent = std::max(Clock::duration::zero(), Clock::now() - start);
    const bool over = spent >= limit;
    if (match.kind == TargetMatch::Kind::Exact) return FoundTarget{candidate_ref(candidates, match.value, *page), {}};
    // With a limit below the grace time the limit counts instead: at 1000 ms a similar element is
    // taken from 1000 ms on, before the time-out below is reached.
    if (match.kind == TargetMatch::Kind::Similar && spent >= std::min<Clock::duration>(kGrace, limit)) {
      const TargetCandidate& c = candidates[match.value];
      return FoundTarget{candidate_ref(candidates, match.value, *page), flow::Target{c.role, c.name}};
    }
    // Several similar elements are no reason to stop early, since a later capture may hold an
    // exact one. Here match.value is how many there are, not an index.
    if (over && match.kind == TargetMatch::Kind::Ambiguous) {
      return Error("there are " + std::to_string(match.value) + " elements similar to " + describe_target(step) +
                   " and none identical; the flow does not guess");
    }
    if (over) {
      return Error("could not find " + describe_target(step) + " at " + ::tools::display_url(tab_url(*page)));
    }
    std::this_thread::sleep_for(kBetween);
  }
}

}  // namespace

std::vector<TargetCandidate> target_candidates(const std::vector<Json>& capture) {
  // Roles left out because they are containers, the page itself or bare pieces of text, not
  // elements a step would act on.
  static const std::set<std::string> kSkipped = {"none",       "generic",     "LineBreak",
                                                 "StaticText", "RootWebArea", "InlineTextBox"};
  std::vector<TargetCandidate> out;
  for (const Json& node : capture) {
    if (auto ignored = node.find("ignored"); ignored != node.end() && ignored->is_boolean() && ignored->get<bool>()) {
      continue;
    }
    const std::string role = text_member(node, "role");
    if (role.empty() || kSkipped.count(role)) continue;
    auto backend = node.find("backendDOMNodeId");
    // Without a whole-number backend id the node cannot be addressed later, so it is no candidate.
    if (backend == node.end() || !backend->is_number_integer()) continue;
    // The JSON library keeps large positive numbers as unsigned; one above INT64_MAX would turn
    // negative in the conversion below.
    if (backend->is_number_unsigned() && backend->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    out.push_back({role, single_blanks(text_member(node, "name")), backend->get<std::int64_t>()});
  }
  return out;
}

// The index must be below candidates.size(), as it is not checked. The fallback handed to
// describe_node looks like button "Save", or is the role alone when the name is empty.
std::string candidate_ref(const std::vector<TargetCandidate>& candidates, std::size_t index,
                          const browser::AgentPage& page) {
  const TargetCandidate& c = candidates[index];
  const std::string fallback = c.name.empty() ? c.role : c.role + " \"" + c.name + "\"";
  return "@e" + std::to_string(::tools::describe_node(page, c.backend_node_id, fallback).ref);
}

Result<FoundTarget> find_step_target(vorod::DaemonState& state, const proto::SessionId& id, const flow::Target& step,
                                     std::chrono::milliseconds limit) {
  if (!vorod::session(state, id)) return vorod::require_session(nullptr, id).error();
  if (control::is_taken_over(id)) return Error(i18n::tr("the user has the browser"));
  // Only a starting value, which the lambda replaces with the search's result. A failure of
  // holding_agent itself is returned in its place.
  Result<FoundTarget> found = Error("");
  if (Status held = ::tools::holding_agent(state, id, [&] { found = search(state, id, step, limit); }); !held) {
    return held.error();
  }
  return found;
}

}  // namespace flows
