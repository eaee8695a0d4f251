// cli/session_commands.h: the commands that send one request about one
// session: kill, restart, rm, rename, answer and send are confirmed by a
// Ping and print nothing; capture prints the screen text it gets back. Each
// connects (starting the daemon when none runs), resolves the session
// argument and fails with the daemon's own sentence when it refuses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cli {

// Ends the session's process.
Status kill(const std::filesystem::path& program, std::string_view session);
// Resumes the session.
Status restart(const std::filesystem::path& program, std::string_view session);
// Takes the session off the list, and its worktree with it when asked.
Status remove(const std::filesystem::path& program, std::string_view session, bool delete_worktree);
// Renames the session; a name of white space only clears it, any other is
// kept as typed.
Status rename(const std::filesystem::path& program, std::string_view session, const std::string& name);
// Allows (or denies) what the session's permission question asks.
Status answer(const std::filesystem::path& program, std::string_view session, bool allow);
// Types `text` into the session, pressing Enter after it when `enter`.
Status send(const std::filesystem::path& program, std::string_view session, const std::string& text, bool enter);
// Prints the session's screen (with its scrollback when asked) exactly as
// the daemon wrote it, with no line end added.
Status capture(const std::filesystem::path& program, std::string_view session, bool scrollback);

}  // namespace cli
