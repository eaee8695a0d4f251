// cli/daemon/memory/inject.h: memory in front of agents without their asking.
// Claude Code gets it through its hooks (the project notes at SessionStart,
// up to three matching items with each prompt) and only a count in its
// session note; every other agent but the plain shell gets the notes in its
// session note, <session folder>/memory.md, which `voro mcp` puts ahead of
// its instructions. Each delivery is remembered per session, so a prompt
// never repeats what the session already saw until its conversation is
// compacted or cleared; those sets live only as long as the daemon runs.
//
// Locks: the delivered-ids lock, the memory cache lock and a session's lock
// are taken one after another, never nested.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace proto {
struct SessionInfo;
}

namespace memory {

// Budgets in characters, and the most items added to one prompt.
inline constexpr std::size_t kStartNotesLimit = 800;
inline constexpr std::size_t kSessionNoteLimit = 900;
inline constexpr std::size_t kPromptLimit = 600;
inline constexpr std::size_t kPromptItems = 3;

// The lines and ids of the items for one prompt (at most three, each id not
// in `delivered`), under the memory cache lock.
struct Picked {
  std::vector<std::string> lines;
  std::vector<std::string> ids;
};
Picked pick_for_prompt(const std::filesystem::path& project, std::string_view prompt,
                       const std::vector<std::string>& terms, std::uint64_t now,
                       const std::set<std::string>& delivered);

// The project's notes within `limit` characters, masked, and the ids shown;
// none when no item makes it. CLAUDE.md and AGENTS.md (up to 25600 bytes
// each) keep items they already say out of the notes.
struct ProjectNotes {
  std::string text;
  std::vector<std::string> ids;
};
std::optional<ProjectNotes> start_notes(vorod::DaemonState& state, const std::filesystem::path& project,
                                        std::size_t limit);

// Records that `ids` reached the session: its delivered set, each item's
// reach, and a Recalled entry in its activity.
void deliver_to_session(vorod::DaemonState& state, const proto::SessionInfo& session,
                        const std::vector<std::string>& ids, Delivery how);

// The ids delivered to the session so far (a copy).
std::set<std::string> delivered_to(const proto::SessionId& session);
// Forgets what the session was given: its conversation starts over.
void drop_delivered(const proto::SessionId& session);

// What the session's memory.md should say; none when it should not exist.
std::optional<ProjectNotes> note_for_session(vorod::DaemonState& state, const proto::SessionInfo& session);

// Writes (or removes) the session's memory.md at its creation or resume and
// records the notes it shows as delivered.
void session_note(vorod::DaemonState& state, const proto::SessionInfo& session);

// Replaces memory.md with `text` atomically, or removes it without one.
// Errors are ignored: the agent then sees old notes or none.
void write_session_note(const proto::SessionInfo& session, const std::optional<std::string>& text);

// Rewrites the memory.md files that exist of the project's live sessions.
void refresh_session_notes(vorod::DaemonState& state, const std::filesystem::path& project);

// The memory context of one hook event of a Claude Code session (`event` is
// the hook's raw JSON text); none when the event adds nothing.
std::optional<std::string> hook_context(vorod::DaemonState& state, const vorod::SessionHandle& session,
                                        proto::AgentKind kind, std::string_view event);

}  // namespace memory
