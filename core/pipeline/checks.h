// core/pipeline/checks.h: whether a pipeline makes sense as a sequence of
// work before it runs: what may come first, one plan and one implement step,
// copies picked before anything acts on the work, the pull request last,
// placeholders, models, and the limits (4 copies, 8 agents). Messages are
// in the current language. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/proto/pipeline_def.h"

namespace pipeline {

inline constexpr std::size_t kMaxCopies = 4;
inline constexpr std::size_t kMaxAgents = 8;
inline constexpr std::size_t kMaxNameChars = 60;

// One optional message per step, in step order, and one for the whole
// pipeline; the pipeline passes when all are absent.
struct CheckResult {
  std::vector<std::optional<std::string>> steps;
  std::optional<std::string> whole;

  bool ok() const;
  // The index of the first step that failed, if any.
  std::optional<std::size_t> first_failed_step() const;
};

CheckResult check(const PipelineDef& pipeline);

// For pipelines built outside a file: the name first (empty, or over 60
// characters), then the first step message, then the whole-pipeline one;
// none when it passes. Messages keep their full stop.
std::optional<std::string> check_edited(const PipelineDef& pipeline);

}  // namespace pipeline
