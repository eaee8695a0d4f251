// cli/daemon/posto/run.h: running one command at a station folder. The
// decision (the folder's rule for a remote machine, the user's approval when
// the rule asks for it), the process in its own group with an empty input,
// both output pipes read side by side and capped, the time limit, the audit
// entry and the RunOutput.
//
// Limits, whatever the command does: each stream is read up to
// kReadLimit bytes and drained after that (so a command that writes on and
// on is not blocked on a full pipe), kKeepLimit bytes are kept; at the
// deadline the whole group is killed and output is no longer waited for,
// even when a child that left the group still holds the pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/stations.h"

namespace posto {

inline constexpr std::size_t kKeepLimit = 65536;
inline constexpr std::size_t kReadLimit = kKeepLimit + 1;

// One output stream as the run keeps it: the first kKeepLimit bytes of
// `bytes` decoded as UTF-8 (an invalid sequence, also a character cut at
// the limit, becomes U+FFFD) with stored secrets masked; cut when `bytes`
// reached kReadLimit.
std::pair<std::string, bool> keep_output(std::string_view bytes);

// The limit the run applies to a request's seconds: 0 is 1, at most 3600.
std::uint32_t time_limit(std::uint32_t seconds);

// What a run needs besides the request. `ask_user` puts the approval
// question and blocks for its outcome (the daemon's questions in the
// daemon; tests stand in their own).
struct RunContext {
  caller::Caller who;
  std::string label;                // caller_label() of who on its connection
  vorod::ConnectionId connection = 0;
  std::map<std::string, std::string> login_env;  // the captured login environment
  enum class Answer { Allow, Deny, Expired };
  std::function<Answer(const postos::PostoRule& rule, const std::string& folder, const std::string& command)>
      ask_user;
};

// The run (decision, approval, process, audit). Success: the RunOutput;
// failure: the English error text the RunResult carries.
Result<postos::RunOutput> run_command(const RunContext& context, const std::filesystem::path& folder,
                                      std::string_view command, std::uint32_t seconds);

// The approval question through the daemon's questions, for RunContext.
RunContext::Answer ask_daemon_user(vorod::DaemonState& state, vorod::ConnectionId connection,
                                   const std::string& label, const postos::PostoRule& rule,
                                   const std::string& folder, const std::string& command);

}  // namespace posto
