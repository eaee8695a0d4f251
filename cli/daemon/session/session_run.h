// cli/daemon/session/session_run.h: a session's program from its start to its end.
// Starting an agent (its environment, its terminal holder, its recording and
// the link to the holder), typing into it, its three ways of going away (it
// ended, its holder died, the daemon stopped it) and its return (resume or
// restart, by request or on its own after the holder died).
//
// The end handlers run on the link's watcher thread; the rest on the thread
// of the request. Each takes the session's lock only for its own changes and
// never while a holder starts.
#pragma once

#include <cstdint>
#include <future>
#include <string_view>

#include "cli/daemon/launch/launch.h"
#include "cli/daemon/session/session.h"

namespace vorod {

// Starts the agent of an existing session with `launch`: the login
// environment, the launch's variables over it and, for a Shell, the agent
// CLIs' folder first on its PATH; the holder; the recording (the session
// runs without one when it cannot be opened); then the session records the
// new pid and links to the holder. Fails with the holder's error (the session
// is unchanged) or the link's.
Status start_session(const SessionHandle& session, const StateHandle& state, launch::Launch launch);

// How a program started with `hooks` has its turns followed (kTurnsBy*).
std::uint8_t turn_tracking_of(launch::HookStyle hooks);

// Makes `holder` the session's terminal: the writer, reader and watcher
// threads, reporting to this session. Replaces an earlier link.
Status attach_holder(const SessionHandle& session, const StateHandle& state, holder::Holder holder);

// Bytes a client typed: noted as the last input and sent to the program
// unchanged; dropped when no program runs.
void write_input(const SessionHandle& session, std::string_view bytes);

// The holder reported the end of the program of process group `group` with
// `code` (-1 when unknown): the session becomes Exited. A report for another
// run than the current one is ignored.
void program_ended(const SessionHandle& session, const StateHandle& state, std::uint32_t group, std::int32_t code);
// The holder connection broke without a report: the program is ended and
// the session becomes Lost, then resumes on its own when it can.
void holder_died(const SessionHandle& session, const StateHandle& state, std::uint32_t group);

// Marks the current run as stopped by the daemon (the stopping file) and
// hangs up its process group; the end arrives through program_ended.
void begin_stop(const SessionHandle& session);

// Lets the reader drain for at most 2 s and gives the end of its output to
// wait for: ready once everything read was fed.
std::optional<std::shared_future<void>> release_reader(const SessionHandle& session);

// Resumes the agent's own conversation when its kind can and it has one,
// else restarts it afresh in the same folder. Fails with "The session is
// still running", "The folder %{path} no longer exists" or the launch's or
// start's error; nothing changes before the launch is built.
Status resume_session(const SessionHandle& session, const StateHandle& state);
// Resumes a Lost session whose agent can continue its conversation; a turn
// cut short goes on with "continue" once the agent is quiet.
Status auto_resume(const SessionHandle& session, const StateHandle& state);
// auto_resume for every session, one after another; failures are logged.
void auto_resume_all(const StateHandle& state);

// The PATH of a Shell session: `path` without the folder of Voro's pinned
// agent CLIs, so that the user's terminal runs the CLIs the user installed.
std::string shell_path(std::string_view path);

}  // namespace vorod
