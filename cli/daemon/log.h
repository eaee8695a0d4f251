// cli/daemon/log.h: the daemon's log. One line per message on standard error,
// "[" Unix seconds "." three-digit milliseconds "] " message, written with one
// write so that lines of different threads never mix. Log lines are English
// and never translated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorod {

// The line for `message` at the wall-clock time `unix_ms`, line feed included.
std::string log_line(std::uint64_t unix_ms, std::string_view message);
// Writes log_line(now, message) to standard error; a clock before 1970 counts
// as 0. Stops the process when standard error cannot be written: a daemon that
// cannot log must not run on unseen.
void log(std::string_view message);

}  // namespace vorod
