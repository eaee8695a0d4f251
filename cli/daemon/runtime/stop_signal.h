// cli/daemon/runtime/stop_signal.h: the daemon's handling of signals. SIGTERM and
// SIGINT only set a process-wide stop flag, which the ticker reads on its next
// tick and then exits the daemon with the agents left running; SIGHUP (the
// terminal that started the daemon went away) and SIGPIPE (a client vanished
// mid-write) are ignored.
//
// Ignored signals stay ignored across exec, so every child the daemon starts
// must call reset_child_signals() between fork and exec: an agent's shell
// pipeline relies on dying of SIGPIPE.
#pragma once

namespace vorod {

// Installs the handlers above. Before this call the signals keep their
// default effect (a SIGTERM then ends the process at once).
void install_signal_handlers();
// Sets the stop flag with one atomic exchange; safe inside a signal handler.
void on_signal(int signal_number);
// Whether SIGTERM or SIGINT arrived since the start. The flag is never cleared.
bool stop_requested();
// Gives SIGHUP, SIGPIPE, SIGTERM and SIGINT their default effect again.
// Async-signal-safe: meant for a child between fork and exec.
void reset_child_signals();

}  // namespace vorod
