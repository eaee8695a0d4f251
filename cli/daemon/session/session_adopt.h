// cli/daemon/session/session_adopt.h: the sessions saved in state.json brought back to
// life at daemon start. Agents run inside their terminal holders and outlive
// the daemon, so for every saved session one of three things holds:
//
//   - it had ended already: it comes back as it was, without a program;
//   - its holder is gone: the agent ended while no daemon ran. With the
//     holder's exit.json it is Exited with that code at that time, without
//     it Lost; the output the holder kept (tail.bin) ends its screen and
//     its recording;
//   - its holder answers: the daemon takes the terminal again and the
//     session goes on with the same program, its screen rebuilt from
//     screen.bin and redrawn by the agent.
//
// In every case the output the last daemon read but had not saved is taken
// from the session's output journal (journal/journal.h) first: the screen
// gets what screen.bin lacks and session.cast what it lacks, each byte once.
//
// Runs on the start-up path before clients are served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_files.h"

namespace vorod {

// Every saved session, adopted in order and put in the session map; logs
// "<n> sessions restored from disk, <m> with the agent alive".
void restore_sessions(const StateHandle& state, std::vector<proto::SessionInfo> saved);

// One saved session made live; `adopted` counts the holders taken back.
SessionHandle adopt_saved(const StateHandle& state, proto::SessionInfo saved, std::size_t& adopted);

// A session whose program is gone: restored from its saved screen and
// activity, ended by `exit` when the holder left one.
SessionHandle restore_ended(DaemonState& state, proto::SessionInfo saved, std::string screen,
                            std::vector<proto::ActivityEntry> activity,
                            std::optional<session_files::ExitFile> exit);

// The last kActivityLimit entries of the session's activity.jsonl.
std::vector<proto::ActivityEntry> load_activity(const proto::SessionId& id);

// Whether a lower-cased screen shows a folder trust prompt.
bool shows_trust_prompt(std::string_view lower_screen);

}  // namespace vorod
