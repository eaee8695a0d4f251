// menubar/app/run.h: the app's start-up and main loop. One instance per
// home folder (menubar.lock); the loop waits on the platform until its
// nearest deadline, carries out the commands and picks, rebuilds the menu
// when the shared state moved, re-reads the settings every 3 s, and ends the
// app when the daemon is gone and no agent lives.
#pragma once

#include "core/result.h"

namespace mac {

// Start-up and the loop. Success for a quiet end (a second copy, the
// daemon gone with no agents, the self-test passed); the quit pick ends the
// process from inside.
Status run(int argc, char** argv);

}  // namespace mac
