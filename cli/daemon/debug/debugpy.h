// cli/daemon/debug/debugpy.h: how debugpy's adapter is started so that no
// other user of the machine can reach it.
//
// Run as `python -m debugpy.adapter`, the adapter speaks DAP on its standard
// streams but also listens on loopback ports: one for more DAP clients (whose
// "attach" to a process id runs code in any of this user's processes), one
// for the launcher and one for the debugged program's connection back. Any
// local user can connect to those. Started through `adapter_bootstrap`, the
// same adapter opens no client port at all, and its other two listeners drop
// every connection that does not come from a socket of this user (the
// kernel's table of TCP sockets tells the owner of the other end) before
// debugpy reads a byte of it, so a stranger gets nothing and ends nothing.
#pragma once

#include <string>
#include <vector>

namespace debug {

// The interpreter's arguments that run debugpy's adapter on the standard
// streams with its ports closed to other users.
std::vector<std::string> debugpy_adapter_arguments();

}  // namespace debug
