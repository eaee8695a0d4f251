// cli/daemon/cloud/events/events.h: the cloud's notices while signed in, on
// the daemon thread "cloud-events": one long GET /v1/events read as
// server-sent events, reopened after 2 s when the cloud ends it and after a
// pause of 4 s doubling to 60 s when it fails. Each connection refills the
// client requests and the directory; each event refetches the account,
// refreshes the directory, fetches one request, forgets a revoked phone or
// tells the followers that an artifact has a new version.
//
// The stream is read on its own thread; account refetches and the revoked
// client are handled there, the directory and request work on a new thread
// per event. No lock is held while the stream is read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace http_client {
class Body;
}

namespace cloud {

// What the events lead to. daemon_actions gives the daemon's own; tests
// count instead.
struct EventActions {
  std::function<void()> refresh_account;
  std::function<void()> drop_token;
  std::function<void()> refresh_directory;  // on a thread of its own
  std::function<void()> refresh_requests;   // on a thread of its own
  std::function<void(const std::string& id)> request_changed;
  std::function<void(const std::string& endpoint)> client_revoked;
  std::function<void(const std::string& id, std::uint32_t latest)> artifact_changed;
};
EventActions daemon_actions(const vorod::StateHandle& daemon);

// Acts on one event; names of 4 to 14 characters are compared exactly, an
// event whose data does not read as its record is dropped.
void dispatch_event(std::string_view name, std::string_view data, const EventActions& act);

// Reads the body line by line ("event:" names, "data:" pieces joined with
// nothing, an empty line ends an event) and hands each event on; an event
// without its empty line at the end is dropped. The read error, or a line
// that is not UTF-8.
Status read_events(http_client::Body& body, const std::function<void(std::string_view, std::string_view)>& on_event);

// One connection with the stored session: none when the stream ended, else
// the failure text for the log.
std::optional<std::string> follow_events(const EventActions& act);

// The back-off after a stream that ended (`failed` false: 2) or failed
// (2 x min(previous, 30)); also the pause in seconds before the next.
std::uint64_t next_backoff(std::uint64_t previous, bool failed);
inline constexpr std::uint64_t kFirstBackoff = 2;
inline constexpr std::uint64_t kSignedOutPollSeconds = 10;

// The thread body. `wait(seconds)` passes that much time on the loop's
// clock; the loop ends when it says false (the daemon's never does).
void events_loop(const EventActions& act, const std::function<bool(std::uint64_t seconds)>& wait);

}  // namespace cloud
