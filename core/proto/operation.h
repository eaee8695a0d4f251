// core/proto/operation.h: operations (runbooks): ordered steps that run on
// named stations of a project, with optional checks, undo commands and
// approval gates. Clients receive them (`Operations`) and send a new one
// (`CreateOperation`); operations.json keeps them. Step indices are 0-based
// everywhere in these records. Plain values; the record guide is
// core/proto/record.h.
//
// JSON reading: an Operation's `ended_at` may be missing; a Step needs only
// `title`, `posto` and `action` (a missing `gate` is false, a missing
// `state` Pending); an Agent action needs only `prompt`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/record.h"

namespace operation {

// Where one step stands (not a plan step's state).
VORO_ENUM(StepState, Pending, Running, Done, Failed, Undone, UndoFailed, Skipped);

// What a step does.
struct StepAction {
  struct Run {
    std::string command;  // run on the station
    VORO_RECORD(Run) { v("command", command); }
  };
  struct Agent {
    std::string prompt;
    std::optional<std::string> cli;  // the agent CLI for the step
    VORO_RECORD(Agent) {
      v("prompt", prompt);
      v("cli", cli);
    }
  };
  VORO_VARIANTS(StepAction, Run, Agent);
};

// Where a whole operation stands; `step` is the step concerned.
struct OpState {
  VORO_UNIT(Draft);  // waits for the user's go
  struct Running {
    std::uint64_t step = 0;
    VORO_RECORD(Running) { v("step", step); }
  };
  VORO_UNIT(Done);
  struct Failed {
    std::uint64_t step = 0;
    VORO_RECORD(Failed) { v("step", step); }
  };
  VORO_UNIT(RollingBack);
  VORO_UNIT(RolledBack);
  VORO_UNIT(Cancelled);
  struct Interrupted {
    std::uint64_t step = 0;  // the daemon stopped while this step ran
    VORO_RECORD(Interrupted) { v("step", step); }
  };
  VORO_VARIANTS(OpState, Draft, Running, Done, Failed, RollingBack, RolledBack, Cancelled, Interrupted);
};

struct Step {
  std::string title;
  std::string posto;  // the name of the project station that runs it
  StepAction action;
  std::optional<std::string> check;
  std::optional<std::string> undo;
  bool gate = false;  // asks the user for an ok before it runs
  StepState state = StepState::Pending;
  std::optional<std::string> output;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;

  VORO_RECORD(Step) {
    v("title", title);
    v("posto", posto);
    v("action", action);
    v("check", check);
    v("undo", undo);
    v("gate", gate, proto::or_default);
    v("state", state, proto::or_default);
    v("output", output);
    v("started_at", started_at);
    v("ended_at", ended_at);
  }
};

struct Operation {
  std::string id;  // "op" and the creation time's last nine digits
  std::filesystem::path project;
  std::string title;
  std::vector<Step> steps;
  OpState state;
  std::string by;  // who asked for it, as shown to people
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> ended_at;

  VORO_RECORD(Operation) {
    v("id", id);
    v("project", project);
    v("title", title);
    v("steps", steps);
    v("state", state);
    v("by", by);
    v("created_at", created_at);
    v("ended_at", ended_at);
  }
};

}  // namespace operation

VORO_EXTERN_CODEC(operation::StepAction);
VORO_EXTERN_CODEC(operation::OpState);
VORO_EXTERN_CODEC(operation::Step);
VORO_EXTERN_CODEC(operation::Operation);
