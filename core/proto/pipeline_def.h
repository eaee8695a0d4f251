// core/proto/pipeline_def.h: a pipeline as its file defines it, the value a
// run copies its steps from. Plain value, apart from the run records of
// core/proto/pipeline.h so that their many readers do not rebuild with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/proto/pipeline.h"

namespace pipeline {

// A pipeline definition: its slug, shown name, description and steps.
struct PipelineDef {
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::vector<Step> steps;

  friend bool operator==(const PipelineDef&, const PipelineDef&) = default;
};

}  // namespace pipeline
