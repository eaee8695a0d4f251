/*
 * Starts a pipeline run from a definition and instantiates the codecs of the run and operation
 * records. The run takes its own copy of the steps, so it no longer depends on the definition once
 * built.
 */
#include "core/proto/pipeline.h"

#include "core/i18n.h"
#include "core/proto/codec.h"
#include "core/proto/operation.h"
#include "core/proto/pipeline_def.h"
#include "core/proto/text.h"

namespace pipeline {

Run Run::new_(std::string id, std::filesystem::path project, const PipelineDef& pipeline, std::string task,
              const std::optional<From>& from, std::optional<proto::Provenance> origin,
              proto::AgentKind default_agent, std::uint64_t now) {
  Run run;
  run.id = std::move(id);
  run.project = std::move(project);
  run.slug = pipeline.slug;
  run.name = pipeline.name;
  run.task = std::move(task);
  run.steps = pipeline.steps;
  run.stages.resize(run.steps.size());
  run.created_at = now;
  run.origin = std::move(origin);
  run.default_agent = default_agent;
  if (!from) return run;
  run.from = from->id;
  run.subject = from->id;
  // The work exists already: what made it is settled, up to the first step that acts on it.
  for (; run.at < run.steps.size(); ++run.at) {
    const StepKind kind = run.steps[run.at].kind;
    if (kind != StepKind::Plan && kind != StepKind::Implement && kind != StepKind::Pick) break;
    Stage& stage = run.stages[run.at];
    stage.ended_at = now;
    if (kind == StepKind::Implement) {
      stage.state = StageState::Done;
      stage.sessions = {from->id};
      stage.note = i18n::translate("Done by «%{name}»", {{"name", proto::truncate(from->name, 60)}});
    } else {
      stage.state = StageState::Skipped;
    }
  }
  return run;
}

}  // namespace pipeline

VORO_CODEC(pipeline::Step);
VORO_CODEC(pipeline::Stage);
VORO_CODEC(pipeline::Run);
VORO_CODEC(pipeline::Control);

VORO_CODEC(operation::StepAction);
VORO_CODEC(operation::OpState);
VORO_CODEC(operation::Step);
VORO_CODEC(operation::Operation);
