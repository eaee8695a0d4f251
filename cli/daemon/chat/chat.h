// cli/daemon/chat/chat.h: the live chat view of Claude Code and Codex
// sessions. One thread, "chat", reads each session's transcript as the agent
// writes it (watch.h) and pushes the items to the connections that asked to
// watch: ServerMsg::Chat with the whole chat when a watch begins or the file
// changes, then only what is new or changed; ServerMsg::SubagentChat the same
// way for one sub-agent of a Claude Code session. For a watched Claude Code
// session every tick also reads the reply the agent is drawing above its
// input box off the screen and pushes it as ServerMsg::ChatDraft when it
// changes, empty again once the transcript holds it (core/draft/draft.h,
// core/chat/echo.h). Working sessions are read whether or not anybody
// watches, so that their new items reach the memory learner (corrections.h).
//
// The thread ticks every 350 ms; watched chats are read on every tick, the
// others and the bookkeeping every 6th. Two process-wide tables keep the
// watches, each behind its own mutex, each taken before a session's lock and
// never together. Frames go only to the watching connections, never through
// the broadcast; a connection's watches end with it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"

namespace vorod::chat {

// Starts the "chat" thread, once per process; later calls do nothing. A
// thread that cannot start leaves the view without updates.
void start(const StateHandle& state);

// Starts (`watch`) or ends the connection's watching of session `id`. When
// it starts, the connection gets the whole chat (reset) and the draft.
// Unknown sessions and agents without transcripts get nothing.
void get_chat(const StateHandle& state, ConnectionId connection, const FrameSender& queue, const proto::SessionId& id,
              bool watch);

// The same for the sub-agent `agent` of a Claude Code session: its
// transcript lies beside the session's, in <transcript>/subagents/. An id
// other than 1 to 80 letters, digits, "_" and "-", or one that is not among
// the session's sub-agent runs, is ignored.
void watch_subagent(const StateHandle& state, ConnectionId connection, const FrameSender& queue,
                    const proto::SessionId& id, const std::string& agent, bool watch);

// Forgets every watch of a connection that has ended.
void connection_closed(ConnectionId connection);

// Keeps the transcript path a hook event reports on its session; `body` is
// the event's JSON object.
void note_transcript(const SessionHandle& session, const nlohmann::ordered_json& body);

}  // namespace vorod::chat
