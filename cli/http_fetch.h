// cli/http_fetch.h: `voro http-fetch`, the one HTTP request of an extension
// under test: the plug-in host writes the request as one JSON line on its
// standard input and reads the answer as one JSON line on its standard
// output. Internal; never asks the daemon.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace cli {

// The answer line for one request line: {"t":"fetch","status",
// "headers":[[name,value]...],"body_b64"} or {"t":"error","message","code"}.
std::string http_fetch_line(std::string_view request);

// Reads one line from standard input, prints its answer line, and fails
// (exit 1) when the answer is an error.
Status http_fetch();

}  // namespace cli
