// core/images/job_stage.h: how far a gallery job of the image tool got. A job
// is kept as JSON text with its stage written as the stage's name; a job
// whose stage name is unknown cannot be read.
#pragma once

#include <string_view>

#include "core/proto/record.h"
#include "core/result.h"

namespace images {

VORO_ENUM(JobStage, Generating, Asking, Writing, Done);

// The stage a name gives (letter case counts), or an unknown-variant error
// that lists the four names.
Result<JobStage> stage_named(std::string_view name);

}  // namespace images
