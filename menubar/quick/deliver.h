// menubar/quick/deliver.h: bringing a task to the daemon from the quick-task
// panel or the voice presence, on a worker thread with a connection of its
// own: a new agent session, text typed into a running session, or a request
// to a project's Orchestrator. A draft goes to the desktop app's new-task
// composer through a voro://new address instead.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"
#include "core/route/route.h"

namespace mac {
class Launcher;
}  // namespace mac

namespace deliver {

// Where a task goes: the Orchestrator of a folder, a running session, or a
// new agent of a kind in a folder.
using Destination = route::Destination;

// A delivery's outcome: the session the text went to or that was made (none
// for the Orchestrator), or the failure.
using Outcome = Result<std::optional<proto::SessionId>>;

// One delivery on its own connection; blocks until the daemon answered.
// Never starts a daemon.
Outcome send_blocking(const Destination& to, const std::string& text);

// send_blocking() on a detached worker thread, then `done` there with the
// outcome. Returns at once.
void send(Destination to, std::string text, std::function<void(Outcome)> done);

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
// "voro://new?task=" and the encoded text.
std::string draft_url(std::string_view text);
// Opens the desktop app's new-task composer on `text`.
void draft(mac::Launcher& launcher, std::string_view text);

}  // namespace deliver
