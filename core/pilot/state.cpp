/*
 * Moves the pilot's state between its protocol type and a versioned JSON file. Loading decodes the
 * projects one by one, decodes the remainder as a whole, then joins the two.
 */
#include "core/pilot/state.h"

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/versioned.h"

namespace pilot {

Result<proto::PilotState> load(const std::filesystem::path& file) {
  // Version 0 had the same content.
  auto unchanged = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  // A project's pilot that does not read is left out alone; the loader
  // keeps a copy of the file.
  auto read = [](const versioned::Json& v) -> Result<proto::PilotState> {
    // A copy is needed because the project list is emptied before the whole state is decoded; left
    // in place, one bad project would fail everything.
    versioned::Json rest = v;
    std::vector<ProjectPilot> projects;
    auto list = rest.is_object() ? rest.find("projects") : rest.end();
    // When "projects" is missing or is not an array, the value goes to the codec untouched.
    const bool listed = rest.is_object() && list != rest.end() && list->is_array();
    if (listed) {
      for (const versioned::Json& one : *list) {
        Result<ProjectPilot> project = proto::from_json<ProjectPilot>(one);
        if (project) {
          projects.push_back(std::move(project).value());
        } else {
          versioned::note_skipped(1);
        }
      }
      *list = versioned::Json::array();
    }
    Result<proto::PilotState> state = proto::from_json<proto::PilotState>(rest);
    if (state && listed) state->projects = std::move(projects);
    return state;
  };
  auto loaded = versioned::load<proto::PilotState>(file, kFileVersion, unchanged, read);
  if (!loaded) return std::move(loaded).error();
  return loaded->value_or(proto::PilotState{});
}

Status save(const std::filesystem::path& file, const proto::PilotState& state) {
  nlohmann::ordered_json value;
  // A failed conversion returns before the versioned save is called.
  if (Status written = proto::to_json(state, value); !written) return written;
  return versioned::save(file, kFileVersion, value);
}

}  // namespace pilot
