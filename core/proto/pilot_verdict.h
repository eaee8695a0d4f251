// core/proto/pilot_verdict.h: the task queue's pilot's delivery verdict and
// the outcome of the merge it simulates before delivering, beside the pilot
// records of core/proto/pilot.h. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pilot {

// The pilot's verdict on delivering a run's work.
struct PilotVerdict {
  enum class Kind : std::uint8_t {
    None,               // no verdict for this run
    Held,               // not delivered, for `reason`
    MergeCheckPending,  // all the pilot checks passed; the merge is still to be simulated
    Clean,              // the simulated merge has no conflict
  };
  Kind kind = Kind::None;
  std::string reason;  // Held only: ready to show

  static PilotVerdict none() { return {}; }
  static PilotVerdict held(std::string reason) { return {Kind::Held, std::move(reason)}; }
  static PilotVerdict merge_check_pending() { return {Kind::MergeCheckPending, {}}; }
  static PilotVerdict clean() { return {Kind::Clean, {}}; }
  friend bool operator==(const PilotVerdict&, const PilotVerdict&) = default;
};

// What a simulated merge into the base branch gave: the error that kept it
// from running, or else the files that would conflict (none: it merges
// cleanly).
struct MergeOutcome {
  std::optional<std::string> error;
  std::vector<std::string> conflicts;  // only without an error

  static MergeOutcome failed(std::string error) { return {std::move(error), {}}; }
  static MergeOutcome conflicting(std::vector<std::string> files) { return {std::nullopt, std::move(files)}; }
  friend bool operator==(const MergeOutcome&, const MergeOutcome&) = default;
};

}  // namespace pilot
