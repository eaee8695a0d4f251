// core/image/job.h: one generation of the image tool as it is kept between
// calls and across restarts: the agent's request, how far it got, the
// variations of its current round, what it cost, the user's pick and the
// final answer. A job is one compact JSON file; a file that does not read
// (trailing text included) counts as no job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image/request.h"
#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace image {

VORO_ENUM(JobStage, Generating, Asking, Writing, Done);

// The stage a name gives (letter case counts), or an unknown-variant error
// that lists the four names.
Result<JobStage> stage_named(std::string_view name);

// One variation: the picture's file name in the session's shows folder and
// that of its SVG version.
using JobFile = std::pair<std::string, std::optional<std::string>>;

struct Job {
  proto::SessionId session;
  Request request;
  std::string show;  // the gallery card's id
  std::uint32_t round = 1;
  JobStage stage = JobStage::Generating;
  std::vector<JobFile> files;
  std::optional<std::string> feedback;
  std::optional<double> usd;
  std::optional<std::int64_t> credits;
  std::optional<std::uint64_t> picked;
  std::optional<std::string> answer;

  VORO_RECORD(Job) {
    v("session", session);
    v("request", request);
    v("show", show);
    v("round", round);
    v("stage", stage);
    v("files", files);
    v("feedback", feedback);
    v("usd", usd);
    v("credits", credits);
    v("picked", picked);
    v("answer", answer);
  }
};

// The compact JSON text of a job; a usd that is not finite is written null.
std::string job_text(const Job& job);
// The job a file's text holds; none for anything else, trailing text included.
std::optional<Job> read_job(std::string_view text);

// "Variation <n>", translated.
std::string variation_label(std::size_t n);

}  // namespace image

VORO_EXTERN_CODEC(image::Job);
