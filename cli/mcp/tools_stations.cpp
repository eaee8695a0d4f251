// The tools that work with the project's stations: list them, run a command
// at one, and write down operations (runbooks across stations) that run only
// once the user approves them.
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/mcp/tools_frame.h"
#include "core/operation_text.h"
#include "core/paths.h"
#include "core/proto/machines.h"
#include "core/proto/operation.h"
#include "core/proto/stations.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace mcp {
namespace {

using nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::uint64_t kRunDefault = 120;
constexpr std::uint64_t kRunLongest = 3600;
constexpr std::size_t kStatusOperations = 5;

const machines::MachineView* listed(const std::vector<machines::MachineView>& machines,
                                    const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto found = std::find_if(machines.begin(), machines.end(),
                            [&](const machines::MachineView& m) { return m.machine.id == *id; });
  return found == machines.end() ? nullptr : &*found;
}

std::string link_state(const machines::Link& link) {
  if (const auto* online = link.get_if<machines::Link::Online>()) {
    return "connected (" + std::to_string(online->sessions) + " sessions)";
  }
  return proto::debug_text(link);
}

// `text` without its trailing white space; none when nothing else is left.
std::optional<std::string> without_trailing_space(std::string_view text) {
  std::string_view kept = proto::trim(text);
  if (kept.empty()) return std::nullopt;
  return std::string(text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size()));
}

Result<ServerMsg::RunResult> run_on(client::Connection& connection, ClientMsg::RunOnStation request) {
  const std::uint64_t req = request.request;
  // No time limit here: the daemon that holds the station applies the
  // command's own, and an approval the user gives may take a while.
  return connection.request<ServerMsg::RunResult>(
      ClientMsg(std::move(request)), [&](proto::ServerMsg& m) -> std::optional<ServerMsg::RunResult> {
        auto* result = m.get_if<ServerMsg::RunResult>();
        if (result == nullptr || result->req != req) return std::nullopt;
        return std::move(*result);
      });
}

Result<operation::Step> operation_step(const ordered_json& element, std::size_t number) {
  std::optional<std::string> run = str_arg(element, "run");
  std::optional<std::string> prompt = str_arg(element, "agent_prompt");
  if (run.has_value() == prompt.has_value()) {
    return Error("step " + std::to_string(number) + ": give run or agent_prompt (one of the two)");
  }
  std::optional<std::string> posto = str_arg(element, "posto");
  if (!posto) return Error("posto is required in each step");
  operation::Step step;
  step.title = str_arg(element, "title").value_or("step");
  step.posto = *posto;
  if (run) {
    step.action = operation::StepAction::Run{*run};
  } else {
    step.action = operation::StepAction::Agent{*prompt, std::nullopt};
  }
  step.check = str_arg(element, "check");
  step.undo = str_arg(element, "undo");
  step.gate = flag_arg(element, "gate", false);
  return step;
}

ordered_json status_entry(const operation::Operation& op) {
  ordered_json steps = ordered_json::array();
  for (const operation::Step& s : op.steps) {
    steps.push_back(ordered_json{{"title", s.title},
                                 {"posto", s.posto},
                                 {"state", proto::enum_name(s.state)},
                                 {"output", s.output ? ordered_json(*s.output) : ordered_json()}});
  }
  return ordered_json{{"id", op.id}, {"title", op.title}, {"state", operation::state_text(op)}, {"steps", steps}};
}

}  // namespace

std::string run_text(std::string_view posto, const std::filesystem::path& folder, const postos::RunOutput& out) {
  std::string text = std::string(posto) + " em " + paths::tildify(folder) + " (" + out.allowed + "): ";
  if (!out.code) {
    text += "interrupted (timed out)";
  } else if (*out.code == 0) {
    text += "ok";
  } else {
    text += "exited with " + std::to_string(*out.code);
  }
  if (std::optional<std::string> o = without_trailing_space(out.stdout_text)) text += "\n--- output ---\n" + *o;
  if (std::optional<std::string> e = without_trailing_space(out.stderr_text)) text += "\n--- errors ---\n" + *e;
  if (out.truncated) text += "\n(output cut at 64 KB)";
  return text;
}

Result<std::string> machines(Call& call) {
  Result<std::filesystem::path> folder = current_folder();
  if (!folder) return std::move(folder).error();
  Result<ServerMsg::Postos> stations = ask<ServerMsg::Postos>(call.connection, ClientMsg::ListStations{*folder});
  if (!stations) return std::move(stations).error();
  // Without the machines' states the stations are still worth listing.
  Result<ServerMsg::Machines> fleet = ask<ServerMsg::Machines>(call.connection, ClientMsg::ListMachines{});
  const std::vector<machines::MachineView> none;
  const std::vector<machines::MachineView>& views = fleet ? fleet->machines : none;
  ordered_json entries = ordered_json::array();
  for (const postos::Posto& s : stations->stations.postos) {
    const machines::MachineView* m = listed(views, s.machine);
    entries.push_back(ordered_json{{"station", s.name},
                                   {"machine", m ? m->machine.name : "this machine"},
                                   {"folder", paths::tildify(s.path)},
                                   {"resident_agent", s.resident ? ordered_json(*s.resident) : ordered_json()},
                                   {"state", m ? link_state(m->link) : "here"}});
  }
  if (entries.empty()) {
    return std::string(
        "This project has no stations on other machines. The user creates stations in the app (Machines) or with "
        "`voro stations add`.");
  }
  return pretty(entries);
}

Result<std::string> run(Call& call) {
  std::optional<std::string> posto = str_arg(call.arguments, "posto");
  if (!posto) return Error("posto is required (see voro_machines)");
  std::optional<std::string> command = str_arg(call.arguments, "command");
  if (!command) return required("command");
  const std::uint64_t timeout = std::min(count_arg(call.arguments, "timeout_seconds", kRunDefault), kRunLongest);
  Result<postos::Posto> station = find_station(call.connection, *posto);
  if (!station) return std::move(station).error();
  std::optional<client::Connection> there;
  if (station->machine) {
    Result<client::Connection> connected = connect_machine(call.connection, *station->machine);
    if (!connected) return std::move(connected).error();
    there = std::move(*connected);
  }
  ClientMsg::RunOnStation request{times::now_ms(), station->path, *command, static_cast<std::uint32_t>(timeout)};
  Result<ServerMsg::RunResult> result = run_on(there ? *there : call.connection, std::move(request));
  if (!result) return std::move(result).error();
  if (!result->result.ok()) return Error(result->result.error());
  return run_text(*posto, station->path, result->result.value());
}

Result<std::string> operation(Call& call) {
  std::optional<std::string> title = str_arg(call.arguments, "title");
  if (!title) return required("title");
  const ordered_json* elements = array_arg(call.arguments, "steps");
  if (elements == nullptr) return required("steps");
  operation::Operation op;
  op.title = *title;
  for (const ordered_json& element : *elements) {
    Result<operation::Step> step = operation_step(element, op.steps.size() + 1);
    if (!step) return std::move(step).error();
    op.steps.push_back(std::move(*step));
  }
  Result<std::filesystem::path> folder = current_folder();
  if (!folder) return std::move(folder).error();
  op.project = *folder;
  Result<ServerMsg::OperationCreated> created =
      ask<ServerMsg::OperationCreated>(call.connection, ClientMsg::CreateOperation{std::move(op)});
  if (!created) return std::move(created).error();
  const std::string& id = created->id;
  return "Operation " + id + " written. The user approves it in the app (or with `voro operations run " + id +
         "`); only then does Voro run the steps. Follow it with voro_operation_status.";
}

Result<std::string> operation_status(Call& call) {
  Result<ServerMsg::Operations> listed_ops = ask<ServerMsg::Operations>(call.connection, ClientMsg::ListOperations{});
  if (!listed_ops) return std::move(listed_ops).error();
  Result<std::filesystem::path> folder = current_folder();
  if (!folder) return std::move(folder).error();
  const std::vector<operation::Operation>& ops = listed_ops->operations;
  ordered_json entries = ordered_json::array();
  if (std::optional<std::string> id = str_arg(call.arguments, "id")) {
    for (const operation::Operation& op : ops) {
      if (op.id == *id) entries.push_back(status_entry(op));
    }
  } else {
    for (auto op = ops.rbegin(); op != ops.rend() && entries.size() < kStatusOperations; ++op) {
      if (same_folder(op->project, *folder)) entries.push_back(status_entry(*op));
    }
  }
  if (entries.empty()) return std::string("No operations.");
  return pretty(entries);
}

}  // namespace mcp
