// desktop-helper/report.h: what the model is told when a screen recording
// becomes a report for a coding agent (in Brazilian Portuguese: title, steps,
// expected and actual), and how its answer is read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop-helper/out.h"

namespace report {

extern const char* const kSystem;

// (seconds from the start, what was said around then)
using Moment = std::pair<double, std::string>;

// "m:ss" of whole seconds (halves away from zero, negatives as 0).
std::string clock(double seconds);
std::string message(const std::string& transcript, const std::vector<Moment>& moments);
// The report fields of the answer's braced JSON object; none without one.
std::optional<helper::Json> parse(const std::string& answer);

}  // namespace report
