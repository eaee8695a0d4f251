/*
 * Stores image jobs as compact JSON text and reads them back through the record codec, and
 * supplies the names of stages and variations.
 */
#include "core/image/job.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/proto/codec.h"

VORO_CODEC(image::Job);

namespace image {

Result<JobStage> stage_named(std::string_view name) {
  return proto::from_json<JobStage>(nlohmann::ordered_json(std::string(name)));
}

std::string job_text(const Job& job) {
  Job copy = job;
  // JSON cannot express infinity or NaN, so the copy loses such a cost; the caller's job keeps it.
  if (copy.usd && !std::isfinite(*copy.usd)) copy.usd.reset();
  Result<std::string> text = proto::to_json_text(copy, json::Layout::Compact);
  return text ? std::move(*text) : std::string();
}

std::optional<Job> read_job(std::string_view text) {
  Result<Job> job = proto::from_json_text<Job>(text);
  if (!job) return std::nullopt;
  return std::move(*job);
}

std::string variation_label(std::size_t n) { return i18n::translate("Variation %{n}", {{"n", std::to_string(n)}}); }

}  // namespace image
