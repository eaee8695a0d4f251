/*
 * Keeps paused browser requests waiting while the user is asked whether to allow them, then lets
 * them go on or refuses them. hold_for_answer files a request under its question and starts a
 * thread for a new one; that thread asks and passes the result to apply_answer, which settles the
 * waiting requests together. The questions live in one map guarded by the registry lock, which
 * must be free while the user is being asked.
 */
#include "cli/daemon/browser/guard/asks.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "cli/daemon/browser/guard/blocked_page.h"
#include "cli/daemon/browser/guard/judge.h"
#include "cli/daemon/browser/guard/tab_state.h"
#include "cli/daemon/browser/guard/wide.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace guard {
namespace {

// One question to the user and the requests that wait on it.
struct PendingAsk {
  // Kind and host together identify a question; an agent has at most one entry for each such pair.
  AskKind kind = AskKind::Navigate;
  std::string host;
  std::vector<PausedRequest> requests;
  permission::Request question;  // what the user is asked
};

// Guarded by the registry lock.
std::map<proto::SessionId, std::vector<PendingAsk>>& pending() {
  static std::map<proto::SessionId, std::vector<PendingAsk>> asks;
  return asks;
}

std::uint8_t ask_with_permissions(const proto::SessionId& agent, AskKind kind, const std::string& host);
// Atomic because set_ask_user can replace it while other threads read it.
std::atomic<AskUser> ask_user_fn{&ask_with_permissions};

std::string ask_subject(const std::string& host) { return host.empty() ? i18n::tr("a file") : host; }

// Shows the oldest open question. The lookup creates an empty list for an agent that has none,
// which apply_answer has to remove afterwards.
void set_asking(browser::AgentEntry& agent) {
  const std::vector<PendingAsk>& asks = pending()[agent.id];
  if (asks.empty()) {
    agent.asking.reset();
  } else {
    agent.asking = ask_subject(asks.front().host);
  }
  agent.changed = true;
}

std::uint8_t ask_with_permissions(const proto::SessionId& agent, AskKind kind, const std::string& host) {
  vorod::StateHandle state = browser::current_daemon();
  if (!state) return 2;
  permission::Request question;
  {
    // The question is copied inside this block so that the lock is released before ask_user waits.
    // Holding it longer would block apply_answer and everything else that needs the registry.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const PendingAsk& ask : pending()[agent]) {
      if (ask.kind == kind && ask.host == host) question = ask.question;
    }
  }
  return ask_user(*state, agent, host, std::move(question));
}

}  // namespace

// The caller holds the registry lock. This returns at once, and the request stays paused until
// apply_answer runs.
void hold_for_answer(browser::AgentEntry& agent, AskKind kind, const std::string& host, PausedRequest request,
                     permission::Request question) {
  std::vector<PendingAsk>& asks = pending()[agent.id];
  for (PendingAsk& ask : asks) {
    if (ask.kind == kind && ask.host == host) {
      // Joins the question already open: no second thread starts, and one answer settles all its
      // requests.
      ask.requests.push_back(std::move(request));
      return;
    }
  }
  asks.push_back({kind, host, {std::move(request)}, std::move(question)});
  set_asking(agent);
  const proto::SessionId id = agent.id;
  const AskUser ask = ask_user_fn.load();
  // The thread gets copies, since the agent's entry may be gone by the time the user answers.
  Status started = vorod::start_detached("browser-guard", [id, kind, host, ask] {
    apply_answer(id, kind, host, ask(id, kind, host));
  });
  if (!started) {
    vorod::log("browser: no thread for a question: " + started.error().text());
    // Asked of nobody: refused as if nobody answered, once the lock is free.
    std::thread([id, kind, host] { apply_answer(id, kind, host, 2); }).detach();
  }
}

// An answer of 0 allows and any other refuses. Takes the registry lock itself, so the caller must
// not hold it.
void apply_answer(const proto::SessionId& id, AskKind kind, const std::string& host, std::uint8_t answer) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto asks_it = pending().find(id);
  if (asks_it == pending().end()) return;
  std::vector<PendingAsk>& asks = asks_it->second;
  auto found = std::find_if(asks.begin(), asks.end(), [&](const PendingAsk& a) { return a.kind == kind && a.host == host; });
  if (found == asks.end()) return;
  // Taken off the list first, so a second answer to the same question finds nothing and returns.
  PendingAsk ask = std::move(*found);
  asks.erase(found);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) {
    if (asks.empty()) pending().erase(asks_it);
    return;
  }
  browser::AgentEntry& agent = it->second;
  set_asking(agent);
  // Must follow set_asking, whose lookup would create the entry again. `asks` is dangling from
  // here on.
  if (asks.empty()) pending().erase(id);
  if (kind == AskKind::Navigate && answer == 0) add_site(agent, host);
  // A page's own move to a local file is told by the file it names.
  const std::string subject =
      kind == AskKind::OpenFile && ask.question.subject ? paths::tildify(*ask.question.subject) : host;
  tools::add_notice(agent, tools::permission_answer(static_cast<std::uint8_t>(kind), subject, answer));
  // If the agent's browser or its connection is gone, there is nobody to reply to and the held
  // requests are dropped.
  browser::BrowserEntry* browser = browser::find_browser(reg, agent.key, agent.generation);
  if (browser && browser->connection) {
    cdp::Connection& connection = *browser->connection;
    for (const PausedRequest& request : ask.requests) {
      browser::TabRecord* tab = nullptr;
      for (browser::TabRecord& t : agent.tabs) {
        if (t.session == request.session) tab = &t;
      }
      if (answer != 0) {
        // Only a document request of a known tab gets the blocked page; others are refused without
        // one.
        if (request.kind == 0 && request.document && tab) {
          serve_blocked_page(connection, request, agent, tab->target, false);
        } else {
          refuse_quietly(connection, request);
        }
        continue;
      }
      // The browser's own download handling takes an allowed download.
      if (request.kind == 2) note_allowed_download(agent, request.url);
      const bool wide = request.kind == 0 && !request.response_stage && makes_wide(request.url);
      // Watching is set up before the request continues, so it is in place when the page starts to
      // load.
      if (tab && request.kind == 0 && !request.response_stage) watch(connection, *tab, wide);
      continue_request(connection, request, wide);
    }
  }
  browser::touch(reg, agent);
}

// Gives kind, host and number of waiting requests per question. Uses find, so looking does not
// create an entry; the caller holds the registry lock.
std::vector<std::tuple<AskKind, std::string, std::size_t>> pending_asks(const proto::SessionId& agent) {
  std::vector<std::tuple<AskKind, std::string, std::size_t>> out;
  auto it = pending().find(agent);
  if (it == pending().end()) return out;
  for (const PendingAsk& ask : it->second) out.emplace_back(ask.kind, ask.host, ask.requests.size());
  return out;
}

void note_allowed_download(browser::AgentEntry& agent, const std::string& url) {
  constexpr std::size_t kKept = 64;
  agent.allowed_downloads.push_back(url);
  // Keeps the latest 64 addresses: the 65th pushes out the oldest.
  if (agent.allowed_downloads.size() > kKept) agent.allowed_downloads.erase(agent.allowed_downloads.begin());
}

// Null brings back the default. Questions already started keep the function they loaded.
void set_ask_user(AskUser ask) { ask_user_fn.store(ask ? ask : &ask_with_permissions); }

}  // namespace guard
