/*
 * Finds out who is calling and from which folder, and turns session, machine and station names
 * into records and connections for the tool handlers. A session lookup starts on the call's own
 * daemon and, failing that, walks the machines of the project's stations, opening and announcing a
 * connection to each. When one of them has the session, that connection replaces the call's, so
 * handlers must look up first and send their requests afterwards. The rest words results: the last
 * answer of a turn, a status, indented JSON.
 */
#include "cli/mcp/tools_frame.h"

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/session_target.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/stations.h"
#include "core/proto/text.h"

namespace mcp {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionInfo;

constexpr std::size_t kPreviewLength = 300;

// Takes the folder as an argument so that `resolve_target` can treat a missing current folder as
// an error and an unreadable station list as no stations.
Result<std::vector<postos::Posto>> stations_of(client::Connection& connection, const std::filesystem::path& folder) {
  Result<ServerMsg::Postos> got = ask<ServerMsg::Postos>(connection, ClientMsg::ListStations{folder});
  if (!got) return std::move(got).error();
  return std::move(got->stations.postos);
}

Result<std::vector<postos::Posto>> project_stations(client::Connection& connection) {
  Result<std::filesystem::path> folder = current_folder();
  if (!folder) return std::move(folder).error();
  return stations_of(connection, *folder);
}

// The machines of the stations, in order, without a name repeated right
// after itself.
std::vector<std::string> station_machines(const std::vector<postos::Posto>& stations) {
  std::vector<std::string> names;
  for (const postos::Posto& s : stations) {
    // Only the last name kept is compared, and stations without a machine are passed over.
    // Machines a, a, none, a, b, a give a, b, a.
    if (s.machine && (names.empty() || names.back() != *s.machine)) names.push_back(*s.machine);
  }
  return names;
}

// Tells the other machine's daemon on whose behalf the requests that follow
// come; skipped when the caller is no agent this daemon knows.
Status announce_caller(client::Connection& here, client::Connection& there) {
  std::optional<proto::SessionId> caller = cli::session_from_env();
  if (!caller) return {};
  Result<std::vector<SessionInfo>> sessions = cli::fetch_sessions(here);
  // The label is optional, so a list that can't be fetched doesn't spoil the new connection. Only
  // a failed send on that connection is reported.
  if (!sessions) return {};
  for (const SessionInfo& s : *sessions) {
    if (s.id == *caller) return there.send(ClientMsg::SetCallerLabel{s.display_name() + " of " + s.project_name()});
  }
  return {};
}

}  // namespace

std::optional<std::string> orchestrator_mark() {
  const char* value = std::getenv("VORO_ORCHESTRATOR");
  // Set but empty counts as unset, so an empty value never becomes a project path.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> current_folder() {
  std::error_code ec;
  // The error_code overload returns the failure as a value where the other one would throw.
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return Error("current folder: " + ec.message());
  return folder;
}

// Compares the text of the paths without touching the disk: "/a/b/" equals "/a/b", but symbolic
// links and ".." are not resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (;;) {
    // An empty last component is what a trailing separator leaves.
    while (ia != a.end() && ia->empty()) ++ia;
    while (ib != b.end() && ib->empty()) ++ib;
    // Equal only if both paths run out together, so "/a" and "/a/b" differ.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

Result<SessionInfo> resolve_target(Call& call, std::string_view reference) {
  Result<SessionInfo> here = cli::resolve_session(call.connection, reference);
  if (here) return here;
  // Kept for the end: if no other machine has the session either, the agent gets this first error.
  Error not_here = std::move(here).error();
  // A reference that names several sessions here must not go on to name one
  // elsewhere: the agent meant one of these.
  if (not_here.code() == cli::kSeveralSessionsMatch) return not_here;
  // The project's stations on other machines may run it; an unreadable
  // station list only means there are none to try.
  Result<std::filesystem::path> folder = current_folder();
  if (!folder) return std::move(folder).error();
  Result<std::vector<postos::Posto>> stations = stations_of(call.connection, *folder);
  if (!stations) return not_here;
  for (const std::string& machine : station_machines(*stations)) {
    Result<client::Connection> there = connect_machine(call.connection, machine);
    // A machine that can't be reached is skipped, so one that is offline doesn't hide a session on
    // the next.
    if (!there) continue;
    Result<SessionInfo> found = cli::resolve_session(*there, reference);
    if (!found) {
      // Several matches on one machine stop the search, for the same reason as several matches
      // here.
      if (found.error().code() == cli::kSeveralSessionsMatch) return std::move(found).error();
      continue;
    }
    // Replaced only once the session is found, since the loop needs the original connection to
    // announce the caller to each machine. From here on the found id is valid on the new
    // connection's daemon.
    call.connection = std::move(*there);
    return found;
  }
  return not_here;
}

Result<client::Connection> connect_machine(client::Connection& connection, std::string_view machine) {
  Result<client::Connection> there = client::Connection::open_at(paths::remote_machine(machine), proto::ClientKind::Cli,
                                                                 client::kDefaultWait);
  if (!there) return std::move(there).error().context("machine " + std::string(machine) + " is not connected");
  // Sent before the connection is handed out, so the label precedes every request made on it.
  VORO_TRY_STATUS(announce_caller(connection, *there));
  return there;
}

Result<postos::Posto> find_station(client::Connection& connection, std::string_view name) {
  Result<std::vector<postos::Posto>> stations = project_stations(connection);
  if (!stations) return std::move(stations).error();
  // Gathered while scanning, so that a miss can list the names that do exist.
  std::string names;
  for (const postos::Posto& s : *stations) {
    if (s.name == name) return s;
    if (!names.empty()) names += ", ";
    names += s.name;
  }
  return Error("there is no station " + std::string(name) + " in this project (there are: " + names + ")");
}

Result<std::optional<std::string>> last_turn_message(client::Connection& connection, const proto::SessionId& id) {
  Result<ServerMsg::History> history = ask<ServerMsg::History>(connection, ClientMsg::History{id});
  if (!history) return std::move(history).error();
  // Walks back from the newest entry. Finished turns without a message are passed over, so an
  // older turn may supply the answer.
  for (auto e = history->entries.rbegin(); e != history->entries.rend(); ++e) {
    const auto* done = e->kind.get_if<proto::ActivityKind::TurnDone>();
    if (done == nullptr || !done->message) continue;
    std::string text = proto::preview(*done->message, kPreviewLength);
    // A blank message ends the search with none; it doesn't fall back to an older one.
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
  }
  return std::optional<std::string>();
}

std::string_view status_word(proto::Status status) {
  switch (status) {
    case proto::Status::Starting: return "starting";
    case proto::Status::Working: return "working";
    case proto::Status::NeedsInput: return "needs_input";
    case proto::Status::Idle: return "idle";
    case proto::Status::Exited: return "exited";
    case proto::Status::Lost: return "lost";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new status lacks its word.
  return "";
}

std::string pretty(const nlohmann::ordered_json& value) { return json::dump(value, json::Layout::Indented); }

}  // namespace mcp
