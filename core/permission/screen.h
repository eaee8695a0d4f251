// core/permission/screen.h: permission prompts an agent CLI draws only on its
// own screen, recognised near the bottom of the screen text; and the small
// text scanners beside them. Reads text only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission/workspace.h"

namespace permission {

// The request a prompt at the bottom of `screen` asks for; none unless its
// answers are visible.
std::optional<Request> read_screen_prompt(std::string_view screen, const Workspace& ws);
// "1. Yes", "2) No", "Allow", "Não" and the like.
bool is_answer_option(std::string_view line);
// The path an edit prompt's body line names ("Edit src/a.rs"), a slice of it.
std::optional<std::string_view> edited_path(std::string_view line);

// White space (Unicode White_Space) or a box border character.
bool is_frame_char(char32_t c);
// The screen split into lines, each trimmed of frame characters at both ends.
std::vector<std::string_view> screen_lines(std::string_view screen);
// The words of `text` that look like paths or file names, in order.
std::vector<std::string_view> path_words(std::string_view text);

}  // namespace permission
