/*
 * Each event function fills a Values with an untranslated message key and passes it to start,
 * whose detached thread runs write. That thread looks the daemon and the session up again,
 * translates the text and records the event. The daemon is shared as a weak pointer under its own
 * mutex, so a pending record does not keep it alive. The domains functions at the end update an
 * agent's host lists under the registry lock, and the first insert of a host into `opened` decides
 * whether a record is started.
 */
#include "cli/daemon/browser/audit.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "cli/daemon/browser/domains.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/audit/domains.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/proto/session.h"
#include "core/times.h"

namespace browser_audit {
namespace {

// Stack of each record's thread, 262144 bytes; all of write, translation and recording included,
// has to fit in it.
constexpr std::size_t kAuditStack = 256 * 1024;

std::mutex daemon_mu;
std::weak_ptr<vorod::DaemonState> daemon;  // guarded by daemon_mu

}  // namespace

// Locking the weak pointer gives null once the daemon has ended; otherwise the caller's handle
// keeps the daemon alive for as long as it is held.
vorod::StateHandle current() {
  std::lock_guard<std::mutex> lock(daemon_mu);
  return daemon.lock();
}

namespace {

// Owns copies of its strings, because the thread that reads them can outlive the caller's
// arguments.
struct Values {
  proto::SessionId agent;
  std::string english;  // the message key
  std::string host;
  std::optional<std::string> result;  // its English key
  bool by_user = false;
  std::string reason;  // translated already
};

// One record's body: the session's labels, the text in the user's
// language, then the black box.
void write(const Values& v) {
  vorod::StateHandle state = current();
  if (!state) return;
  vorod::SessionHandle found = vorod::session(*state, v.agent);
  if (!found) return;
  const proto::SessionInfo info = found->info();
  // The same three values go to every key, though a key such as "opened %{host}" names just one of
  // them.
  const std::string text = i18n::tr(v.english, {{"name", info.display_name()}, {"host", v.host}, {"reason", v.reason}});
  audit::Event event = audit::event_for_session(info, audit::Kind::Browser, text);
  if (v.result) event.result = i18n::tr(*v.result);
  if (v.by_user) event.by = user_name();
  audit::record(std::move(event));
}

void start(Values v) {
  // A record that cannot be started is lost: the browser goes on.
  (void)vorod::start_detached("browser-audit", [v = std::move(v)] { write(v); }, kAuditStack);
}

}  // namespace

void set_daemon(const vorod::StateHandle& state) {
  std::lock_guard<std::mutex> lock(daemon_mu);
  daemon = state;
}

const std::optional<std::string>& user_name() { return audit::login_name(); }

void took_over(const proto::SessionId& agent, proto::ControlFrom from) {
  start({agent,
         from == proto::ControlFrom::Phone ? "took over the browser of %{name} (phone)"
                                           : "took over the browser of %{name}",
         "", std::nullopt, true});
}

void gave_back(const proto::SessionId& agent, bool with_note) {
  start({agent, "gave the browser back to %{name}", "",
         with_note ? std::optional<std::string>("with a note") : std::nullopt, true});
}

void typed_protected(const proto::SessionId& agent, const std::string& host) {
  start({agent, "typed protected data in %{host}: the site was sealed for %{name}", host, std::nullopt, true});
}

void released(const proto::SessionId& agent, const std::string& host) {
  start({agent, "let %{name} see %{host} again", host, std::nullopt, true});
}

// The false leaves `by` unset in write: opening a site is recorded as the agent's doing, not the
// user's.
void opened(const proto::SessionId& agent, const std::string& host) {
  start({agent, "opened %{host}", host, std::nullopt, false});
}

void blocked(const proto::SessionId& agent, const browser_guard::BlockReason& reason) {
  using Kind = browser_guard::BlockReason::Kind;
  // Starts from the wording without a host; the switch replaces it where the reason's text is a
  // host. A RealPayment with text "shop.example" becomes "blocked shop.example (…)", while a
  // ProtectedField with empty text keeps this default.
  Values v{agent, "blocked %{reason}", "", std::nullopt, false, reason.label()};
  switch (reason.kind) {
    case Kind::ThirdPartyLogin:
    case Kind::RealPayment:
      v.english = "blocked %{host} (%{reason})";
      v.host = reason.text;
      break;
    case Kind::ProtectedField:
    case Kind::EvalOutside:
      if (!reason.text.empty()) {
        v.english = "blocked %{reason} on %{host}";
        v.host = reason.text;
      }
      break;
    case Kind::Scheme:
    case Kind::ControlPort: break;
  }
  start(std::move(v));
}

}  // namespace browser_audit

namespace domains {
namespace {

bool add_once(std::vector<std::string>& list, const std::string& host) {
  if (std::find(list.begin(), list.end(), host) != list.end()) return false;
  list.push_back(host);
  return true;
}

}  // namespace

void note_tab_hosts(browser::AgentEntry& agent) {
  for (const browser::TabRecord& tab : agent.tabs) {
    if (std::optional<std::string> host = guard::external_http_host(tab.url)) add_once(agent.visited, *host);
  }
}

// The address goes to record_visit before the filter, so one without an outside host is still
// passed on there.
void note_visit(browser::AgentEntry& agent, const std::string& address) {
  record_visit(agent.id, agent, address, true);
  std::optional<std::string> host = guard::external_http_host(address);
  if (!host) return;
  add_once(agent.visited, *host);
  // `opened` is kept apart from `visited` because note_tab_hosts fills `visited` silently: a host
  // known from an open tab still gets its record on the first visit noted here.
  if (agent.opened.insert(*host).second) browser_audit::opened(agent.id, *host);
}

}  // namespace domains
