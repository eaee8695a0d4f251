// cli/daemon/browser/audit.h: what happens in an agent's browser that matters
// to the user's trust, written to the black box as records of kind
// "browser": the user taking the browser over and giving it back, protected
// data typed (the site sealed), a sealed site released, and the first visit
// of each outside site. Each record is written on its own short
// "browser-audit" thread, so that the caller never waits for the disk; a
// record whose session is gone, or made without a daemon, is dropped.
#pragma once

#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"

namespace browser {
struct AgentEntry;
}

namespace browser_guard {
struct BlockReason;
}

namespace browser_audit {

// The daemon the records name sessions from; set once at start-up.
void set_daemon(const vorod::StateHandle& state);
// That daemon while it runs; none before start-up and after its end.
vorod::StateHandle current();

// "took over the browser of %{name}" (" (phone)" from the phone), by the user.
void took_over(const proto::SessionId& agent, proto::ControlFrom from);
// "gave the browser back to %{name}", with "with a note" as its result.
void gave_back(const proto::SessionId& agent, bool with_note);
// "typed protected data in %{host}: the site was sealed for %{name}".
void typed_protected(const proto::SessionId& agent, const std::string& host);
// "let %{name} see %{host} again".
void released(const proto::SessionId& agent, const std::string& host);
// "opened %{host}".
void opened(const proto::SessionId& agent, const std::string& host);

// A refused action of the agent's browser: "blocked %{host} (%{reason})"
// for a third-party login or a real payment, "blocked %{reason} on
// %{host}" (or "blocked %{reason}" without a host) for a protected field or
// an eval outside, "blocked %{reason}" for an internal page.
void blocked(const proto::SessionId& agent, const browser_guard::BlockReason& reason);

// The user's name for `by`: USER, else LOGNAME, when not empty.
const std::optional<std::string>& user_name();

}  // namespace browser_audit

namespace domains {

// Adds the outside hosts of the agent's open tabs to its visited hosts, each
// once, in order. Registry lock held.
void note_tab_hosts(browser::AgentEntry& agent);

// A tab of the agent now shows `address`: the visit is counted for the
// domains file (record_visit, opened); the first time its browser reaches
// an outside host, the host joins its visited hosts and the "opened" record
// is started. Registry lock held.
void note_visit(browser::AgentEntry& agent, const std::string& address);

}  // namespace domains
