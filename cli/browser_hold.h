// cli/browser_hold.h: the browser holder, `voro browser-hold`. A small process
// that starts one Chromium with its DevTools connection on a pair of pipes
// (--remote-debugging-pipe: Chromium reads commands from its descriptor 3 and
// writes replies and events to its descriptor 4) and serves that connection
// on a Unix socket, so that the browser outlives any daemon and no TCP port
// is ever opened for it. It runs in a process session of its own.
//
// Formats:
//   Spec          one JSON object on standard input: "program" (path of the
//                 browser), "args" (list of texts, after the program's name),
//                 "socket" (where to listen) and "dir" (the browser's folder,
//                 made 0700; receives chrome.log). All required; other keys
//                 are ignored.
//   answer line   {"Ok":{"pid":<the browser's process id>}} or
//                 {"Err":"<message: cause: ...>"}, and "\n".
//   socket        DevTools messages both ways, each a JSON text ended by one
//                 NUL byte, relayed unchanged; the holder reads nothing of them
//                 but the NUL that ends each one.
//
// Serving:
//   - One connection at a time. A second one is not accepted while the first
//     lasts: it waits in the socket's queue and is served, from a message
//     boundary, once the first has gone. (Refusing it instead would make a
//     daemon that restarts lose the race with its predecessor's hang-up.)
//   - A connection whose peer is not of this user (SO_PEERCRED) is closed at
//     once, whatever the socket file's mode.
//   - A command is passed to the browser only once its NUL arrived: a daemon
//     gone in mid-write leaves nothing half-written in the browser's input.
//   - What the browser sends while nobody is connected (events, replies to a
//     connection that went) is read and dropped; a new connection starts at
//     the next message boundary. Replies to the commands of a connection that
//     went may still reach the next one when they come after it connected:
//     the holder cannot tell them apart without reading the messages.
//   - Neither side is read while 16 MiB wait to be written to the other, so a
//     slow reader slows the writer instead of filling the holder's memory.
//
// End: when the browser's main process ends, the rest of its process group
// is killed and the holder exits (0 when the browser exited with 0, else 1).
// SIGTERM, SIGINT or SIGHUP ask the browser to end with SIGTERM, and kill its
// group after 5 s. The socket file exists exactly while the holder serves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace browser_hold {

struct Spec {
  std::string program;
  std::vector<std::string> args;
  std::string socket;
  std::string dir;
};

// The Spec as the daemon writes it: keys in the order above, compact.
std::string spec_json(const Spec& spec);
// Reads a Spec; fails on bad JSON, a missing key or a value of the wrong type.
Result<Spec> parse_spec(std::string_view text);

// The holder's log of the browser's output, in the browser's folder.
inline constexpr std::string_view kLogName = "chrome.log";

// The whole holder. Must run in a process of its own: it becomes a session
// leader, replaces its standard input and output and exits when the browser
// ends. 1 when starting failed (the error on standard error).
int main(int argc, char** argv);

}  // namespace browser_hold
