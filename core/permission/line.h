// core/permission/line.h: the one sentence, risk, undo and saved-answer rule
// for a whole shell command line: commands split, wrappers removed, each
// described by the catalogue, writes and sudo added, cd followed, and the
// sentence that stands for the line chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission/catalogue.h"
#include "core/permission/workspace.h"

namespace permission {

// Describes `line` run in `folder` (absent: unknown). Verdict stays Unknown;
// command_request rates it. Never fails.
Request describe_line(std::string_view line, std::optional<std::string> folder, const Workspace& ws,
                      std::uint8_t depth);
// A line nested in a command (eval, sh -c), one level deeper.
CommandSentence describe_inner_line(std::string_view line, const std::optional<std::string>& folder,
                                    const Workspace& ws, std::uint8_t depth);

struct Wrappers {
  bool sudo = false;   // runs through sudo or doas
  bool xargs = false;  // takes its arguments from the previous command's output
};
// Removes assignments and wrapper programs (sudo, xargs, time, nice, ...)
// from the front of `words`.
Wrappers strip_wrappers(std::vector<std::string>& words);
// The word may stand in a saved-answer rule.
bool plain_word(std::string_view word);

}  // namespace permission
