// cli/daemon/board/board.h: each project's board, the notes that its agents,
// its Orchestrator and the user leave for one another. The file
// (boards/<project key>.jsonl) is only ever appended to; readers take its
// newest 60 notes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/board.h"
#include "core/result.h"

namespace board {

inline constexpr std::size_t kShown = 60;

// The newest notes of `project`'s board, at most 60, oldest first. A board
// that cannot be read, or holds a byte that is not UTF-8 anywhere, is empty;
// a line that is not a note is skipped. Reads from the end and stops at the
// sixtieth note, so a long board costs no more than a short one.
std::vector<proto::BoardPost> load(const std::filesystem::path& project);

// Posts `text` on `project`'s board as the agent `from` (which must work in
// that project) or, without one, as the user.
Status post_as(vorod::DaemonState& daemon, const std::filesystem::path& project,
               const std::optional<proto::SessionId>& from, std::string_view text);

// Posts `text` as the Orchestrator whose running turn works in
// `turn_project` (none when the turn has ended).
Status post_for_orchestrator(vorod::DaemonState& daemon, const std::optional<std::filesystem::path>& turn_project,
                             const std::filesystem::path& project, std::string_view text);

}  // namespace board
