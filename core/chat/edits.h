// core/chat/edits.h: file changes as the chat's Edit view. Claude Code's
// edit tools give old and new texts or structured hunks, Codex gives
// apply_patch text ("*** Begin Patch" ... "*** End Patch") or a file change
// with a unified diff; all become one Edit view whose counts cover the whole
// change and whose lines are capped at 400 plus a note. Pure functions that
// never fail, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/chat.h"

namespace chat {

// One file of a parsed patch.
struct FileChange {
  std::string path;
  std::vector<Hunk> hunks;
  bool created = false;
};

// A diff line kept as written when it begins with " ", "+" or "-"; "" as " ";
// none for anything else (headers, "\ No newline" markers).
std::optional<std::string> patch_line(std::string_view line);
// The Edit view: added and removed counted over every hunk, then hunks kept
// up to 400 lines and a line " … %{n} lines omitted …" after them.
ToolView edit_view(std::string path, std::vector<Hunk> hunks, bool created);
// The lines of `text`, each with `sign` in front.
std::vector<std::string> signed_lines(std::string_view text, char sign);
// Claude Code's "structuredPatch" elements ("oldStart", "newStart", "lines").
Hunk structured_patch_hunk(const nlohmann::ordered_json& element);
ToolView structured_patch_view(std::string path, const nlohmann::ordered_json& patch, bool created);
// The files of an apply_patch text, up to "*** End Patch".
std::vector<FileChange> parse_patch(std::string_view text);
// The first file of the patch; an Other view of its first line when none.
ToolView patch_view(std::string_view text);
// A Codex file change ("type" add, delete or update with "unified_diff";
// "move_path" names the file after a move).
ToolView diff_view(std::string path, const nlohmann::ordered_json& change);
// A literal that opens with ", ' or ` up to the same quote unescaped, with
// \n, \r, \t and \uXXXX decoded (U+FFFD for a bad code) and any other
// escaped character kept; none when the text ends before the closing quote.
std::optional<std::string> quoted_literal(std::string_view text);
// A Codex "exec" script: the command of its tools.exec_command call, the first
// file of the apply_patch text it holds, or the names of the tools it calls.
ToolView exec_view(std::string_view input);

}  // namespace chat
