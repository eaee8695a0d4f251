// What a remote machine (a fleet machine without full access) may send, the
// agents each one started here, and how a caller is named to the user.
#include <mutex>
#include <unordered_map>

#include "cli/daemon/mesh/mesh.h"
#include "cli/daemon/posto/posto.h"
#include "cli/daemon/session/session_create.h"
#include "core/i18n.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/stations.h"

namespace posto {
namespace {

using proto::ClientMsg;

// Which remote machine's mesh slot started each session. A session without an entry counts as
// started by no remote machine, so the gate refuses every remote caller that names it.
struct Started {
  std::mutex mu;
  std::map<proto::SessionId, std::uint32_t> by_session;  // guarded by mu; never shrinks
};
Started& started() {
  static Started* s = new Started();  // outlives every connection thread
  return *s;
}

struct Labels {
  std::mutex mu;
  std::unordered_map<vorod::ConnectionId, std::string> by_connection;  // guarded by mu
};
Labels& labels() {
  // Never deleted, so static destruction at exit cannot take the map or its mutex from a thread
  // still using them.
  static Labels* l = new Labels();
  return *l;
}

// Hands back a copy, so callers compare the slot after the lock is released.
std::optional<std::uint32_t> starter_of(const proto::SessionId& session) {
  Started& s = started();
  std::lock_guard lock(s.mu);
  auto it = s.by_session.find(session);
  if (it == s.by_session.end()) return std::nullopt;
  return it->second;
}

// The rules are loaded anew for each request and none are kept here. The folder must have a rule
// for this machine before that rule's `agents` flag counts, and each case has its own refusal.
std::optional<std::string> check_create(std::uint32_t slot, const proto::CreateRequest& request) {
  const MachineLabel machine = machine_label(slot);
  const std::filesystem::path folder = vorod::expand_tilde(request.cwd);
  std::optional<postos::PostoRule> rule =
      postos::rule_for(postos::load_rules(), {machine.endpoint, machine.machine}, folder);
  if (!rule) return fill("{} has no access to {} on this machine.", {machine.display, folder.string()});
  if (!rule->agents) {
    return fill("The rule of {} does not let {} start agents there.", {folder.string(), machine.display});
  }
  return std::nullopt;
}

// The session a request of the own-agent kinds acts on.
template <class... Kinds>
std::optional<proto::SessionId> session_in(const ClientMsg& msg) {
  // The first kind in the list that matches sets `id` and the later ones keep it; no match leaves
  // it empty. Each kind listed must have an `id` member.
  std::optional<proto::SessionId> id;
  ((id = id ? id : (msg.get_if<Kinds>() ? std::optional(msg.get_if<Kinds>()->id) : std::nullopt)), ...);
  return id;
}

}  // namespace

// One pass over `text`: inserted values are not scanned again, so "{} on {}" with "a{}" and "b"
// gives "a{} on b". Once the values run out, a further "{}" stays as it is.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "{}" && value != values.end()) {
      out += *value++;
      // Steps onto the "}"; the loop's own step then passes it.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

MachineLabel machine_label(std::uint32_t slot) {
  std::optional<mesh::Entry> entry = mesh::entry_at(slot);
  if (!entry) return {"", "", i18n::tr("unknown machine")};
  return {entry->endpoint, entry->name, entry->name};
}

// An allow list: a message kind named nowhere below falls through to the last refusal, so a new
// kind stays closed to remote machines until it is added here.
std::optional<std::string> check_remote_request(std::uint32_t slot, const ClientMsg& msg) {
  if (msg.is<ClientMsg::Hello>() || msg.is<ClientMsg::ListSessions>() || msg.is<ClientMsg::Ping>() ||
      msg.is<ClientMsg::SetCallerLabel>() || msg.is<ClientMsg::RunOnStation>() ||
      msg.is<ClientMsg::GetUsageDays>()) {
    return std::nullopt;
  }
  if (const auto* create = msg.get_if<ClientMsg::CreateSession>()) return check_create(slot, create->request);
  if (const auto* send = msg.get_if<ClientMsg::SendText>()) {
    // One session the machine did not start refuses the whole message, even when the others are
    // its own.
    for (const proto::SessionId& id : send->ids) {
      if (std::optional<std::string> refused = check_own_agent(id, slot)) return refused;
    }
    return std::nullopt;
  }
  std::optional<proto::SessionId> target =
      session_in<ClientMsg::Attach, ClientMsg::Detach, ClientMsg::Input, ClientMsg::Resize, ClientMsg::Kill,
                 ClientMsg::Remove, ClientMsg::Restart, ClientMsg::Capture, ClientMsg::History, ClientMsg::SetQueue,
                 ClientMsg::GetChat, ClientMsg::FollowSubagent>(msg);
  if (target) return check_own_agent(*target, slot);
  return fill("{} cannot do that on this machine: only start agents and run commands where the rules allow.",
              {machine_label(slot).display});
}

std::optional<std::string> check_own_agent(const proto::SessionId& session, std::uint32_t slot) {
  // An empty optional never equals a plain value, so an unknown session is refused even for slot
  // 0.
  if (starter_of(session) == slot) return std::nullopt;
  return fill("{} can only touch the agents it started here.", {machine_label(slot).display});
}

// Until this runs, the starting machine can neither see nor touch its session. A second call for
// the same session replaces the slot.
void note_started(const proto::SessionId& session, std::uint32_t slot) {
  Started& s = started();
  std::lock_guard lock(s.mu);
  s.by_session[session] = slot;
}

bool visible_to(const caller::Caller& who, const proto::SessionId& session) {
  if (!is_remote(who)) return true;
  return starter_of(session) == who.slot;
}

void forget_connection(vorod::ConnectionId connection) {
  Labels& l = labels();
  std::lock_guard lock(l.mu);
  // The only removal from this map: a connection that ends without it leaves its label behind.
  l.by_connection.erase(connection);
}

void set_connection_label(vorod::ConnectionId connection, std::string label) {
  Labels& l = labels();
  std::lock_guard lock(l.mu);
  l.by_connection[connection] = std::move(label);
}

std::string caller_label(const caller::Caller& who, vorod::ConnectionId connection) {
  std::string name;
  // A peer with full access is also named by its machine, since only the kind is checked here.
  if (who.identified_agent()) {
    name = i18n::tr("agent %{id}", {{"id", who.session->short_id()}});
  } else if (who.kind == caller::Kind::Peer) {
    name = machine_label(who.slot).display;
  } else {
    name = i18n::translate("you");
  }
  // Locked only once the name is built, so the mesh lookup does not run under this mutex.
  Labels& l = labels();
  std::lock_guard lock(l.mu);
  auto it = l.by_connection.find(connection);
  if (it == l.by_connection.end()) return name;
  return name + " (" + it->second + ")";
}

}  // namespace posto
