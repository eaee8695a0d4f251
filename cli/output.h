// cli/output.h: how the command line's handlers write what they print. A
// handler's result goes to standard output, notes and warnings to standard
// error; each text is flushed at once, so what a handler printed before a
// failure is out before the entry prints the error.
#pragma once

#include <string_view>

#include "core/result.h"

namespace output {

// Writes `text` to standard output and flushes it; the system's error when
// either fails (a closed pipe, a full disk).
Status write(std::string_view text);
// The same on standard error; failures are ignored, there is nowhere left to say so.
void write_err(std::string_view text);

}  // namespace output
