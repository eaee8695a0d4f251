// cli/daemon/session/session_lists.h: views over every session that feature modules
// ask for: how many live sessions run some agent CLIs, and the folders of the
// sessions that listen on ports. Each reads the sessions one at a time under
// their own locks, never holding the state lock while it does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/activity.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"

namespace vorod {

// The live sessions (not Exited or Lost) whose agent kind one of `tools`
// names, each counted once. Tool codes: 0 Claude, 1 Codex, 2 Antigravity,
// 3 Cursor, 4 OpenCode, 5 Amp, 8 Grok, 9 Muse; 6, 7 and others name none.
std::uint32_t live_session_count(DaemonState& state, std::span<const std::uint8_t> tools);
// `start` plus the live sessions among `sessions` that `tools` names, as above.
std::uint32_t count_live_kinds(const std::vector<SessionHandle>& sessions, std::uint32_t start,
                               std::span<const std::uint8_t> tools);
// The same as a callable that keeps the state alive, for the configuration center.
std::function<std::uint32_t(std::span<const std::uint8_t>)> live_session_counter(StateHandle state);

// A session that listens on ports, with its folder resolved.
struct SessionFolder {
  std::filesystem::path folder;
  proto::SessionId id;
  std::vector<std::uint16_t> ports;
};
// Every session of `sessions` with ports, in order.
std::vector<SessionFolder> session_folders(const std::vector<SessionHandle>& sessions);

// A session's record and its whole activity log, oldest entry first.
struct SessionRecord {
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> activity;
};
// The record of `session`, taken under its lock, when its folder is `folder`
// (the same text, or the same path component by component); the
// orchestrator asks it of every session at each turn.
std::optional<SessionRecord> record_in_folder(Session& session, const std::filesystem::path& folder);

}  // namespace vorod
