// menubar/presence/app.h: the voice presence as the app loop starts it: its
// hooks over the platform, the daemon connections, the shortcuts and the
// notifications of this desktop, and where its sounds play (the sound server,
// or sounds.jsonl of the dump folder when the platform is headless).
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "menubar/app/cmd.h"
#include "menubar/presence/presence.h"

namespace platform {
class Platform;
}  // namespace platform
namespace hotkeys {
class Hotkeys;
}  // namespace hotkeys
namespace notify {
class Notices;
}  // namespace notify

namespace mac {
struct Shared;
}  // namespace mac

namespace presence {

struct AppParts {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<mac::Shared> shared;
  std::shared_ptr<mac::CmdChannel> commands;
  hotkeys::Hotkeys* hotkeys = nullptr;  // the app's, living as long as the presence
  notify::Notices* notices = nullptr;   // the same
  std::function<void()> open_quick;     // the quick-task panel's toggle
};

std::unique_ptr<Presence> start(const AppParts& parts, const nlohmann::ordered_json& settings);

// Answers session `id`'s permission question on a connection of its own;
// whether the daemon took the answer. Blocks: the app calls it off the loop.
bool answer_permission(const proto::SessionId& id, bool allow);

}  // namespace presence
