// menubar/island/model/bridge.cpp: the island's calls into the front app's
// context, screen-look reports and request routing.
#include "menubar/island/model/bridge.h"

#include <cstdio>
#include <filesystem>

namespace island::model {

// Until the context, look and routing records are part of the app, no
// context or report can exist (the model holds them as shared records it
// cannot make), so each reads as absent; a new request's label is its
// folder's name.
std::string route_label(const std::string&, const std::vector<proto::SessionInfo>&, const std::string& folder) {
  return std::filesystem::path(folder).filename().string();
}
std::optional<std::string> context_hint(const Context&) { return std::nullopt; }
std::string report_headline(const Report&) { return {}; }
std::string report_transcript(const Report&) { return {}; }
std::size_t report_frames(const Report&) { return 0; }
double report_duration(const Report&) { return 0; }

std::string look_clock(double seconds) {
  auto whole = seconds > 0 ? static_cast<unsigned long long>(seconds) : 0ULL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu", whole / 60, whole % 60);
  return buf;
}

}  // namespace island::model
