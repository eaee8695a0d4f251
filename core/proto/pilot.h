// core/proto/pilot.h: the task queue's autopilot: per project whether it is
// paused and how often tasks failed their proofs, and whether the router
// picks the agent CLI of queued tasks. `pilot.json` holds one PilotState;
// `Pilot` carries it to clients. Plain values; declared with
// core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/record.h"

namespace pilot {

// The pilot of one project; an entry exists exactly while the pilot is on there.
struct ProjectPilot {
  std::filesystem::path project;  // the project's main repository folder
  std::optional<std::string> paused;  // why the pilot paused itself, ready to show
  std::uint32_t fails = 0;            // tasks in a row that did not pass their proofs

  // Counts one task's proofs. A pass resets `fails` and leaves `paused` as
  // it is; the second failure in a row pauses the pilot with a translated
  // reason. True when this call paused it.
  bool record_outcome(bool passed);

  VORO_RECORD(ProjectPilot) {
    v("project", project);
    v("paused", paused);
    v("fails", fails);
  }
};

// Where the pilot stands with one queued task.
struct Delivery {
  VORO_UNIT(Proving);
  VORO_UNIT(Ready);  // every proof passed; the work waits for the user
  struct Held {
    std::string why;
    VORO_RECORD(Held) { v(why); }
  };
  VORO_VARIANTS(Delivery, Proving, Ready, Held);
};

}  // namespace pilot

namespace proto {

struct PilotState {
  bool router = false;  // Voro picks the agent CLI of each queued task
  std::vector<pilot::ProjectPilot> projects;  // in the order they were turned on

  VORO_RECORD(PilotState) {
    v("router", router);
    v("projects", projects);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(pilot::ProjectPilot);
VORO_EXTERN_CODEC(pilot::Delivery);
VORO_EXTERN_CODEC(proto::PilotState);
