// cli/session_queue.h: `voro queue SESSION [add TEXT... | clear]`, the
// requests waiting for an agent's next turn (the session's `queue`, typed by
// the daemon when the agent finishes its turn). Without a word it lists them;
// `add` appends one, `clear` empties the list. The command reads the queue,
// changes its copy and sends the whole new list, so it prints its
// confirmation before the daemon has taken it; a refusal follows on standard
// error and fails the command.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace proto {
struct SessionInfo;
}

namespace cli {

Status queue(const std::filesystem::path& program, std::string_view session, const std::vector<std::string>& words);

// The list as printed: one dimmed number and the first line of each request
// (at most 100 characters), or the sentence for an empty queue.
std::string queue_text(const proto::SessionInfo& info, std::string_view session);

// The session's queue after `words` (add or clear), or the refusal; nothing
// is sent when this fails.
Result<std::vector<std::string>> changed_queue(std::vector<std::string> queue, std::string_view session,
                                               const std::vector<std::string>& words);

}  // namespace cli
