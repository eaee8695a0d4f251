// bench/voro_server.h: a real voro daemon for a benchmark, started from the
// built program in the current VORO_HOME (the caller makes a temporary
// one), with one client connection for requests. The object owns the daemon
// and everything it starts: destruction asks it to stop with its agents,
// then kills by process id whatever terminal holder or agent is left, and
// the daemon itself when it did not leave.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/proc_memory.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace bench {

class VoroServer {
 public:
  // Starts `binary daemon` and connects. Fails when it does not answer.
  static Result<VoroServer> start(const std::filesystem::path& binary);

  VoroServer(VoroServer&&) noexcept;
  VoroServer& operator=(VoroServer&&) = delete;
  ~VoroServer();

  // A session of columns x rows running `command` through the login shell
  // (an agent of kind Custom) in `cwd`. Fails with the daemon's text, such
  // as "not available yet" while sessions are not served.
  Result<proto::SessionId> create_session(const std::string& command, const std::filesystem::path& cwd, int columns,
                                          int rows);
  // The session's visible screen (with its scrollback when asked) as text.
  Result<std::string> capture(const proto::SessionId& id, bool scrollback = false);

  pid_t pid() const;
  // The terminal holders of this daemon's home.
  std::vector<pid_t> holders() const;
  // The daemon and its holders together.
  Result<proc_memory::Usage> usage() const;
  // What the daemon wrote to its log.
  std::string log() const;

 private:
  struct Parts;
  explicit VoroServer(std::unique_ptr<Parts> parts);
  bool shut_down();
  void stop();

  std::unique_ptr<Parts> parts_;  // null once moved from
};

}  // namespace bench
