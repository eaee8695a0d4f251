// cli/daemon/browser/duel/mirror.h: the user's input on a duel screen. A
// pointer, wheel, key, typing, composition, history, reload or stop event is
// sent to the screen acted on and mirrored to every other screen of the duel
// that is prepared and shows a page of this machine; an entered address or
// route opens the same route of each worktree's app in every screen; an
// emulation change becomes the duel's and reaches every screen.
//
// The mirrored commands go through one "duel-mirror" worker, so that they
// reach the screens in the order the user made them and no client thread
// waits for the browser. Before keyboard-type input the worker checks each
// screen's focus: keys never go into a frame of another site the page cannot
// read, nor into a page that does not answer that check in 400 ms.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cdp/input.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"

namespace cdp {
class Connection;
}

namespace duel {

struct MirrorJob {
  std::vector<std::pair<std::string, bool>> targets;  // (page session, check its focus first), in order
  std::vector<input::Command> commands;               // sent to each target in this order
  std::shared_ptr<cdp::Connection> browser;
};

// The user's input on the screen of `screen_id`; nothing is answered. An
// unknown screen drops it.
void handle_input(const proto::SessionId& screen_id, proto::LiveInput input);

// Hands a job to the mirror worker, starting one when none runs; never waits
// for the browser. A worker that cannot be started drops the job.
void mirror(MirrorJob job);

// Whether the focus of the page on `session` ends in a frame whose document
// the page cannot read; true too when the page does not say in 400 ms.
bool focus_in_hidden_frame(const std::shared_ptr<cdp::Connection>& browser, const std::string& session);

}  // namespace duel
