// menubar/island/model/bridge.cpp: the island's calls into the front app's
// context, screen-look reports and request routing.
#include "menubar/island/model/bridge.h"

#include "core/context/context.h"
#include "core/look/look.h"
#include "core/route/route.h"

namespace island::model {

// Asks the router itself, so the label follows its decision, and labels the second part of the
// result.
std::string route_label(const std::string& text, const std::vector<proto::SessionInfo>& sessions,
                        const std::string& folder) {
  return route::label(route::route(text, sessions, folder).second, sessions);
}

// Dereferences only after the test; a present context may still have no hint.
std::optional<std::string> context_hint(const Context& context) {
  if (!context) return std::nullopt;
  return context->hint();
}

// A missing report reads as an empty one: a default record supplies the headline, and the calls
// below return an empty string or 0.
std::string report_headline(const Report& report) { return report ? report->headline() : look::Report{}.headline(); }
std::string report_transcript(const Report& report) { return report ? report->transcript : std::string(); }
std::size_t report_frames(const Report& report) { return report ? report->frames.size() : 0; }
double report_duration(const Report& report) { return report ? report->duration : 0; }

std::string look_clock(double seconds) { return look::clock(seconds); }

}  // namespace island::model
