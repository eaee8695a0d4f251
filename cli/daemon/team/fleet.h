// cli/daemon/team/fleet.h: the user's free questions about the coding agents
// (which one changed a page, why one stopped). A plain-text record of every
// live session (what it was asked, did and answered, its plan) and of its
// project's board goes with the question to the quick model when one is
// available, else to Claude Code run once in plan mode.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/team/digest.h"
#include "core/proto/board.h"
#include "core/result.h"

namespace ask {

// The answer, trimmed, or why there is none. Takes each session's lock only
// while copying it; the model call holds no lock.
Result<std::string> fleet(vorod::DaemonState& state, std::string_view question);

// The steps on their own, for tests.
//
// The record and the project folders of the sessions it holds, in order.
struct FleetRecord {
  std::string text;
  std::vector<std::filesystem::path> folders;
};
// `records` newest first (by the later of status_since and last_output_at),
// whole sessions until the text reaches 90,001 bytes, then the boards of
// their projects (`board_of` gives a project's posts, oldest first).
FleetRecord fleet_record(std::vector<team::SessionSnapshot> records,
                         const std::function<std::vector<proto::BoardPost>(const std::filesystem::path&)>& board_of);
// A project's board posts; none when the board is missing or unreadable.
std::vector<proto::BoardPost> board_posts(const std::filesystem::path& project);

}  // namespace ask
