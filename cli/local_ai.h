// cli/local_ai.h: `voro local-ai`, an internal check of how well the small
// models do the daemon's small jobs. It runs built-in sample cases (naming a
// session, summing up a last message, telling a destructive command) against
// the Mac's own model when it can answer and always against the remote one,
// prints a line per name and summary case and a score table that also rates
// the command-risk rules on the same commands. It never talks to the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/cloud.h"
#include "core/result.h"

namespace forecast {

inline constexpr std::string_view kRiskSystem =
    "You classify terminal commands that a coding agent wants to run. Reply only YES if the command can delete, "
    "overwrite or destroy data, git history, files or infrastructure in a way that is hard to undo. Otherwise reply "
    "only NO.";

// One sample case's outcome: the answer or the error, and the milliseconds
// the call took.
struct CaseOutcome {
  Result<std::string> answer;
  std::uint64_t ms = 0;
};

// Runs one case on `provider` ("local" or "cloud").
using CaseRunner = std::function<CaseOutcome(std::string_view provider, catalog::Feature feature,
                                             std::string_view system, std::string_view user)>;

CaseOutcome eval_case(std::string_view provider, catalog::Feature feature, std::string_view system,
                      std::string_view user);

// The whole report for the Mac model's `status`, cases run through `run`.
std::string eval_report(const std::string& status, const CaseRunner& run);

// Whether a model's answer says YES: its folded form, after leading white
// space, begins with "yes".
bool says_yes(std::string_view answer);

// The element at n / 2 of the sorted times; 0 for none.
std::uint64_t median(std::vector<std::uint64_t> times);

}  // namespace forecast

namespace cli {

// `voro local-ai`: prints the report; succeeds once it is printed.
Status forecast_eval();

}  // namespace cli
