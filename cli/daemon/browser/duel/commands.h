// cli/daemon/browser/duel/commands.h: what the user's input on one screen of
// a duel becomes for the duel's screens: the DevTools commands that mirror a
// pointer, wheel, key, typing, composition, history, reload or stop event
// (and whether a target's focus must be checked first), and the route an
// entered address or route opens in each worktree's app. Pure functions;
// the callers send what they build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cdp/input.h"
#include "core/proto/live_input.h"

namespace duel {

struct Mirrored {
  std::vector<input::Command> commands;  // empty for an event a duel does not mirror
  bool check_focus = false;
};

// The commands of one event, in the order they are sent; coordinates and
// deltas as JSON numbers, a value that is not finite as null.
Mirrored mirrored_commands(const proto::LiveInput& event);

// Whether the event makes the screen the duel's leader and asks fresh
// stills of parked screens: a press, a wheel, typing, a key going down.
bool leads(const proto::LiveInput& event);

// The route of `url` inside the app at `origin`: "/" for the origin itself,
// the rest when it starts with "/", "/" and the rest when it starts with
// "?" or "#"; none otherwise (another port, another host, another app).
std::optional<std::string> route_under(std::string_view url, std::string_view origin);

// The route an entered text opens in every screen: "/" for nothing, the text
// when it starts with "/", a full address's route under the first of the
// screens' origins it lies under, else "/" and the text; none for an address
// under no origin and for a text holding a space, "." or ":".
std::optional<std::string> entered_route(std::string_view text, const std::vector<std::string>& origins);

}  // namespace duel
