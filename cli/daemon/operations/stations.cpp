#include "cli/daemon/operations/stations.h"

#include <algorithm>
#include <thread>

#include "cli/agent_name.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace operations {
namespace {

using i18n::tr;
using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::chrono::seconds kHandshake{20};
constexpr std::uint32_t kCommandLimit = 1800;  // seconds, applied by the station's daemon
constexpr std::chrono::hours kAgentLimit{2};
constexpr std::size_t kOutputLimit = 4000;
constexpr std::string_view kDefaultAgent = "claude";

std::optional<postos::Posto> station_named(const operation::Operation& op, const std::string& name) {
  std::optional<postos::ProjectPostos> entry = postos::for_folder(op.project);
  if (!entry) return std::nullopt;
  for (postos::Posto& p : entry->postos) {
    if (p.name == name) return std::move(p);
  }
  return std::nullopt;
}

Outcome failed(std::string text) { return Outcome{false, std::move(text)}; }

}  // namespace

std::string output_of(const postos::RunOutput& out) {
  const std::string both = out.stdout_text + out.stderr_text;
  return proto::truncate(proto::trim(both), kOutputLimit);
}

std::variant<StationLink, std::string> connect_station(const operation::Operation& op, const std::string& name) {
  std::optional<postos::Posto> station = station_named(op, name);
  if (!station) return tr("Station %{name} left the project", {{"name", name}});
  const std::filesystem::path socket =
      station->machine ? paths::remote_machine(*station->machine) : paths::socket_path();
  Result<client::Connection> connection = client::Connection::open_at(
      socket, proto::ClientKind::Cli, std::chrono::duration_cast<std::chrono::milliseconds>(kHandshake));
  if (!connection) return name + ": " + connection.error().text();
  // The label only names the requester on the station's side; a failure to
  // send it shows up on the request that follows.
  (void)connection->send(ClientMsg::SetCallerLabel{tr("operation \"%{title}\"", {{"title", op.title}})});
  return StationLink{std::move(*connection), std::move(*station)};
}

Outcome run_at_station(const operation::Operation& op, const std::string& name, const std::string& command) {
  std::variant<StationLink, std::string> linked = connect_station(op, name);
  if (auto* text = std::get_if<std::string>(&linked)) return failed(std::move(*text));
  StationLink& link = std::get<StationLink>(linked);
  const std::uint64_t request = times::now_ms();
  Result<ServerMsg::RunResult> result = link.connection.request<ServerMsg::RunResult>(
      ClientMsg::RunOnStation{request, link.station.path, command, kCommandLimit},
      [&](ServerMsg& m) -> std::optional<ServerMsg::RunResult> {
        auto* r = m.get_if<ServerMsg::RunResult>();
        if (r == nullptr || r->req != request) return std::nullopt;
        return std::move(*r);
      });
  if (!result) return failed(result.error().text());
  if (!result->result.ok()) return failed(result->result.error());
  const postos::RunOutput& out = result->result.value();
  const std::string text = output_of(out);
  if (!out.code) return failed(tr("timed out\n%{out}", {{"out", text}}));
  if (*out.code != 0) return failed(tr("exited with %{c}\n%{out}", {{"c", *out.code}, {"out", text}}));
  return Outcome{true, text};
}

Outcome run_agent_step(const operation::Operation& op, const operation::Step& step,
                       std::chrono::milliseconds poll) {
  std::variant<StationLink, std::string> linked = connect_station(op, step.posto);
  if (auto* text = std::get_if<std::string>(&linked)) return failed(std::move(*text));
  StationLink& link = std::get<StationLink>(linked);
  const auto& agent = *step.action.get_if<operation::StepAction::Agent>();
  const std::string cli = agent.cli.value_or(link.station.resident.value_or(std::string(kDefaultAgent)));
  Result<proto::AgentSpec> spec = agent_name::parse(cli);
  if (!spec) return failed(spec.error().text());

  proto::CreateRequest request;
  request.agent = std::move(*spec);
  request.cwd = link.station.path;
  request.prompt = agent.prompt;
  request.name = op.title + " · " + step.posto;
  request.cols = 120;
  request.rows = 40;
  Result<proto::SessionId> created = link.connection.request<proto::SessionId>(
      ClientMsg::CreateSession{std::move(request)}, [](ServerMsg& m) -> std::optional<proto::SessionId> {
        if (auto* c = m.get_if<ServerMsg::Created>()) return c->id;
        return std::nullopt;
      });
  if (!created) return failed(created.error().text());
  const std::string id = created->short_id();

  const auto deadline = std::chrono::steady_clock::now() + kAgentLimit;
  bool busy = false;
  for (;;) {
    std::this_thread::sleep_for(poll);
    Result<std::vector<proto::SessionInfo>> listed = link.connection.request<std::vector<proto::SessionInfo>>(
        ClientMsg::ListSessions{}, [](ServerMsg& m) -> std::optional<std::vector<proto::SessionInfo>> {
          if (auto* s = m.get_if<ServerMsg::Sessions>()) return std::move(s->sessions);
          return std::nullopt;
        });
    if (!listed) return failed(listed.error().text());
    auto found = std::find_if(listed->begin(), listed->end(),
                              [&](const proto::SessionInfo& s) { return s.id == *created; });
    if (found == listed->end()) return failed(tr("the agent vanished"));
    switch (found->status) {
      case proto::Status::Starting:
      case proto::Status::Working: busy = true; break;
      case proto::Status::NeedsInput:
        if (busy) {
          return failed(tr("agent %{id} stopped waiting for you: %{what}",
                           {{"id", id}, {"what", found->attention.value_or("")}}));
        }
        break;
      case proto::Status::Idle:
        // A turn may start and end between two polls: the turn count shows it.
        if (busy || found->turns > 0) {
          return Outcome{true, tr("agent %{id}: %{what}", {{"id", id}, {"what", found->last_message.value_or("")}})};
        }
        break;
      case proto::Status::Exited:
        if (found->exit_code && *found->exit_code != 0) {
          return failed(tr("agent %{id} exited with %{c}", {{"id", id}, {"c", *found->exit_code}}));
        }
        return Outcome{true, tr("agent %{id} finished", {{"id", id}})};
      case proto::Status::Lost: break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return failed(tr("agent %{id} ran past 2 hours", {{"id", id}}));
  }
}

}  // namespace operations
