// cli/output.h: how the command line's handlers word and write what they
// print. Texts come from the command line's message table in the user's
// language; a handler's result goes to standard output, notes and warnings
// to standard error; each text is flushed at once, so what a handler printed
// before a failure is out before the entry prints the error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/i18n.h"
#include "core/result.h"

namespace output {

// `english` in the user's language, its `%{name}` placeholders filled;
// English when the table has no row for it.
using i18n::tr;

// Writes `text` to standard output and flushes it; the system's error when
// either fails (a closed pipe, a full disk).
Status write(std::string_view text);
// The same on standard error; failures are ignored, there is nowhere left to say so.
void write_err(std::string_view text);

}  // namespace output
