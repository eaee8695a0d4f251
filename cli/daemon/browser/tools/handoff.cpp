/*
 * Turns an agent's wish for human help into a question, blocks the calling thread until it is
 * settled, and builds the text the tool call returns. A pending entry goes into the shared
 * registry first, tagged with the question's id so that a call clears just its own; then the
 * question is posted. "Take over now" hands control to the user before that entry is cleared, and
 * a second wait lasts until the browser comes back. Audit events are written on detached threads,
 * so the answer does not wait for them.
 */
#include "cli/daemon/browser/tools/handoff.h"

#include <mutex>
#include <utility>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/address.h"
#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/navigate.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/browser_guard/url.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace tools {
namespace {

// 30 minutes in milliseconds; the text returned for an expired question says "30 min" in words, so
// the two change together.
constexpr std::uint64_t kQuestionMs = 1'800'000;

std::string cut_handoff_text(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte cut off. While it has the form 10xxxxxx it continues a UTF-8
  // character, so the cut moves back to that character's first byte. With max 300 and a two-byte
  // letter at bytes 299 and 300, end drops to 299 and the whole letter goes. The "…" is added on
  // top of max, so the result can be 3 bytes longer.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// "asked the user for the browser: {why}" in the session's activity, with
// the outcome word when there is one; on its own thread.
void record_asking(const proto::SessionId& agent, const std::string& why, std::optional<std::string> outcome) {
  (void)vorod::start_detached(
      "browser-audit",
      [agent, why, outcome = std::move(outcome)] {
        // The thread can outlive the call, so it owns copies of its values and fetches the daemon
        // state itself. Without a state or a session the event is dropped silently.
        vorod::StateHandle state = browser_audit::current();
        if (!state) return;
        vorod::SessionHandle found = vorod::session(*state, agent);
        if (!found) return;
        audit::Event event = audit::event_for_session(
            found->info(), audit::Kind::Browser, i18n::tr("asked the user for the browser: %{why}", {{"why", why}}));
        if (outcome) event.result = i18n::tr(*outcome);
        audit::record(std::move(event));
      },
      256 * 1024);
}

// The answer after the user gave the browser back: the takeover report and
// what changed on the agent's page.
std::string handed_back(vorod::DaemonState& state, const proto::SessionId& agent,
                        const browser::TakeoverReport& report) {
  // A failed lookup is no error here: the handle is then asked for with an empty project path, and
  // the agent still gets the report.
  Result<std::filesystem::path> project = agent_session(state, agent);
  std::shared_ptr<browser::AgentHandle> handle =
      browser::agent_handle(agent, project ? *project : std::filesystem::path());
  // Held until the return, so that another holder of this lock cannot act between begin_action and
  // end_action while the page is being read.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  begin_action(agent);
  TakeoverLines took = takeover_report(agent, report);
  std::string answer;
  if (std::optional<browser::AgentPage> page = browser::active_page_locked(agent)) {
    answer = finish_answer(*page, took.text, took.page_text);
  } else {
    // With no active page there is nothing to give finish_answer, so the page text is fenced here
    // before it joins the report's own words.
    answer = took.page_text ? took.text + "\n" + fence_page_text(agent, *took.page_text) : took.text;
  }
  end_action(agent);
  return answer;
}

Result<std::string> wait_back(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                              const proto::SessionId& agent) {
  // The callback answers whether someone still waits for the result. A call without a client
  // counts as waiting; otherwise its connection must still be listed. clients_mu is held for that
  // one lookup, not for the whole wait.
  control::Handback back = control::wait_for_handback(agent, [&] {
    if (!client) return true;
    std::lock_guard<std::mutex> lock(state->clients_mu);
    return state->clients.count(*client) != 0;
  });
  if (back.kind == control::Handback::Kind::Closed) return Error(back.text);
  if (back.kind == control::Handback::Kind::Gone) return Error("");
  return handed_back(*state, agent, back.report);
}

// Clears the agent's pending handoff when it is still `id`'s.
void settle(const vorod::StateHandle& state, const proto::SessionId& agent, const std::string& id) {
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    // A newer handoff of the same agent may have replaced the entry: if question A was followed by
    // B, settling A must leave B's entry in place.
    if (it != reg.agents.end() && it->second.handoff && it->second.handoff->question == id) {
      it->second.handoff.reset();
      browser::touch(reg, it->second);
    }
  }
  browser::publish_agent(*state, agent);
}

// The page the user is shown, opened now when the agent may open it, else
// kept for the takeover. Returns the host the question names.
std::optional<std::string> prepare_page(const vorod::StateHandle& state, const proto::SessionId& agent,
                                        const std::string& id, const std::optional<std::string>& url) {
  const std::uint64_t now = times::now_ms();
  std::optional<std::string> address;
  bool allowed = false;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    if (it == reg.agents.end()) {
      // For an agent without a registry entry the address serves to name the host in the question;
      // nothing is stored, and since `allowed` stays false nothing is opened.
      if (url) address = browser::normalize_url(*url);
    } else {
      browser::AgentEntry& entry = it->second;
      std::uint64_t at = now;
      if (url) {
        address = browser::normalize_url(*url);
      } else if (entry.handoff && entry.handoff->address) {
        // The times are unsigned: if the clock went back, the plain difference would wrap to a
        // huge age, so the age counts as 0 instead.
        const std::uint64_t age = now > entry.handoff->at_ms ? now - entry.handoff->at_ms : 0;
        if (age < control::kHandoffFreshMs) {
          address = entry.handoff->address;
          // An address taken over from the earlier request keeps that request's time, so asking
          // again without a url does not make it fresh again. Stored at 1000 and asked again at
          // 5000, it still counts from 1000.
          at = entry.handoff->at_ms;
        }
      }
      if (address) {
        allowed = guard::check_open(entry, *address, logins::project_logins(entry.project)).kind ==
                  guard::OpenVerdict::Kind::Allowed;
      }
      browser::PendingHandoff pending;
      pending.question = id;
      // An allowed address is left out of the entry, so a later request without a url has none to
      // inherit from this one.
      if (address && !allowed) pending.address = address;
      pending.at_ms = at;
      entry.handoff = std::move(pending);
      browser::touch(reg, entry);
    }
  }
  // Must stay outside the block above: open_page locks the registry mutex again, through load_mark
  // for one, and a std::mutex locked twice by one thread deadlocks. A failure to open does not
  // stop the question from being asked.
  if (address && allowed) (void)open_page(*state, agent, *address, false);
  browser::publish_agent(*state, agent);
  if (!address) return std::nullopt;
  const std::string host = browser_guard::host(*address);
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace

// Empty words between blanks are skipped, so "  sign   in " becomes "sign in". A reason of blanks
// alone comes out empty, which handoff refuses.
std::string handoff_reason(std::string_view reason) {
  std::string out;
  for (std::string_view word : proto::split_on_space(reason)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return cut_handoff_text(std::move(out), 300);
}

Result<std::string> handoff(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                            const proto::SessionId& agent, const std::string& reason,
                            const std::optional<std::string>& url, const std::optional<std::string>& request) {
  const std::string why = handoff_reason(reason);
  if (why.empty()) return Error("say in reason what the user needs to do");
  std::string id;
  // With the tool server's id, a repeated call finds the question it asked before and joins it
  // below; a random id starts a new one.
  if (request && !request->empty()) {
    id = *request;
  } else {
    id = proto::Uuid::random().hex();
  }
  // The user already has the browser, so there is nothing to ask: the call just waits for it to
  // come back.
  if (control::is_taken_over(agent)) return wait_back(state, client, agent);

  bool joining = false;
  if (std::optional<std::optional<proto::SessionId>> asker = asks::asker_of(id)) {
    if (!asker->has_value() || **asker != agent) return Error("that request belongs to another agent");
    joining = true;
  }
  std::optional<std::string> host;
  // A joining call skips both steps, since the first call did them: repeating them would rewrite
  // the pending entry and record the request twice. Its `host` stays empty, so the question built
  // below has no detail line.
  if (!joining) {
    host = prepare_page(state, agent, id, url);
    record_asking(agent, why, std::nullopt);
  }
  const std::uint64_t now = times::now_ms();
  ask::Question question;
  question.id = id;
  question.session = agent;
  question.text = why;
  // The user saw only the agent's reason: the host says where they will be.
  if (host) question.detail = i18n::tr("You will see %{host}.", {{"host", *host}});
  question.options = {ask::Choice{i18n::tr("Take over now"), std::nullopt, std::nullopt},
                      ask::Choice{i18n::tr("Not now"), std::nullopt, std::nullopt}};
  question.urgency = ask::Urgency::High;
  question.asked_at = now;
  question.deadline = now + kQuestionMs;
  question.browser = true;
  const asks::WaitResult waited = asks::post_question(*state, client.value_or(0), agent, id, question);

  // Points into waited.outcome, so `waited` must stay alive and unchanged as long as this is read.
  const ask::Outcome::Answered* answered = nullptr;
  if (waited.kind == asks::WaitResult::Kind::Ended && waited.outcome) {
    answered = waited.outcome->get_if<ask::Outcome::Answered>();
  }
  // Choice 0 is the first entry of question.options, so their order matters. This comes before
  // settle, which drops the pending entry together with the address kept in it for the takeover.
  if (answered && answered->reply.choice == 0U) control::open_url(state, agent, false, false);
  settle(state, agent, id);

  // The entry is settled before this switch, so the error returns leave no pending handoff of this
  // question behind either.
  switch (waited.kind) {
    case asks::WaitResult::Kind::Ended: break;
    case asks::WaitResult::Kind::Gone: return Error("the request no longer exists");
    case asks::WaitResult::Kind::OtherAsker: return Error("that request belongs to another agent");
    case asks::WaitResult::Kind::NotWaiting: return Error("");
    case asks::WaitResult::Kind::Invalid: return Error(waited.error);
  }
  if (answered && answered->reply.choice == 0U) {
    Result<std::string> back = wait_back(state, client, agent);
    // Written once the browser is back, so a takeover that ends in an error leaves just the first
    // audit event.
    if (back) record_asking(agent, why, "took over");
    return back;
  }
  // An answer other than the first choice counts as "not now", a written reply too; its words are
  // passed on, cut to 300 bytes.
  if (answered) {
    record_asking(agent, why, "not now");
    const std::optional<std::string>& said = answered->reply.text;
    const std::string words = said ? cut_handoff_text(*said, 300) : "";
    if (words.empty()) return std::string("the user cannot right now. Continue without it or ask again later.");
    return "the user cannot right now: “" + words + "”. Continue without it or ask again later.";
  }
  if (waited.outcome && waited.outcome->is<ask::Outcome::Expired>()) {
    record_asking(agent, why, "no answer");
    return std::string("nobody took over the browser in 30 min; continue without it or ask again later.");
  }
  // What is left is an ended question whose outcome is absent or neither answered nor expired.
  record_asking(agent, why, "withdrawn");
  return Error("the request was withdrawn");
}

}  // namespace tools
