/*
 * Turns a stage name into its enum value by reading it as JSON.
 */
#include "core/images/job_stage.h"

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"

namespace images {

Result<JobStage> stage_named(std::string_view name) {
  return proto::from_json<JobStage>(nlohmann::ordered_json(std::string(name)));
}

}  // namespace images
