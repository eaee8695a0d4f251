// cli/daemon/services/curl_errors.h: the HTTP request tool reads curl's
// standard output itself while one thread drains curl's standard error, so
// that neither pipe can fill up and stall curl.
#pragma once

#include <string>

namespace services {

// The body of that thread: everything `fd` holds up to its end (a read error
// ends the reading, keeping what came before); empty for an absent pipe
// (below 0). Takes and closes `fd`.
std::string read_error_output(int fd);

}  // namespace services
