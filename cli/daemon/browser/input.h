// cli/daemon/browser/input.h: what the user does in an agent's browser
// through its live view: pointer, wheel, keys and text sent to the page
// (each first judged by control::on_live_input, which may take the browser
// over), going to an address, back, forward, reloading, opening, switching
// and closing tabs, dialogs, files, copying, and the user's requests on the
// browser itself (take over, keep, give back, emulation, logins, unseal).
#pragma once

#include <filesystem>

#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/proto/live.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"
#include "core/result.h"

namespace browser {

// Whether page_command carries `input` out: the page commands (address,
// back, forward, reload, copy, cut, new tab).
bool takes_input(const proto::LiveInput& input);

// Carries out one page command of the user for the agent `id`, waiting for
// the browser only where the command needs an answer (the history, the
// selection); an input of another kind does nothing. Copy and cut send the
// selected text, when there is some, as Clipboard to `reply` alone.
Status page_command(vorod::DaemonState& state, const proto::SessionId& id, const proto::LiveInput& input,
                    const vorod::FrameSender& reply = {});

// The body of a "browser-input" worker: page_command, its failure written to
// the daemon log ("browser: " and the error with its causes). No client is
// told.
void apply_live_input(vorod::StateHandle state, vorod::FrameSender reply, const proto::SessionId& id,
                      const proto::LiveInput& input);

// The body of a "browser-unpark" worker: the agent's parked browser opened
// again under its handle's lock, so that no action of the agent runs
// meanwhile. A failure is logged once ("could not reopen the browser of
// agent <short id>: ..."); there is no retry.
void reopen_parked(vorod::StateHandle state, const proto::SessionId& id, const std::filesystem::path& project);

// The live-view input `input` of a followed agent's browser (`from_phone`:
// the connection is the phone's). Acts at once on the page for pointer,
// wheel, keys, text, composition, tabs, dialogs, files and stop; hands page
// commands to a "browser-input" thread and login work to "browser-login";
// an input for an agent without a page is dropped. Copied text goes to
// `reply` as Clipboard. Never fails: what goes wrong is logged.
void handle_client_browser_request(const vorod::StateHandle& state, const vorod::FrameSender& reply,
                                   const proto::SessionId& id, const proto::LiveInput& input, bool from_phone);

// One agent browser action, in the frame every action runs in: the
// agent's handle held, the action marked begun, the gate passed (the
// report of a takeover the action waited for leads its answer), the step,
// the action marked ended. The steps built so far: reload.
proto::Outcome<proto::BrowserOutput> run_call(const vorod::StateHandle& state, const proto::SessionId& id,
                                              const proto::BrowserCall& call);

}  // namespace browser
