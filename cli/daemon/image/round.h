// cli/daemon/image/round.h: one generation round of a job in Generating: the
// generator's pictures for the job's request (and the user's feedback) land
// in the session's shows folder beside a round file, and the job takes the
// round's variations and costs. A round file already there is read instead
// of asking the generator again.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/image/job.h"
#include "core/result.h"

namespace image {

struct RoundContext {
  std::filesystem::path project;
  std::filesystem::path cwd;
  std::chrono::milliseconds generate_limit{std::chrono::seconds(240)};
};

// Runs the round; on success the job holds the round's files and costs (its
// stage is the caller's); on failure the error is the agent's text.
Status run_round(const RoundContext& ctx, Job& job);

}  // namespace image
