// menubar/island/model/bridge.h: what the island's views need of the front
// app's context, of screen-look reports and of request routing, behind a few
// calls so that the model's headers need not know those records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/proto/session.h"
#include "menubar/island/model/records.h"

namespace island::model {

// The label of where `text` would go from `folder` ("New Claude Code · app",
// "Orchestrator · app", a session's label).
std::string route_label(const std::string& text, const std::vector<proto::SessionInfo>& sessions,
                        const std::string& folder);
// The context's one-line hint; none without a context or a hint.
std::optional<std::string> context_hint(const Context& context);

// A report's headline, transcript, number of frames and duration in seconds.
std::string report_headline(const Report& report);
std::string report_transcript(const Report& report);
std::size_t report_frames(const Report& report);
double report_duration(const Report& report);

// minutes:seconds of a recording time ("0:07", "12:30").
std::string look_clock(double seconds);

}  // namespace island::model
