// cli/daemon/net/leftover.h: the fleet-network node that an earlier daemon
// started (`voro net serve`, its pid in net/net.pid) may still run when a
// new daemon starts; the node's supervisor stops it before it starts its own.
#pragma once

#include <filesystem>

namespace net {

// <home>/net/net.pid.
std::filesystem::path pid_path();

// Sends SIGTERM to the process that net.pid names, only when it is a network
// node of this program: its second and third arguments are "net" and
// "serve", and its executable is this program, the one bin/voro points to,
// or a build installed in the home's versions/ (an update may have
// replaced that file since). Then waits up to about 3 s for it to go.
// Every failure ends it quietly.
void stop_leftover();

}  // namespace net
