// cli/daemon/holder/holder.h: the daemon's side of the terminal holders. The daemon
// never owns an agent's pseudo-terminal: it starts a terminal holder process
// that does (start), then borrows the terminal over the holder's socket
// (take_terminal), again after every daemon restart. Holders that no daemon
// will come back for are found by sweep_holders and ended by end_orphans.
//
// A holder is known by the session's (or service's) 16-byte id. Its socket is
// named after the first 8 hexadecimal digits only, so two ids can meet at one
// socket; take_terminal therefore checks the whole id in the holder's header
// and refuses a holder of another session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/holder/holder_socket.h"
#include "core/proto/ids.h"
#include "core/result.h"
#include "core/runner.h"

namespace holder {

// One borrowed terminal. Owns its descriptors; dropping it closes them, which
// tells the holder this daemon is gone (the program keeps running).
struct Holder {
  std::optional<runner::Child> process;  // only when this daemon started the holder
  UniqueFd terminal;    // the pseudo-terminal's master side (close-on-exec)
  UniqueFd connection;  // kept open while the terminal is in use
  std::uint32_t pid = 0;  // the program in the terminal
  std::uint32_t version = 0;  // of the holder's header
};

struct StartSpec {
  proto::SessionId id;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;  // the program's whole environment
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::filesystem::path dir;  // receives exit.json and tail.bin
  // The session's record, which the holder keeps for later daemons
  // (ask_record); empty for none, and left out when it is longer than
  // pty_hold::kRecordLimit.
  std::string record;
};

// The program a holder runs as: this process's executable while it still
// exists as a file; after an update replaced or removed it, the stable link
// (paths::stable_bin()) to the current one.
std::filesystem::path holder_executable();
// The terminal holder's own program, built beside voro from only what
// holding a terminal needs: one is alive for every session.
inline constexpr std::string_view kHolderProgram = "voro-holder";
// The program a terminal holder runs as: kHolderProgram in the folder of
// `program`'s real file when it is there and may be run, else `program`
// itself, which holds terminals as well ("pty-hold").
std::filesystem::path terminal_holder_beside(const std::filesystem::path& program);
// The environment a holder starts with: `variables` (NAME=value entries, as
// `environ`), with the allocator's per-thread cache turned off through
// GLIBC_TUNABLES, ahead of any tunables `variables` set.
runner::Env holder_environment(const char* const* variables);

// Starts a holder for the spec and takes its terminal. Creates `dir` and
// removes an earlier run's exit.json and tail.bin first. The holder runs
// terminal_holder_beside(holder_executable()) as "pty-hold", from "/", with
// this process's environment and its standard error appended to the
// daemon's log. Blocks until the holder answers, which takes as long as
// starting the program. On failure no holder is left running:
// the error is the holder's own text ("failed to start <program>: ..."),
// "the terminal holder did not answer", "could not start the terminal holder"
// or a failure of take_terminal.
Result<Holder> start(const StartSpec& spec);

// Connects to the holder at `socket` and receives its terminal; the Holder has
// no process. Blocks at most about 2 s on a holder that does not answer.
// Fails with "no holder at <socket>", "the holder at <socket> belongs to
// another user", "the holder did not answer", "invalid holder header", "the
// holder at <socket> belongs to another session" (its id differs from `id`)
// or "the holder did not send the terminal".
Result<Holder> take_terminal(const std::filesystem::path& socket, const proto::SessionId& id);

// The record the holder of `held` keeps (StartSpec::record), asked on its
// connection. None when the holder keeps none, is of a build that keeps
// none, or gives no whole answer within about 2 s (its program ended in the
// meantime, say). Meant for a connection that goes right after: its other
// traffic is not read here.
std::optional<std::string> ask_record(const Holder& held);

// Looks at every socket of paths::pty_dir() whose name is not "<short id>.sock"
// of a known session: one nobody listens on is removed, a live one is logged
// ("holder with no known session at <path>; left as is") and left running.
void sweep_holders(const std::set<std::string>& known_short_ids,
                   const std::function<void(std::string_view)>& log);

// For `voro stop --force` when no daemon runs: ends the program of every live
// holder of this user (SIGHUP to its group, SIGKILL after 3 s), waits up to
// 5 s for the holders to finish and removes stale socket files. Returns the
// number of holders found, whether or not they ended. Blocks up to about 8 s
// plus 2 s for each holder that accepts but does not answer.
std::size_t end_orphans();

}  // namespace holder
