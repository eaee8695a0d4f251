// tests/support/phone_dev.h: `voro-dev phone --home H [--peer NAME]
// [--board]`: the daemon of home H hosted in this process, and one phone on
// its companion socket through a relay child whose pid is published as the
// network node's. With --board the phone's hello asks for the departures
// board instead of a phone session. Each line of standard input is one JSON
// request to the phone's session (or the board's page); each record the phone gets is one line of standard output (a
// binary frame as {"binary": header, "bytes": length}). At the end of the
// input the home's sessions are ended and the program leaves.
#pragma once

namespace phone_dev {

int phone_command(int argc, char** argv);

}  // namespace phone_dev
