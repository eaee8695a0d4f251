// cli/daemon/runtime/log.h: the daemon's log. One line per message on standard error,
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
// as 0. A line that cannot be written (a full disk) is dropped and counted;
// the next line that can be written is preceded by one line saying how many
// were lost (after a line feed that ends a dropped line of which a part was
// written). Losing log lines never stops the daemon.
void log(std::string_view message);
// The lines dropped since the last line that was written.
std::uint64_t dropped_lines();

}  // namespace vorod
