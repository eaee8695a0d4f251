// cli/daemon/session/life.h: the points of a session's life where features
// take part: its memory note before the agent starts, a name for a new
// session, what is forgotten when it goes, the permission an agent's screen
// asks for, the entries of its activity, its turns and its notices; the
// launches and ends of its agent, which the agent CLI installer watches. The
// session code calls each point where it stands; wire_features()
// (cli/daemon/features.h) sets them once at start-up, so no session file
// includes a feature's. A point not set does nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/daemon/runtime/state.h"
#include "core/proto/activity.h"
#include "core/proto/create_request.h"
#include "core/proto/notice.h"
#include "core/proto/session.h"
#include "core/proto/session_parts.h"

namespace vorod::life {

struct Points {
  // Before the agent starts or starts again: its tool server reads the note at once.
  std::function<void(DaemonState&, const proto::SessionInfo&)> starting;
  // The agent's program of a session was built to start (`resumed` false,
  // `with_prompt` when a task came with it) or to resume a conversation of
  // its own (`resumed` true); `program` is the path that runs.
  std::function<void(const proto::SessionId&, proto::AgentKind, const std::string& program, bool resumed,
                     bool with_prompt)>
      launched;
  // The session's agent process ended: with an exit code, or otherwise.
  std::function<void(const proto::SessionId&, std::optional<std::int32_t> code)> program_ended;
  // A new session was announced.
  std::function<void(const StateHandle&, const proto::SessionId&, const proto::CreateRequest&)> created;
  // A session taken away for good: before it leaves the session map, and
  // once its folder is gone.
  std::function<void(const proto::SessionId&)> leaving;
  std::function<void(const proto::SessionId&)> gone;
  // A worktree's folder was removed: what ran for it goes with it.
  std::function<void(const std::filesystem::path& folder)> worktree_removed;
  // The permission a prompt on the agent's screen asks for, if it reads as one.
  std::function<std::optional<permission::Request>(const proto::SessionInfo&, std::string_view)> screen_request;
  // A new entry of the session's activity (the session's lock is held).
  std::function<void(const proto::SessionInfo&, const proto::ActivityKind&, std::uint64_t at)> activity;
  // The agent's status went into a turn, or out of one at `now`: into Idle
  // when `idle`, and `live` false for a turn end replayed from the hook's
  // spool (the session's lock is held).
  std::function<void(const proto::SessionInfo&)> turn_began;
  std::function<void(const proto::SessionInfo&, bool idle, bool live, std::uint64_t now)> turn_over;
  // A live turn that ended normally, before its TurnDone entry with the
  // statuses the session went through, and after it (the session's lock is
  // held).
  std::function<void(const proto::SessionInfo&, const std::deque<std::pair<std::uint64_t, proto::Status>>&)>
      turn_timeline;
  std::function<void(DaemonState&, const proto::SessionInfo&)> turn_recorded;
  // The screen watch saw the agent's turn end (no session lock held).
  std::function<void(DaemonState&, Session&)> turn_ended;
  // A notice about the session was given; one that the session needs the
  // user's input also with its texts.
  std::function<void(const proto::SessionId&, proto::NoticeKind)> noticed;
  std::function<void(const proto::SessionId&, const std::string& title, const std::string& body)> needs_input;
};

// The one set of points; set before any session runs, then only read.
Points& points();

}  // namespace vorod::life
