#include "cli/daemon/orchestrator/store.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace orchestrator {
namespace {

using Json = nlohmann::ordered_json;

struct Store {
  std::mutex mu;  // the Orchestrator lock
  std::map<path, OrchestratorState> states;  // guarded by mu
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

// A state read from its file with a turn marked running had that turn cut off
// by the daemon's end: nothing runs it now, and the loop would never start
// another while the mark stays.
bool settle_cut_turn(OrchestratorState& state) {
  if (!state.thinking_since) return false;
  state.thinking_since.reset();
  state.last_error = i18n::tr("The daemon stopped during this turn of the Orchestrator.");
  return true;
}

// Requires: the Orchestrator lock.
OrchestratorState& state_mut(Store& s, const path& project) {
  auto it = s.states.find(project);
  if (it != s.states.end()) return it->second;
  OrchestratorState state;
  if (std::optional<OrchestratorFile> file = load_file(paths::orchestrator_path(project))) {
    state = std::move(file->state);
    if (settle_cut_turn(state)) save(project, state);
  }
  return s.states.emplace(project, std::move(state)).first->second;
}

Status read_file_value(const Json& value, OrchestratorFile& out) {
  if (!value.is_object()) return Error("expected an object");
  auto project = value.find("project");
  if (project == value.end() || !project->is_string()) return Error("\"project\" is missing or not a text");
  // A state field left out of the file takes its default.
  Json fields;
  VORO_TRY_STATUS(proto::to_json(OrchestratorState{}, fields));
  for (auto& [key, field] : fields.items()) {
    if (auto it = value.find(key); it != value.end()) field = *it;
  }
  Result<OrchestratorState> state = proto::from_json<OrchestratorState>(fields);
  if (!state) return std::move(state).error();
  out.project = project->get<std::string>();
  out.state = std::move(*state);
  return {};
}

}  // namespace

std::optional<OrchestratorFile> load_file(const path& file) {
  OrchestratorFile read;
  // There is no older layout: a file of another version reads as version 1
  // once its backup is kept.
  Result<bool> found = versioned::load_value(
      file, kFileVersion, [](std::uint32_t, Json&) -> Status { return {}; },
      [&](const Json& value) { return read_file_value(value, read); });
  if (!found) {
    vorod::log(found.error().text());
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  return read;
}

std::string file_text(const path& project, const OrchestratorState& state) {
  Json out = Json::object();
  out["project"] = project.string();
  Json fields;
  if (proto::to_json(state, fields)) {
    for (auto& [key, field] : fields.items()) out[key] = field;
  }
  out["version"] = kFileVersion;
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

void save(const path& project, const OrchestratorState& state) {
  Status saved = versioned::write_atomic_synced(paths::orchestrator_path(project), file_text(project, state));
  if (!saved) vorod::log("could not save the Orchestrator of " + project.string() + ": " + saved.error().text());
}

void load_all() {
  std::error_code ec;
  std::filesystem::directory_iterator it(paths::orchestrators_dir(), ec);
  if (ec) return;
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  // Stepped with an error code: a folder that changes under the walk ends
  // it instead of throwing out of start-up.
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *it;
    const path name = entry.path().filename();
    if (name.extension() != ".json" || name.stem().empty()) continue;
    std::optional<OrchestratorFile> file = load_file(entry.path());
    if (!file || s.states.contains(file->project)) continue;
    if (settle_cut_turn(file->state)) save(file->project, file->state);
    s.states.emplace(std::move(file->project), std::move(file->state));
  }
}

OrchestratorState state_of(const path& project) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  std::error_code missing;
  // A read leaves a project without a file as it was: an entry counts as an
  // Orchestrator at work (it keeps the computer awake), and asking for a
  // project's state is no work.
  if (s.states.find(project) == s.states.end() && !std::filesystem::exists(paths::orchestrator_path(project), missing))
    return OrchestratorState{};
  return state_mut(s, project);
}

OrchestratorState update(vorod::DaemonState* daemon, const path& project,
                         const std::function<void(OrchestratorState&)>& edit) {
  Store& s = store();
  std::unique_lock<std::mutex> lock(s.mu);
  OrchestratorState& state = state_mut(s, project);
  const OrchestratorState before = state;
  edit(state);
  OrchestratorState after = state;
  if (after == before) return after;
  save(project, after);
  lock.unlock();
  if (daemon != nullptr) vorod::broadcast(*daemon, proto::ServerMsg::Orchestrator{project, after}, true);
  return after;
}

std::vector<path> projects_where(const std::function<bool(const OrchestratorState&)>& keep) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<path> out;
  for (const auto& [project, state] : s.states) {
    if (keep(state)) out.push_back(project);
  }
  return out;
}

std::vector<path> busy_projects() {
  return projects_where([](const OrchestratorState& s) { return s.thinking_since.has_value(); });
}

void forget_all() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.states.clear();
}

}  // namespace orchestrator
