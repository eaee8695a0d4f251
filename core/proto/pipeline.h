// core/proto/pipeline.h: pipeline runs as clients receive them
// (`PipelineRuns`) and pipelines.json keeps them, and the Control a client
// sends to one run (`ControlPipeline`). A run holds a copy of its pipeline's
// steps and one stage per step, at the same index. Plain values; the record
// guide is core/proto/record.h.
//
// JSON reading: in a Run the optional fields may be missing; in a Stage
// `note`, the times and `earlier` may be; in a Step `model`, `prompt` and
// `text` may be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace pipeline {

struct PipelineDef;

VORO_ENUM(StepKind, Plan, Implement, Pick, Review, Check, Tell, Handoff, OpenPr, Notify);
// Who picks the best copy of a Pick step: the user or the project's check.
VORO_ENUM(Judge, You, Check);
VORO_ENUM(StageState, Todo, Running, Waiting, Done, Failed, Skipped);
VORO_ENUM(RunState, Running, Waiting, Failed, Done, Stopped);

// One step of the pipeline as copied into the run.
struct Step {
  StepKind kind = StepKind::Plan;
  std::vector<proto::AgentKind> agents;  // several: one copy each; one or none: `count` copies
  std::uint8_t count = 0;                // 0 counts as 1
  std::optional<std::string> model;
  std::optional<std::string> prompt;
  Judge by = Judge::You;
  bool draft = false;                    // OpenPr: open it as a draft
  std::optional<std::string> text;       // Notify: the notification's text

  VORO_RECORD(Step) {
    v("kind", kind);
    v("agents", agents);
    v("count", count);
    v("model", model);
    v("prompt", prompt);
    v("by", by);
    v("draft", draft);
    v("text", text);
  }
};

// How far one step got.
struct Stage {
  StageState state = StageState::Todo;
  std::vector<proto::SessionId> sessions;
  std::optional<std::string> note;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;
  std::uint32_t mark = 0;   // the holder's turn count when the stage last wrote to it
  std::uint8_t phase = 0;   // 1 once the stage started its check or got its yes
  bool busy = false;
  std::vector<proto::SessionId> earlier;  // sessions of earlier attempts

  VORO_RECORD(Stage) {
    v("state", state);
    v("sessions", sessions);
    v("note", note);
    v("started_at", started_at);
    v("ended_at", ended_at);
    v("mark", mark);
    v("phase", phase);
    v("busy", busy);
    v("earlier", earlier, proto::or_default);
  }
};

// One run of a pipeline. Invariants: one stage per step; `at` at most the
// number of steps; a Done or Stopped run has `ended_at`.
struct Run {
  std::string id;
  std::filesystem::path project;
  std::string slug;
  std::string name;
  std::string task;
  std::vector<Step> steps;
  std::vector<Stage> stages;
  std::uint64_t at = 0;  // the current stage
  RunState state = RunState::Running;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::optional<proto::SessionId> from;      // the session whose work the run continues
  std::optional<proto::Provenance> origin;
  std::optional<proto::SessionId> by;        // the agent that asked for the run
  std::optional<proto::SessionId> subject;   // the session that holds the work now
  std::optional<std::string> plan;
  std::optional<std::string> pr;
  proto::AgentKind default_agent = proto::AgentKind::Claude;

  // The session whose work a new run continues, with its name.
  struct From {
    proto::SessionId id;
    std::string name;
  };

  // A run that starts now: every stage to do, or, continuing `from`'s work,
  // its leading Plan, Implement and Pick stages settled at once (Implement
  // done by `from`, the others skipped) and `from` holding the work.
  static Run new_(std::string id, std::filesystem::path project, const PipelineDef& pipeline, std::string task,
                  const std::optional<From>& from, std::optional<proto::Provenance> origin,
                  proto::AgentKind default_agent, std::uint64_t now);

  VORO_RECORD(Run) {
    v("id", id);
    v("project", project);
    v("slug", slug);
    v("name", name);
    v("task", task);
    v("steps", steps);
    v("stages", stages);
    v("at", at);
    v("state", state);
    v("created_at", created_at);
    v("ended_at", ended_at);
    v("from", from);
    v("origin", origin);
    v("by", by);
    v("subject", subject);
    v("plan", plan);
    v("pr", pr);
    v("default_agent", default_agent);
  }
};

// A client's command to one run.
struct Control {
  struct Choose {
    proto::SessionId copy;  // the copy the user picks in a waiting Pick stage
    VORO_RECORD(Choose) { v(copy); }
  };
  VORO_UNIT(Retry);
  VORO_UNIT(Skip);
  VORO_UNIT(Stop);  // stops the run; its agents keep going
  VORO_UNIT(Yes);   // agrees to open the pull request
  VORO_VARIANTS(Control, Choose, Retry, Skip, Stop, Yes);
};

}  // namespace pipeline

VORO_EXTERN_CODEC(pipeline::Step);
VORO_EXTERN_CODEC(pipeline::Stage);
VORO_EXTERN_CODEC(pipeline::Run);
VORO_EXTERN_CODEC(pipeline::Control);
