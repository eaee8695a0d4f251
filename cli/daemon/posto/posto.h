// cli/daemon/posto/posto.h: the daemon's station handling. It stores each
// project's stations and this machine's rules for its folders, runs commands
// at a station folder for whoever asks (under the folder's rule when a fleet
// machine without full access asks), and is the gate such a machine passes
// through: it may run commands and start agents only where the rules allow,
// and it sees and touches only the agents it started here.
//
// A fleet machine without full access is called a remote machine here; a
// fleet machine with full access counts as the user.
//
// State, each behind its own mutex and taken only for one lookup or change:
// the label each connection gave itself (SetCallerLabel), and which remote
// machine started which session. Both live in memory only. Edits of the two
// station files are serialised, one mutex per file.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/request.h"
#include "core/proto/ids.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace posto {

// Offered every request before the dispatcher's own arms: none when the
// request is not the station module's; otherwise the request was handled
// (any reply already queued) or failed with the text to answer as an Error.
std::optional<Status> handle_request(const vorod::RequestContext& request, const proto::ClientMsg& msg);

// For every request of a remote machine (mesh index `slot`), before the
// dispatcher: none when it may go on, or the refusal text to answer instead.
std::optional<std::string> check_remote_request(std::uint32_t slot, const proto::ClientMsg& msg);

// None when the remote machine `slot` started `session` here; otherwise
// "<name> can only touch the agents it started here.".
std::optional<std::string> check_own_agent(const proto::SessionId& session, std::uint32_t slot);

// Records that remote machine `slot` started `session`.
void note_started(const proto::SessionId& session, std::uint32_t slot);

// Whether `who` may see `session` in the session list: everyone but a
// remote machine; a remote machine only the sessions it started.
bool visible_to(const caller::Caller& who, const proto::SessionId& session);

// Sets the label connection `connection` gave itself, replacing any other.
void set_connection_label(vorod::ConnectionId connection, std::string label);
// Forgets the label of connection `connection`, which has ended.
void forget_connection(vorod::ConnectionId connection);

// How `who` on `connection` is named to the user: "agent <id>", a fleet
// machine's display name ("unknown machine" when its entry is missing) or
// "you", followed by " (<label>)" when the connection set a label.
std::string caller_label(const caller::Caller& who, vorod::ConnectionId connection);

// Whether `who` is a fleet machine without full access.
inline bool is_remote(const caller::Caller& who) { return who.kind == caller::Kind::Peer && !who.full; }

// The texts a rule's `peers` may name mesh entry `slot` by (its network key
// and its name, both set on this machine when the peer was admitted), and
// its display name: the translated "unknown machine" for an entry that does
// not exist (the other two then empty, which no rule matches).
struct MachineLabel {
  std::string endpoint;
  std::string machine;
  std::string display;
};
MachineLabel machine_label(std::uint32_t slot);

// `text` with each "{}" replaced by the next of `values`: the station's
// refusals and errors are English texts filled in, not translated.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace posto
