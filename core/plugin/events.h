// core/plugin/events.h: the project events extensions may follow. Four
// topics reach them; the daemon's publishers turn each project event into a
// plugin::Event (sessions by id) and hand it on, and the daemon's router
// makes the plugin::EventData a host receives (core/plugin/records.h), with
// agent records, from it. The limits on what extensions show are
// View::clamp and Outcome::clamp (core/proto/plugin.h), defined beside
// these. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace automation {
struct Event;
}

namespace plugin {

// The index is the topic's number on the host's side.
VORO_ENUM(Topic, TurnDone, CheckFailed, CheckPassed, NeedsInput);
constexpr auto voro_json_names(Topic) {
  return std::array<std::string_view, 4>{"turn_done", "check_failed", "check_passed", "needs_input"};
}

// "turn_done", "check_failed", "check_passed", "needs_input": the names
// manifests list under `events` and `refresh_on`, and the host is handed.
std::string_view topic_name(Topic topic);
// The topic of one of those names; none for any other text.
std::optional<Topic> topic_named(std::string_view name);

// One event for the running extensions, as a publisher makes it.
struct Event {
  Topic topic = Topic::TurnDone;
  std::uint64_t at = 0;  // milliseconds since the Unix epoch
  std::filesystem::path project;
  std::vector<proto::SessionId> agents;  // in the project event's order
  std::optional<std::string> detail;

  VORO_RECORD(Event) {
    v("topic", topic);
    v("at", at);
    v("project", project);
    v("agents", agents);
    v("detail", detail);
  }

  // The extension event of a project event; none for a trigger extensions
  // do not follow (a review done, a limit hit, a pull request, a signal...).
  // Waiting for the user has no project event: the session makes that one.
  static std::optional<Event> from_event(const automation::Event& event);
};

}  // namespace plugin
