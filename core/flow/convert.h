// core/flow/convert.h: a recording turned into a flow. The recorded events
// become steps (a field's latest value wins, Enter in the field just filled
// submits it, repeated clicks fold), a password with the fields and the
// button around it becomes one sign-in step, the other fields become
// parameters, and what the page showed after a step becomes its expectation,
// kept only in a form that survives other ids and other parameter values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/flow/events.h"
#include "core/flow/file.h"

namespace flows {

// The name parameters fall back to when a field's name has no letter or digit.
inline constexpr std::string_view kUnnamedParam = "campo";
// The local host name of the daemon's portals: a flow recorded on one of
// them has no site.
inline constexpr std::string_view kPortalHost = "voro.localhost";

flow::Flow flow_from_events(const std::vector<FlowEvent>& events);

// The address up to its first segment that may differ between runs (digits,
// 20 bytes or more, or an example value's stem), then "/"; none when that
// leaves fewer than 2 characters.
std::optional<std::string> stable_address(std::string_view address, const std::vector<std::string>& examples);

// The text with the parameters' examples made placeholders, cut to its
// longest run of words without numbers; none when that holds 2 letters or
// digits or fewer.
std::optional<std::string> stable_text(std::string_view text, const std::vector<flow::Param>& params);

// How far a recording has come: its flow's steps and whether it signs in.
struct RecordingCount {
  std::uint32_t steps = 0;
  bool sign_in = false;
};
RecordingCount count_recording(const std::vector<FlowEvent>& events);

}  // namespace flows
