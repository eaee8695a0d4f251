// cli/daemon/chat/locate.h: where a session's transcript lies. Claude Code
// and Codex write their conversations to files of their own choosing; these
// functions find the one file of a daemon session. Claude Code's comes from
// what its hooks reported, else from the file of its conversation id (the
// one its hooks told, else the one it was started with), which a restarted
// daemon finds again before any hook names the file; Codex's from its
// session id, else, before Codex has told it, by searching Codex's dated
// session folders for the rollout that names the session's folder and began
// right after the session was created. Other agent kinds have none.
//
// Nothing here fails: an unreadable folder or file only rules itself out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"

namespace vorod::chat {

struct Located {
  std::filesystem::path path;
  // From the hook's report or the agent's session id, rather than from the
  // Codex search by folder and time (which is looked at again later).
  bool exact = false;
};

// The transcript file of session `id`; none for an unknown session, another
// agent kind, or no file found yet. Takes the session's lock only while
// reading its fields; the Codex folders are read without it.
std::optional<Located> locate(DaemonState& state, const proto::SessionId& id);

// The agent's "projects" folder, where Claude Code keeps its transcripts:
// CLAUDE_CONFIG_DIR/projects, else HOME/.claude/projects, taken from
// `environment`, else the user's home folder's.
std::filesystem::path projects_folder(const std::map<std::string, std::string>& environment);

// Claude Code's transcript of `agent_session` begun in `cwd`, under `home`:
// .claude/projects/<cwd with every character but ASCII letters and digits
// made "-">/<agent_session>.jsonl. The file need not exist.
std::filesystem::path claude_transcript(const std::filesystem::path& home, const std::filesystem::path& cwd,
                                        const std::string& agent_session);

// Claude Code's transcript of conversation `id` under its projects folder
// `projects`, when the file exists: in the folder named after `cwd` (as
// given, else with its links resolved), else in any folder there, since
// Claude Code names the folder of a long path otherwise.
std::optional<std::filesystem::path> find_claude_transcript(const std::filesystem::path& projects,
                                                            const std::filesystem::path& cwd, const std::string& id);

// Codex's sessions folder: $CODEX_HOME/sessions, else ~/.codex/sessions.
std::filesystem::path codex_sessions_dir();
// The newest rollout under `sessions` whose path ends with "<id>.jsonl",
// looking in the 2 newest years and their 3 newest months.
std::optional<std::filesystem::path> codex_by_id(const std::filesystem::path& sessions, const std::string& id);
// The rollout of a Codex session begun in `cwd` at `created_at` (ms) that no
// session in `claimed` owns: the earliest one, in the 2 newest day folders,
// begun at most 10 s before `created_at`.
std::optional<std::filesystem::path> codex_by_folder(const std::filesystem::path& sessions,
                                                     const std::filesystem::path& cwd, std::uint64_t created_at,
                                                     const std::vector<std::string>& claimed);

// The full paths of a folder's entries, greatest path first; empty when it
// cannot be read.
std::vector<std::filesystem::path> list_newest_first(const std::filesystem::path& folder);

}  // namespace vorod::chat
