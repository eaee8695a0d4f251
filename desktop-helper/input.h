// desktop-helper/input.h: standard input, read as lines. The credential
// line, a command's input line and the command reader all take their lines
// from one buffer, so nothing read ahead is lost between them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop-helper/out.h"

namespace input {

// The next line without its line ending; none at the end of input.
std::optional<std::string> read_line();

// Starts the command reader on a thread of its own: each line that holds a
// JSON object reaches `handler` on the main queue, in order; a blank line is
// skipped; any other line is answered with an error line; the end of input
// reaches `handler` once as none.
void commands(std::function<void(std::optional<helper::Json>)> handler);

}  // namespace input
