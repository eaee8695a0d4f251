// core/pilot/pipeline.cpp: the pilot's pipeline and merge verdict.
#include "core/pilot/pipeline.h"

#include <algorithm>

#include "core/chat/texts.h"
#include "core/i18n.h"

namespace pilot {
namespace {

constexpr std::size_t kNamedFiles = 3;

// An empty `agents` list is valid and is what the Check step gets; only Implement passes a model
// on.
pipeline::Step step(pipeline::StepKind kind, std::vector<proto::AgentKind> agents, std::optional<std::string> model = {}) {
  pipeline::Step s;
  s.kind = kind;
  s.agents = std::move(agents);
  s.count = 1;
  s.model = std::move(model);
  s.by = pipeline::Judge::You;
  s.draft = true;
  return s;
}

}  // namespace

pipeline::PipelineDef pipeline(proto::AgentKind agent, const std::optional<std::string>& model, proto::AgentKind reviewer) {
  return {"piloto",
          i18n::translate("Autopilot"),
          std::nullopt,
          {step(pipeline::StepKind::Implement, {agent}, model), step(pipeline::StepKind::Review, {reviewer}),
           step(pipeline::StepKind::Check, {})}};
}

PilotVerdict merge_verdict(const PilotVerdict& verdict, const std::optional<MergeOutcome>& merge) {
  // A hold decided earlier passes through here, so a merge outcome cannot turn it into a clean
  // verdict.
  if (verdict.kind != PilotVerdict::Kind::MergeCheckPending || !merge) return verdict;
  // The error is tested before the conflicts because a simulation that failed may list none, and
  // would then count as clean below.
  if (merge->error) return PilotVerdict::held(i18n::translate("Could not simulate the merge: %{e}", {{"e", *merge->error}}));
  const std::vector<std::string>& files = merge->conflicts;
  if (files.empty()) return PilotVerdict::clean();
  // The min keeps the end iterator inside a list of fewer than three files. With five conflicts a
  // to e, `named` holds a, b and c, and 5 - 3 leaves 2, so the text reads "a, b, c and 2 more".
  const std::vector<std::string> named(files.begin(), files.begin() + std::min(files.size(), kNamedFiles));
  std::string list = chat::join(named, ", ");
  if (files.size() > kNamedFiles) {
    list = i18n::translate("%{files} and %{more} more",
                           {{"files", list}, {"more", std::to_string(files.size() - kNamedFiles)}});
  }
  return PilotVerdict::held(i18n::translate("Would conflict with the base branch in %{list}", {{"list", list}}));
}

}  // namespace pilot
